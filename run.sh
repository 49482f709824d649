#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the program's main job
# under Wine, in a session of its own, then prints the program's log file.
# Arguments go to tarvendo-updater.exe.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/configure-and-build.sh"

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
session=$(mktemp -d /tmp/tarvendo-run.XXXXXX)
trap 'wine_session_stop; rm -rf "$session"' EXIT
wine_session_start "$session"

status=0
"$TARVENDO_WINE" "${TARVENDO_BUILD_DIR:-$top/build}/bin/tarvendo-updater.exe" "$@" || status=$?
echo "tarvendo-updater.exe exited with $status"
log=$(find "$WINEPREFIX/drive_c/users" -path '*Temp/Tarvendo/logs/tarvendo-anti-cheat.txt' 2>/dev/null | head -n 1)
if [[ -n $log ]]; then
    echo "--- $log"
    cat "$log"
fi
exit "$status"
