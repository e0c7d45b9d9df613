"""The fault switches, seen as the C++ client will see them: raw bytes."""

import select
import struct
import subprocess
import unittest

from tests import support
from tests.support import (CURSOR_NOT_FOUND, QUERY_FAILURE, command, last_error,
                           op_get_more, op_insert, op_query, roundtrip)

NS = 'test.faults'


def seeded(*args):
    """A started server with 30 documents in NS."""
    server = support.ServerProcess(*args).start()
    with server.connect() as sock:
        sock.sendall(op_insert(NS, [{'_id': i} for i in range(30)]))
        assert last_error(sock)['err'] is None
    return server


class FaultSwitchTest(unittest.TestCase):
    def start(self, *args):
        server = seeded(*args)
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def ismaster(self, *args):
        with self.start(*args).connect() as sock:
            return command(sock, 'admin', {'ismaster': 1})

    def test_ismaster_faults(self):
        self.assertIs(self.ismaster('--fault-not-master')['ismaster'], False)
        self.assertEqual(self.ismaster('--fault-max-bson-size', '1024')['maxBsonObjectSize'], 1024)
        self.assertEqual(self.ismaster('--fault-max-bson-size', '-5')['maxBsonObjectSize'], -5)
        self.assertEqual(self.ismaster('--fault-max-bson-size-string')['maxBsonObjectSize'],
                         '16777216')
        self.assertEqual(self.ismaster('--fault-max-bson-size-string', '--fault-max-bson-size',
                                       '2048')['maxBsonObjectSize'], '2048')
        no_ok = self.ismaster('--fault-ismaster-no-ok')
        self.assertNotIn('ok', no_ok)
        self.assertIs(no_ok['ismaster'], True)
        self.assertEqual(no_ok['maxWireVersion'], 3)

    def test_query_failure(self):
        with self.start('--fault-query-failure').connect() as sock:
            reply = roundtrip(sock, op_query(NS, {}, ntoreturn=0))
            self.assertEqual(reply.flags & QUERY_FAILURE, QUERY_FAILURE)
            self.assertEqual((reply.cursor_id, reply.number_returned), (0, 1))
            self.assertIn('$err', reply.docs[0])
            self.assertIsInstance(reply.docs[0]['code'], int)
            # Commands are not collection queries.
            self.assertEqual(command(sock, 'test', {'count': 'faults'})['n'], 30)

    def test_reply_length(self):
        for announced in (35, 0, -1, 67108865):
            with self.subTest(announced=announced):
                server = self.start('--fault-reply-length', str(announced))
                with server.connect() as sock:
                    self.assertEqual(command(sock, 'admin', {'ismaster': 1})['ok'], 1.0)
                    sock.sendall(op_query(NS, {}, ntoreturn=5, request_id=77))
                    data = support.recv_exact(sock, 36)
                    length, _, response_to, opcode = struct.unpack('<iiii', data[:16])
                    self.assertEqual((length, response_to, opcode), (announced, 77, 1))
                    self.assertTrue(support.is_closed(sock))
                # Only the next reply is broken; the server goes on normally.
                with server.connect() as sock:
                    reply = roundtrip(sock, op_query(NS, {}, ntoreturn=5))
                    self.assertEqual(reply.number_returned, 5)
                    self.assertEqual(reply.length, len(reply.raw))

    def test_reply_length_hits_get_more_too(self):
        server = self.start('--fault-reply-length', '35', '--first-batch', '10')
        with server.connect() as sock:
            # The first collection reply is the one that breaks, whatever its opcode.
            sock.sendall(op_get_more(NS, 1234))
            self.assertEqual(struct.unpack('<i', support.recv_exact(sock, 4))[0], 35)
            self.assertTrue(support.is_closed(sock))

    def test_close_on_query(self):
        server = self.start('--fault-close-on-query')
        with server.connect() as sock:
            self.assertEqual(command(sock, 'admin', {'ping': 1})['ok'], 1.0)
            sock.sendall(op_query(NS, {}))
            self.assertEqual(sock.recv(1), b'')
        with server.connect() as sock:
            self.assertEqual(command(sock, 'test', {'count': 'faults'})['n'], 30)

    def test_close_on_get_more(self):
        server = self.start('--fault-close-on-getmore')
        with server.connect() as sock:
            first = roundtrip(sock, op_query(NS, {}, ntoreturn=10))
            self.assertEqual(first.number_returned, 10)
            sock.sendall(op_get_more(NS, first.cursor_id, 10))
            self.assertEqual(sock.recv(1), b'')
        # Queries are still answered, and the cursor was not used up.
        with server.connect() as sock:
            self.assertEqual(roundtrip(sock, op_query(NS, {}, ntoreturn=10)).number_returned, 10)
            sock.sendall(op_get_more(NS, first.cursor_id, 10))
            self.assertEqual(sock.recv(1), b'')

    def test_hold_get_more(self):
        with self.start('--fault-hold-getmore').connect() as sock:
            first = roundtrip(sock, op_query(NS, {}, ntoreturn=10))
            sock.sendall(op_get_more(NS, first.cursor_id, 10))
            readable, _, _ = select.select([sock], [], [], 0.3)
            self.assertEqual(readable, [])  # no answer, and the connection is not closed
            # The connection is still served.
            self.assertEqual(command(sock, 'admin', {'ping': 1})['ok'], 1.0)

    def test_empty_get_more(self):
        with self.start('--fault-empty-getmore').connect() as sock:
            first = roundtrip(sock, op_query(NS, {}, ntoreturn=10))
            self.assertEqual(first.number_returned, 10)
            for _ in range(3):
                more = roundtrip(sock, op_get_more(NS, first.cursor_id, 10))
                self.assertEqual((more.flags & CURSOR_NOT_FOUND, more.cursor_id,
                                  more.number_returned, more.starting_from),
                                 (0, first.cursor_id, 0, 10))

    def test_first_batch(self):
        with self.start('--first-batch', '4').connect() as sock:
            self.assertEqual([(r.number_returned, r.cursor_id != 0) for r in
                              (roundtrip(sock, op_query(NS, {}, ntoreturn=n)) for n in (0, 6, -20))],
                             [(4, True), (6, True), (20, False)])

    def test_reply_delay(self):
        with self.start('--reply-delay-ms', '400').connect() as sock:
            sock.sendall(op_query('admin.$cmd', {'ping': 1}))
            # Nothing arrives for a while, then the answer does.
            readable, _, _ = select.select([sock], [], [], 0.15)
            self.assertEqual(readable, [])
            self.assertEqual(support.read_reply(sock).docs[0]['ok'], 1.0)

    def test_bad_switch_values_are_refused(self):
        cases = [['--first-batch', '0'], ['--reply-delay-ms', '-1'],
                 ['--fault-reply-length', '2147483648'], ['--fault-max-bson-size', 'big'],
                 ['--host', '192.0.2.1'], ['--fault-no-such-thing']]
        for args in cases:
            with self.subTest(args):
                done = subprocess.run([support.PYTHON, support.SERVER, '--port', '0'] + args,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b'')
                self.assertIn(b'error', done.stderr)


if __name__ == '__main__':
    unittest.main()
