"""brindle_demo on a terminal (a pseudo-terminal): each answer is typed only once its prompt is
on the screen, so a prompt that waited in a buffer fails the test. Against the test server on
127.0.0.15:27017."""

import os
import pty
import select
import subprocess
import time
import unittest

from demo_support import PROGRAM, OP_INSERT, person, printed, started_server

HOST = '127.0.0.15'
PROMPT_TIMEOUT = 10.0  # seconds for a prompt to appear: generous for the sanitizer build


class Terminal:
    """The program on the slave side of a pseudo-terminal; the test reads and types on the
    master side, as a user at a terminal does."""

    def __init__(self, arguments):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([PROGRAM] + arguments, stdin=slave, stdout=slave,
                                     stderr=slave, close_fds=True, start_new_session=True)
        os.close(slave)
        self.screen = b''

    def wait_for(self, text):
        """Reads the screen until it ends with `text` (the program then waits for input)."""
        deadline = time.monotonic() + PROMPT_TIMEOUT
        while not self.screen.endswith(text):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise AssertionError('no %r on the screen after %.0f s; it shows %r'
                                     % (text, PROMPT_TIMEOUT, self.screen[-300:]))
            self.screen += self._read()

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self):
        """Reads the screen to the end; answers the exit status."""
        while True:
            chunk = self._read()
            if not chunk:
                break
            self.screen += chunk
        status = self.proc.wait(PROMPT_TIMEOUT)
        os.close(self.master)
        return status

    def _read(self):
        try:
            return os.read(self.master, 65536)
        except OSError:  # EIO: the program has closed the terminal
            return b''

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class TerminalTest(unittest.TestCase):
    def test_every_prompt_is_shown_before_the_program_waits(self):
        server = started_server(self, HOST)
        terminal = Terminal([HOST])
        self.addCleanup(terminal.kill)
        question = b'Want to add a person to the database? [y|n] '
        for answer, name, age in ((b'y', b'Ann', b'31'), (b'y', b'Bob', b'42')):
            terminal.wait_for(question)
            terminal.type(answer + b'\r')  # Return, as a terminal sends it
            terminal.wait_for(b'Name: ')
            terminal.type(name + b'\r')
            terminal.wait_for(b'Age: ')
            terminal.type(age + b'\r')
        terminal.wait_for(question)
        terminal.type(b'\x04')  # Ctrl-D at the question: the end of the input ends the loop
        self.assertEqual(terminal.finish(), 0)

        documents = [d for m in server.messages() if m.opcode == OP_INSERT for d in m.documents]
        self.assertEqual([person(d) for d in documents], [(b'Ann', 31), (b'Bob', 42)])
        # The terminal echoes what was typed and shows each newline as "\r\n".
        self.assertTrue(terminal.screen.endswith(
            question + b'Database contents:\r\n'
            + b''.join(printed(d) for d in documents).replace(b'\n', b'\r\n')), terminal.screen)


if __name__ == '__main__':
    unittest.main()
