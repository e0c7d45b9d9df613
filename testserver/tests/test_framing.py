"""The wire protocol byte by byte, with hand-built messages (struct + bson)."""

import datetime
import struct
import time
import unittest

import bson
from bson.objectid import ObjectId

from tests import support
from tests.support import (AWAIT_CAPABLE, CURSOR_NOT_FOUND, QUERY_FAILURE, command,
                           fetch_all, last_error, op_get_more, op_insert,
                           op_kill_cursors, op_query, roundtrip)

NS = 'test.framing'
COUNT = 250


class RawProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.ServerProcess().start()
        with cls.server.connect() as sock:
            sock.sendall(op_insert(NS, [{'_id': i, 'n': i % 3} for i in range(COUNT)]))
            assert last_error(sock)['err'] is None

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def setUp(self):
        self.sock = self.server.connect()
        self.addCleanup(self.sock.close)

    def test_reply_layout(self):
        request = op_query('admin.$cmd', {'ismaster': 1}, request_id=0x5EED)
        self.sock.sendall(request)
        head = support.recv_exact(self.sock, 36)
        length, request_id, response_to, opcode = struct.unpack('<iiii', head[:16])
        flags, cursor_id, starting_from, number_returned = struct.unpack('<iqii', head[16:])
        body = support.recv_exact(self.sock, length - 36)
        (doc_length,) = struct.unpack_from('<i', body)
        self.assertEqual((opcode, response_to, cursor_id, starting_from, number_returned),
                         (1, 0x5EED, 0, 0, 1))
        self.assertEqual(flags & (CURSOR_NOT_FOUND | QUERY_FAILURE), 0)
        self.assertEqual(doc_length, len(body))
        doc = bson.decode(body)
        self.assertEqual(list(doc), ['ismaster', 'maxBsonObjectSize', 'maxMessageSizeBytes',
                                     'maxWriteBatchSize', 'localTime', 'maxWireVersion',
                                     'minWireVersion', 'ok'])
        # BSON types matter to a client that reads them: bool, int32s, date, double.
        self.assertEqual(body[4:14], b'\x08ismaster\0')
        self.assertIs(doc['ismaster'], True)
        for key in ('maxBsonObjectSize', 'maxMessageSizeBytes', 'maxWriteBatchSize',
                    'maxWireVersion', 'minWireVersion'):
            self.assertIn(b'\x10' + key.encode() + b'\0', body)
        self.assertIn(b'\x09localTime\0', body)
        self.assertIn(b'\x01ok\0' + struct.pack('<d', 1.0), body)
        self.assertLess(abs(doc['localTime'] - datetime.datetime.utcnow()),
                        datetime.timedelta(minutes=5))

        # Replies carry distinct request ids and answer the request they follow.
        second = roundtrip(self.sock, op_query('admin.$cmd', {'ping': 1}, request_id=-7))
        self.assertEqual(second.response_to, -7)
        self.assertNotEqual(second.request_id, request_id)

    def test_first_batch_by_number_to_return(self):
        # (numberToReturn, documents in the first batch, cursor left open)
        cases = [(0, 101, True), (10, 10, True), (-10, 10, False), (1, 1, False),
                 (-1, 1, False), (2, 2, True), (COUNT, COUNT, False),
                 (COUNT + 50, COUNT, False), (-(COUNT + 50), COUNT, False),
                 (-2**31, COUNT, False)]
        for ntoreturn, expected, open_cursor in cases:
            with self.subTest(ntoreturn=ntoreturn):
                reply = roundtrip(self.sock, op_query(NS, {}, ntoreturn=ntoreturn))
                self.assertEqual(reply.number_returned, expected)
                self.assertEqual([d['_id'] for d in reply.docs], list(range(expected)))
                self.assertEqual(reply.cursor_id != 0, open_cursor)
                self.assertEqual(reply.starting_from, 0)
                self.assertEqual(reply.flags & (CURSOR_NOT_FOUND | QUERY_FAILURE), 0)
                self.assertEqual(reply.flags & AWAIT_CAPABLE, AWAIT_CAPABLE)
                if reply.cursor_id:
                    self.sock.sendall(op_kill_cursors([reply.cursor_id]))

    def test_get_more_walks_the_cursor(self):
        for ntoreturn, getmore in [(0, 0), (0, 40), (7, 60), (100, 1)]:
            with self.subTest(first=ntoreturn, getmore=getmore):
                docs, replies = fetch_all(self.sock, NS, ntoreturn=ntoreturn, getmore=getmore)
                self.assertEqual([d['_id'] for d in docs], list(range(COUNT)))
                starts = [r.starting_from for r in replies]
                sizes = [r.number_returned for r in replies]
                self.assertEqual(starts, [sum(sizes[:k]) if k else 0 for k in range(len(sizes))])
                if getmore:
                    self.assertTrue(all(s == getmore for s in sizes[1:-1]))
                else:
                    self.assertEqual(len(replies), 2)  # the rest fits in 4 MiB
                ids = {r.cursor_id for r in replies[:-1]}
                self.assertEqual(len(ids), 1)  # same id for the life of the cursor
                self.assertEqual(replies[-1].cursor_id, 0)
        # An exhausted cursor is gone.
        reply = roundtrip(self.sock, op_get_more(NS, replies[0].cursor_id))
        self.assertEqual(reply.flags & CURSOR_NOT_FOUND, CURSOR_NOT_FOUND)

    def test_cursors_are_shared_and_killable_across_connections(self):
        first = roundtrip(self.sock, op_query(NS, {}, ntoreturn=5))
        with self.server.connect() as other:
            more = roundtrip(other, op_get_more(NS, first.cursor_id, 5))
            self.assertEqual([d['_id'] for d in more.docs], list(range(5, 10)))
            other.sendall(op_kill_cursors([12345, first.cursor_id]))  # unknown ids are ignored
            command(other, 'admin', {'ping': 1})
        gone = roundtrip(self.sock, op_get_more(NS, first.cursor_id, 5))
        self.assertEqual((gone.flags, gone.cursor_id, gone.number_returned),
                         (CURSOR_NOT_FOUND, 0, 0))
        other_ns = roundtrip(self.sock, op_query(NS, {}, ntoreturn=5))
        wrong = roundtrip(self.sock, op_get_more('test.elsewhere', other_ns.cursor_id, 5))
        self.assertEqual(wrong.flags & QUERY_FAILURE, QUERY_FAILURE)

    def test_byte_limits_of_batches(self):
        ns = 'test.big'
        pad = 100000 - len(bson.encode({'_id': 0, 'pad': ''}))
        docs = [{'_id': i, 'pad': 'x' * pad} for i in range(60)]
        self.assertEqual(len(bson.encode(docs[0])), 100000)
        for start in range(0, 60, 20):
            self.sock.sendall(op_insert(ns, docs[start:start + 20]))
        self.assertIsNone(last_error(self.sock)['err'])
        # First batch: stops once past 1 MiB (11 x 100000 bytes); get-more: past 4 MiB (42).
        _, replies = fetch_all(self.sock, ns)
        self.assertEqual([r.number_returned for r in replies], [11, 42, 7])
        # With numberToReturn set, only the 4 MiB cap applies.
        _, replies = fetch_all(self.sock, ns, ntoreturn=50, getmore=5)
        self.assertEqual([r.number_returned for r in replies], [42, 5, 5, 5, 3])

    def test_filters_selectors_and_skip(self):
        cases = [
            ({}, None, 0, list(range(COUNT))),
            ({'n': 2}, None, 0, [i for i in range(COUNT) if i % 3 == 2]),
            ({'$query': {'n': 1}}, None, 0, [i for i in range(COUNT) if i % 3 == 1]),
            ({'$query': {}, '$orderby': {}, '$comment': 'x'}, None, 240, list(range(240, COUNT))),
            ({'n': 1, '_id': 4}, None, 0, [4]),
            ({'_id': 4}, {'_id': 1}, 0, [4]),
            ({}, None, COUNT, []),
        ]
        for query, fields, skip, ids in cases:
            with self.subTest(query=query, skip=skip):
                docs, _ = fetch_all(self.sock, NS, query, fields=fields, skip=skip)
                self.assertEqual([d['_id'] for d in docs], ids)

        selectors = [({'n': 1}, ['_id', 'n']), ({'n': 1, '_id': 0}, ['n']),
                     ({'_id': 0}, ['n']), ({'n': 0}, ['_id']), ({}, ['_id', 'n'])]
        for fields, keys in selectors:
            with self.subTest(fields=fields):
                reply = roundtrip(self.sock, op_query(NS, {'_id': 5}, fields=fields))
                self.assertEqual(list(reply.docs[0]), keys)

    def test_refused_queries(self):
        cases = [
            ('operator', {'_id': {'$gt': 5}}, None, 0, 0),
            ('top-level operator', {'$or': [{'_id': 1}]}, None, 0, 0),
            ('sort', {'$query': {}, '$orderby': {'_id': -1}}, None, 0, 0),
            ('mixed selector', {}, {'a': 1, 'b': 0}, 0, 0),
            ('negative skip', {}, None, -1, 0),
            ('tailable', {}, None, 0, 2),
        ]
        for name, query, fields, skip, flags in cases:
            with self.subTest(name):
                reply = roundtrip(self.sock, op_query(NS, query, skip=skip, flags=flags,
                                                      fields=fields, ntoreturn=0))
                self.assertEqual(reply.flags & QUERY_FAILURE, QUERY_FAILURE)
                self.assertEqual((reply.cursor_id, reply.number_returned), (0, 1))
                self.assertIsInstance(reply.docs[0]['$err'], str)
                self.assertIsInstance(reply.docs[0]['code'], int)
        # The connection still works after refusals.
        self.assertEqual(command(self.sock, 'admin', {'ping': 1})['ok'], 1.0)

    def test_commands(self):
        cases = [
            ({'ismaster': 1}, 'ismaster', True),
            ({'isMaster': 1}, 'ismaster', True),
            ({'ping': 1}, 'ok', 1.0),
            ({'buildinfo': 1}, 'ok', 1.0),
            ({'buildInfo': 1}, 'ok', 1.0),
            ({'getlasterror': 1}, 'ok', 1.0),
            ({'getLastError': 1, 'w': 1, 'j': True}, 'ok', 1.0),
            ({'count': 'framing', 'query': {'n': 0}}, 'n', 84),
            ({'$query': {'count': 'framing'}}, 'n', COUNT),
        ]
        for cmd, key, value in cases:
            with self.subTest(cmd):
                reply = roundtrip(self.sock, op_query('test.$cmd', cmd))
                self.assertEqual((reply.number_returned, reply.cursor_id), (1, 0))
                self.assertEqual(reply.flags & QUERY_FAILURE, 0)
                self.assertEqual(reply.docs[0][key], value)
        for name in ['frobnicate', 'ISMASTER', 'Ping', 'getlasterror ']:
            with self.subTest(unknown=name):
                self.assertEqual(command(self.sock, 'test', {name: 1}),
                                 {'ok': 0.0, 'errmsg': 'no such cmd: %s' % name, 'code': 59})
        # Commands take numberToReturn 1 or -1 only.
        reply = roundtrip(self.sock, op_query('admin.$cmd', {'ping': 1}, ntoreturn=0))
        self.assertEqual(reply.flags & QUERY_FAILURE, QUERY_FAILURE)
        self.assertEqual(reply.docs[0]['code'], 16979)
        self.assertEqual(command(self.sock, 'admin', {'ping': 1}, )['ok'], 1.0)

    def test_insert_adds_id_first(self):
        ns = 'test.ids'
        # bson.encode itself puts _id first, so build the second one by hand.
        id_last = bson_doc(bson.encode({'b': 2})[4:-1] + bson.encode({'_id': 'second'})[4:-1])
        self.assertEqual(list(bson.decode(id_last)), ['b', '_id'])
        self.sock.sendall(op_insert(ns, [{'a': 1}, id_last]))
        self.assertIsNone(last_error(self.sock)['err'])
        docs, _ = fetch_all(self.sock, ns)
        self.assertEqual([list(d) for d in docs], [['_id', 'a'], ['_id', 'b']])
        self.assertIsInstance(docs[0]['_id'], ObjectId)
        self.assertEqual(docs[1]['_id'], 'second')

    def test_insert_errors_through_getlasterror(self):
        ns = 'test.inserts'
        self.sock.sendall(op_insert(ns, [{'_id': 'taken'}]))
        # (documents, expected err prefix or None, expected code)
        cases = [
            ([{'_id': 'fine'}], None, None),
            ([{'_id': 'taken'}], 'E11000 duplicate key error', 11000),
            ([{'$set': 1}], None, 2),
            ([{'a.b': 1}], None, 2),
            ([{'x': {'a.b': 1}}], None, 2),
            ([{'x': [{'$bad': 1}]}], None, 2),
            ([{'_id': [1, 2]}], None, 2),
            ([{'ref': {'$ref': 'c', '$id': 1}}], None, None),  # DBRef fields are fine
        ]
        for docs, prefix, code in cases:
            with self.subTest(docs):
                self.sock.sendall(op_insert(ns, docs))
                error = last_error(self.sock)
                self.assertEqual(error.get('code'), code)
                if code is None:
                    self.assertIsNone(error['err'])
                else:
                    self.assertIsInstance(error['err'], str)
                    self.assertTrue(error['err'].startswith(prefix or ''), error['err'])
                self.assertEqual((error['n'], error['ok']), (0, 1.0))
        stored = [d['_id'] for d in fetch_all(self.sock, ns)[0]]
        self.assertEqual(stored[:2], ['taken', 'fine'])
        self.assertEqual(len(stored), 3)

        # Any other operation clears the last error.
        self.sock.sendall(op_insert(ns, [{'_id': 'taken'}]))
        roundtrip(self.sock, op_query(ns, {}, ntoreturn=-1))
        self.assertIsNone(last_error(self.sock)['err'])

    def test_continue_on_error(self):
        for flags, expected in [(0, ['a']), (1, ['a', 'c'])]:
            with self.subTest(flags=flags):
                ns = 'test.coe%d' % flags
                self.sock.sendall(op_insert(ns, [{'_id': 'a'}, {'_id': 'a'}, {'_id': 'c'}],
                                            flags=flags))
                self.assertEqual(last_error(self.sock)['code'], 11000)
                self.assertEqual([d['_id'] for d in fetch_all(self.sock, ns)[0]], expected)
        # With ContinueOnError the last failure is the one reported.
        self.sock.sendall(op_insert('test.coe1', [{'_id': 'a'}, {'$x': 1}], flags=1))
        self.assertEqual(last_error(self.sock)['code'], 2)

    def test_strings_are_stored_and_listed_byte_for_byte(self):
        # As a real server, this one does not check the UTF-8 of the strings it stores: a UTF-16
        # surrogate written as UTF-8 (ED A0 80) or bytes that are no UTF-8 at all, in values and
        # keys, nested too, are stored and listed as they came.
        ns = 'test.bytes'
        surrogate, garbage = b'\xed\xa0\x80', b'\xff\xfe'
        name = string_element(b'name', surrogate)
        # (inserted document, the document as stored)
        cases = [
            (bson_doc(int32_element(b'_id', 1) + name), None),
            (bson_doc(int32_element(b'_id', 2) + string_element(surrogate + b'k', garbage)
                      + b'\x03sub\0' + bson_doc(name)), None),
            # _id is moved to the front, the other elements keep their bytes.
            (bson_doc(name + int32_element(b'_id', 3)), bson_doc(int32_element(b'_id', 3) + name)),
        ]
        self.sock.sendall(op_insert(ns, [inserted for inserted, _ in cases]
                                    + [bson_doc(string_element(b'name', garbage))]))
        self.assertIsNone(last_error(self.sock)['err'])
        _, replies = fetch_all(self.sock, ns)
        listed = [d for r in replies for d in support.raw_documents(r)]
        self.assertEqual(listed[:3], [stored or inserted for inserted, stored in cases])
        # A missing _id is put in front of the document's own bytes.
        self.assertEqual((listed[3][4:9], listed[3][21:]),
                         (b'\x07_id\0', string_element(b'name', garbage) + b'\0'))

        # Queries match such strings by their bytes; a field selector keeps them too.
        reply = roundtrip(self.sock, op_query(ns, bson_doc(name), ntoreturn=0))
        self.assertEqual(support.raw_documents(reply), [cases[0][0], cases[2][1]])
        reply = roundtrip(self.sock, op_query(ns, {'_id': 1}, fields={'_id': 0}))
        self.assertEqual(support.raw_documents(reply), [bson_doc(name)])

        # Refusing such a document does not take the connection down.
        self.sock.sendall(op_insert(ns, [bson_doc(string_element(b'_id', surrogate))] * 2))
        error = last_error(self.sock)
        self.assertEqual(error['code'], 11000)
        self.assertTrue(error['err'].startswith('E11000 duplicate key error'), error['err'])

    def test_a_document_that_cannot_be_parsed_is_refused_alone(self):
        broken = {
            'unknown element type': bson_doc(b'\x77a\0\x01\0\0\0'),
            'string length past the document': bson_doc(b'\x02s\0\x40\0\0\0ab\0'),
            'nested length past the document': bson_doc(b'\x03d\0' + struct.pack('<i', 50) + b'\0'),
            'last byte not NUL': bson.encode({'a': 1})[:-1] + b'\x01',
        }
        for number, (name, document) in enumerate(broken.items()):
            # Without ContinueOnError the refusal ends the batch, as any refused document does.
            for flags, kept in [(0, ['before']), (1, ['before', 'after'])]:
                with self.subTest(name, flags=flags):
                    ns = 'test.unparsable%d_%d' % (number, flags)
                    self.sock.sendall(op_insert(ns, [{'_id': 'before'}, document,
                                                     {'_id': 'after'}], flags=flags))
                    error = last_error(self.sock)
                    self.assertEqual(error['code'], 22)
                    self.assertTrue(error['err'].startswith('invalid BSON document'),
                                    error['err'])
                    self.assertEqual([d['_id'] for d in fetch_all(self.sock, ns)[0]], kept)
        # The same connection goes on: the next insert is stored and clears the last error.
        self.sock.sendall(op_insert('test.unparsable0_0', [{'_id': 'later'}]))
        self.assertIsNone(last_error(self.sock)['err'])
        self.assertEqual([d['_id'] for d in fetch_all(self.sock, 'test.unparsable0_0')[0]],
                         ['before', 'later'])

    def test_last_error_is_per_connection(self):
        with self.server.connect() as other:
            self.sock.sendall(op_insert('test.per', [{'_id': 1}, {'_id': 1}]))
            mine, theirs = last_error(self.sock), last_error(other)
        self.assertEqual(mine['code'], 11000)
        self.assertIsNone(theirs['err'])
        self.assertNotEqual(mine['connectionId'], theirs['connectionId'])

    def test_pipelined_and_fragmented_messages(self):
        # Three requests in one write are answered in order.
        self.sock.sendall(b''.join(op_query('admin.$cmd', {'ping': 1}, request_id=i)
                                   for i in (11, 12, 13)))
        self.assertEqual([support.read_reply(self.sock).response_to for _ in range(3)],
                         [11, 12, 13])
        # One request dribbled a few bytes at a time is still one request.
        data = op_query(NS, {'_id': 3}, request_id=99)
        for i in range(0, len(data), 3):
            self.sock.sendall(data[i:i + 3])
            time.sleep(0.002)
        reply = support.read_reply(self.sock)
        self.assertEqual((reply.response_to, reply.docs), (99, [{'_id': 3, 'n': 0}]))


def bson_doc(body):
    """A BSON document around raw element bytes (for hand-made broken ones)."""
    return struct.pack('<i', len(body) + 5) + body + b'\0'


def string_element(key, value):
    """A string element of any bytes (bson.encode takes only str)."""
    return b'\x02' + key + b'\0' + struct.pack('<i', len(value) + 1) + value + b'\0'


def int32_element(key, value):
    return b'\x10' + key + b'\0' + struct.pack('<i', value)


class MalformedMessageTest(unittest.TestCase):
    """A bad message closes its connection only; the server goes on serving."""

    def test_bad_messages_close_only_their_connection(self):
        query_body = struct.pack('<i', 0) + b'test.c\0' + struct.pack('<ii', 0, -1)
        good_doc = bson.encode({'a': 1})
        cases = {
            'length below a header': struct.pack('<i', 15) + b'\0' * 11,
            'length zero': struct.pack('<iiii', 0, 1, 0, 2004),
            'length negative': struct.pack('<iiii', -1, 1, 0, 2004),
            'length above the maximum': struct.pack('<iiii', 48000001, 1, 0, 2004),
            'document length past the body': support.message(
                2004, query_body + struct.pack('<i', 200) + good_doc[4:]),
            'document length below 5': support.message(
                2004, query_body + struct.pack('<i', 4)),
            'document without terminator': support.message(
                2004, query_body + good_doc[:-1] + b'\x01'),
            'unknown element type': support.message(
                2004, query_body + bson_doc(b'\x77a\0\x01\0\0\0')),
            'namespace without NUL': support.message(2004, struct.pack('<i', 0) + b'test.c'),
            'query without document': support.message(2004, query_body),
            'bytes after the selector': support.message(
                2004, query_body + good_doc + good_doc + b'\0'),
            'insert without documents': support.message(2002, struct.pack('<i', 0) + b'test.c\0'),
            'insert with a broken second document': support.message(
                2002, struct.pack('<i', 0) + b'test.c\0' + good_doc + b'\x09\0\0'),
            'get-more without cursor id': support.message(
                2005, struct.pack('<i', 0) + b'test.c\0' + struct.pack('<i', 0)),
            'kill-cursors count beyond the ids': support.message(
                2007, struct.pack('<iiq', 0, 2, 1)),
            'kill-cursors negative count': support.message(2007, struct.pack('<ii', 0, -1)),
            'unsupported opcode': support.message(2001, struct.pack('<i', 0) + b'test.c\0'),
        }
        with support.ServerProcess() as server:
            bystander = server.connect()
            self.addCleanup(bystander.close)
            for name, data in cases.items():
                with self.subTest(name):
                    victim = server.connect()
                    try:
                        victim.sendall(data)
                        self.assertTrue(support.is_closed(victim), 'connection left open')
                    finally:
                        victim.close()
                    self.assertEqual(command(bystander, 'admin', {'ping': 1})['ok'], 1.0)
            with server.connect() as fresh:
                self.assertEqual(command(fresh, 'admin', {'ping': 1})['ok'], 1.0)
            log = server.stderr()
            self.assertIn('outside [16, 48000000]', log)
            self.assertIn('invalid BSON', log)
            self.assertIn('unsupported opcode 2001', log)


if __name__ == '__main__':
    unittest.main()
