"""brindle_demo used interactively: each answer is typed only once its prompt has come out, so
a prompt that waits in a buffer fails the test. On a pseudo-terminal, as a user at a terminal
sees it, and with its output into a pipe (as in `brindle_demo | tee log`), where the C library
would buffer the whole output if the program did not switch that off. Against the test server
on 127.0.0.15:27017."""

import os
import pty
import select
import subprocess
import time
import unittest

from demo_support import (HEADING, OP_GET_MORE, OP_INSERT, PROGRAM, dialogue, person, printed,
                          prompts, started_server)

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
        self.output = self.master
        self.screen = b''

    def wait_for(self, text):
        """Reads the screen until it ends with `text` (the program then waits for input)."""
        deadline = time.monotonic() + PROMPT_TIMEOUT
        while not self.screen.endswith(text):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.output], [], [], left)[0]:
                raise AssertionError('no %r on the screen after %.0f s; it shows %r'
                                     % (text, PROMPT_TIMEOUT, self.screen[-300:]))
            self.screen += self._read()

    def type(self, keys):
        os.write(self.master, keys)

    def end_input(self):
        self.type(b'\x04')  # Ctrl-D at the start of a line

    def finish(self):
        """Reads the screen to the end; answers the exit status."""
        while True:
            chunk = self._read()
            if not chunk:
                break
            self.screen += chunk
        status = self.proc.wait(PROMPT_TIMEOUT)
        self.close()
        return status

    def close(self):
        os.close(self.master)

    def _read(self):
        try:
            return os.read(self.output, 65536)
        except OSError:  # EIO: the program has closed the terminal
            return b''

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Pipes(Terminal):
    """The program with its input and output on pipes, driven the same way."""

    def __init__(self, arguments):
        self.proc = subprocess.Popen([PROGRAM] + arguments, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.output = self.proc.stdout.fileno()
        self.screen = b''

    def type(self, keys):
        self.proc.stdin.write(keys.replace(b'\r', b'\n'))
        self.proc.stdin.flush()

    def end_input(self):
        self.proc.stdin.close()

    def close(self):
        self.proc.stdout.close()

    def kill(self):
        super().kill()
        for stream in (self.proc.stdin, self.proc.stdout):
            if not stream.closed:
                stream.close()


class InteractiveTest(unittest.TestCase):
    def test_on_a_terminal(self):
        # The terminal echoes what is typed and shows each newline as "\r\n".
        self.check_dialogue(Terminal, b'\r\n')

    def test_with_the_output_into_a_pipe(self):
        self.check_dialogue(Pipes, b'\n')

    def test_documents_come_out_as_they_are_printed(self):
        # The listing's get-more is never answered, so the program waits: the documents of the
        # first batch must be out before, not held in a buffer until the program ends.
        server = started_server(self, HOST, '--first-batch', '2', '--fault-hold-getmore')
        program = Pipes([HOST])
        self.addCleanup(program.kill)
        program.type(dialogue((b'Ann', b'31'), (b'Bob', b'42'), (b'Cid', b'7')))
        program.wait_for(b'\tname : 2 \t Bob\n\tage : 16 \t 42\n')
        # The get-more follows the printing of the batch; the program then waits for it.
        deadline = time.monotonic() + PROMPT_TIMEOUT
        while (server.messages_so_far()[-1].opcode != OP_GET_MORE
               and time.monotonic() < deadline):
            time.sleep(0.01)
        messages = server.messages_so_far()
        self.assertEqual(messages[-1].opcode, OP_GET_MORE)
        self.assertEqual(program.proc.poll(), None)
        documents = [d for m in messages if m.opcode == OP_INSERT for d in m.documents]
        self.assertEqual(program.screen, prompts(3) + HEADING + printed(documents[0])
                         + printed(documents[1]))

    def check_dialogue(self, kind, newline):
        server = started_server(self, HOST)
        terminal = kind([HOST])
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
        terminal.end_input()  # at the question: the end of the input ends the loop
        self.assertEqual(terminal.finish(), 0)

        documents = [d for m in server.messages() if m.opcode == OP_INSERT for d in m.documents]
        self.assertEqual([person(d) for d in documents], [(b'Ann', 31), (b'Bob', 42)])
        self.assertTrue(terminal.screen.endswith(
            question + (b'Database contents:\n'
                        + b''.join(printed(d) for d in documents)).replace(b'\n', newline)),
            terminal.screen)


if __name__ == '__main__':
    unittest.main()
