#!/usr/bin/env python3
"""Tests of scripts/second_run_passes.py on the log of a real ctest run, as
test.sh makes it, of a small project whose tests fail on their first run in
each of ctest's ways and whose names hold ctest's own words.

Usage: second_run_passes_test.py"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('second_run_passes', os.path.join(HERE, 'second_run_passes.py'))
second_run_passes = importlib.util.module_from_spec(spec)
spec.loader.exec_module(second_run_passes)

# Each test's name, what its first run does (its later runs pass) and whether
# it must be named.
FIRST_RUNS = [
    ('Steps/StagedTransactionFailedCommit.RemovedFileHeldByAnotherProcess', 'exit 1', True),
    ('DownloadUpdates.FailedCommitInstallsNothing', 'exit 1', True),
    ('Wait.TimeoutEndsTheWait', 'sleep 600', True),
    ('Child.ExceptionInTheChildIsReported', 'kill -SEGV $$', True),
    ('Plain.PassesAtOnce', 'exit 0', False),
    ('Plain.FailedTwiceIsNoSecondRunPass', None, False),
    ('Plain.PassedNotRunExceptionTimeoutFailedInOneNameThatIsAlsoTheLongestOfAll', 'exit 1', True),
]


class SecondRunPasses(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='second-run-passes-test.')
        self.addCleanup(shutil.rmtree, self.folder)

    def ctest_log(self):
        lines = ['cmake_minimum_required(VERSION 3.20)', 'project(probe NONE)', 'enable_testing()']
        for number, (name, first_run, _) in enumerate(FIRST_RUNS):
            marker = os.path.join(self.folder, f'ran-{number}')
            if first_run is None:
                script = 'exit 1'
            else:
                script = f'if [ -e {marker} ]; then exit 0; fi; touch {marker}; {first_run}'
            lines.append(f'add_test(NAME {name} COMMAND sh -c [==[{script}]==])')
        lines.append('set_tests_properties(Wait.TimeoutEndsTheWait PROPERTIES TIMEOUT 5)')
        source = os.path.join(self.folder, 'source')
        os.makedirs(source)
        with open(os.path.join(source, 'CMakeLists.txt'), 'w', encoding='utf-8') as lists:
            lists.write('\n'.join(lines) + '\n')
        build = os.path.join(self.folder, 'build')
        subprocess.run(['cmake', '-S', source, '-B', build], check=True, stdout=subprocess.DEVNULL)
        run = subprocess.run(['ctest', '--output-on-failure', '--repeat', 'until-pass:2', '-j', '4'], cwd=build,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return run.stdout

    def test_every_test_that_failed_then_passed_is_named_whatever_its_name_says(self):
        log = self.ctest_log()
        for word in ('***Failed', '***Timeout', '***Exception'):
            self.assertIn(word, log)
        expected = {name for name, _, named in FIRST_RUNS if named}
        names = second_run_passes.second_run_passes(log.splitlines())
        self.assertEqual(sorted(names), sorted(expected), log)
        self.assertEqual(len(names), len(expected))

    def test_the_report_names_them_one_a_line_and_is_silent_without_any(self):
        log = os.path.join(self.folder, 'ctest.log')
        cases = [
            ('1/2 Test #1: Suite.Failed ........***Failed    0.38 sec\n'
             '    Test #1: Suite.Failed ........   Passed    0.13 sec\n',
             'passed only on the second run (1):\n  Suite.Failed\n'),
            ('1/2 Test #1: Suite.Failed ........   Passed    0.13 sec\n'
             '2/2 Test #2: Suite.Other .........***Not Run   0.00 sec\n', ''),
        ]
        for text, report in cases:
            with self.subTest(text=text):
                with open(log, 'w', encoding='utf-8') as written:
                    written.write(text)
                run = subprocess.run([sys.executable, os.path.join(HERE, 'second_run_passes.py'), log],
                                     stdout=subprocess.PIPE, text=True, check=True)
                self.assertEqual(run.stdout, report)


if __name__ == '__main__':
    unittest.main()
