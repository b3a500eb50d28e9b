#!/usr/bin/env bash
# Local build on Linux, as kvse1-recomp-setup runs it; the steps are local-build-common.sh's,
# and the program is installed as bin/kvse1-recomp under the output directory.
set -euo pipefail
build_platform=linux
source "$(dirname -- "${BASH_SOURCE[0]}")/local-build-common.sh"
