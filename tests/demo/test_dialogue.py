"""The add loop of brindle_demo, end to end through pipes, against the test server on
127.0.0.10:27017: what the program writes, its exit status, and the messages the server got."""

import resource
import time
import unittest

from demo_support import (EMPTY_DOCUMENT, HEADING, NAMESPACE, OP_INSERT, OP_QUERY, PROGRAM, QUESTION,
                          DemoServer, dialogue, first_rand_after_srand, object_id, person, printed,
                          prompts, run_demo, started_server)

HOST = '127.0.0.10'


class DialogueTest(unittest.TestCase):
    def start(self, *args):
        return started_server(self, HOST, *args)

    def inserted(self, server):
        return [d for m in server.messages() if m.opcode == OP_INSERT for d in m.documents]

    def test_two_persons_are_inserted_and_listed(self):
        server = self.start()
        began = int(time.time())
        run = run_demo([HOST], dialogue((b'Ann', b'31'), (b'Bob', b'42')))
        ended = int(time.time())

        messages = server.messages()
        self.assertEqual([m.opcode for m in messages], [OP_QUERY, OP_INSERT, OP_INSERT, OP_QUERY])
        self.assertEqual({m.connection for m in messages}, {1})  # one connection for the run
        ismaster, first, second, listing = messages

        # The master check: {"ismaster": 1} (int32) on admin.$cmd, empty selector, limit 1.
        self.assertEqual((ismaster.ns, ismaster.flags, ismaster.skip, ismaster.limit),
                         ('admin.$cmd', 0, 0, 1))
        self.assertEqual(ismaster.query, b'\x13\x00\x00\x00\x10ismaster\x00\x01\x00\x00\x00\x00')
        self.assertEqual((ismaster.fields, ismaster.length), (EMPTY_DOCUMENT, 63))

        # One insert per person, flags 0, one document {_id, name, age} in that order.
        for message, expected in ((first, (b'Ann', 31)), (second, (b'Bob', 42))):
            self.assertEqual((message.ns, message.flags, len(message.documents)), (NAMESPACE, 0, 1))
            self.assertEqual(person(message.documents[0]), expected)
            self.assertEqual(message.length, 16 + 4 + 16 + len(message.documents[0]))

        # Object ids of this run: its time, most significant byte first; the run's random value
        # (the first rand after srand with the first id's time), host order; counter 0, then 1.
        ids = [object_id(first.documents[0]), object_id(second.documents[0])]
        seconds = [int.from_bytes(oid[:4], 'big') for oid in ids]
        for value in seconds:
            self.assertTrue(began <= value <= ended, (began, value, ended))
        fuzz = first_rand_after_srand(seconds[0]).to_bytes(4, 'little')
        self.assertEqual([oid[4:] for oid in ids], [fuzz + bytes(4), fuzz + b'\0\0\0\1'])

        # The listing: the empty query and selector, skip 0, limit 0, options 0.
        self.assertEqual((listing.ns, listing.flags, listing.skip, listing.limit),
                         (NAMESPACE, 0, 0, 0))
        self.assertEqual((listing.query, listing.fields), (EMPTY_DOCUMENT, EMPTY_DOCUMENT))

        self.assertEqual(run.stdout, prompts(2) + HEADING + printed(first.documents[0])
                         + printed(second.documents[0]))
        self.assertEqual((run.stderr, run.status), (b'', 0))

    def test_only_a_line_of_exactly_y_adds_a_person(self):
        server = self.start()
        # An empty line, end of input, and everything that is not exactly "y": no insert, the
        # heading, and the (empty) listing.
        for answer in (b'n\n', b'Y\n', b'y \n', b' y\n', b'yes\n', b'y\r\n', b'\n', b'', b'y\0\n'):
            with self.subTest(answer=answer):
                before = len(server.messages())
                # What follows the answer is never read.
                run = run_demo([HOST], answer + b'y\nAnn\n31\nn\n' if answer else b'')
                self.assertEqual(run, (QUESTION + HEADING, b'', 0))
                self.assertEqual([m.opcode for m in server.messages()[before:]],
                                 [OP_QUERY, OP_QUERY])
        self.assertEqual(self.inserted(server), [])

    def test_end_of_input_at_any_prompt_ends_the_loop(self):
        cases = [
            # (standard input, what the program writes before the heading, persons inserted)
            (b'y\n', QUESTION + b'Name: ', []),
            (b'y\nAnn', QUESTION + b'Name: Age: ', []),
            (b'y\nAnn\n', QUESTION + b'Name: Age: ', []),
            # A last line without its newline is a line: the person is added, then the end of
            # the input answers the question.
            (b'y\nAnn\n31', prompts(1), [(b'Ann', 31)]),
            (b'y\nBob\n42\ny', prompts(1) + b'Name: ', [(b'Bob', 42)]),
        ]
        for stdin, before_heading, added in cases:
            with self.subTest(stdin=stdin):
                # A server per case: two runs within one second make the same object ids.
                server = DemoServer(HOST).start()
                try:
                    run = run_demo([HOST], stdin)
                    documents = self.inserted(server)
                finally:
                    server.cleanup()
                self.assertEqual([person(d) for d in documents], added)
                self.assertEqual(run, (before_heading + HEADING
                                       + b''.join(printed(d) for d in documents), b'', 0))

    def test_names_the_insert_refuses_are_dropped_without_a_word(self):
        # A server whose limit is 200 bytes: a document over it is refused by the client.
        server = self.start('--fault-max-bson-size', '200')
        run = run_demo([HOST], dialogue((b'\xff\xfe bad', b'1'),       # not UTF-8
                                        (b'x' * 300, b'2'),           # too large
                                        (b'Ann', b'3'),
                                        (b'caf\xc3\xa9 \xe2\x82\xac', b'4'),  # UTF-8 passes
                                        (b'ab\0cd', b'5')))  # a C string ends at its NUL
        documents = self.inserted(server)
        self.assertEqual([person(d) for d in documents],
                         [(b'Ann', 3), (b'caf\xc3\xa9 \xe2\x82\xac', 4), (b'ab', 5)])
        # Each pass generated its id, refused or not: the counters are 2, 3 and 4.
        self.assertEqual([object_id(d)[8:] for d in documents],
                         [b'\0\0\0\2', b'\0\0\0\3', b'\0\0\0\4'])
        self.assertEqual(run.stdout, prompts(5) + HEADING + b''.join(printed(d) for d in documents))
        self.assertEqual((run.stderr, run.status), (b'', 0))

    def test_a_name_holding_a_surrogate_is_stored_and_listed(self):
        # ED A0 80 is a UTF-16 surrogate written as UTF-8: the client sends it, the server stores
        # it as it came and lists it unchanged, and the persons after it are not lost.
        server = self.start()
        persons = [(b'before', 1), (b'\xed\xa0\x80', 2), (b'after', 3)]
        run = run_demo([HOST], dialogue(*[(name, b'%d' % age) for name, age in persons]))
        documents = self.inserted(server)
        self.assertEqual([person(d) for d in documents], persons)
        self.assertEqual(run.stdout, prompts(3) + HEADING + b''.join(printed(d) for d in documents))
        self.assertEqual((run.stderr, run.status), (b'', 0))

    def test_a_ten_megabyte_name(self):
        server = self.start()
        name = bytes(b'abcdefghij'[i % 10] for i in range(10 * 1024 * 1024))
        run = run_demo([HOST], dialogue((name, b'7'), (b'Ann', b'8')))
        documents = self.inserted(server)
        self.assertEqual([person(d) for d in documents], [(name, 7), (b'Ann', 8)])
        self.assertEqual(run.stdout, prompts(2) + HEADING + b''.join(printed(d) for d in documents))
        self.assertEqual((run.stderr, run.status), (b'', 0))

    def test_running_out_of_memory_ends_the_program_by_where_the_memory_was_wanted(self):
        # A 100 MB name under an address-space limit: with room for the line and the name's C
        # string but not for a document that large, the library's fatal stop; with no room for
        # those copies, the escaped std::bad_alloc. The sanitizer's shadow memory does not fit
        # under such limits.
        with open(PROGRAM, 'rb') as binary:
            if b'__asan_init' in binary.read():
                self.skipTest('an address-space limit does not apply to the sanitizer build')
        self.start()
        stdin = dialogue((b'n' * (100 * 1024 * 1024), b'7'))
        cases = [(300000, (251, b'error: realloc() failed\n')),
                 (200000, (1, b'Unhandled exception: std::bad_alloc\n'))]
        for kilobytes, (status, stderr) in cases:
            with self.subTest(kilobytes=kilobytes):
                limit = kilobytes * 1024
                run = run_demo([HOST], stdin, limit=(resource.RLIMIT_AS, limit))
                self.assertEqual((run.status, run.stderr), (status, stderr))
                self.assertEqual(run.stdout, QUESTION + b'Name: Age: ' if status == 251
                                 else QUESTION + b'Name: ')

    def test_ages_are_the_leading_decimal_digits_clamped_to_32_bits(self):
        server = self.start()
        cases = [(b'42', 42), (b' 42', 42), (b'\t-5', -5), (b'+7', 7), (b'12abc', 12),
                 (b'abc', 0), (b'', 0), (b'-', 0), (b'0x1A', 0), (b'1e3', 1), (b'42\r', 42),
                 (b'2147483647', 2147483647), (b'2147483648', 2147483647),
                 (b'-2147483648', -2147483648), (b'-2147483649', -2147483648),
                 (b'99999999999', 2147483647), (b'-99999999999', -2147483648),
                 (b'9' * 400, 2147483647)]
        run = run_demo([HOST], dialogue(*[(b'p%d' % i, line) for i, (line, _) in enumerate(cases)]))
        documents = self.inserted(server)
        self.assertEqual([person(d) for d in documents],
                         [(b'p%d' % i, age) for i, (_, age) in enumerate(cases)])
        self.assertEqual(run.stdout, prompts(len(cases)) + HEADING
                         + b''.join(printed(d) for d in documents))
        self.assertEqual((run.stderr, run.status), (b'', 0))


if __name__ == '__main__':
    unittest.main()
