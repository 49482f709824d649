"""What the tests of the source-tree checks share: the check loaded from its
script, a copy of the source tree per case with files planted in it, and the
check run on that copy with what it prints."""
import contextlib
import importlib.util
import io
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The tree that each case copies; set by main() from the command line.
source_tree = None


def load_check(script):
    """The check of scripts/<script> as a module (its name holds '-')."""
    spec = importlib.util.spec_from_file_location(script.replace('-', '_')[:-3], os.path.join(HERE, script))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def copy_tree(top, into):
    for name in os.listdir(top):
        if name.startswith('.') or name == 'build' or not os.path.isdir(os.path.join(top, name)):
            continue
        shutil.copytree(os.path.join(top, name), os.path.join(into, name))


class PlantedTreeCase(unittest.TestCase):
    """A case on a fresh copy of the source tree; a subclass names the check."""
    check = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='planted-tree-test.')
        self.addCleanup(shutil.rmtree, self.folder)
        copy_tree(source_tree, self.folder)

    def plant(self, path, text):
        full = os.path.join(self.folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'a', encoding='utf-8') as planted:
            planted.write(text)

    def run_check(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = self.check.main(self.folder)
        return result, out.getvalue()


def main():
    """Runs the calling script's cases on the tree named by its first argument
    (the checkout this file lies in when none is given)."""
    global source_tree
    source_tree = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, '..'))
    unittest.main(module='__main__')
