#!/usr/bin/env python3
"""Tests of scripts/check-raising-sites.py on a copy of the source tree with
one file planted per case.

Usage: check_raising_sites_test.py <source folder>"""
import contextlib
import importlib.util
import io
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('check_raising_sites', os.path.join(HERE, 'check-raising-sites.py'))
check_raising_sites = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_raising_sites)

SOURCE_TREE = None
# A value that the product writes once: the example of the README.
TAKEN = '4a1f77488ee04518'

# A planted file, its text and whether the check must refuse the tree.
PLANTED = [
    ('platform/probe.cpp', f'void f() {{ raise_last_error(0x{TAKEN}); }}\n', True),
    ('update/probe.hpp', f'inline void f() {{ raise_last_error(0X{TAKEN.upper()}ULL); }}\n', True),
    ('platform/probe.cpp', 'void f() { raise_last_error(0x1111222233334444); }\n'
                           'void g() { raise_last_error(0x1111222233334444); }\n', True),
    # Quoted, not written.
    ('platform/probe.cpp', f'// raise_last_error(0x{TAKEN})\n/* 0x{TAKEN} */\n', False),
    ('platform/probe.cpp', f'const char* a = "0x{TAKEN}"; const char* b = R"x(0x{TAKEN} ")x";\n', False),
    # Tests and test support expect a product's value.
    ('testing/probe.cpp', f'auto expected = 0x{TAKEN};\n', False),
    ('benchmarks/probe.cpp', f'auto expected = 0x{TAKEN};\n', False),
    # Not a value of sixteen digits.
    ('platform/probe.cpp', f'auto a = 0x{TAKEN}0; auto b = 0x{TAKEN[1:]};\n', False),
]


def copy_tree(top, into):
    for name in os.listdir(top):
        if name.startswith('.') or name == 'build' or not os.path.isdir(os.path.join(top, name)):
            continue
        shutil.copytree(os.path.join(top, name), os.path.join(into, name))


def run_check(top):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = check_raising_sites.main(top)
    return result, out.getvalue()


class CheckRaisingSites(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='check-raising-sites-test.')
        self.addCleanup(shutil.rmtree, self.folder)
        copy_tree(SOURCE_TREE, self.folder)

    def plant(self, path, text):
        full = os.path.join(self.folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'a', encoding='utf-8') as planted:
            planted.write(text)

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(run_check(self.folder), (0, ''))

    def test_a_value_written_twice_is_refused_with_both_places(self):
        for path, text, refused in PLANTED:
            with self.subTest(path=path, text=text):
                self.setUp()
                self.plant(path, text)
                result, printed = run_check(self.folder)
                if refused:
                    self.assertEqual(result, 1)
                    self.assertIn(f'{path}:1', printed)
                    self.assertEqual(printed.count('\n'), 1, printed)
                else:
                    self.assertEqual((result, printed), (0, ''))

    def test_a_source_that_a_test_program_builds_is_no_site(self):
        self.plant('ui/ui_probe.cpp', f'auto expected = 0x{TAKEN};\n')
        self.assertEqual(run_check(self.folder)[0], 1)
        self.plant('ui/CMakeLists.txt', '\ntarvendo_add_tests(probe_tests updater_ui\n  ui_probe.cpp)\n')
        self.assertEqual(run_check(self.folder), (0, ''))


if __name__ == '__main__':
    SOURCE_TREE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, '..'))
    unittest.main()
