#!/usr/bin/env bash
# Installs the Debian packages, builds the project and runs the main job on the bundled
# sample project: `info`, then the workspace's build script translates it, generates its
# data initialiser and build shards, compiles the native build into build/sample and the
# program runs; its result (the sample's exit status) is printed last. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libyaml-cpp-dev nlohmann-json3-dev libpcre2-dev libssl-dev zlib1g-dev libtbb-dev libfmt-dev
  libtomlplusplus-dev libgtest-dev libgmock-dev libbenchmark-dev libmimalloc-dev
  binutils-powerpc-linux-gnu gcc-powerpc-linux-gnu g++-powerpc-linux-gnu qemu-user
  clang libclang-rt-14-dev locales
  ccache  # the conformance matrix's native builds share unchanged shards across configurations
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi

# The locale tests need a locale whose decimal point is ",".
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

./build/translator/cli/translator info --project projects/sample/recomp.yml
if grep -q "this build has no code generator" translator/driver/FunctionTranslator.cpp; then
  # Until the translator has a code generator, the road stops before the translation.
  ./build/translator/cli/translator generate-data-init --project projects/sample/recomp.yml
  echo "The translator has no code generator yet: the sample is not translated, built or run."
  exit 0
fi
bash launcher/local-build.sh --workspace . --output-dir build/sample --project projects/sample/recomp.yml \
  --translator-bin build/translator/cli/translator
status=0
build/sample/bin/kvse1-recomp || status=$?
echo "The translated sample program returned $status."
