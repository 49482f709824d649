#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests under Wine in
# a session of this run's own. Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/configure-and-build.sh"

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
name_failed_steps
wine_session_for_script test

build=${TARVENDO_BUILD_DIR:-$top/build}
wine_session_hold_desktop "$build/bin/tarvendo_desktop_holder.exe"
artifacts=$build/test-artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
export TARVENDO_TEST_ARTIFACTS=$artifacts
cd "$build"
# Tests run in parallel, one job per core; those that share a named object,
# a registry key or the screen hold a ctest resource lock (cmake/testing.cmake).
# A test gets a second run before it counts as failed: now and then a Wine
# start ends at once with no output at all (seen once in a few hundred).
jobs=${TARVENDO_TEST_JOBS:-$(nproc)}
# ctest's own status is the run's; no step of the script failed with it.
trap - ERR
set +e
ctest --output-on-failure --no-tests=error --timeout 300 --repeat until-pass:2 -j "$jobs" "$@" | tee "$build/ctest.log"
status=${PIPESTATUS[0]}
set -e
# Pictures the tests kept for people to look at; no test compares them.
find "$artifacts" -type f -name '*.png' -printf 'test artifact: %p\n' | sort
# A test that passed only on its second run is named, so an intermittent
# fault stays in sight although the run passed.
python3 "$top/scripts/second_run_passes.py" "$build/ctest.log"
# ctest's summary once more, as the last line.
grep -E '^[0-9]+% tests passed' "$build/ctest.log" | tail -n 1 || true
exit "$status"
