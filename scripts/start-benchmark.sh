#!/usr/bin/env bash
# Times the program's start under Wine, in a session of its own, against the
# local installation of scripts/local-installation.sh. After one start that
# installs everything (not timed), each run starts the installed updater with
# nothing to update and takes two times from its start:
#   - until the progress window is on the screen (xdotool sees it mapped:
#     Wine maps it when it first shows, right before its first paint);
#   - until the core stand-in has been started.
# Prints every run and the median of each. TARVENDO_BENCHMARK_RUNS (5) runs.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVENDO_BUILD_DIR:-$top/build}
runs=${TARVENDO_BENCHMARK_RUNS:-5}

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
# shellcheck source=scripts/local-installation.sh
source "$top/scripts/local-installation.sh"
WINE_SESSION_FOLDER=$(mktemp -d /tmp/tarvendo-start-benchmark.XXXXXX)
trap 'local_installation_stop; wine_session_stop; rm -rf "$WINE_SESSION_FOLDER"' EXIT
wine_session_start "$WINE_SESSION_FOLDER"
LOCAL_INSTALLATION_CORE_MS=0
local_installation_start "$build"
core=$LOCAL_INSTALLATION_RECORDS/core.txt

now() { date +%s.%N; }
# Starts the installed updater and waits for its road to reach the core.
timed_start() {
    rm -f "$core"
    local start window=
    start=$(now)
    local_installation_run "$1" >/dev/null 2>&1 &
    local started=$!
    local i
    for i in $(seq 1 6000); do
        if [[ -z $window ]] && xdotool search --onlyvisible --name 'Tarvendo Anti-Cheat Client' >/dev/null 2>&1; then
            window=$(now)
        fi
        [[ -e $core ]] && break
        sleep 0.01
    done
    local reached
    reached=$(now)
    wait "$started" || true
    [[ -e $core ]] || { echo "the core stand-in was not started" >&2; return 1; }
    # Let the last copy end before the next run, so no run meets the one before.
    sleep 2
    echo "$(echo "${window:-$reached} - $start" | bc) $(echo "$reached - $start" | bc)"
}

timed_start "$build/bin/tarvendo-updater.exe" >/dev/null
installed=$LOCAL_INSTALLATION_FOLDER/tarvendo-updater.exe
results=()
for run in $(seq 1 "$runs"); do
    line=$(timed_start "$installed")
    results+=("$line")
    read -r window reached <<<"$line"
    printf 'run %d: progress window after %.3f s, core started after %.3f s\n' "$run" "$window" "$reached"
done
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'median of %d runs: progress window %.3f s, core started %.3f s\n' "$runs" \
    "$(printf '%s\n' "${results[@]}" | cut -d' ' -f1 | median)" \
    "$(printf '%s\n' "${results[@]}" | cut -d' ' -f2 | median)"
