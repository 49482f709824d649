#!/usr/bin/env python3
"""Names the tests of a ctest log (run with --repeat until-pass) that failed
and then passed: the run counts them as passed, the fault may be real.

Each result line is judged by ctest's own result field, the text after the
name's row of dots ("   Passed", "***Failed", "***Timeout",
"***Exception: ..."), never by words of the whole line: a test's name may
hold any of those words itself.

Usage: second_run_passes.py <ctest log>"""
import re
import sys

# "  3/841 Test  #12: Suite.Name ......***Failed    0.38 sec"; a test's later
# runs have no "3/841" in front.
RESULT = re.compile(r'^\s*(?:\d+/\d+\s+)?Test\s+#(?P<number>\d+): (?P<name>.+) \.+'
                    r'(?P<field>\*\*\*\S.*?|\s{3}\S.*?)\s+[0-9.]+ sec\s*$')


def second_run_passes(lines):
    """The names, in the order of their first failure, of the tests whose
    result was a failure and later a pass."""
    failed = {}
    passed_after = set()
    for line in lines:
        match = RESULT.match(line.rstrip('\n'))
        if not match:
            continue
        test = (match['number'], match['name'])
        field = match['field'].strip()
        if field == 'Passed':
            if test in failed:
                passed_after.add(test)
        elif not field.startswith('***Skipped'):
            failed.setdefault(test, len(failed))
    return [name for (number, name), _ in sorted(failed.items(), key=lambda item: item[1])
            if (number, name) in passed_after]


def main(log):
    with open(log, encoding='utf-8', errors='replace') as text:
        names = second_run_passes(text)
    if names:
        print(f'passed only on the second run ({len(names)}):')
        for name in names:
            print(f'  {name}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
