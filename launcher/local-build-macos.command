#!/usr/bin/env bash
# Local build on macOS, as kvse1-recomp-setup runs it (under bash, which may be macOS's
# own 3.2); the steps are local-build-common.sh's, and the program is installed as the
# application bundle "Kestrava Velliant Recompilation Quillan 1.app" under the output
# directory, its executable Contents/MacOS/kvse1-recomp.
set -euo pipefail
build_platform=macos
source "$(dirname -- "${BASH_SOURCE[0]}")/local-build-common.sh"
