#!/usr/bin/env bash
# The whole program under Wine, in a fresh session of its own (prefix,
# wineserver, Xvfb), against the local update server of scripts/
# local-installation.sh:
#
#     end_to_end.sh BUILD_DIR update      one update from a fresh machine
#     end_to_end.sh BUILD_DIR uninstall   the same, then "--uninstall"
#     end_to_end.sh BUILD_DIR held        both, while another program holds
#                                         a file in the installation folder
#                                         open without sharing
#     end_to_end.sh BUILD_DIR planted     one update, with a commit record
#                                         that a program of the user put in
#                                         the installation folder before
#
# It asserts on files, the registry, the log file, the server's requests and
# the records the stand-ins leave, never on timing; the waits only bound how
# long a run may take before it counts as stuck.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
road=$2

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
# shellcheck source=scripts/local-installation.sh
source "$top/scripts/local-installation.sh"
name_failed_steps
WINE_SESSION_FOLDER=$(mktemp -d "/tmp/tarvendo-e2e-$road.XXXXXX")
trap 'wine_session_status=$?; local_installation_stop; wine_session_stop; wine_session_discard "$wine_session_status"' EXIT
wine_session_start "$WINE_SESSION_FOLDER"
local_installation_start "$build"

failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
contains() { grep -qF -- "$2" "$1" 2>/dev/null; }
lacks() { ! grep -qF -- "$2" "$1" 2>/dev/null; }
line_count() { if [[ -f $1 ]]; then grep -cxF -- "$2" "$1" || true; else echo 0; fi; }
registry_has() { "$TARVENDO_WINE" reg query "$1" ${2:+/v "$2"} >/dev/null 2>&1; }
show_evidence() {
    echo "--- log"; cat "$(local_installation_log)" 2>/dev/null || true
    echo "--- requests"; cat "$WINE_SESSION_ROOT/requests.jsonl"
    echo "--- records"; cat "$LOCAL_INSTALLATION_RECORDS"/*.txt 2>/dev/null || true
}

installation=$LOCAL_INSTALLATION_FOLDER
log=$(local_installation_log)
artifacts=${TARVENDO_TEST_ARTIFACTS:-$build/test-artifacts}
mkdir -p "$artifacts"

# The held road: a file of someone else's in the installation folder, held
# open without any sharing from before the first start until the uninstall
# has tried to remove it.
held_ready=$WINE_SESSION_FOLDER/held-ready
held_release=$WINE_SESSION_FOLDER/held-release
holder_pid=
if [[ $road == held ]]; then
    # Below a folder of its own: the runtime mirror copies the folder's own
    # files, and a held one there would stop the update for its own reason.
    mkdir -p "$installation/logs"
    win() { wine_output "the Windows path of $1" winepath -w "$1"; }
    "$TARVENDO_WINE" "$build/bin/tarvendo_file_holder.exe" "$(win "$installation")\\logs\\scanner.log" \
        "$(win "$WINE_SESSION_FOLDER")\\held-ready" "$(win "$WINE_SESSION_FOLDER")\\held-release" &
    holder_pid=$!
    if ! wait_for_file "$held_ready" 120; then
        echo "the file holder never held its file"
        exit 1
    fi
fi
release_held_file() {
    if [[ -n $holder_pid ]]; then
        : >"$held_release"
        wait "$holder_pid" || true
        holder_pid=
    fi
}

# The planted road: before the first elevated start, a program of the user
# writes a commit record in the updater's own format into a staging folder
# of the installation (anyone can compute its unkeyed digest). Its steps
# would write a value under HKLM and remove a file outside the
# installation, named through "..".
victim=
if [[ $road == planted ]]; then
    mkdir -p "$installation/.transactions/a"
    victim=$WINEPREFIX/drive_c/victim.txt
    echo "not to be removed" >"$victim"
    python3 - "$installation/.transactions/a/commit" "$(wine_output "the installation's Windows path" winepath -w "$installation")" \
        "$(wine_output "the victim's Windows path" winepath -w "$victim")" "$victim" <<'PY'
import hashlib, os, struct, sys
record, installation, victim_windows, victim = sys.argv[1:5]
def text(value):
    data = value.encode('utf-16-le')
    return struct.pack('<I', len(data) // 2) + data
# Climbs from the installation folder to the root of its drive, then down.
climb = installation.rstrip('\\') + '\\..' * (installation.rstrip('\\').count('\\'))
target = climb + victim_windows[2:]
index = os.stat(victim).st_ino
body = b'TVCOMMIT' + struct.pack('<I', 2)
body += struct.pack('<I', 1) + text(target) + text('') + struct.pack('<Q', 0) + text(target) + struct.pack('<Q', index)
body += struct.pack('<I', 0)
value = 'planted\0'.encode('utf-16-le')
body += struct.pack('<I', 1) + struct.pack('<B', 2) + text('SOFTWARE\\Tarvendo-Planted')
body += struct.pack('<I', 1) + text('Planted') + struct.pack('<I', 1) + struct.pack('<I', len(value)) + value
with open(record, 'wb') as out:
    out.write(body + hashlib.blake2b(body, digest_size=32).digest())
PY
fi

# Step 1: the updater of the build, started elevated (every Wine process is),
# as the user's first start; the run ends when the core stand-in has
# signalled and the last updater has ended.
status=0
local_installation_run "$build/bin/tarvendo-updater.exe" || status=$?
check "the first updater exits with 0" test "$status" -eq 0
if ! wait_for_file "$LOCAL_INSTALLATION_RECORDS/core.txt" 180; then
    echo "the core stand-in was never started"
fi
# The copy that starts the core waits for its signal and then ends.
sleep 2
xwd -root -silent | convert xwd:- "$artifacts/end-to-end-$road-screen.png" 2>/dev/null || true

requests=$WINE_SESSION_ROOT/requests.jsonl
check "two update requests: the first gets every file, the second nothing" python3 - "$requests" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert len(lines) == 2, lines
first, second = lines
assert sorted(first["sent"]) == ["tarvendo-anti-cheat.exe", "tarvendo-driver-installer.exe",
                                 "tarvendo-launcher.exe", "tarvendo-updater.exe"], first
assert first["f"] == [], first
# The installed files, the crash handler written beside the updater among them.
assert second["sent"] == [] and len(second["f"]) >= 4, second
PY
for name in tarvendo-updater.exe tarvendo-launcher.exe tarvendo-driver-installer.exe tarvendo-anti-cheat.exe; do
    check "$name installed" cmp -s "$LOCAL_INSTALLATION_SERVED/$name" "$installation/$name"
    check "$name mirrored into runtime" cmp -s "$LOCAL_INSTALLATION_SERVED/$name" "$installation/runtime/$name"
done
relaunch=$LOCAL_INSTALLATION_TEMP/Tarvendo/relaunch
check "the elevated copy ran from the relaunch folder" cmp -s "$installation/tarvendo-updater.exe" \
    "$relaunch/tarvendo-updater.exe"
check "the launcher's hook wrote the uninstall entry" \
    registry_has 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tarvendo Client Installer' InstallLocation
check "the set-up registered the URL protocol" registry_has 'HKCR\tarvendo\shell\open\command'
core=$LOCAL_INSTALLATION_RECORDS/core.txt
check "the core was started once" test "$(line_count "$core" "end")" -eq 1
check "the core was started in protected mode from runtime" contains "$core" \
    "command_line=\"$(wine_output "the core's Windows path" winepath -w "$installation/runtime/tarvendo-anti-cheat.exe")\" --protected"
check "the core got a session identifier" grep -qE '^sid=[0-9a-f]{64}$' "$core" 2>/dev/null
check "the driver installer ran once before" test "$(line_count "$LOCAL_INSTALLATION_RECORDS/driver-installer.txt" end)" -eq 1
check "no fatal error was logged" lacks "$log" "A fatal error has occurred"
check "no instance missed its confirmation" lacks "$log" "timed out"

if [[ $road == planted ]]; then
    check "the file outside the installation stays" contains "$victim" "not to be removed"
    check "no value was written under HKLM" bash -c "! $(printf '%q' "$TARVENDO_WINE") reg query 'HKLM\\SOFTWARE\\Tarvendo-Planted' >/dev/null 2>&1"
    check "the refused record is logged" contains "$log" "Refused the commit record in"
    check "the log says why" contains "$log" "does not prove to be written by this machine's elevated updater"
    check "the planted staging folder is gone" test ! -e "$installation/.transactions/a"
fi

if [[ $road == uninstall || $road == held ]]; then
    # The core keeps running while the uninstall starts: it must end it.
    : >"$LOCAL_INSTALLATION_RECORDS/core.txt"
    status=0
    if [[ $road == held ]]; then
        # The set-up passes the held file; the removal then fails on it and
        # tries again, and the file is let go at that first failure.
        local_installation_run "$installation/tarvendo-updater.exe" --uninstall &
        uninstaller=$!
        held_seen=0
        for i in $(seq 1 1200); do
            if contains "$log" "Failed to remove files from installation path"; then
                held_seen=1
                break
            fi
            kill -0 "$uninstaller" 2>/dev/null || [[ -e $installation ]] || break
            sleep 0.1
        done
        check "the uninstall reached the removal while the file was held" test "$held_seen" -eq 1
        release_held_file
        wait "$uninstaller" || status=$?
    else
        local_installation_run "$installation/tarvendo-updater.exe" --uninstall || status=$?
    fi
    check "the uninstalling updater exits with 0" test "$status" -eq 0
    for i in $(seq 1 300); do
        [[ -e $installation ]] || break
        sleep 0.1
    done
    sleep 2
    check "the installation folder is gone" test ! -e "$installation"
    check "the uninstall entry is gone" \
        bash -c "! $(printf '%q' "$TARVENDO_WINE") reg query 'HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvendo Client Installer' >/dev/null 2>&1"
    check "the product key is gone" bash -c "! $(printf '%q' "$TARVENDO_WINE") reg query 'HKCU\\SOFTWARE\\Tarvendo-Labs' >/dev/null 2>&1"
    check "the URL protocol stays" registry_has 'HKCR\tarvendo\shell\open\command'
    check "no update request was made for the uninstall" test "$(wc -l <"$requests")" -eq 2
    check "no fatal error was logged" lacks "$log" "A fatal error has occurred"
fi

release_held_file

if ((failures > 0)); then
    show_evidence
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
