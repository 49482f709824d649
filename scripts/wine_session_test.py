#!/usr/bin/env python3
"""Tests of the Wine steps of scripts/wine-session.sh and
scripts/local-installation.sh that must not end a script silently: each runs
a small bash script that sources them, with a stand-in for Wine that fails or
prints nothing a given number of times before it answers.

Usage: wine_session_test.py"""
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# The stand-in counts its calls in a file and, for its first FAIL calls,
# fails (or, with SILENT set, succeeds without a word); then it prints its
# arguments.
FAKE_WINE = textwrap.dedent('''\
    #!/usr/bin/env bash
    n=$(($(cat "$CALLS" 2>/dev/null || echo 0) + 1))
    echo "$n" >"$CALLS"
    if ((n <= FAIL)); then
        [[ -n ${SILENT:-} ]] && exit 0
        exit 1
    fi
    echo "$*"
    ''')


class WineSteps(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='wine-session-test.')
        self.addCleanup(shutil.rmtree, self.folder)
        self.wine = os.path.join(self.folder, 'wine')
        with open(self.wine, 'w') as f:
            f.write(FAKE_WINE)
        os.chmod(self.wine, 0o755)
        self.calls = os.path.join(self.folder, 'calls')

    def run_script(self, body, fail=0, silent=False):
        script = '\n'.join([
            'set -euo pipefail',
            f'source "{HERE}/wine-session.sh"',
            f'source "{HERE}/local-installation.sh"',
            body,
        ])
        env = dict(os.environ, TARVENDO_WINE=self.wine, CALLS=self.calls, FAIL=str(fail))
        if silent:
            env['SILENT'] = '1'
        result = subprocess.run(['bash', '-c', script], env=env, capture_output=True, text=True, timeout=60)
        calls = 0
        if os.path.exists(self.calls):
            with open(self.calls) as f:
                calls = int(f.read())
        return result, calls

    def test_each_step_is_asked_again_and_a_step_that_never_answers_is_named(self):
        # (what, fails or silent starts before the answer, silent, status, calls, text on stdout, text on stderr)
        cases = [
            ('output at once', 'wine_output "the folder" cmd /c echo x', 0, False, 0, 1, 'cmd /c echo x', ''),
            ('output after a failed start', 'wine_output "the folder" cmd /c echo x', 2, False, 0, 3,
             'cmd /c echo x', ''),
            ('output after a silent start', 'wine_output "the folder" cmd /c echo x', 1, True, 0, 2,
             'cmd /c echo x', ''),
            ('output never given', 'wine_output "the folder" cmd /c echo x', 9, True, 1, 3, '',
             'the folder gave no answer in three tries'),
            ('step after two failed starts', 'wine_retry "the consent" reg add k', 2, False, 0, 3, '', ''),
            ('step that always fails', 'wine_retry "the consent" reg add k', 9, False, 1, 3, '',
             'the consent failed three times: reg add k'),
        ]
        for what, body, fail, silent, status, calls, out, err in cases:
            with self.subTest(what):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                result, made = self.run_script(body, fail, silent)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(made, calls)
                self.assertIn(out, result.stdout)
                self.assertIn(err, result.stderr)

    def test_a_host_path_that_is_no_folder_fails_with_its_reason(self):
        # The stand-in "translates" by echoing its arguments: "-u PATH".
        result, _ = self.run_script('wine_host_path "C:\\\\nowhere"; echo reached')
        self.assertNotEqual(result.returncode, 0)
        self.assertNotIn('reached', result.stdout)
        self.assertIn('is no folder of the host', result.stderr)

    def test_a_failed_step_inside_a_substitution_names_its_line(self):
        body = textwrap.dedent('''\
            name_failed_steps
            ask() { local answer; answer=$(wine_output "the answer" cmd) || return 1; echo "$answer"; }
            echo before
            value=$(ask)
            echo after
            ''')
        result, calls = self.run_script(body, fail=9)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(calls, 3)
        self.assertIn('before', result.stdout)
        self.assertNotIn('after', result.stdout)
        self.assertIn('the answer gave no answer in three tries', result.stderr)
        self.assertRegex(result.stderr, r':\d+: failed with 1: ')


if __name__ == '__main__':
    unittest.main()
