# The local build as kvse1-recomp-setup runs it, shared by the build scripts of each
# platform (local-build-linux.sh, local-build-macos.command), which set build_platform
# ("linux" or "macos") and source this file: translate the project's DOL, generate the
# data initialiser and the build shards, configure and compile the native build
# (runtime/) and install the program into the output directory: bin/kvse1-recomp on
# Linux, the application bundle's Contents/MacOS/kvse1-recomp on macOS.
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
#
# Only what both platforms ship is used: bash 3.2, POSIX awk, sed, od and tr, and no GNU
# option (no realpath -m, no sha256sum on macOS).

script_name="$(basename -- "$0")"
fail() { echo "$script_name: $*" >&2; exit 1; }

case "${build_platform:-}" in
  linux) install_bindir="bin" ;;
  # The setup starts the game from the application bundle.
  macos) app_bundle="Kestrava Velliant Recompilation Quillan 1.app"; install_bindir="$app_bundle/Contents/MacOS" ;;
  *) fail "build_platform must be linux or macos, not '${build_platform:-}'" ;;
esac

workspace="" output_dir="" project="" force_clean=0 icon_dir="" setup_version=""
translator="" cmake_bin="cmake" ninja_bin="ninja"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --workspace|--output-dir|--icon-dir|--translator-bin|--cmake|--ninja|--setup-version|--project)
      [[ $# -ge 2 ]] || fail "$1 needs a value"
      case "$1" in
        --workspace) workspace="$2" ;;
        --output-dir) output_dir="$2" ;;
        --icon-dir) icon_dir="$2" ;;
        --translator-bin) translator="$2" ;;
        --cmake) cmake_bin="$2" ;;
        --ninja) ninja_bin="$2" ;;
        --setup-version) setup_version="$2" ;;
        --project) project="$2" ;;
      esac
      shift 2 ;;
    --force-clean-build) force_clean=1; shift ;;
    *) echo "$script_name: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n "$workspace" && -n "$output_dir" ]] || { echo "$script_name: --workspace and --output-dir are required" >&2; exit 2; }

# A path made absolute with "." and ".." segments removed, as the translator resolves the
# paths of a manifest; it need not exist.
absolute_path() {
  local path="$1" part
  local -a parts kept
  kept=()
  [[ "$path" == /* ]] || path="$PWD/$path"
  IFS=/ read -r -a parts <<< "$path"
  for part in "${parts[@]}"; do
    case "$part" in
      ''|.) ;;
      ..) [[ ${#kept[@]} -eq 0 ]] || unset "kept[$(( ${#kept[@]} - 1 ))]" ;;
      *) kept+=("$part") ;;
    esac
  done
  local IFS=/
  echo "/${kept[*]+${kept[*]}}"
}

# CMake cannot configure or build in a folder whose path holds a double quote, a
# semicolon (its list separator) or a line break, and turns a backslash into "/", which
# on Linux names another folder; "$<" would start a generator expression, and a "]"
# without its "[" keeps CMake from dividing a list after it. In the build folder, CMake's
# own compiler checks expand "${" in the paths of their sources, and it writes "$(" into
# Ninja's include flags unescaped, as if it were a make variable. Such a path is refused
# before anything is translated, not found out by CMake at the end.
refuse_unbuildable_path() {
  local what="$1" path="$2" build_folder="${3:-}" character="" brackets depth=0 i
  case "$path" in
    *'"'*) character='a double quote (")' ;;
    *';'*) character='a semicolon (;)' ;;
    *'\'*) character='a backslash (\)' ;;
    *$'\n'*|*$'\r'*) character='a line break' ;;
    *'$<'*) character='"$<"' ;;
    *'${'*) [[ -z "$build_folder" ]] || character='"${"' ;;
    *'$('*) [[ -z "$build_folder" ]] || character='"$("' ;;
  esac
  brackets="${path//[!\[\]]/}"
  for (( i = 0; i < ${#brackets}; i++ )); do
    if [[ "${brackets:i:1}" == "[" ]]; then depth=$((depth + 1)); else depth=$((depth - 1)); fi
    [[ $depth -ge 0 ]] || { character='a "]" without its "["'; break; }
  done
  [[ -z "$character" ]] || fail "$what $path holds $character, which CMake cannot build with; choose a path without it"
}
[[ -d "$workspace" ]] || fail "no workspace at $workspace"
workspace="$(cd -- "$workspace" && pwd -P)"
# Checked as given, relative to here, before a line break could cut it short.
refuse_unbuildable_path "the output folder" "$([[ "$output_dir" == /* ]] || printf '%s/' "$PWD")$output_dir"
output_dir="$(absolute_path "$output_dir")"
if [[ -n "$project" ]]; then
  [[ -f "$project" ]] || fail "no project manifest at $project"
  project="$(absolute_path "$project")"
fi
[[ -z "$icon_dir" ]] || icon_dir="$(absolute_path "$icon_dir")"
# A path given relative to where the script was started stays valid in the workspace.
[[ "$translator" != */* ]] || translator="$(absolute_path "$translator")"
cd "$workspace"

# One build at a time per workspace: a second one would configure into the same build
# folder while the first compiles there. The lock is a symbolic link naming the holder's
# pid, made atomically on every system this script runs on; one whose holder is gone was
# left by a build that was killed, and is taken over.
build_lock="$workspace/build/local-build.lock"
mkdir -p -- "$workspace/build"
while ! ln -s "$$" "$build_lock" 2>/dev/null; do
  holder="$(readlink "$build_lock" 2>/dev/null)" || continue
  if [[ "$holder" =~ ^[0-9]+$ ]] && kill -0 "$holder" 2>/dev/null; then
    fail "another build of this workspace is running (pid $holder)"
  fi
  [[ "$(readlink "$build_lock" 2>/dev/null)" != "$holder" ]] || rm -f -- "$build_lock"
done
release_build_lock() { [[ "$(readlink "$build_lock" 2>/dev/null)" != "$$" ]] || rm -f -- "$build_lock"; }
trap release_build_lock EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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
  absolute_path "$text"
}

manifest_root() {
  local root
  root="$(manifest_value "$1" workspace_root)"
  resolve_path "$(dirname -- "$1")" "${root:-.}"
}

# The digest is read from standard input: given a file name holding a backslash or a line
# break, sha256sum escapes the name and marks the digest with a leading backslash.
sha256_of_input() {
  if command -v sha256sum >/dev/null; then
    sha256sum | cut -d' ' -f1
  else
    shasum -a 256 | cut -d' ' -f1
  fi
}
sha256_of() { sha256_of_input < "$1"; }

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
echo "$script_name: project $project"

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

refuse_unbuildable_path "the workspace" "$workspace" build-folder
refuse_unbuildable_path "the translation's output folder" "$out_root"
refuse_unbuildable_path "the runtime configuration header" "$runtime_config"
refuse_unbuildable_path "the data initialiser" "$data_initializer"

info="$("$translator" info --project "$project")"
# The guest RAM window as the translator reads it ("Memory  : 0x80000000+0x1800000").
memory="$(sed -n 's/^Memory *: *//p' <<< "$info")"
[[ "$memory" =~ ^(0x[0-9A-Fa-f]+)\+(0x[0-9A-Fa-f]+)$ ]] || fail "the translator did not report the memory window of $project"
ram_base="${BASH_REMATCH[1]}" ram_size="${BASH_REMATCH[2]}"
# The program starts where the DOL's loader would jump: the entry point, a big-endian word
# at offset 0xE0 of the header.
start="0x$(od -An -tx1 -j224 -N4 -- "$dol" | tr -d ' \n' | tr 'a-f' 'A-F')"
[[ "$start" =~ ^0x[0-9A-F]{8}$ ]] || fail "$dol is too short to hold a DOL header"
# The program break starts after the loaded image: the highest end among the 18 sections
# (load addresses from offset 0x48, sizes from 0x90) and the BSS (address and size at 0xD8).
read -r -a header <<< "$(od -An -v -tu1 -j72 -N152 -- "$dol" | tr -s ' \n' ' ')"
(( ${#header[@]} == 152 )) || fail "$dol is too short to hold a DOL header"
header_word() { local i=$(( $1 * 4 )); echo $(( (header[i] << 24) | (header[i + 1] << 16) | (header[i + 2] << 8) | header[i + 3] )); }
image_end=0
for slot in $(seq 0 18); do
  if (( slot < 18 )); then address=$(header_word "$slot") size=$(header_word $(( slot + 18 )))
  else address=$(header_word 36) size=$(header_word 37); fi
  (( size > 0 && address + size > image_end )) && image_end=$(( address + size ))
done
image_end="$(printf '0x%08X' "$image_end")"

if [[ $force_clean -eq 1 ]]; then rm -rf -- "$build_dir"; fi
mkdir -p -- "$out_root" "$output_dir"

# What shaped the translation, one "name value" line each: the DOL, the manifest's
# settings that the translator reads for it (the memory, translation and runtime blocks,
# as written, without comments and blank lines), the function map and the translator (its
# version and its own digest, since a rebuilt translator may translate differently under
# the same version). The translator's metadata records none of it.
manifest_settings() {
  awk '
    /^[^[:space:]#]/ { keep = ($0 ~ /^(memory|translation|runtime)[[:space:]]*:/) }
    /^[[:space:]]*(#|$)/ { next }
    keep { sub(/\r$/, ""); print }' "$1"
}
translation_identity() {
  local map_text map_digest="none"
  map_text="$(manifest_value "$project" translation.function_map.path)"
  if [[ -n "$map_text" ]]; then
    local map
    map="$(resolve_path "$root" "$map_text")"
    if [[ -f "$map" ]]; then map_digest="$(sha256_of "$map")"; else map_digest="missing"; fi
  fi
  echo "dol $(sha256_of "$dol")"
  echo "settings $(manifest_settings "$project" | sha256_of_input)"
  echo "function-map $map_digest"
  echo "translator $(sed -n 's/^Version *: *//p' <<< "$info") $(sha256_of "$translator")"
}
# Why a recorded identity does not allow reuse, or nothing when it does.
identity_difference() {
  local recorded="$1" current="$2" name
  for name in dol settings function-map translator; do
    if [[ "$(grep "^$name " <<< "$recorded")" != "$(grep "^$name " <<< "$current")" ]]; then
      case "$name" in
        dol) echo "the DOL is not the one translated" ;;
        settings) echo "the manifest's memory, translation or runtime settings changed" ;;
        function-map) echo "the function map changed" ;;
        translator) echo "the translator is not the one that translated it" ;;
      esac
      return
    fi
  done
}

# A finished translation (its metadata is written last) is reused when it was made from
# the same inputs, so that re-extracting the disc does not cost a translation; anything
# else translates again, and says why.
identity_file="$out_root/translation_identity.txt"
identity="$(translation_identity)"
reuse_refused=""
if [[ ! -f "$metadata" ]]; then
  reuse_refused="none"
elif [[ $force_clean -eq 1 ]]; then
  reuse_refused="a clean build was asked for"
elif [[ ! -f "$identity_file" ]]; then
  reuse_refused="nothing records what it was made from"
else
  reuse_refused="$(identity_difference "$(cat -- "$identity_file")" "$identity")"
fi
if [[ -z "$reuse_refused" ]]; then
  echo "KVSEBUILD: STEP:reuse-translation"
else
  [[ "$reuse_refused" == none ]] ||
    echo "$script_name: translating again, not reusing the translation in $out_root: $reuse_refused"
  echo "KVSEBUILD: STEP:translate"
  # A translation that fails half-way must not be taken for the one recorded before it.
  rm -f -- "$identity_file"
  "$translator" translate-recursive "$start" --project "$project" --output-metadata "$metadata"
  printf '%s\n' "$identity" > "$identity_file.tmp"
  mv -f -- "$identity_file.tmp" "$identity_file"
fi

echo "KVSEBUILD: STEP:generate-data-init"
"$translator" generate-data-init --project "$project"

echo "KVSEBUILD: STEP:emit-build-shards"
"$translator" emit-build-shards --project "$project"

echo "KVSEBUILD: STEP:configure-native"
# The launcher is always passed, empty when none is named, so that the environment of
# this build decides and not a launcher cached by an earlier one.
# CMake writes the source and build folders into Ninja's rule that configures again
# without escaping a "$" in them, which Ninja then refuses or reads as a variable; this
# script configures before every build, so that rule is left out for such a workspace.
suppress_regeneration=OFF
[[ "$workspace" != *'$'* ]] || suppress_regeneration=ON
"$cmake_bin" -S "$workspace/runtime" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" \
  -DCMAKE_SUPPRESS_REGENERATION="$suppress_regeneration" \
  -DCMAKE_MAKE_PROGRAM="$ninja_path" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-}" \
  -DKVSE1_SHARDS_CMAKE="$shards_cmake" -DKVSE1_DATA_INITIALIZER="$data_initializer" \
  -DKVSE1_RUNTIME_CONFIG="$runtime_config" -DKVSE1_GUEST_START="$start" \
  -DKVSE1_GUEST_RAM_BASE="$ram_base" -DKVSE1_GUEST_RAM_SIZE="$ram_size" -DKVSE1_GUEST_IMAGE_END="$image_end" \
  -DKVSE1_INSTALL_BINDIR="$install_bindir"

echo "KVSEBUILD: STEP:compile"
"$cmake_bin" --build "$build_dir"
"$cmake_bin" --install "$build_dir" --prefix "$output_dir"

if [[ "$build_platform" == macos ]]; then
  # The bundle's description, with the setup's version and, from the setup's icon folder,
  # the icon (as icns where sips can make one, which macOS ships).
  xml_text() { printf '%s\n' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
  contents="$output_dir/$app_bundle/Contents"
  icon_entry=""
  if [[ -n "$icon_dir" && -f "$icon_dir/kvse1_recomp.png" ]]; then
    mkdir -p -- "$contents/Resources"
    cp -f -- "$icon_dir/kvse1_recomp.png" "$contents/Resources/kvse1_recomp.png"
    if command -v sips >/dev/null && sips -s format icns "$icon_dir/kvse1_recomp.png" --out "$contents/Resources/kvse1_recomp.icns" >/dev/null; then
      icon_entry="  <key>CFBundleIconFile</key><string>kvse1_recomp.icns</string>"
    fi
  fi
  version="$(xml_text "${setup_version:-0}")"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">'
    echo '<plist version="1.0">'
    echo '<dict>'
    echo '  <key>CFBundleExecutable</key><string>kvse1-recomp</string>'
    echo '  <key>CFBundleIdentifier</key><string>org.kvse1-recomp.game</string>'
    echo '  <key>CFBundleName</key><string>Kestrava Velliant Recompilation Quillan 1</string>'
    echo '  <key>CFBundleDisplayName</key><string>Kestrava: Velliant Recompilation Quillan 1</string>'
    echo '  <key>CFBundlePackageType</key><string>APPL</string>'
    echo "  <key>CFBundleShortVersionString</key><string>$version</string>"
    echo "  <key>CFBundleVersion</key><string>$version</string>"
    [[ -z "$icon_entry" ]] || echo "$icon_entry"
    echo '</dict>'
    echo '</plist>'
  } > "$contents/Info.plist"
fi
