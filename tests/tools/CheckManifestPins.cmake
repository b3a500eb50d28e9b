# cmake -DMANIFEST=recomp.yml -DDOL=built.dol -DELF=linked.elf -DNM=nm -P CheckManifestPins.cmake
# Compares what a project manifest pins with the program the build produced.
foreach(input MANIFEST DOL ELF)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "${${input}} does not exist; build the project first (ninja).")
  endif()
endforeach()
file(READ "${MANIFEST}" manifest)

function(manifest_value key out)
  if(NOT manifest MATCHES "\n[ \t]*${key}:[ \t]*\"?([^\"\n]*)\"?")
    message(FATAL_ERROR "${MANIFEST} has no ${key}.")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" value)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(failures "")

manifest_value(sha256 pinned)
file(SHA256 "${DOL}" actual)
if(NOT pinned STREQUAL actual)
  string(APPEND failures "\n  ${DOL} has SHA-256 ${actual} but the manifest pins ${pinned}.")
endif()

execute_process(COMMAND "${NM}" "${ELF}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(pair "sda_base;_SDA_BASE_" "sda2_base;_SDA2_BASE_")
  list(GET pair 0 key)
  list(GET pair 1 symbol)
  manifest_value(${key} written)
  if(NOT symbols MATCHES "([0-9a-f]+) [aA] ${symbol}\n")
    message(FATAL_ERROR "${ELF} defines no ${symbol}.")
  endif()
  if(NOT written STREQUAL "0x${CMAKE_MATCH_1}")
    string(APPEND failures "\n  memory.${key} is ${written} but the program's ${symbol} is 0x${CMAKE_MATCH_1}.")
  endif()
endforeach()

# The entry point lives at 0xE0 of the DOL header.
file(READ "${DOL}" entry OFFSET 224 LIMIT 4 HEX)
if(NOT manifest MATCHES "entry_points:[ \t]*\n[ \t]*-[ \t]*\"?0[xX]${entry}\"?")
  string(APPEND failures "\n  the first translation.entry_points item is not the DOL entry 0x${entry}.")
endif()

if(failures)
  message(FATAL_ERROR "${MANIFEST} no longer matches the built program:${failures}\n"
    "The cross toolchain or the program's sources changed. If the change is intended, "
    "update the manifest with the values above.")
endif()
message(STATUS "${MANIFEST} matches the built program (SHA-256 ${actual}).")
