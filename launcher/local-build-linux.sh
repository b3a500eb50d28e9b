#!/usr/bin/env bash
# Local build on Linux, as kvse1-recomp-setup runs it: translate the project's DOL,
# generate the data initialiser and the build shards, configure and compile the native
# build (runtime/) and install the program into the output directory.
#
# Each step is announced on standard output as "KVSEBUILD: STEP:<name>"; the setup turns
# them, and Ninja's "[done/total]" lines after the compile step, into its progress.
#
# The project is the one the setup chose: the manifest projects/*/recomp.yml whose pinned
# SHA-256 (inputs.dol.sha256) matches the extracted disc's Assets/main.dol, or, when no
# disc was extracted, the first whose own DOL (inputs.dol.path) matches its pin.
# --project <manifest> names one directly.
#
# A compiler launcher named in CMAKE_CXX_COMPILER_LAUNCHER (ccache, a distributed
# compiler) compiles the native build; CMAKE_BUILD_PARALLEL_LEVEL limits its jobs and
# CMAKE_BUILD_TYPE replaces its optimised Release build (Debug compiles fastest).
set -euo pipefail

fail() { echo "local-build-linux.sh: $*" >&2; exit 1; }

workspace="" output_dir="" project="" force_clean=0
translator="" cmake_bin="cmake" ninja_bin="ninja"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --workspace|--output-dir|--icon-dir|--translator-bin|--cmake|--ninja|--setup-version|--project)
      [[ $# -ge 2 ]] || fail "$1 needs a value"
      case "$1" in
        --workspace) workspace="$2" ;;
        --output-dir) output_dir="$2" ;;
        --translator-bin) translator="$2" ;;
        --cmake) cmake_bin="$2" ;;
        --ninja) ninja_bin="$2" ;;
        --project) project="$2" ;;
        # The icon and the setup's version go into the macOS application bundle only.
        --icon-dir|--setup-version) ;;
      esac
      shift 2 ;;
    --force-clean-build) force_clean=1; shift ;;
    *) echo "local-build-linux.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n "$workspace" && -n "$output_dir" ]] || { echo "local-build-linux.sh: --workspace and --output-dir are required" >&2; exit 2; }

workspace="$(realpath -e -- "$workspace")" || fail "no workspace at $workspace"
output_dir="$(realpath -m -- "$output_dir")"
[[ -z "$project" ]] || project="$(realpath -e -- "$project")" || fail "no project manifest at $project"
# A path given relative to where the script was started stays valid in the workspace.
[[ "$translator" != */* ]] || translator="$(realpath -m -- "$translator")"
cd "$workspace"

translator="${translator:-$workspace/build/translator/cli/translator}"
if [[ ! -x "$translator" ]]; then
  translator="$(command -v translator || true)"
  [[ -n "$translator" ]] || fail "no translator binary found; pass --translator-bin"
fi
command -v "$cmake_bin" >/dev/null || fail "CMake not found: $cmake_bin"
ninja_path="$(command -v "$ninja_bin")" || fail "Ninja not found: $ninja_bin"

# The value of a key of a project manifest, by its dotted path ("output.root"), read by
# indentation as far as the manifests of this workspace need: block mappings of plain or
# quoted scalars. Prints nothing when the key is absent.
manifest_value() {
  awk -v want="$2" '
    /^[[:space:]]*(#|$)/ { next }
    {
      match($0, /^ */); indent = RLENGTH
      line = substr($0, indent + 1)
      if (substr(line, 1, 1) == "-") next
      colon = index(line, ":"); if (colon == 0) next
      while (depth > 0 && indents[depth] >= indent) depth--
      depth++; indents[depth] = indent; keys[depth] = substr(line, 1, colon - 1)
      path = keys[1]; for (i = 2; i <= depth; i++) path = path "." keys[i]
      if (path != want) next
      value = substr(line, colon + 1)
      sub(/^[ \t]+/, "", value); sub(/[ \t]+#.*$/, "", value); sub(/[ \t\r]+$/, "", value)
      if (value ~ /^".*"$/ || value ~ /^'\''.*'\''$/) value = substr(value, 2, length(value) - 2)
      print value; exit
    }' "$1"
}

# A manifest path as the translator resolves it: absolute as written, else under `base`.
resolve_path() {
  local base="$1" text="$2"
  [[ "$text" == /* ]] || text="$base/$text"
  realpath -m -- "$text"
}

manifest_root() {
  local root
  root="$(manifest_value "$1" workspace_root)"
  resolve_path "$(dirname -- "$1")" "${root:-.}"
}

sha256_of() { sha256sum -- "$1" | cut -d' ' -f1; }

choose_project() {
  local disc_dol="$workspace/Assets/main.dol" disc_sha="" manifest pin dol
  [[ -f "$disc_dol" ]] && disc_sha="$(sha256_of "$disc_dol")"
  for manifest in "$workspace"/projects/*/recomp.yml; do
    [[ -f "$manifest" ]] || continue
    pin="$(manifest_value "$manifest" inputs.dol.sha256 | tr 'A-F' 'a-f')"
    [[ -n "$pin" ]] || continue
    if [[ -n "$disc_sha" ]]; then
      [[ "$pin" == "$disc_sha" ]] && { echo "$manifest"; return 0; }
    else
      dol="$(resolve_path "$(manifest_root "$manifest")" "$(manifest_value "$manifest" inputs.dol.path)")"
      [[ -f "$dol" && "$(sha256_of "$dol")" == "$pin" ]] && { echo "$manifest"; return 0; }
    fi
  done
  if [[ -n "$disc_sha" ]]; then
    fail "no projects/*/recomp.yml pins the SHA-256 of Assets/main.dol ($disc_sha)"
  fi
  fail "no disc is extracted (Assets/main.dol) and no projects/*/recomp.yml names a DOL that matches its pin; pass --project"
}

[[ -n "$project" ]] || project="$(choose_project)"
echo "local-build-linux.sh: project $project"

root="$(manifest_root "$project")"
out_root="$(manifest_value "$project" output.root)"
out_root="$(resolve_path "$root" "${out_root:-generated}")"
runtime_config="$(manifest_value "$project" output.runtime_config)"
runtime_config="$(resolve_path "$out_root" "${runtime_config:-RuntimeConfig.h}")"
data_initializer="$(manifest_value "$project" output.data_initializer)"
data_initializer="$(resolve_path "$out_root" "${data_initializer:-data_sections_init.cpp}")"
dol_text="$(manifest_value "$project" inputs.dol.path)"
[[ -n "$dol_text" ]] || fail "$project names no inputs.dol.path"
dol="$(resolve_path "$root" "$dol_text")"
[[ -f "$dol" ]] || fail "the DOL $dol of $project is missing"
metadata="$out_root/base_translation_output.json"
shards_cmake="$out_root/build_shards/shards.cmake"
build_dir="$workspace/build/native/$(basename -- "$(dirname -- "$project")")"

# The guest RAM window as the translator reads it ("Memory  : 0x80000000+0x1800000").
memory="$("$translator" info --project "$project" | sed -n 's/^Memory *: *//p')"
[[ "$memory" =~ ^(0x[0-9A-Fa-f]+)\+(0x[0-9A-Fa-f]+)$ ]] || fail "the translator did not report the memory window of $project"
ram_base="${BASH_REMATCH[1]}" ram_size="${BASH_REMATCH[2]}"
# The program starts where the DOL's loader would jump: the entry point, a big-endian word
# at offset 0xE0 of the header.
start="0x$(od -An -tx1 -j224 -N4 -- "$dol" | tr -d ' \n' | tr 'a-f' 'A-F')"
[[ "$start" =~ ^0x[0-9A-F]{8}$ ]] || fail "$dol is too short to hold a DOL header"

if [[ $force_clean -eq 1 ]]; then rm -rf -- "$build_dir"; fi
mkdir -p -- "$out_root" "$output_dir"

# A finished translation (its metadata is written last) is reused unless a clean build
# was asked for: the translator refuses a DOL that does not match the manifest's pin, so
# the translation is of this DOL, and re-extracting the disc must not cost a translation.
if [[ $force_clean -eq 0 && -f "$metadata" ]]; then
  echo "KVSEBUILD: STEP:reuse-translation"
else
  echo "KVSEBUILD: STEP:translate"
  "$translator" translate-recursive "$start" --project "$project" --output-metadata "$metadata"
fi

echo "KVSEBUILD: STEP:generate-data-init"
"$translator" generate-data-init --project "$project"

echo "KVSEBUILD: STEP:emit-build-shards"
"$translator" emit-build-shards --project "$project"

echo "KVSEBUILD: STEP:configure-native"
# The launcher is always passed, empty when none is named, so that the environment of
# this build decides and not a launcher cached by an earlier one.
"$cmake_bin" -S "$workspace/runtime" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" \
  -DCMAKE_MAKE_PROGRAM="$ninja_path" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-}" \
  -DKVSE1_SHARDS_CMAKE="$shards_cmake" -DKVSE1_DATA_INITIALIZER="$data_initializer" \
  -DKVSE1_RUNTIME_CONFIG="$runtime_config" -DKVSE1_GUEST_START="$start" \
  -DKVSE1_GUEST_RAM_BASE="$ram_base" -DKVSE1_GUEST_RAM_SIZE="$ram_size"

echo "KVSEBUILD: STEP:compile"
"$cmake_bin" --build "$build_dir"
"$cmake_bin" --install "$build_dir" --prefix "$output_dir"
