#!/usr/bin/env python3
"""Tests of scripts/check-layers.py on a copy of the source tree with one file
planted or changed per case.

Usage: check_layers_test.py <source folder>"""
import planted_tree

check_layers = planted_tree.load_check('check-layers.py')

# A planted file, what it includes and whether the check must refuse it.
PLANTED = [
    # Named like a benchmark, a test or a stand-in, but no test program builds
    # it: judged as the product of its folder.
    ('ui/ui_benchmark_probe.cpp', 'testing/temp_folder.hpp', True),
    ('ui/ui_probe_test.cpp', 'testing/temp_folder.hpp', True),
    ('platform/probe_stand_in.cpp', 'testing/child_process.hpp', True),
    ('update/probe_test_support.hpp', 'testing/file_bytes.hpp', True),
    # Product including upward, also into a folder inside another.
    ('platform/probe.cpp', 'ui/window.hpp', True),
    ('ui/probe.cpp', 'testing/update/update_test_server.hpp', True),
    # A layer's test support including a layer above it.
    ('testing/ui/probe.hpp', 'update/tar_reader.hpp', True),
    ('testing/probe.hpp', 'ui/window.hpp', True),
    # What the table allows.
    ('ui/probe.cpp', 'platform/raise.hpp', False),
    ('testing/update/probe.hpp', 'testing/temp_folder.hpp', False),
    ('testing/update/probe.hpp', 'update/tar_reader.hpp', False),
    ('benchmarks/probe.cpp', 'testing/update/update_test_server.hpp', False),
]


class CheckLayers(planted_tree.PlantedTreeCase):
    check = check_layers

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(self.run_check(), (0, ''))

    def test_planted_includes_are_judged_by_folder(self):
        for path, included, refused in PLANTED:
            with self.subTest(path=path, included=included):
                self.setUp()
                self.plant(path, f'#include "{included}"\n')
                result, printed = self.run_check()
                if refused:
                    self.assertEqual(result, 1)
                    self.assertIn(f'{path} includes {included}', printed)
                else:
                    self.assertEqual((result, printed), (0, ''))

    def test_a_source_in_a_test_program_may_include_the_test_support(self):
        self.plant('ui/ui_probe.cpp', '#include "testing/temp_folder.hpp"\n#include "testing/ui/eula_text_test_fixture.hpp"\n')
        self.assertEqual(self.run_check()[0], 1)
        self.plant('ui/CMakeLists.txt', '\ntarvendo_add_tests(probe_tests updater_ui\n  ui_probe.cpp)\n')
        self.assertEqual(self.run_check(), (0, ''))

    def test_a_test_may_not_include_the_test_support_of_a_layer_above(self):
        self.plant('ui/ui_probe.cpp', '#include "testing/update/update_test_server.hpp"\n')
        self.plant('ui/CMakeLists.txt', '\ntarvendo_add_tests(probe_tests updater_ui ui_probe.cpp) # ui_other.cpp\n')
        result, printed = self.run_check()
        self.assertEqual(result, 1)
        self.assertIn('ui/ui_probe.cpp includes testing/update/update_test_server.hpp', printed)

    def test_a_folder_missing_from_the_table_is_named(self):
        self.plant('probes/probe.cpp', '')
        self.assertEqual(self.run_check(), (1, 'probes/: a folder that the layer table does not name\n'))


if __name__ == '__main__':
    planted_tree.main()
