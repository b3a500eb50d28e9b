# The native build of one translation, when runtime/ is the top-level project: the
# function shards and registration sources that emit-build-shards lists in shards.cmake,
# the data-section initialiser with its assembly blobs and the guest symbol table that
# generate-data-init writes, and the runtime, linked into one program. The workspace's
# build scripts (launcher/local-build-common.sh) configure it from the project manifest.

set(KVSE1_SHARDS_CMAKE "" CACHE FILEPATH "shards.cmake of the translation (written by emit-build-shards)")
set(KVSE1_DATA_INITIALIZER "" CACHE FILEPATH "The data-section initialiser (written by generate-data-init)")
set(KVSE1_RUNTIME_CONFIG "" CACHE FILEPATH "RuntimeConfig.h (written by generate-data-init)")
set(KVSE1_GUEST_START "" CACHE STRING "The guest address the program starts at (the DOL's entry point)")
set(KVSE1_GUEST_RAM_BASE "0x80000000" CACHE STRING "Start of the guest RAM window (memory.base)")
set(KVSE1_GUEST_RAM_SIZE "0x01800000" CACHE STRING "Size of the guest RAM window (memory.size)")
set(KVSE1_GUEST_IMAGE_END "0x0" CACHE STRING
    "End of the DOL's loaded image (its sections and BSS), where the program break starts; 0x0 when unknown")
set(KVSE1_INSTALL_BINDIR "bin" CACHE STRING
    "Where the program is installed under the prefix (on macOS the application bundle's Contents/MacOS)")

foreach(input IN ITEMS KVSE1_SHARDS_CMAKE KVSE1_DATA_INITIALIZER KVSE1_RUNTIME_CONFIG)
  if(NOT IS_ABSOLUTE "${${input}}" OR NOT EXISTS "${${input}}")
    message(FATAL_ERROR "${input} must be the absolute path of an existing file, not '${${input}}'")
  endif()
endforeach()
foreach(value IN ITEMS KVSE1_GUEST_START KVSE1_GUEST_RAM_BASE KVSE1_GUEST_RAM_SIZE KVSE1_GUEST_IMAGE_END)
  if(NOT "${${value}}" MATCHES "^0[xX][0-9A-Fa-f]+$")
    message(FATAL_ERROR "${value} must be a hexadecimal number such as 0x80003100, not '${${value}}'")
  endif()
endforeach()

# ZRQ_BASE_COMMON_SHARDS, ZRQ_BASE_PORTABLE_SENSITIVE_SHARDS and
# ZRQ_BASE_REGISTRATION_SOURCES. Including it makes CMake configure again whenever the
# shard graph changes. Paths are quoted throughout: a workspace's path may hold "#", "$"
# or blanks.
include("${KVSE1_SHARDS_CMAKE}")

# generate-data-init puts the blobs' assembly file (<name>_blobs.S) and the guest symbol
# table beside the initialiser.
get_filename_component(data_directory "${KVSE1_DATA_INITIALIZER}" DIRECTORY)
get_filename_component(data_name "${KVSE1_DATA_INITIALIZER}" NAME_WLE)
set(data_blobs "${data_directory}/${data_name}_blobs.S")
set(symbol_table "${data_directory}/guest_symbol_table.cpp")
foreach(file IN ITEMS "${data_blobs}" "${symbol_table}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: run generate-data-init for this project first")
  endif()
endforeach()

# An object library, not a static one: the registration shards and the dispatch table are
# only static registrars that nothing references by name, and an archive would drop them.
#
# CMake still expands "${...}" written in a target's source paths (a workspace under a
# folder named "${HOME}" would lose it); the content of a generator expression is taken
# as written, with ">" spelled as $<ANGLE-R> inside it.
set(translation_sources ${ZRQ_BASE_COMMON_SHARDS} ${ZRQ_BASE_PORTABLE_SENSITIVE_SHARDS}
  ${ZRQ_BASE_REGISTRATION_SOURCES} "${KVSE1_DATA_INITIALIZER}" "${data_blobs}" "${symbol_table}")
list(TRANSFORM translation_sources REPLACE ">" "$<ANGLE-R>")
list(TRANSFORM translation_sources PREPEND "$<1:")
list(TRANSFORM translation_sources APPEND ">")
add_library(kvse1_translation OBJECT ${translation_sources})
target_link_libraries(kvse1_translation PRIVATE kvse1_runtime_headers)

# g++ 12's first value-range pass still runs its older, assertion-based engine, which is
# superlinear on a function whose computed gotos became switches over dozens of its own
# labels (a C library's printf core: 12k lines took over 15 min at -O2, 7 s at -O1). The
# ranger engine, which its second pass already uses, compiles the same function in
# seconds. Compilers without the parameter (clang, g++ releases without the older engine)
# are left as they are; clang only warns that it does not use it, so the check fails on
# warnings.
include(CheckCXXCompilerFlag)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_FLAGS -Werror)
check_cxx_compiler_flag(--param=vrp1-mode=ranger KVSE1_CXX_HAS_VRP1_MODE)
cmake_pop_check_state()
if(KVSE1_CXX_HAS_VRP1_MODE)
  target_compile_options(kvse1_translation PRIVATE --param=vrp1-mode=ranger)
endif()

# A counted loop whose accesses were checked once on entry tests that check's flag (and often
# a condition register bit the guest tests every pass) in each of its blocks, each block
# written once per value of the flag. g++ moves such loop-invariant tests out of the loop,
# one copy of the loop per value, only for a loop of at most 50 of its own instructions by
# default, which the doubled blocks of a translated loop exceed even when a pass is a few
# guest instructions (spectral's inner loop: about 600). Up to 1000 the whole translation
# grew by about 2 % and compiled no slower; the copies are the host compiler's own, so the
# results are the same. Compilers without the parameter are left as they are.
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_FLAGS -Werror)
check_cxx_compiler_flag(--param=max-unswitch-insns=1000 KVSE1_CXX_HAS_MAX_UNSWITCH_INSNS)
cmake_pop_check_state()
if(KVSE1_CXX_HAS_MAX_UNSWITCH_INSNS)
  target_compile_options(kvse1_translation PRIVATE --param=max-unswitch-insns=1000)
endif()

# The program is built on the machine that runs it, so the translation is compiled for the
# SSE4.1 level of x86-64 (with SSE3 and SSSE3) when a probe run here finds this processor
# has it. Guest words are big-endian: without SSSE3's byte shuffle the host compiler keeps
# every byte swap scalar and so cannot vectorise a loop over guest memory at all (a
# counted loop's passes over guest words ran twice as fast with it). The level adds
# neither fused multiply-adds nor wider registers: floating-point results are the same,
# and register files are still copied 16 bytes at a time. KVSE1_PORTABLE_BUILD builds
# for any processor of the architecture, for a program that runs elsewhere.
option(KVSE1_PORTABLE_BUILD "Compile the translation for any processor of its architecture, not this machine's" OFF)
if(NOT KVSE1_PORTABLE_BUILD AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_OSX_ARCHITECTURES
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # The probe itself is built for any processor, so that it runs to answer on one without.
  include(CheckCXXSourceRuns)
  cmake_push_check_state(RESET)
  check_cxx_source_runs("int main() { return __builtin_cpu_supports(\"sse4.1\") ? 0 : 1; }" KVSE1_HOST_RUNS_SSE4_1)
  cmake_pop_check_state()
  if(KVSE1_HOST_RUNS_SSE4_1)
    target_compile_options(kvse1_translation PRIVATE -msse4.1)
  endif()
  # The fused multiply-add in place (host_float_mode.h) is taken without asking the
  # processor on every use when this one has it; the rest of the code keeps its encodings.
  # Through the headers' target, so every part of the program has the same inline helpers.
  cmake_push_check_state(RESET)
  check_cxx_source_runs("int main() { return __builtin_cpu_supports(\"fma\") ? 0 : 1; }" KVSE1_HOST_RUNS_FMA)
  cmake_pop_check_state()
  if(KVSE1_HOST_RUNS_FMA)
    target_compile_definitions(kvse1_runtime_headers INTERFACE ZRQ_HOST_RUNS_FMA=1)
  endif()
endif()

# The translation reads the guest RAM window's base and size as the constants the program
# starts with (main.cpp passes these same values to the runtime; see Memory::CurrentWindow),
# and the start-up checks that through TranslationRamWindow.cpp.
target_compile_definitions(kvse1_translation PRIVATE ZRQ_FIXED_RAM_BASE=${KVSE1_GUEST_RAM_BASE}u
  ZRQ_FIXED_RAM_SIZE=${KVSE1_GUEST_RAM_SIZE}u)
target_sources(kvse1_translation PRIVATE src/TranslationRamWindow.cpp)

# Every shard, registration source and dispatch table starts with guest_abi.h, which
# preprocesses to about 96k lines: compiled once for the whole translation instead of once
# per source. The data initialiser and the symbol table do not include it.
target_precompile_headers(kvse1_translation PRIVATE <guest_abi/guest_abi.h>)
set_source_files_properties("${KVSE1_DATA_INITIALIZER}" "${symbol_table}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
# ccache caches a compile that uses a precompiled header only when its sloppiness lets it
# ignore the #defines and time macros it cannot see through the header (neither matters to
# generated sources); without that it compiles every shard again. The sloppiness it is
# configured with is kept.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 launcher)
  get_filename_component(launcher_name "${launcher}" NAME)
  if(launcher_name STREQUAL "ccache")
    execute_process(COMMAND ${launcher} --get-config sloppiness OUTPUT_VARIABLE sloppiness
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "[, ]+" ";" sloppiness "${sloppiness}")
    list(APPEND sloppiness pch_defines time_macros)
    list(REMOVE_DUPLICATES sloppiness)
    list(JOIN sloppiness "," sloppiness)
    set_target_properties(kvse1_translation PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=${sloppiness};${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endif()

# The entry includes RuntimeConfig.h through a header generated here, not through a
# definition holding its path: CMake drops a definition that holds "#", and a compiler
# command line is no place for a path's quotes. An #include's quoted name takes every
# other character as written.
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/runtime_config/kvse1_runtime_config.h"
  CONTENT "// Generated by the native build: the translation's RuntimeConfig.h.\n#include \"@KVSE1_RUNTIME_CONFIG@\"\n"
  @ONLY)

add_executable(kvse1-recomp src/main.cpp)
target_include_directories(kvse1-recomp PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/runtime_config")
target_compile_definitions(kvse1-recomp PRIVATE
  KVSE1_GUEST_START=${KVSE1_GUEST_START}u
  KVSE1_GUEST_RAM_BASE=${KVSE1_GUEST_RAM_BASE}u
  KVSE1_GUEST_RAM_SIZE=${KVSE1_GUEST_RAM_SIZE}u
  KVSE1_GUEST_IMAGE_END=${KVSE1_GUEST_IMAGE_END}u)
# The host stack's overflow report names the translated function through the program's
# own symbols, which the loader answers for only when they are exported.
set_target_properties(kvse1-recomp PROPERTIES ENABLE_EXPORTS ON)
target_compile_options(kvse1-recomp PRIVATE -Wall -Wextra)
target_compile_options(kvse1_runtime PRIVATE -Wall -Wextra)
target_link_libraries(kvse1-recomp PRIVATE kvse1_translation kvse1_runtime)

install(TARGETS kvse1-recomp RUNTIME DESTINATION "${KVSE1_INSTALL_BINDIR}")
