#!/usr/bin/env bash
# Runs one test under a time limit that fits it:
#   test_launcher.sh <limit in seconds> <program> [arguments...]
# The test runs in a process group of its own. When the limit passes, the
# group is ended and the launcher ends with 124; when the test ends first,
# whatever it left in its group is ended too and its own status counts.
# Wine starts a program's children in its process group, so a child that a
# test program left goes with it.
set -uo pipefail
if (($# < 2)) || [[ ! $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: test_launcher.sh <limit in seconds> <program> [arguments...]" >&2
    exit 2
fi
limit=$1
shift

# Job control gives the test a process group of its own, whose id is its pid.
set -m
"$@" &
test_pid=$!
# The timer must not hold the test's output open.
sleep "$limit" </dev/null >/dev/null 2>&1 &
timer_pid=$!
set +m

end_group() {
    kill -KILL -- "-$test_pid" 2>/dev/null || true
}
trap 'end_group; kill "$timer_pid" 2>/dev/null; exit 143' TERM INT HUP

wait -n "$test_pid" "$timer_pid"
if kill -0 "$test_pid" 2>/dev/null && ! kill -0 "$timer_pid" 2>/dev/null; then
    echo "test_launcher: the test did not end within its limit of ${limit} s; it and what it started are ended" >&2
    end_group
    wait "$test_pid" 2>/dev/null
    exit 124
fi
wait "$test_pid"
status=$?
kill "$timer_pid" 2>/dev/null
wait "$timer_pid" 2>/dev/null
end_group
exit "$status"
