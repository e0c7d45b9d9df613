"""The server as a process: readiness, addresses, signals, and --capture."""

import signal
import struct
import unittest

from tests import support
from tests.support import command, op_get_more, op_insert, op_kill_cursors, op_query


class ProcessTest(unittest.TestCase):
    def test_ready_line_port_file_and_clean_stop(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), support.ServerProcess() as server:
                self.assertEqual(server.stdout(), 'ready %d\n' % server.port)
                with server.connect() as sock:
                    self.assertEqual(command(sock, 'admin', {'ping': 1})['ok'], 1.0)
                    # A connection still open does not keep the server alive.
                    self.assertEqual(server.stop(sig), 0)
                self.assertEqual(server.stderr(), '')

    def test_other_loopback_address(self):
        with support.ServerProcess(host='127.0.0.2') as server:
            with server.connect() as sock:
                self.assertEqual(sock.getpeername(), ('127.0.0.2', server.port))
                self.assertEqual(command(sock, 'admin', {'ping': 1})['ok'], 1.0)

    def test_port_in_use_is_an_error(self):
        with support.ServerProcess() as first:
            clash = support.ServerProcess('--port', str(first.port))  # the later --port wins
            with self.assertRaisesRegex(RuntimeError, 'exited with 1.*cannot start'):
                clash.start()
            clash.__exit__(None, None, None)

    def test_capture_records_every_message(self):
        with support.ServerProcess('--capture', '{dir}/capture.jsonl') as server:
            query = op_query('test.c', {'a': 1}, skip=2, ntoreturn=3, fields={'a': 1},
                             request_id=41)
            insert = op_insert('test.c', [{'_id': i, 'a': 1} for i in range(9)], request_id=42)
            sent = [insert, query]
            with server.connect() as first, server.connect() as second:
                first.sendall(insert)
                reply = support.roundtrip(first, query)
                more = op_get_more('test.c', reply.cursor_id, 2, request_id=43)
                kill = op_kill_cursors([reply.cursor_id], request_id=44)
                support.roundtrip(second, more)
                second.sendall(kill)
                command(second, 'admin', {'ping': 1})
                sent += [more, kill]
                bad = struct.pack('<iiii', 7, 45, 0, 2004)
                first.sendall(bad)
                self.assertTrue(support.is_closed(first))
            server.stop()
            records = support.read_capture(server.path('capture.jsonl'))

        self.assertEqual(len(records), 6)
        (r_insert, r_query, r_more, r_kill, r_ping, r_bad) = (
            records[0], records[1], records[2], records[3], records[4], records[5])
        for record, data in zip(records, sent):
            length, request_id, response_to, opcode = struct.unpack_from('<iiii', data)
            self.assertEqual(bytes.fromhex(record['hex']), data)
            self.assertEqual((record['length'], record['request_id'], record['response_to'],
                              record['opcode']), (length, request_id, response_to, opcode))
        self.assertEqual([r['connection'] for r in records], [1, 1, 2, 2, 2, 1])
        self.assertEqual(r_query['summary'], {
            'op': 'query', 'flags': 0, 'ns': 'test.c', 'numberToSkip': 2,
            'numberToReturn': 3, 'query': {'a': 1}, 'fields': {'a': 1}})
        self.assertEqual(r_insert['summary']['documents'][8], {'_id': 8, 'a': 1})
        self.assertEqual(r_more['summary']['cursorID'], reply.cursor_id)
        self.assertEqual(r_kill['summary'], {'op': 'killcursors', 'cursorIDs': [reply.cursor_id]})
        self.assertEqual(r_ping['summary']['query'], {'ping': 1})
        self.assertEqual((r_bad['length'], r_bad['request_id'], r_bad['opcode']), (7, 45, 2004))
        self.assertIn('message length 7', r_bad['summary']['error'])


if __name__ == '__main__':
    unittest.main()
