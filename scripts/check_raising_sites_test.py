#!/usr/bin/env python3
"""Tests of scripts/check-raising-sites.py on a copy of the source tree with
one file planted per case.

Usage: check_raising_sites_test.py <source folder>"""
from unittest import mock

import planted_tree

check_raising_sites = planted_tree.load_check('check-raising-sites.py')
# A value that the product writes once: the example of the README.
TAKEN = '4a1f77488ee04518'
# The value that the product gives to both queries of a service's state at its
# stop, listed in the check for two sites.
LISTED = '8ab2c027110ad006'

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


class CheckRaisingSites(planted_tree.PlantedTreeCase):
    check = check_raising_sites

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(self.run_check(), (0, ''))

    def test_a_value_written_twice_is_refused_with_both_places(self):
        for path, text, refused in PLANTED:
            with self.subTest(path=path, text=text):
                self.setUp()
                self.plant(path, text)
                result, printed = self.run_check()
                if refused:
                    self.assertEqual(result, 1)
                    self.assertIn(f'{path}:1', printed)
                    self.assertEqual(printed.count('\n'), 1, printed)
                else:
                    self.assertEqual((result, printed), (0, ''))

    def test_a_value_listed_for_two_sites_passes_at_two_and_is_refused_at_three(self):
        with mock.patch.dict(check_raising_sites.SHARED, {TAKEN: 2}):
            self.plant('platform/probe.cpp', f'void f() {{ raise_last_error(0x{TAKEN}); }}\n')
            self.assertEqual(self.run_check(), (0, ''))
            self.plant('update/probe.cpp', f'void g() {{ raise_last_error(0x{TAKEN}); }}\n')
            result, printed = self.run_check()
        self.assertEqual(result, 1)
        self.assertTrue(printed.startswith(f'0x{TAKEN} is written at 3 sites: '), printed)
        self.assertIn('platform/probe.cpp:1', printed)
        self.assertIn('update/probe.cpp:1', printed)

    def test_the_products_listed_value_is_refused_at_a_third_site(self):
        self.plant('install/probe.cpp', f'void f() {{ raise_last_error(0x{LISTED}); }}\n')
        result, printed = self.run_check()
        self.assertEqual(result, 1)
        self.assertTrue(printed.startswith(f'0x{LISTED} is written at 3 sites: '), printed)
        self.assertEqual(printed.count('install/driver_services.cpp:'), 2, printed)
        self.assertIn('install/probe.cpp:1', printed)

    def test_a_source_that_a_test_program_builds_is_no_site(self):
        self.plant('ui/ui_probe.cpp', f'auto expected = 0x{TAKEN};\n')
        self.assertEqual(self.run_check()[0], 1)
        self.plant('ui/CMakeLists.txt', '\ntarvendo_add_tests(probe_tests updater_ui\n  ui_probe.cpp)\n')
        self.assertEqual(self.run_check(), (0, ''))


if __name__ == '__main__':
    planted_tree.main()
