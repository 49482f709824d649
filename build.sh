#!/usr/bin/env bash
# Installs what is missing, builds the libraries (cached) and the programs
# into build/bin, without running anything.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/configure-and-build.sh" "$@"
