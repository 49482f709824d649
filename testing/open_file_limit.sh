#!/usr/bin/env bash
# The update's tests that need a lower limit of open files than the host's:
# a Wine session of their own (prefix, wineserver, Xvfb) started under
# `ulimit -n`, so that the wineserver and the test program share the limit.
#
#     open_file_limit.sh BUILD_DIR
#
# Passes only when every such test ran and passed; a test that found no
# limit in force fails rather than skips.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
limit=3000

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
ulimit -n "$limit"
WINE_SESSION_FOLDER=$(mktemp -d "/tmp/tarvendo-open-file-limit.XXXXXX")
trap 'wine_session_status=$?; wine_session_stop; wine_session_discard "$wine_session_status"' EXIT
wine_session_start "$WINE_SESSION_FOLDER"

export TARVENDO_OPEN_FILE_LIMIT=$limit
output=$WINE_SESSION_FOLDER/tests.txt
status=0
"$TARVENDO_WINE" "$build/bin/update_transfer_tests.exe" --gtest_filter='OpenFileLimit.*' 2>&1 | tee "$output" ||
    status=$?
if [[ $status -ne 0 ]]; then
    echo "FAILED: the tests under a limit of $limit open files ended with $status"
    exit 1
fi
if grep -q '^\[  SKIPPED \]' "$output" || ! grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$output"; then
    echo "FAILED: not every test under a limit of $limit open files ran and passed"
    exit 1
fi
echo "ok: the tests passed under a limit of $limit open files"
