#!/usr/bin/env bash
# Times the program's start under Wine, in a session of its own, against the
# local installation of scripts/local-installation.sh. After one start that
# installs everything (not timed), each run starts the installed updater with
# nothing to update and takes, from its start, the time of each step that can
# be seen from outside:
#   - window: the progress window is on the screen (xdotool sees it mapped:
#     Wine maps it when it first shows, right before its first paint);
#   - request: the update server has answered the update request (its
#     request log grows);
#   - closed: the progress window has left the screen;
#   - installer: the driver installer stand-in has started (its record);
#   - core: the core stand-in has started.
# Prints every run and the median of each, and the median of each phase
# (the time from one step to the next). TARVENDO_BENCHMARK_RUNS (5) runs.
# TARVENDO_BENCHMARK_INSTALLED_FILES (0) puts that many more files into the
# installation folder after the first start, in folders of 100, as a large
# installation has; the server ignores them, so there is still nothing to
# update. TARVENDO_BENCHMARK_FORGET_SECURED=1 removes the set-up's record of
# the secured folder before each run, so each start walks the folder again.
# TARVENDO_BENCHMARK_UNMANAGED=1 tells Wine's X11 driver to manage no window:
# without a window manager Wine waits up to 2 s for one to withdraw a closing
# window, and this shows the start without that wait.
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
if [[ ${TARVENDO_BENCHMARK_UNMANAGED:-0} == 1 ]]; then
    "$TARVENDO_WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
fi
LOCAL_INSTALLATION_CORE_MS=0
local_installation_start "$build"
core=$LOCAL_INSTALLATION_RECORDS/core.txt
installer=$LOCAL_INSTALLATION_RECORDS/driver-installer.txt
requests=$WINE_SESSION_ROOT/requests.jsonl

now() { date +%s.%N; }
# Starts the installed updater and prints the seconds from its start to each
# step: window request closed installer core.
timed_start() {
    rm -f "$core" "$installer"
    local requests_before
    requests_before=$(wc -l <"$requests")
    local start window= request= closed= installed= reached
    start=$(now)
    local_installation_run "$1" >/dev/null 2>&1 &
    local started=$!
    local i
    for i in $(seq 1 6000); do
        if [[ -z $window ]]; then
            if xdotool search --onlyvisible --name 'Tarvendo Anti-Cheat Client' >/dev/null 2>&1; then
                window=$(now)
            fi
        elif [[ -z $closed ]] && ! xdotool search --onlyvisible --name 'Tarvendo Anti-Cheat Client' >/dev/null 2>&1; then
            closed=$(now)
        fi
        if [[ -z $request ]] && (($(wc -l <"$requests") > requests_before)); then
            request=$(now)
        fi
        if [[ -z $installed && -e $installer ]]; then
            installed=$(now)
        fi
        [[ -e $core ]] && break
        sleep 0.01
    done
    reached=$(now)
    wait "$started" || true
    [[ -e $core ]] || { echo "the core stand-in was not started" >&2; return 1; }
    # Let the last copy end before the next run, so no run meets the one before.
    sleep 2
    local step out=
    for step in "${window:-$reached}" "${request:-$reached}" "${closed:-$reached}" "${installed:-$reached}" "$reached"; do
        out+="$(echo "$step - $start" | bc) "
    done
    echo "$out"
}

timed_start "$build/bin/tarvendo-updater.exe" >/dev/null
extra_files=${TARVENDO_BENCHMARK_INSTALLED_FILES:-0}
if ((extra_files > 0)); then
    python3 - "$LOCAL_INSTALLATION_FOLDER/data" "$extra_files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file-%05d.bin" % i), "wb") as f:
        f.write(b"installed %d\n" % i)
PY
fi
forget_secured() {
    if [[ ${TARVENDO_BENCHMARK_FORGET_SECURED:-0} == 1 ]]; then
        "$TARVENDO_WINE" reg delete 'HKLM\SOFTWARE\Tarvendo-Labs\Secured installation folders' /f >/dev/null 2>&1 || true
    fi
}
installed=$LOCAL_INSTALLATION_FOLDER/tarvendo-updater.exe
results=()
for run in $(seq 1 "$runs"); do
    forget_secured
    line=$(timed_start "$installed")
    results+=("$line")
    read -r window request closed installer_at reached <<<"$line"
    printf 'run %d: window %.3f s, request answered %.3f s, window closed %.3f s, driver installer %.3f s, core %.3f s\n' \
        "$run" "$window" "$request" "$closed" "$installer_at" "$reached"
done
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_median() { printf '%s\n' "${results[@]}" | awk -v c="$1" '{ print $c }' | median; }
phase_median() { printf '%s\n' "${results[@]}" | awk -v a="$1" -v b="$2" '{ print (a ? $b - $a : $b) }' | median; }
printf 'median of %d runs: progress window %.3f s, core started %.3f s\n' "$runs" "$(column_median 1)" "$(column_median 5)"
printf 'median phases: start to window %.3f s, window to request answered %.3f s, to window closed %.3f s, to driver installer %.3f s, to core %.3f s\n' \
    "$(phase_median 0 1)" "$(phase_median 1 2)" "$(phase_median 2 3)" "$(phase_median 3 4)" "$(phase_median 4 5)"
