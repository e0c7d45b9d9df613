"""The README's demo command, scripts/demo.sh, with the prebuilt program (BRINDLE_DEMO_PROGRAM,
which makes the script skip set-up and build) and a data folder of the test's own
(BRINDLE_DEMO_DATA).

These tests use 127.0.0.1:27017, the program's default server: CTest runs them one at a time
(a resource lock), and they are skipped when something else listens there."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from demo_support import (HEADING, OP_QUERY, QUESTION, REPO, RUN_TIMEOUT, dialogue, listening,
                          skip_unless_free, started_server)

SCRIPT = os.path.join(REPO, 'scripts', 'demo.sh')
DEFAULT = '127.0.0.1'
OTHER = '127.0.0.16'
STARTED = re.compile(rb'demo server running \(pid (\d+)\) on 127\.0\.0\.1:27017')
STOPPED = re.compile(rb'demo server \(pid (\d+)\) stopped')


def alive(pid):
    try:
        with open('/proc/%d/stat' % pid) as handle:
            return handle.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except FileNotFoundError:
        return False


class DemoCommandTest(unittest.TestCase):
    def setUp(self):
        skip_unless_free(DEFAULT)
        self.data = tempfile.mkdtemp(prefix='brindle-demo-data-')
        self.addCleanup(shutil.rmtree, self.data, ignore_errors=True)
        self.env = dict(os.environ, BRINDLE_DEMO_DATA=self.data)

    def demo(self, arguments=(), stdin=b'n\n'):
        done = subprocess.run(['bash', SCRIPT] + list(arguments), input=stdin,
                              capture_output=True, env=self.env, timeout=RUN_TIMEOUT)
        return done.stdout, done.stderr, done.returncode

    def assert_stopped(self, stdout):
        """The script started a server, stopped it, and nothing listens any more."""
        started = STARTED.search(stdout)
        self.assertIsNotNone(started, stdout)
        pid = int(started.group(1))
        self.assertEqual(STOPPED.search(stdout).group(1), started.group(1), stdout)
        self.assertFalse(alive(pid))
        self.assertFalse(listening(DEFAULT))

    def test_starts_the_default_server_and_stops_it_afterwards(self):
        stdout, stderr, status = self.demo(stdin=dialogue((b'Ann', b'31')))
        self.assertEqual((stderr, status), (b'', 0))
        self.assert_stopped(stdout)
        self.assertIn(QUESTION + b'Name: Age: ' + QUESTION + HEADING, stdout)
        self.assertIn(b'\tname : 2 \t Ann\n\tage : 16 \t 31\n', stdout)

        # The data stays in the data folder: the next run lists Ann.
        stdout, stderr, status = self.demo()
        self.assertEqual((stderr, status), (b'', 0))
        self.assert_stopped(stdout)
        self.assertIn(QUESTION + HEADING + b'\t_id : 7 \t ', stdout)
        self.assertTrue(stdout.endswith(b'\tname : 2 \t Ann\n\tage : 16 \t 31\n'
                                        + STOPPED.search(stdout).group(0) + b'\n'), stdout)

    def test_a_server_already_listening_is_used_and_left_alone(self):
        server = started_server(self, DEFAULT)
        stdout, stderr, status = self.demo()
        self.assertEqual((stdout, stderr, status), (QUESTION + HEADING, b'', 0))
        self.assertTrue(server.running())
        self.assertEqual([(m.opcode, m.ns) for m in server.messages()],
                         [(OP_QUERY, 'admin.$cmd'), (OP_QUERY, 'tutorial.people')])

    def test_a_host_argument_is_passed_on_and_no_server_is_started(self):
        server = started_server(self, OTHER)
        stdout, stderr, status = self.demo([OTHER])
        self.assertEqual((stdout, stderr, status), (QUESTION + HEADING, b'', 0))
        self.assertEqual(len(server.messages()), 2)
        self.assertFalse(os.path.exists(os.path.join(self.data, 'server.pid')))

    def test_ctrl_c_stops_the_server_too(self):
        # The script in a session of its own with a pipe for its input, kept open: the program
        # waits at its first question until the Ctrl-C (SIGINT to the foreground process group).
        script = subprocess.Popen(['bash', SCRIPT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=self.env, start_new_session=True)
        self.addCleanup(lambda: script.poll() is None and script.kill())
        shown = b''
        deadline = time.monotonic() + RUN_TIMEOUT
        while not shown.endswith(QUESTION) and time.monotonic() < deadline:
            chunk = os.read(script.stdout.fileno(), 4096)
            if not chunk:
                break
            shown += chunk
        self.assertTrue(shown.endswith(QUESTION), shown)
        os.killpg(script.pid, signal.SIGINT)
        stdout, stderr = script.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual(script.returncode, 130)
        self.assert_stopped(shown + stdout)


if __name__ == '__main__':
    unittest.main()
