#!/usr/bin/env bash
# Local build of the game on Linux, as run by kvse1-recomp-setup: translate the
# extracted main.dol, generate the data initialiser and build shards, then
# configure and compile the native build into the output directory.
# Each step is announced on standard output as "KVSEBUILD: STEP:<name>".
set -euo pipefail

workspace="" output_dir="" icon_dir="" force_clean=0
translator="" cmake_bin="cmake" ninja_bin="ninja" setup_version=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --workspace) workspace="$2"; shift 2 ;;
    --output-dir) output_dir="$2"; shift 2 ;;
    --icon-dir) icon_dir="$2"; shift 2 ;;
    --force-clean-build) force_clean=1; shift ;;
    --translator-bin) translator="$2"; shift 2 ;;
    --cmake) cmake_bin="$2"; shift 2 ;;
    --ninja) ninja_bin="$2"; shift 2 ;;
    --setup-version) setup_version="$2"; shift 2 ;;
    *) echo "local-build-linux.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n "$workspace" && -n "$output_dir" ]] || { echo "local-build-linux.sh: --workspace and --output-dir are required" >&2; exit 2; }

project="$workspace/projects/kvse1/recomp.yml"
build_dir="$workspace/build/native"
generated="$workspace/build/generated"
translator="${translator:-$workspace/build/translator/cli/translator}"
[[ -x "$translator" ]] || translator="$(command -v translator || true)"
[[ -n "$translator" ]] || { echo "local-build-linux.sh: no translator binary found; pass --translator-bin" >&2; exit 1; }

if [[ $force_clean -eq 1 ]]; then rm -rf "$build_dir" "$generated"; fi
mkdir -p "$generated" "$output_dir"

# The project's first entry point is where discovery starts.
start="$(awk '/^  entry_points:/ {getline; gsub(/[^0-9A-Fa-fx]/, ""); print; exit}' "$project")"
if [[ -f "$generated/base_translation_output.json" && $force_clean -eq 0 ]]; then
  echo "KVSEBUILD: STEP:reuse-translation"
else
  echo "KVSEBUILD: STEP:translate"
  "$translator" translate-recursive "$start" --project "$project" \
    --output-metadata "$generated/base_translation_output.json"
fi

echo "KVSEBUILD: STEP:generate-data-init"
"$translator" generate-data-init --project "$project"

echo "KVSEBUILD: STEP:emit-build-shards"
"$translator" emit-build-shards --project "$project"

echo "KVSEBUILD: STEP:configure-native"
"$cmake_bin" -S "$workspace/runtime" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_MAKE_PROGRAM="$ninja_bin" -DKVSE1_ICON_DIR="$icon_dir" -DKVSE1_SETUP_VERSION="$setup_version" \
  -DCMAKE_INSTALL_PREFIX="$output_dir"

echo "KVSEBUILD: STEP:compile"
"$ninja_bin" -C "$build_dir"
"$cmake_bin" --install "$build_dir"
