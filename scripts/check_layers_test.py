#!/usr/bin/env python3
"""Tests of scripts/check-layers.py on a copy of the source tree with one file
planted or changed per case.

Usage: check_layers_test.py <source folder>"""
import contextlib
import importlib.util
import io
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('check_layers', os.path.join(HERE, 'check-layers.py'))
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

SOURCE_TREE = None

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


def copy_tree(top, into):
    for name in os.listdir(top):
        if name.startswith('.') or name == 'build' or not os.path.isdir(os.path.join(top, name)):
            continue
        shutil.copytree(os.path.join(top, name), os.path.join(into, name))


def run_check(top):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = check_layers.main(top)
    return result, out.getvalue()


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='check-layers-test.')
        self.addCleanup(shutil.rmtree, self.folder)
        copy_tree(SOURCE_TREE, self.folder)

    def plant(self, path, text):
        full = os.path.join(self.folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'a', encoding='utf-8') as planted:
            planted.write(text)

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(run_check(self.folder), (0, ''))

    def test_planted_includes_are_judged_by_folder(self):
        for path, included, refused in PLANTED:
            with self.subTest(path=path, included=included):
                self.setUp()
                self.plant(path, f'#include "{included}"\n')
                result, printed = run_check(self.folder)
                if refused:
                    self.assertEqual(result, 1)
                    self.assertIn(f'{path} includes {included}', printed)
                else:
                    self.assertEqual((result, printed), (0, ''))

    def test_a_source_in_a_test_program_may_include_the_test_support(self):
        self.plant('ui/ui_probe.cpp', '#include "testing/temp_folder.hpp"\n#include "testing/ui/eula_text_test_fixture.hpp"\n')
        self.assertEqual(run_check(self.folder)[0], 1)
        self.plant('ui/CMakeLists.txt', '\ntarvendo_add_tests(probe_tests updater_ui\n  ui_probe.cpp)\n')
        self.assertEqual(run_check(self.folder), (0, ''))

    def test_a_test_may_not_include_the_test_support_of_a_layer_above(self):
        self.plant('ui/ui_probe.cpp', '#include "testing/update/update_test_server.hpp"\n')
        self.plant('ui/CMakeLists.txt', '\ntarvendo_add_tests(probe_tests updater_ui ui_probe.cpp) # ui_other.cpp\n')
        result, printed = run_check(self.folder)
        self.assertEqual(result, 1)
        self.assertIn('ui/ui_probe.cpp includes testing/update/update_test_server.hpp', printed)

    def test_a_folder_missing_from_the_table_is_named(self):
        self.plant('probes/probe.cpp', '')
        self.assertEqual(run_check(self.folder), (1, 'probes/: a folder that the layer table does not name\n'))


if __name__ == '__main__':
    SOURCE_TREE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, '..'))
    unittest.main()
