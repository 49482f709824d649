#!/usr/bin/env python3
"""Fails when a file includes a header of a folder that its layer does not
stand on. The link already refuses a call upward; this also catches an
upward include of a header that needs nothing linked.

Usage: check-layers.py <source folder>"""
import os
import re
import sys

# Each folder and the folders it stands on directly, lowest first; a folder
# may include any folder below it in this table, and tests in every folder
# may also include the test support.
STANDS_ON = {
    'branding': [],
    'platform': ['branding'],
    'crash_reporting': ['platform'],
    'crash_handler': ['crash_reporting'],
    'testing': ['platform'],
    'ui': ['platform'],
    'app': ['ui', 'crash_reporting'],
    'install_hooks': ['app'],
    'update': ['install_hooks'],
    'install': ['update'],
    'entry': ['install'],
    # The manifest, the icons and the crash handler program, which every
    # program links, tests included.
    'resources': [],
}
TEST_SUPPORT = 'testing'
SOURCE = re.compile(r'\.(c|cc|cpp|h|hpp|in|rc)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)


def below(folder, seen=None):
    seen = set() if seen is None else seen
    for lower in STANDS_ON[folder]:
        if lower not in seen:
            seen.add(lower)
            below(lower, seen)
    return seen


def is_test_source(name):
    return re.search(r'test|benchmark|stand_in', name) is not None


def main(top):
    faults = []
    folders = [d for d in sorted(os.listdir(top)) if os.path.isdir(os.path.join(top, d)) and not d.startswith('.')]
    unknown = [d for d in folders if d not in STANDS_ON and d not in ('build', 'cmake', 'scripts')]
    for folder in unknown:
        faults.append(f'{folder}/: a folder that the layer table does not name')
    for folder in (d for d in folders if d in STANDS_ON):
        allowed = below(folder) | {folder}
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(root, name)
                permitted = allowed | ({TEST_SUPPORT} if is_test_source(name) else set())
                with open(path, encoding='utf-8', errors='replace') as source:
                    text = source.read()
                for included in INCLUDE.findall(text):
                    if included in STANDS_ON and included not in permitted:
                        faults.append(f'{os.path.relpath(path, top)} includes {included}/, which {folder}/ does not stand on')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
