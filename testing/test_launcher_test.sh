#!/usr/bin/env bash
# The launcher that runs each test (test_launcher.sh): a test that passes its
# limit is ended with 124, and nothing that a test started outlives it, on the
# host's side or Windows' side.
#   test_launcher_test.sh <test_support_tests.exe>
# Runs inside the test session (the run's Wine prefix).
set -uo pipefail
program=$1
launcher=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test_launcher.sh
failures=0

fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# Whether a process whose command line holds the marker runs (read without
# starting a process, whose own command line would hold it).
running() {
    local f args
    for f in /proc/[0-9]*/cmdline; do
        mapfile -d "" args 2>/dev/null <"$f" || continue
        [[ "${args[*]}" == *"$1"* ]] && return 0
    done
    return 1
}

# Waits, up to two minutes, until a process with the marker runs.
started() {
    local i
    for i in $(seq 1 1200); do
        running "$1" && return 0
        sleep 0.1
    done
    return 1
}

# Waits, up to a minute, until no process with the marker runs: a process
# that has been ended may take a moment to go.
gone() {
    local i
    for i in $(seq 1 600); do
        running "$1" || return 0
        sleep 0.1
    done
    return 1
}

marker() {
    echo "tarvendo-leftover-$$-$1-$RANDOM$RANDOM"
}

# A host process over its limit: ended with 124 and a line that says so.
m=$(marker host-hang)
out=$(bash "$launcher" 2 bash -c "exec -a '$m' sleep 600" 2>&1)
status=$?
[[ $status == 124 ]] || fail "a test over its limit ended with $status, not 124"
[[ $out == *"did not end within its limit of 2 s"* ]] || fail "no line said that the limit ended the test: $out"
gone "$m" || fail "the test over its limit still runs"

# A host test that leaves a process holding its output: the launcher (and so
# this capture of its output) ends with the test's own status, and the
# leftover is ended.
m=$(marker host-leftover)
out=$(bash "$launcher" 600 bash -c "
    (exec -a '$m' sleep 600) &
    until [[ \$(tr '\\0' ' ' </proc/\$!/cmdline) == '$m'* ]]; do sleep 0.05; done
    echo started; exit 3" 2>&1)
status=$?
[[ $status == 3 ]] || fail "a test's own status 3 came back as $status"
[[ $out == started ]] || fail "the test's output was not passed on: $out"
gone "$m" || fail "what the test left on the host still runs"

# Windows' side: Wine starts a test program's child in the program's process
# group, so a child left behind ends with the test.
m=$(marker windows-leftover)
TARVENDO_LEFTOVER_MARKER=$m bash "$launcher" 600 "$TARVENDO_WINE" "$program" --gtest_also_run_disabled_tests \
    --gtest_filter=TestLauncherChild.DISABLED_LeavesAChildThatWaitsForEver >/dev/null 2>&1
status=$?
[[ $status == 0 ]] || fail "the test program that leaves a child failed with $status"
gone "$m" || fail "the child that a test program left outlived it"

# And a test program that hangs with its child is ended at the limit, the
# child with it.
m=$(marker windows-hang)
TARVENDO_LEFTOVER_MARKER=$m TARVENDO_LEFTOVER_HANG=1 bash "$launcher" 60 "$TARVENDO_WINE" "$program" \
    --gtest_also_run_disabled_tests --gtest_filter=TestLauncherChild.DISABLED_LeavesAChildThatWaitsForEver \
    >/dev/null 2>&1 &
launched=$!
started "$m" || fail "the hanging test program's child was not seen running"
wait "$launched"
status=$?
[[ $status == 124 ]] || fail "the hanging test program ended with $status, not 124"
gone "$m" || fail "the child of a test program ended at its limit outlived it"

if ((failures > 0)); then
    exit 1
fi
echo "passed"
