#!/usr/bin/env python3
"""Fails when a file includes a header of a folder that its layer does not
stand on. The link already refuses a call upward; this also catches an
upward include of a header that needs nothing linked.

A file is judged by the folder it lies in. The only other thing that counts
is the build: a source that a folder's CMakeLists.txt lists in a test program
(tarvendo_add_tests) is a test of that folder's layer, and may also include
the test support of its layer and of the layers below. A file's name never
counts, so a file named like a test or a benchmark that no test program
builds is judged as the product of its folder.

Usage: check-layers.py <source folder>"""
import os
import re
import sys

# Each folder and the folders it stands on directly, lowest first; a folder
# may include any folder below it in this table. A folder inside another
# (testing/update) is a layer of its own; a file belongs to the deepest folder
# of the table that holds it.
STANDS_ON = {
    'branding': [],
    'platform': ['branding'],
    # The PEG parser stands on nothing.
    'peg': [],
    # The file-system transactions and their stand-in.
    'transaction': ['platform'],
    'crash_reporting': ['platform'],
    'crash_handler': ['crash_reporting'],
    'testing': ['platform'],
    'testing/platform': ['platform', 'testing'],
    'testing/peg': ['peg', 'testing'],
    'testing/transaction': ['transaction', 'testing'],
    'ui': ['platform', 'peg'],
    'testing/ui': ['ui', 'testing'],
    'app': ['ui', 'crash_reporting'],
    'install_hooks': ['app', 'transaction'],
    'update': ['install_hooks'],
    'testing/update': ['update', 'testing'],
    'install': ['update'],
    'testing/install': ['install', 'testing'],
    'entry': ['install'],
    # The benchmark programs and the plain program they compare with.
    'benchmarks': ['update', 'testing/update'],
    # The manifest, the icons and the crash handler program, which every
    # program links, tests included.
    'resources': [],
}
# The folders that hold test support rather than product.
TEST_SUPPORT = 'testing'
# Top-level folders that hold no C++ of the programs.
NOT_LAYERS = ('build', 'cmake', 'scripts', 'docs')
SOURCE = re.compile(r'\.(c|cc|cpp|h|hpp|in|rc)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
TEST_PROGRAM = re.compile(r'\btarvendo_add_tests\s*\(([^)]*)\)')
COMMENT = re.compile(r'#[^\n]*')


def below(folder, seen=None):
    seen = set() if seen is None else seen
    for lower in STANDS_ON[folder]:
        if lower not in seen:
            seen.add(lower)
            below(lower, seen)
    return seen


def is_test_support(folder):
    return folder == TEST_SUPPORT or folder.startswith(TEST_SUPPORT + '/')


def layer_of(path):
    """The deepest folder of the table that holds this path (relative, with
    forward slashes), or None."""
    parts = path.split('/')
    for length in range(len(parts), 0, -1):
        candidate = '/'.join(parts[:length])
        if candidate in STANDS_ON:
            return candidate
    return None


def test_support_for(folder):
    """The test support that a test of this folder's layer may include: the
    general test support, which every layer's tests use, and every layer's
    test support whose product layers, beyond the general one's, lie at or
    below it."""
    allowed = below(folder) | {folder}
    general = below(TEST_SUPPORT)
    return {support for support in STANDS_ON if is_test_support(support)
            and {f for f in below(support) if not is_test_support(f)} - general <= allowed}


def test_sources(top):
    """The sources, relative to top, that some CMakeLists.txt builds into a
    test program."""
    found = set()
    for root, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if not d.startswith('.') and d != 'build']
        if 'CMakeLists.txt' not in files:
            continue
        with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8', errors='replace') as lists:
            text = COMMENT.sub('', lists.read())
        for program in TEST_PROGRAM.finditer(text):
            # The program's name and its layer's library, then its sources.
            for source in program.group(1).split()[2:]:
                found.add(os.path.relpath(os.path.normpath(os.path.join(root, source)), top).replace(os.sep, '/'))
    return found


def main(top):
    faults = []
    folders = [d for d in sorted(os.listdir(top)) if os.path.isdir(os.path.join(top, d)) and not d.startswith('.')]
    for folder in folders:
        if folder not in STANDS_ON and folder not in NOT_LAYERS:
            faults.append(f'{folder}/: a folder that the layer table does not name')
    tests = test_sources(top)
    for folder in (d for d in folders if d in STANDS_ON):
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(root, name)
                relative = os.path.relpath(path, top).replace(os.sep, '/')
                layer = layer_of(relative)
                permitted = below(layer) | {layer}
                if relative in tests:
                    permitted |= test_support_for(layer)
                with open(path, encoding='utf-8', errors='replace') as source:
                    text = source.read()
                for included in INCLUDE.findall(text):
                    target = layer_of(included)
                    if '/' in included and target is not None and target not in permitted:
                        faults.append(f'{relative} includes {included}, which {layer}/ does not stand on'
                                      + ('' if relative in tests else ' (no test program builds it)'))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
