#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the program's main job
# under Wine, in a session of its own: a local update server of the project's
# own serves an installation (the updater and the test stand-ins of the
# launcher, the driver installer and the core), the "local" marker selects
# it, and the updater takes its whole course: elevation, the set-up, its copy in
# the relaunch folder, the update, the restart, the mirror, the driver
# installer and the core's start. Then it prints the program's log file.
#
#     ./run.sh                 the course of one update on a fresh machine
#     ./run.sh --uninstall     the same, then the installed updater uninstalls
#
# Further arguments go to tarvendo-updater.exe. The windows show on $DISPLAY
# when TARVENDO_RUN_DISPLAY is set to it; otherwise on Xvfb, photographed
# every second (empty screens left out) into build/run-screenshots/.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/configure-and-build.sh"

uninstall=
if [[ ${1:-} == --uninstall ]]; then
    uninstall=1
    shift
fi

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
# shellcheck source=scripts/local-installation.sh
source "$top/scripts/local-installation.sh"
name_failed_steps
WINE_SESSION_FOLDER=$(mktemp -d /tmp/tarvendo-run.XXXXXX)
trap 'wine_session_status=$?; local_installation_stop; wine_session_stop; wine_session_discard "$wine_session_status"' EXIT
wine_session_start "$WINE_SESSION_FOLDER"
if [[ -n ${TARVENDO_RUN_DISPLAY:-} ]]; then
    export DISPLAY=$TARVENDO_RUN_DISPLAY
fi
build=${TARVENDO_BUILD_DIR:-$top/build}
local_installation_start "$build"

shots=$build/run-screenshots
rm -rf "$shots"
mkdir -p "$shots"
photograph() {
    local n=0
    while :; do
        n=$((n + 1))
        local shot
        shot=$shots/$(printf '%03d' "$n").png
        xwd -root -silent 2>/dev/null | convert xwd:- "$shot" 2>/dev/null || true
        # An empty screen tells nothing.
        if [[ $(convert "$shot" -format '%k' info: 2>/dev/null) == 1 ]]; then
            rm -f "$shot"
        fi
        sleep 1
    done
}
if [[ -z ${TARVENDO_RUN_DISPLAY:-} ]]; then
    photograph &
    photographer=$!
    trap 'wine_session_status=$?; kill "$photographer" 2>/dev/null || true; local_installation_stop; wine_session_stop; wine_session_discard "$wine_session_status"' EXIT
fi

run_updater() {
    local status=0
    echo "+ tarvendo-updater.exe $*"
    local_installation_run "$@" || status=$?
    echo "tarvendo-updater.exe exited with $status"
}

run_updater "$build/bin/tarvendo-updater.exe" "$@"
# The elevated copy goes on after the first process has ended: the run is
# over when the core stand-in has been started (or after two minutes).
if wait_for_file "$LOCAL_INSTALLATION_RECORDS/core.txt" "${TARVENDO_RUN_SECONDS:-120}"; then
    echo "the core stand-in was started:"
    sed 's/^/    /' "$LOCAL_INSTALLATION_RECORDS/core.txt"
else
    echo "the core stand-in was not started"
fi
sleep 3

if [[ -n $uninstall ]]; then
    run_updater "$LOCAL_INSTALLATION_FOLDER/tarvendo-updater.exe" --uninstall
    for _ in $(seq 1 300); do
        [[ -e $LOCAL_INSTALLATION_FOLDER ]] || break
        sleep 0.1
    done
    sleep 2
    if [[ -e $LOCAL_INSTALLATION_FOLDER ]]; then
        echo "the installation folder is still there"
    else
        echo "the installation folder is gone"
    fi
fi

echo "--- update requests"
cat "$WINE_SESSION_ROOT/requests.jsonl"
log=$(local_installation_log)
if [[ -f $log ]]; then
    echo "--- $log"
    cat "$log"
fi
echo "screenshots: $shots"
