#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests under Wine in
# a session of this run's own. Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/configure-and-build.sh"

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
wine_session_for_script test

build=${TARVENDO_BUILD_DIR:-$top/build}
artifacts=$build/test-artifacts
mkdir -p "$artifacts"
export TARVENDO_TEST_ARTIFACTS=$artifacts
cd "$build"
ctest --output-on-failure --timeout 300 "$@"
