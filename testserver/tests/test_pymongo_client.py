"""The server driven by an independent client: Debian's pymongo 3.11.

pymongo talks OP_QUERY to a server announcing maxWireVersion 3: commands
(including the insert command) on "<db>.$cmd", finds as plain OP_QUERY with
OP_GET_MORE, cursor close as OP_KILL_CURSORS, and unacknowledged inserts as
OP_INSERT. The capture file shows what it sent.
"""

import datetime
import re
import unittest
import uuid

import bson
from bson.binary import Binary
from bson.codec_options import CodecOptions
from bson.decimal128 import Decimal128
from bson.int64 import Int64
from bson.objectid import ObjectId
from bson.raw_bson import RawBSONDocument
from bson.regex import Regex
from pymongo.errors import DuplicateKeyError, OperationFailure
from pymongo.write_concern import WriteConcern

from tests import support

PEOPLE = 500


def person(i):
    doc = {'i': i, 'name': 'p%d' % i, 'group': i % 7}
    if i % 5 == 0:
        doc['tags'] = ['five', 'x%d' % (i % 3)]
    if i % 11 == 0:
        doc['sub'] = {'k': i // 11}
    return doc


class PymongoClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.ServerProcess('--capture', '{dir}/capture.jsonl').start()
        # One pooled socket, so getlasterror sees the inserts before it.
        cls.client = cls.server.client(maxPoolSize=1)
        cls.db = cls.client.brindle

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.server.__exit__(None, None, None)

    def captured(self, ns):
        return [r for r in support.read_capture(self.server.path('capture.jsonl'))
                if r['summary'].get('ns') == ns]

    def people(self, name):
        coll = self.db[name]
        coll.insert_many([person(i) for i in range(PEOPLE)])
        return coll

    def test_handshake_commands(self):
        hello = self.client.admin.command('ismaster')
        self.assertIs(hello['ismaster'], True)
        self.assertEqual((hello['maxBsonObjectSize'], hello['maxMessageSizeBytes'],
                          hello['maxWriteBatchSize'], hello['minWireVersion'],
                          hello['maxWireVersion'], hello['ok']),
                         (16777216, 48000000, 1000, 0, 3, 1.0))
        self.assertIsInstance(hello['localTime'], datetime.datetime)
        self.assertEqual(self.client.server_info()['versionArray'][:2], [3, 0])
        self.assertEqual(self.client.admin.command('ping'), {'ok': 1.0})

    def test_reads_back_every_document_in_batches(self):
        coll = self.people('all')
        got = list(coll.find({}, {'_id': 0}))
        self.assertEqual(got, [person(i) for i in range(PEOPLE)])
        # Default batching: 101 in the first batch, then one get-more for the rest.
        ops = [(r['opcode'], r['summary']['numberToReturn']) for r in self.captured('brindle.all')]
        self.assertEqual(ops, [(2004, 0), (2005, 0)])

        got = [d['i'] for d in coll.find().batch_size(50)]
        self.assertEqual(got, list(range(PEOPLE)))
        getmores = [r for r in self.captured('brindle.all')[2:] if r['opcode'] == 2005]
        self.assertEqual(len(getmores), PEOPLE // 50 - 1)

    def test_find_variants(self):
        coll = self.people('variants')
        everyone = [person(i) for i in range(PEOPLE)]
        cases = [
            ('limit', dict(limit=7), everyone[:7]),
            ('limit over a batch', dict(limit=150, batch_size=40), everyone[:150]),
            ('skip', dict(skip=490), everyone[490:]),
            ('skip past the end', dict(skip=PEOPLE + 3), []),
            ('skip and limit', dict(skip=100, limit=5), everyone[100:105]),
            ('equality', dict(filter={'group': 3}), [p for p in everyone if p['group'] == 3]),
            ('two fields', dict(filter={'group': 3, 'i': 10}), [everyone[10]]),
            ('number types compare by value', dict(filter={'i': 42.0}), [everyone[42]]),
            ('array membership', dict(filter={'tags': 'x1'}),
             [p for p in everyone if 'x1' in p.get('tags', [])]),
            ('dotted path', dict(filter={'sub.k': 4}), [everyone[44]]),
            ('null matches missing', dict(filter={'sub': None, 'group': 0}, limit=3),
             [p for p in everyone if 'sub' not in p and p['group'] == 0][:3]),
            ('no match', dict(filter={'name': 'nobody'}), []),
        ]
        for name, kwargs, expected in cases:
            with self.subTest(name):
                kwargs = dict(kwargs)
                query = kwargs.pop('filter', {})
                cursor = coll.find(query, {'_id': 0}, **kwargs)
                self.assertEqual(list(cursor), expected)

        self.assertEqual(coll.find_one({'i': 9}, {'_id': 0}), everyone[9])
        projections = [
            ({'name': 1}, ['_id', 'name']),
            ({'name': 1, 'group': True, '_id': 0}, ['name', 'group']),
            ({'name': 0, '_id': 0}, ['i', 'group']),
            ({'_id': 0}, ['i', 'name', 'group']),
        ]
        for fields, keys in projections:
            with self.subTest(fields=fields):
                self.assertEqual(list(coll.find_one({'i': 1}, fields)), keys)

    def test_count(self):
        self.people('counted')
        cases = [
            ({}, PEOPLE),
            ({'query': {'group': 3}}, len([i for i in range(PEOPLE) if i % 7 == 3])),
            ({'query': {'group': 3}, 'skip': 60}, len([i for i in range(PEOPLE) if i % 7 == 3]) - 60),
            ({'limit': 10}, 10),
            ({'query': {'name': 'nobody'}}, 0),
        ]
        for options, n in cases:
            with self.subTest(options):
                self.assertEqual(self.db.command('count', 'counted', **options)['n'], n)
        self.assertEqual(self.db.command('count', 'never_created')['n'], 0)
        with self.assertRaises(OperationFailure):
            self.db.command('count', 'counted', query={'i': {'$lt': 3}})

    def test_drop_and_drop_database(self):
        coll = self.people('dropped')
        self.assertEqual(self.db.command('drop', 'dropped')['ns'], 'brindle.dropped')
        self.assertEqual(list(coll.find()), [])
        self.assertEqual(self.db.command('count', 'dropped')['n'], 0)
        with self.assertRaisesRegex(OperationFailure, 'ns not found'):
            self.db.command('drop', 'dropped')

        other = self.client.brindle_scratch
        other.a.insert_one({'x': 1})
        other.b.insert_one({'x': 2})
        self.db.kept.insert_one({'x': 3})
        self.client.drop_database('brindle_scratch')
        self.assertEqual((other.a.find_one(), other.b.find_one()), (None, None))
        self.assertEqual(self.db.kept.find_one({}, {'_id': 0}), {'x': 3})

    def test_duplicate_key(self):
        coll = self.db.dups
        coll.insert_one({'_id': 1, 'v': 'first'})
        with self.assertRaises(DuplicateKeyError) as caught:
            coll.insert_one({'_id': 1.0, 'v': 'second'})  # 1.0 is the same key as 1
        self.assertEqual(caught.exception.code, 11000)
        coll.insert_one({'_id': True})  # a boolean is not the number 1
        self.assertEqual(self.db.command('count', 'dups', query={'_id': True})['n'], 1)

        # Unacknowledged inserts go out as OP_INSERT; getlasterror tells.
        fire_and_forget = coll.with_options(write_concern=WriteConcern(w=0))
        fire_and_forget.insert_one({'_id': 1, 'v': 'third'})
        error = self.db.command('getlasterror')
        self.assertRegex(error['err'], r'^E11000 duplicate key error .*dups')
        self.assertEqual((error['code'], error['ok']), (11000, 1.0))
        fire_and_forget.insert_one({'_id': 2})
        error = self.db.command('getLastError')
        self.assertIsNone(error['err'])
        self.assertNotIn('code', error)
        self.assertEqual([d['v'] for d in coll.find({'_id': 1})], ['first'])
        self.assertIn(2002, [r['opcode'] for r in self.captured('brindle.dups')])

    def test_kill_open_cursor(self):
        coll = self.people('killed')
        cursor = coll.find().batch_size(10)
        next(cursor)
        cursor_id = cursor.cursor_id
        self.assertNotEqual(cursor_id, 0)
        cursor.close()
        # The kill is not answered; a command on the same (only) pooled socket is, and the
        # server handles one connection's messages in order, so after it the kill has been
        # captured and carried out.
        self.db.command('ping')
        kills = [r for r in support.read_capture(self.server.path('capture.jsonl'))
                 if r['opcode'] == 2007]
        self.assertIn([cursor_id], [k['summary']['cursorIDs'] for k in kills])
        with self.server.connect() as sock:
            reply = support.roundtrip(sock, support.op_get_more('brindle.killed', cursor_id))
        self.assertEqual((reply.flags & support.CURSOR_NOT_FOUND, reply.number_returned),
                         (support.CURSOR_NOT_FOUND, 0))

    def test_errors_reach_the_client(self):
        coll = self.people('errors')
        with self.assertRaisesRegex(OperationFailure, r'\$gt') as caught:
            list(coll.find({'i': {'$gt': 5}}))
        self.assertIsNotNone(caught.exception.code)
        with self.assertRaises(OperationFailure) as caught:
            self.db.command('frobnicate')
        self.assertEqual(caught.exception.code, 59)
        self.assertIn('no such cmd: frobnicate', str(caught.exception))

    def test_documents_come_back_byte_for_byte(self):
        raw = self.db.get_collection(
            'types', codec_options=CodecOptions(document_class=RawBSONDocument))
        original = {
            '_id': ObjectId(),
            'int32': 7, 'int64': Int64(7), 'double': 7.0, 'big': Int64(2**40),
            'text': 'Grüße', 'when': datetime.datetime(2020, 2, 29, 12, 0, 0, 123000),
            'uuid': Binary(uuid.UUID(int=12345).bytes, 4), 'bin': Binary(b'\x00\x01', 0),
            'nested': {'a': [1, {'b': None}], 'c': True}, 'dec': Decimal128('1.10'),
            're': Regex('^a', re.I), 'none': None,
        }
        encoded = bson.encode(original)
        raw.insert_one(RawBSONDocument(encoded))
        self.assertEqual(raw.find_one().raw, encoded)
        selected = raw.find_one({}, {'nested': 1, 'uuid': 1, '_id': 0}).raw
        self.assertEqual(selected, bson.encode({'uuid': original['uuid'],
                                                'nested': original['nested']}))


if __name__ == '__main__':
    unittest.main()
