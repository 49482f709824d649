#!/usr/bin/env bash
# Times the program's start under Wine, in a session of its own, against the
# local installation of scripts/local-installation.sh, as a user starts it:
# the installed updater, started from its installation folder. After one
# start that installs everything (not timed), three parts, each of
# interleaved runs:
#
# 1. Steps, with nothing to update: from the start, the time of each step
#    that can be seen from outside:
#    - window: the progress window is on the screen (xdotool sees it mapped:
#      Wine maps it when it first shows, right before its first paint);
#    - request: the update request has reached the server (the server's own
#      clock, testing/installation_server.py);
#    - closed: the progress window has left the screen;
#    - installer: the driver installer stand-in has started (its record);
#    - core: the core stand-in has started.
#    Prints every run and the median of each, and the median of each phase.
# 2. Start to request, with nothing to update: the installation as it is,
#    against the same with TARVENDO_BENCHMARK_FILES (6400) files of 16 KiB
#    more, which the server does not serve; beside it the checksums of the
#    larger installation alone (update_benchmark.exe --apply checksums).
# 3. Updates, whole: the server is armed with one reply (1,600 files of 64
#    KiB, 6,400 of 16 KiB, 1 GiB as one file), installed into an
#    installation without them ("fresh") and again over what that installed
#    ("replacing"). The updater is timed from its start until the staging
#    folder ".transactions" is gone after the reply (the end of the commit),
#    split at the request's arrival and the reply's last byte (the server's
#    clock); beside it, in the same run, the plain program of
#    benchmarks/plain_tar_download.cpp without and with a flush of each file
#    (update_benchmark.exe --apply), started the same way into a folder
#    beside the installation and timed until its process ends. Prints every
#    run, the medians and the ratios of the updater to both.
#
# TARVENDO_BENCHMARK_RUNS: runs of each part (5 for the steps, 3 for the
# others unless given). TARVENDO_BENCHMARK_PARTS: a comma-separated list of
# "steps", "request" and "updates" (all unless given). TARVENDO_BENCHMARK_CASES:
# a comma-separated list of the updates' shapes (1600-files-of-64KiB,
# 6400-files-of-16KiB, 1GiB-as-one-file). TARVENDO_BENCHMARK_UNMANAGED=1
# tells Wine's X11 driver to manage no window: without a window manager Wine
# waits up to 2 s for one to withdraw a closing window, and this shows the
# start without that wait.
#
# The runs hold the build's local endpoint (its port) for their whole time,
# as the end-to-end tests do: a build of its own with another endpoint
# (-DTARVENDO_LOCAL_ENDPOINT_URL=http://127.0.0.1:<port>, TARVENDO_BUILD_DIR)
# keeps them from waiting for each other.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVENDO_BUILD_DIR:-$top/build}
parts=",${TARVENDO_BENCHMARK_PARTS:-steps,request,updates},"
cases=",${TARVENDO_BENCHMARK_CASES:-1600-files-of-64KiB,6400-files-of-16KiB,1GiB-as-one-file},"
extra_files=${TARVENDO_BENCHMARK_FILES:-6400}

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
# shellcheck source=scripts/local-installation.sh
source "$top/scripts/local-installation.sh"
name_failed_steps
WINE_SESSION_FOLDER=$(mktemp -d /tmp/tarvendo-start-benchmark.XXXXXX)
trap 'wine_session_status=$?; local_installation_stop; wine_session_stop; wine_session_discard "$wine_session_status"' EXIT
wine_session_start "$WINE_SESSION_FOLDER"
if [[ ${TARVENDO_BENCHMARK_UNMANAGED:-0} == 1 ]]; then
    wine_retry "the unmanaged X11 driver" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
fi
LOCAL_INSTALLATION_CORE_MS=0
local_installation_start "$build"
core=$LOCAL_INSTALLATION_RECORDS/core.txt
installer=$LOCAL_INSTALLATION_RECORDS/driver-installer.txt
requests=$WINE_SESSION_ROOT/requests.jsonl
installation=$LOCAL_INSTALLATION_FOLDER
staging=$installation/.transactions
armed=$LOCAL_INSTALLATION_SERVER/next-reply

now() { date +%s.%N; }
wants() { [[ $1 == *",$2,"* ]]; }
runs_of() { echo "${TARVENDO_BENCHMARK_RUNS:-$1}"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The server's clock for the request with this index (from 0) in its log:
# "received replied".
request_times() {
    python3 - "$requests" "$1" <<'PY'
import json, sys
line = json.loads(open(sys.argv[1]).readlines()[int(sys.argv[2])])
print(line["received"], line["replied"])
PY
}

# Waits until no program of this session's prefix is running any more: the
# copy that started the core ends only after the core's signal, and a run
# must not meet the one before.
wait_for_quiet() {
    local i pid busy
    for i in $(seq 1 3000); do
        busy=
        for pid in $(pgrep -f '\.exe' || true); do
            if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
                tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qE 'tarvendo-|update_benchmark'; then
                busy=1
                break
            fi
        done
        [[ -z $busy ]] && return 0
        sleep 0.1
    done
    echo "programs of the session still run after 300 s" >&2
    return 1
}

# Starts the installed updater and waits for the core stand-in; gives the
# start's clock time and leaves the run's record in the request log.
start_and_wait_for_core() {
    rm -f "$core" "$installer"
    local started
    local_installation_run "$1" >/dev/null 2>&1 &
    started=$!
    if ! wait_for_file "$core" 600; then
        echo "the core stand-in was not started" >&2
        return 1
    fi
    wait "$started" || true
    wait_for_quiet
}

# Part 1. Starts the installed updater and prints the seconds from its start
# to each step: window request closed installer core.
timed_steps() {
    rm -f "$core" "$installer"
    local requests_before
    requests_before=$(wc -l <"$requests")
    local start window= closed= installed= reached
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
        if [[ -z $installed && -e $installer ]]; then
            installed=$(now)
        fi
        [[ -e $core ]] && break
        sleep 0.01
    done
    reached=$(now)
    wait "$started" || true
    [[ -e $core ]] || { echo "the core stand-in was not started" >&2; return 1; }
    wait_for_quiet
    local request=$reached
    if (($(wc -l <"$requests") > requests_before)); then
        read -r request _ < <(request_times "$requests_before")
    fi
    local step out=
    for step in "${window:-$reached}" "$request" "${closed:-$reached}" "${installed:-$reached}" "$reached"; do
        out+="$(echo "$step - $start" | bc) "
    done
    echo "$out"
}

timed_steps "$build/bin/tarvendo-updater.exe" >/dev/null
updater=$installation/tarvendo-updater.exe

if wants "$parts" steps; then
    runs=$(runs_of 5)
    results=()
    for run in $(seq 1 "$runs"); do
        line=$(timed_steps "$updater")
        results+=("$line")
        read -r window request closed installer_at reached <<<"$line"
        printf 'run %d: window %.3f s, request %.3f s, window closed %.3f s, driver installer %.3f s, core %.3f s\n' \
            "$run" "$window" "$request" "$closed" "$installer_at" "$reached"
    done
    column_median() { printf '%s\n' "${results[@]}" | awk -v c="$1" '{ print $c }' | median; }
    phase_median() { printf '%s\n' "${results[@]}" | awk -v a="$1" -v b="$2" '{ print (a ? $b - $a : $b) }' | median; }
    printf 'median of %d runs: progress window %.3f s, core started %.3f s\n' "$runs" "$(column_median 1)" "$(column_median 5)"
    printf 'median phases: start to window %.3f s, window to request %.3f s, to window closed %.3f s, to driver installer %.3f s, to core %.3f s\n' \
        "$(phase_median 0 1)" "$(phase_median 1 2)" "$(phase_median 2 3)" "$(phase_median 3 4)" "$(phase_median 4 5)"
fi

# The replies and the files they hold, made once on the host.
shapes=$WINE_SESSION_ROOT/shapes
mkdir -p "$shapes"
make_shape() {
    local tag=$1 size=$2 count=$3
    [[ -e $shapes/$tag.tar ]] && return 0
    mkdir -p "$shapes/$tag"
    if ((count == 1)); then
        head -c "$size" /dev/urandom >"$shapes/$tag/data.bin"
    else
        head -c $((size * count)) /dev/urandom | (cd "$shapes/$tag" && split -b "$size" -a 4 - part-)
    fi
    tar -cf "$shapes/$tag.tar" -C "$shapes/$tag" .
}
shape_of() {
    case $1 in
        1600-files-of-64KiB) echo "65536 1600" ;;
        6400-files-of-16KiB) echo "16384 6400" ;;
        1GiB-as-one-file) echo "1073741824 1" ;;
        *) echo "unknown shape: $1" >&2; return 1 ;;
    esac
}
# Removes the shape's files from a folder and from its "runtime" copy.
remove_shape_files() {
    local tag=$1 folder=$2 place
    for place in "$folder" "$folder/runtime"; do
        [[ -d $place ]] || continue
        (cd "$shapes/$tag" && find . -type f -printf '%P\0') | (cd "$place" && xargs -0 rm -f)
    done
}

if wants "$parts" request; then
    runs=$(runs_of 3)
    extra=$shapes/installed-$extra_files
    mkdir -p "$extra"
    head -c $((16384 * extra_files)) /dev/urandom | (cd "$extra" && split -b 16384 -a 5 - installed-)
    windows_installation=$("$TARVENDO_WINE" winepath -w "$installation" 2>/dev/null | tr -d '\r')
    checksum_result=$WINE_SESSION_ROOT/checksums.txt
    empty_times=() full_times=() checksum_times=()
    for run in $(seq 1 "$runs"); do
        for state in empty full; do
            if [[ $state == full ]]; then
                cp "$extra"/* "$installation/"
            fi
            requests_before=$(wc -l <"$requests")
            start=$(now)
            start_and_wait_for_core "$updater"
            read -r received _ < <(request_times "$requests_before")
            elapsed=$(echo "$received - $start" | bc)
            if [[ $state == full ]]; then
                full_times+=("$elapsed")
                rm -f "$checksum_result"
                "$TARVENDO_WINE" "$build/bin/update_benchmark.exe" --apply checksums - "$windows_installation" \
                    "$("$TARVENDO_WINE" winepath -w "$checksum_result" 2>/dev/null | tr -d '\r')" >/dev/null 2>&1
                checksums=$(tr -d '\r' <"$checksum_result" | awk '$1 == "total" { print $2 }')
                checksum_times+=("$checksums")
                rm -f "$installation"/installed-* "$installation"/runtime/installed-*
                printf 'run %d: start to request, %d files more installed: %.3f s (their checksums alone %.3f s)\n' \
                    "$run" "$extra_files" "$elapsed" "$checksums"
            else
                empty_times+=("$elapsed")
                printf 'run %d: start to request, the installation alone: %.3f s\n' "$run" "$elapsed"
            fi
        done
    done
    empty=$(printf '%s\n' "${empty_times[@]}" | median)
    full=$(printf '%s\n' "${full_times[@]}" | median)
    checksums=$(printf '%s\n' "${checksum_times[@]}" | median)
    printf 'median of %d runs, start to request with nothing to update: the installation alone %.3f s, with %d files more %.3f s (%.3f s more; their checksums alone %.3f s)\n' \
        "$runs" "$empty" "$extra_files" "$full" "$(echo "$full - $empty" | bc)" "$checksums"
fi

if wants "$parts" updates; then
    runs=$(runs_of 3)
    plain_folder=$LOCAL_INSTALLATION_APPDATA/plain
    windows_plain=$("$TARVENDO_WINE" winepath -w "$LOCAL_INSTALLATION_APPDATA" 2>/dev/null | tr -d '\r')\\plain
    plain_result=$WINE_SESSION_ROOT/plain-result.txt
    windows_plain_result=$("$TARVENDO_WINE" winepath -w "$plain_result" 2>/dev/null | tr -d '\r')
    endpoint=$(sed -n 's/^TARVENDO_LOCAL_ENDPOINT_URL:STRING=//p' "$build/CMakeCache.txt")
    figures=$WINE_SESSION_ROOT/update-figures.txt
    : >"$figures"
    tags=()
    for tag in 1600-files-of-64KiB 6400-files-of-16KiB 1GiB-as-one-file; do
        if wants "$cases" "$tag"; then
            tags+=("$tag")
            read -r size count < <(shape_of "$tag")
            make_shape "$tag" "$size" "$count"
        fi
    done

    # One contender's run of a shape in a mode; appends "tag mode contender
    # request reply end" (seconds from the start) to the figures.
    timed_update() {
        local tag=$1 mode=$2 contender=$3
        local requests_before start finished= ok=1
        requests_before=$(wc -l <"$requests")
        echo "$shapes/$tag.tar" >"$armed"
        rm -f "$core" "$installer" "$plain_result"
        start=$(now)
        if [[ $contender == updater ]]; then
            local_installation_run "$updater" >/dev/null 2>&1 &
            local started=$! i
            for i in $(seq 1 60000); do
                if (($(wc -l <"$requests") > requests_before)) && [[ ! -e $staging ]]; then
                    finished=$(now)
                    break
                fi
                sleep 0.01
            done
            wait_for_file "$core" 600 || ok=0
            wait "$started" || true
            wait_for_quiet
        else
            "$TARVENDO_WINE" "$build/bin/update_benchmark.exe" --apply "$contender" "$endpoint" "$windows_plain" \
                "$windows_plain_result" >/dev/null 2>&1 || ok=0
            finished=$(now)
            wait_for_quiet
        fi
        if [[ -z $finished ]] || (($(wc -l <"$requests") <= requests_before)); then
            ok=0
            finished=$(now)
        fi
        local received=$start replied=$start
        ((ok)) && read -r received replied < <(request_times "$requests_before")
        rm -f "$armed"
        printf '%s %s %s %s %s %s %d\n' "$tag" "$mode" "$contender" "$(echo "$received - $start" | bc)" \
            "$(echo "$replied - $start" | bc)" "$(echo "$finished - $start" | bc)" "$ok" >>"$figures"
        tail -n 1 "$figures"
    }

    for run in $(seq 1 "$runs"); do
        for tag in "${tags[@]}"; do
            remove_shape_files "$tag" "$installation"
            for mode in fresh replacing; do
                timed_update "$tag" "$mode" updater >/dev/null
            done
            remove_shape_files "$tag" "$installation"
            for contender in plain plain-flush; do
                rm -rf "$plain_folder"
                mkdir -p "$plain_folder"
                for mode in fresh replacing; do
                    timed_update "$tag" "$mode" "$contender" >/dev/null
                done
            done
            rm -rf "$plain_folder"
            grep "^$tag " "$figures" | tail -n 6 | awk -v run="$run" '
                { total[$2 " " $3] = $6; req[$2 " " $3] = $4; rep[$2 " " $3] = $5; if (!$7) bad = bad " " $2 "/" $3 }
                END {
                    for (m = 1; m <= 2; ++m) {
                        mode = m == 1 ? "fresh" : "replacing"
                        printf "run %d, %s, %s: updater %.2f s (request at %.2f, reply end at %.2f), plain %.2f s, plain + flush %.2f s\n",
                            run, $1, mode, total[mode " updater"], req[mode " updater"], rep[mode " updater"],
                            total[mode " plain"], total[mode " plain-flush"]
                    }
                    if (bad != "") print "  FAILED:" bad
                }'
        done
    done
    python3 - "$figures" "$runs" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
runs = int(sys.argv[2])
by = {}
failed = 0
for tag, mode, contender, request, reply, end, ok in rows:
    if ok != "1":
        failed += 1
        continue
    by.setdefault((tag, mode, contender), []).append((float(request), float(reply), float(end)))
def med(key, i):
    values = [v[i] for v in by.get(key, [])]
    return statistics.median(values) if values else float("nan")
print(f"\nmedians of {runs} interleaved runs, seconds from the program's start: to the request, to the reply's "
      "last byte, to the end (updater: the commit's, plain: the process's)")
print(f"{'shape':<20} {'mode':<9} {'updater':>8} {'request':>8} {'reply':>8} {'commit':>8} {'plain':>8} "
      f"{'+flush':>8} {'upd/flush':>9} {'upd/plain':>9} {'apply/flush':>11} {'apply/plain':>11}")
tags = list(dict.fromkeys(r[0] for r in rows))
for tag in tags:
    for mode in ("fresh", "replacing"):
        u = (tag, mode, "updater")
        total, request, reply = med(u, 2), med(u, 0), med(u, 1)
        plain, flush = med((tag, mode, "plain"), 2), med((tag, mode, "plain-flush"), 2)
        # The apply: from the request's arrival to the end, for each alike.
        apply = total - request
        plain_apply = plain - med((tag, mode, "plain"), 0)
        flush_apply = flush - med((tag, mode, "plain-flush"), 0)
        print(f"{tag:<20} {mode:<9} {total:7.2f}s {request:7.2f}s {reply - request:7.2f}s {total - reply:7.2f}s "
              f"{plain:7.2f}s {flush:7.2f}s {total / flush:9.2f} {total / plain:9.2f} "
              f"{apply / flush_apply:11.2f} {apply / plain_apply:11.2f}")
print("(request: start to the request's arrival; reply: the request's arrival to the reply's last byte; commit: "
      "the reply's last byte to the end of the commit)")
if failed:
    print(f"{failed} run(s) FAILED and are left out")
PY
fi
