"""--dbpath: what was inserted survives a restart, in order, and a crash in the
middle of a write costs only the document being written."""

import datetime
import glob
import os
import signal
import shutil
import tempfile
import unittest

import bson
from bson.int64 import Int64

from tests import support
from tests.support import fetch_all, last_error, op_insert


class PersistenceTest(unittest.TestCase):
    def setUp(self):
        self.dbpath = tempfile.mkdtemp(prefix='brindle-ts-db-')
        self.addCleanup(shutil.rmtree, self.dbpath, True)
        self.server = support.ServerProcess('--dbpath', self.dbpath)
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.start()

    def collection_file(self, ns):
        (path,) = [p for p in glob.glob(os.path.join(self.dbpath, '*.bson'))
                   if os.path.basename(p) == ns + '.bson']
        return path

    def test_restart_keeps_every_document_in_order(self):
        people = [{'i': i, 'name': 'p%d' % i, 'big': Int64(i * 2**33), 'score': i / 4,
                   'when': datetime.datetime(2021, 1, 1) + datetime.timedelta(seconds=i),
                   'nested': {'tags': ['a', i]}} for i in range(300)]
        client = self.server.client()
        # pymongo adds _id to what it inserts, so give it copies.
        client.demo.people.insert_many([dict(p) for p in people[:200]])
        for p in people[200:]:
            client.demo.people.insert_one(dict(p))
        client.demo.other.insert_one({'_id': 'x'})
        client.elsewhere['odd name/with%chars'].insert_one({'_id': 'y'})
        before = list(client.demo.people.find())
        client.close()

        self.assertEqual(self.server.stop(), 0)
        self.server.start()
        client = self.server.client()
        self.addCleanup(client.close)
        after = list(client.demo.people.find())
        self.assertEqual(after, before)
        self.assertEqual([{k: v for k, v in d.items() if k != '_id'} for d in after], people)
        self.assertEqual(client.demo.other.find_one(), {'_id': 'x'})
        self.assertEqual(client.elsewhere['odd name/with%chars'].find_one(), {'_id': 'y'})
        # The _id index is rebuilt from the files.
        with self.server.connect() as sock:
            sock.sendall(op_insert('demo.other', [{'_id': 'x'}]))
            self.assertEqual(last_error(sock)['code'], 11000)

    def test_strings_not_utf8_survive_a_restart_byte_for_byte(self):
        # A UTF-16 surrogate written as UTF-8 (ED A0 80), between two plain documents.
        documents = [bson.encode({'_id': 1, 'name': 'before'}),
                     bson.encode({'_id': 2, 'name': 'xyz'}).replace(b'xyz', b'\xed\xa0\x80'),
                     bson.encode({'_id': 3, 'name': 'after'})]
        with self.server.connect() as sock:
            sock.sendall(op_insert('demo.people', documents))
            self.assertIsNone(last_error(sock)['err'])
        self.server.restart()
        with self.server.connect() as sock:
            _, replies = fetch_all(sock, 'demo.people')
        self.assertEqual([d for r in replies for d in support.raw_documents(r)], documents)
        self.assertNotIn('ignoring', self.server.stderr())

    def test_truncated_last_record_is_ignored(self):
        with self.server.connect() as sock:
            sock.sendall(op_insert('demo.log', [{'_id': i, 'v': 'x' * i} for i in range(20)]))
            self.assertIsNone(last_error(sock)['err'])
        self.server.stop()
        path = self.collection_file('demo.log')
        whole = os.path.getsize(path)
        for cut in (1, 4, 9, len(bson.encode({'_id': 20, 'v': 'x' * 20})) - 1):
            with self.subTest(tail_bytes=cut):
                with open(path, 'ab') as handle:  # a write that stopped part way
                    handle.write(bson.encode({'_id': 20, 'v': 'x' * 20})[:cut])
                self.server.start()
                with self.server.connect() as sock:
                    docs, _ = fetch_all(sock, 'demo.log')
                self.assertEqual([d['_id'] for d in docs], list(range(20)))
                self.assertIn('ignoring %d bytes' % cut, self.server.stderr())
                self.server.stop()
                self.assertEqual(os.path.getsize(path), whole)

        # Appends after a repaired file land on whole records.
        self.server.start()
        with self.server.connect() as sock:
            sock.sendall(op_insert('demo.log', [{'_id': 'after'}]))
            self.assertIsNone(last_error(sock)['err'])
        self.server.restart()
        with self.server.connect() as sock:
            docs, _ = fetch_all(sock, 'demo.log')
        self.assertEqual([d['_id'] for d in docs], list(range(20)) + ['after'])

    def test_insert_is_on_disk_before_the_next_message(self):
        ns = 'demo.durable'
        with self.server.connect() as sock:
            sock.sendall(op_insert(ns, [{'_id': 1}, {'_id': 2}]))
            last_error(sock)  # the next message: by now the inserts are written
            # No chance to flush anything on the way out.
            self.server.stop(signal.SIGKILL)
        with open(self.collection_file(ns), 'rb') as handle:
            self.assertEqual(bson.decode_all(handle.read()), [{'_id': 1}, {'_id': 2}])
        self.server.start()
        with self.server.connect() as sock:
            self.assertEqual(fetch_all(sock, ns)[0], [{'_id': 1}, {'_id': 2}])

    def test_drops_are_persisted(self):
        client = self.server.client()
        client.a.gone.insert_one({'x': 1})
        client.a.kept.insert_one({'x': 2})
        client.b.one.insert_one({'x': 3})
        client.b.two.insert_one({'x': 4})
        client.a.drop_collection('gone')
        client.drop_database('b')
        client.close()
        self.server.restart()
        client = self.server.client()
        self.addCleanup(client.close)
        self.assertEqual(sorted(os.path.basename(p) for p in
                                glob.glob(os.path.join(self.dbpath, '*.bson'))), ['a.kept.bson'])
        self.assertEqual([client.a.gone.find_one(), client.b.one.find_one()], [None, None])
        self.assertEqual(client.a.kept.find_one({}, {'_id': 0}), {'x': 2})

    def test_one_server_per_dbpath(self):
        second = support.ServerProcess('--dbpath', self.dbpath)
        with self.assertRaisesRegex(RuntimeError, 'in use by another server'):
            second.start()
        second.__exit__(None, None, None)

    def test_without_dbpath_nothing_is_written(self):
        with support.ServerProcess() as memory_only:
            with memory_only.connect() as sock:
                sock.sendall(op_insert('demo.mem', [{'_id': 1}]))
                self.assertIsNone(last_error(sock)['err'])
            memory_only.restart()
            with memory_only.connect() as sock:
                self.assertEqual(fetch_all(sock, 'demo.mem')[0], [])
            self.assertEqual(sorted(os.listdir(memory_only.dir)), ['port', 'stderr', 'stdout'])


if __name__ == '__main__':
    unittest.main()
