"""brindle_demo started with one of its standard descriptors closed, against the test server on
127.0.0.13:27017: the connection's socket (the lowest free descriptor when it is opened) must
never stand in for a standard stream, so the dialogue neither reads the server's bytes as
answers nor writes its texts onto the connection."""

import unittest

from demo_support import (HEADING, OP_GET_MORE, OP_INSERT, OP_KILL_CURSORS, OP_QUERY, QUESTION,
                          dialogue, person, run_demo, started_server)

HOST = '127.0.0.13'
# Long enough for the sanitizer build; a program that reads its answers from the socket waits
# for the server without end.
TIMEOUT = 30


class ClosedDescriptorTest(unittest.TestCase):
    def received(self, server):
        """The opcodes of everything the server read, bytes it could not take as a message
        included (as None or with their 'error')."""
        return [(r['opcode'], 'error' in r['summary']) for r in server.records()]

    def test_a_closed_input_reads_as_the_end_of_the_input(self):
        server = started_server(self, HOST)
        run = run_demo([HOST], closed=0, timeout=TIMEOUT)
        # The end of the input answers the question: nothing added, the (empty) listing.
        self.assertEqual(run, (QUESTION + HEADING, b'', 0))
        self.assertEqual(self.received(server), [(OP_QUERY, False), (OP_QUERY, False)])

    def test_a_closed_output_loses_the_texts_and_sends_only_messages(self):
        server = started_server(self, HOST)
        run = run_demo([HOST], dialogue((b'Ann', b'31')), closed=1, timeout=TIMEOUT)
        self.assertEqual(run, (b'', b'', 0))
        self.assertEqual(self.received(server),
                         [(OP_QUERY, False), (OP_INSERT, False), (OP_QUERY, False)])
        self.assertEqual(person(server.messages()[1].documents[0]), (b'Ann', 31))

    def test_a_closed_error_stream_keeps_a_failure_line_off_the_wire(self):
        # The get-more comes back empty with the cursor kept: the listing stops short and its
        # failure line is written while the connection is still open.
        server = started_server(self, HOST, '--first-batch', '1', '--fault-empty-getmore')
        run = run_demo([HOST], dialogue((b'Ann', b'31'), (b'Bob', b'42')), closed=2,
                       timeout=TIMEOUT)
        self.assertEqual((run.stderr, run.status), (b'', 0))
        self.assertEqual(self.received(server),
                         [(OP_QUERY, False), (OP_INSERT, False), (OP_INSERT, False),
                          (OP_QUERY, False), (OP_GET_MORE, False), (OP_KILL_CURSORS, False)])


if __name__ == '__main__':
    unittest.main()
