#!/usr/bin/env python3
"""Fails when one raising site value is written at two places of the product.

A site value is a 64-bit literal of sixteen hex digits; in the product every
such literal names the one place that raises with it, so each may be written
once. Comments and string literals do not count (a comment may quote a site
as an example), and neither do the tests and the test support, which repeat
a product's value to expect it. What counts as a test is what the layer check
takes for one: a source that a tarvendo_add_tests of a CMakeLists.txt lists.
A value that one failure is meant to carry at more than one call is listed in
SHARED with its number of sites.

Usage: check-raising-sites.py <source folder>"""
import importlib.util
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location('check_layers', os.path.join(HERE, 'check-layers.py'))
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)

SOURCE = re.compile(r'\.(c|cc|cpp|h|hpp)$')
# Folders of no product code: test support, benchmarks and what is not C++.
NOT_PRODUCT = ('build', 'cmake', 'scripts', 'docs', 'testing', 'benchmarks')
SITE = re.compile(r'(?<![0-9A-Za-z_])0[xX]([0-9a-fA-F]{16})[uUlL]*(?![0-9A-Za-z_])')
# The values that one failure is given at more than one call, each with the
# number of calls that raise with it; one site more is refused all the same.
SHARED = {
    '8ab2c027110ad006': 2,  # driver_service::stop: the service's state before the stop and after it
}
# Raw strings first, so that their quotes do not start an ordinary literal.
NOT_CODE = re.compile(r'R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/',
                      re.DOTALL)


def code_only(text):
    """The text with comments and literals blanked, lines kept in place."""
    return NOT_CODE.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)


def product_sources(top):
    tests = check_layers.test_sources(top)
    for folder in sorted(os.listdir(top)):
        if folder.startswith('.') or folder in NOT_PRODUCT or not os.path.isdir(os.path.join(top, folder)):
            continue
        for root, dirs, files in os.walk(os.path.join(top, folder)):
            dirs.sort()
            for name in sorted(files):
                relative = os.path.relpath(os.path.join(root, name), top).replace(os.sep, '/')
                if SOURCE.search(name) and relative not in tests:
                    yield relative


def main(top):
    written = {}
    for relative in product_sources(top):
        with open(os.path.join(top, relative), encoding='utf-8', errors='replace') as source:
            text = code_only(source.read())
        for match in SITE.finditer(text):
            line = text.count('\n', 0, match.start()) + 1
            written.setdefault(match.group(1).lower(), []).append(f'{relative}:{line}')
    faults = [f'0x{value} is written at {len(places)} sites: {", ".join(places)}'
              for value, places in sorted(written.items()) if len(places) > SHARED.get(value, 1)]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
