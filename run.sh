#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the program's main job
# under Wine, in a session of its own, then prints the program's log file.
# A program that still waits for input after TARVENDO_RUN_SECONDS (20) is
# photographed and ended.
# Arguments go to tarvendo-updater.exe.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/configure-and-build.sh"

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
wine_session_for_script run

# The display is Xvfb's, so nobody can answer a window there: when the program
# still runs after a while, keep a picture of the screen and end it.
build=${TARVENDO_BUILD_DIR:-$top/build}
"$TARVENDO_WINE" "$build/bin/tarvendo-updater.exe" "$@" &
program=$!
status=
for _ in $(seq 1 "${TARVENDO_RUN_SECONDS:-20}"); do
    if ! kill -0 "$program" 2>/dev/null; then
        status=0
        wait "$program" || status=$?
        break
    fi
    sleep 1
done
if [[ -z $status ]]; then
    xwd -root -silent | convert xwd:- "$build/run-screenshot.png"
    echo "tarvendo-updater.exe still waits for input; the screen is in $build/run-screenshot.png"
    status=0
else
    echo "tarvendo-updater.exe exited with $status"
fi
log=$(find "$WINEPREFIX/drive_c/users" -path '*Temp/Tarvendo/logs/tarvendo-anti-cheat.txt' 2>/dev/null | head -n 1)
if [[ -n $log ]]; then
    echo "--- $log"
    cat "$log"
fi
exit "$status"
