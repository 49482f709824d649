#!/usr/bin/env bash
# Names the tests of a ctest log (run with --repeat until-pass) that failed
# once and then passed: the run counts them as passed, the fault may be real.
set -euo pipefail
log=$1
awk '
  match($0, /Test +#[0-9]+: [^ ]+ /) {
    name = substr($0, RSTART, RLENGTH); sub(/Test +#[0-9]+: /, "", name); sub(/ $/, "", name)
    if ($0 ~ /\*\*\*|Failed|Timeout|Exception|Not Run/) { failed[name] = 1 }
    else if ($0 ~ /Passed/ && (name in failed)) { flaky[name] = 1 }
  }
  END {
    n = 0; for (t in flaky) { n++ }
    if (n > 0) {
      printf "passed only on the second run (%d):\n", n
      for (t in flaky) { printf "  %s\n", t }
    }
  }' "$log"
