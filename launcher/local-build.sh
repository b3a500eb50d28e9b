#!/usr/bin/env bash
# Workspace build entry: hands its arguments to the build script of this system.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
case "$(uname -s)" in
  Darwin) exec bash "$here/local-build-macos.command" "$@" ;;
  *) exec bash "$here/local-build-linux.sh" "$@" ;;
esac
