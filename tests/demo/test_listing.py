"""The listing of brindle_demo over several batches and when it breaks, against the test server
on 127.0.0.14:27017 cutting first batches at two documents. A listing that reaches the end of
the results says nothing on standard error (the empty collection of test_dialogue too); one
that stops short keeps what it printed and writes its failure line."""

import unittest

from demo_support import (HEADING, NAMESPACE, OP_GET_MORE, OP_INSERT, OP_KILL_CURSORS, OP_QUERY,
                          DemoServer, dialogue, printed, prompts, run_demo)

HOST = '127.0.0.14'
PERSONS = [(b'Ann', b'31'), (b'Bob', b'42'), (b'Cid', b'7'), (b'Dee', b'19'), (b'Eve', b'55')]


class ListingTest(unittest.TestCase):
    def run_with(self, *server_args):
        """Adds PERSONS in one run; answers (run, inserted documents, the listing's messages)."""
        server = DemoServer(HOST, '--first-batch', '2', *server_args).start()
        try:
            run = run_demo([HOST], dialogue(*PERSONS))
            messages = server.messages()
        finally:
            server.cleanup()
        documents = [d for m in messages if m.opcode == OP_INSERT for d in m.documents]
        self.assertEqual(len(documents), len(PERSONS))
        listing = messages[1 + len(PERSONS):]
        self.assertEqual((listing[0].opcode, listing[0].ns, listing[0].limit),
                         (OP_QUERY, NAMESPACE, 0))
        return run, documents, listing[1:]

    def test_get_more_until_the_server_has_no_cursor_left(self):
        run, documents, after_query = self.run_with()
        # Two documents in the first batch, the other three in the one get-more; the server then
        # holds no cursor, so nothing is killed.
        self.assertEqual([(m.opcode, m.ns, m.limit) for m in after_query],
                         [(OP_GET_MORE, NAMESPACE, 0)])
        self.assertNotEqual(after_query[0].cursor_ids, [0])
        self.assertEqual(run, (prompts(5) + HEADING + b''.join(printed(d) for d in documents),
                               b'', 0))

    def test_a_cursor_the_server_keeps_is_killed(self):
        # The get-more comes back empty with the cursor kept: the walk ends after the first
        # batch, short of the end of the results (awaiting_data), and the close kills that
        # cursor.
        run, documents, after_query = self.run_with('--fault-empty-getmore')
        self.assertEqual([m.opcode for m in after_query], [OP_GET_MORE, OP_KILL_CURSORS])
        self.assertEqual(after_query[1].cursor_ids, after_query[0].cursor_ids)
        self.assertEqual(run, (prompts(5) + HEADING + b''.join(printed(d) for d in documents[:2]),
                               b'Listing failed (2): \n', 0))

    def test_a_listing_that_fails_keeps_what_was_printed_and_says_so(self):
        closed = b'Listing failed (7): The server closed the connection.\n'
        cases = [
            # (server fault, documents printed, messages after the query, standard error)
            (['--fault-close-on-getmore'], 2, [OP_GET_MORE], closed),  # breaks mid-way
            (['--fault-close-on-query'], 0, [], closed),
            # QueryFailure and {$err, code} instead of documents: the server's text.
            (['--fault-query-failure'], 0, [],
             b'Listing failed (3): query failed (--fault-query-failure)\n'),
            # A first reply refused for its length (the connection is closed then).
            (['--fault-reply-length', '35'], 0, [],
             b'Listing failed (7): Reply refused: its length is out of bounds.\n'),
        ]
        for fault, shown, tail, failure in cases:
            with self.subTest(fault=fault):
                run, documents, after_query = self.run_with(*fault)
                self.assertEqual([m.opcode for m in after_query], tail)
                self.assertEqual(run, (prompts(5) + HEADING
                                       + b''.join(printed(d) for d in documents[:shown]),
                                       failure, 0))


if __name__ == '__main__':
    unittest.main()
