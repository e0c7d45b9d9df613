"""Collections, their _id index, and their files on disk.

A collection is a list of stored documents in insertion order. With a dbpath,
each collection has one file, "<namespace, percent-encoded>.bson", holding its
documents back to back exactly as they were stored; an insert is appended and
flushed to disk before the next message is handled (see sync). A crash in the
middle of an append leaves a truncated last record, which load drops.
"""

import fcntl
import os
import struct
import sys
import urllib.parse
from collections import namedtuple

import bson

from query import value_key
from wire import DECODE

Stored = namedtuple('Stored', 'raw doc')

SUFFIX = '.bson'
LOCK_FILE = 'testserver.lock'


def log(message):
    print('testserver: %s' % message, file=sys.stderr, flush=True)


class DbPathInUse(Exception):
    pass


class Collection:
    def __init__(self, namespace):
        self.namespace = namespace
        self.documents = []
        self.ids = set()

    def has_id(self, id_value):
        return value_key(id_value) in self.ids

    def add(self, stored):
        self.documents.append(stored)
        self.ids.add(value_key(stored.doc['_id']))


class Store:
    def __init__(self, dbpath=None):
        self.dbpath = dbpath
        self.collections = {}
        self._files = {}
        self._dirty = set()
        self._lock_fd = None
        if dbpath is not None:
            os.makedirs(dbpath, exist_ok=True)
            self._lock(dbpath)
            self._load()

    # -- reading -----------------------------------------------------------

    def get(self, namespace):
        return self.collections.get(namespace)

    def namespaces_of(self, db):
        prefix = db + '.'
        return [ns for ns in self.collections if ns.startswith(prefix)]

    # -- writing -----------------------------------------------------------

    def insert(self, namespace, stored):
        """Adds a document whose _id the caller has checked to be new."""
        collection = self.collections.get(namespace)
        if collection is None:
            collection = self.collections[namespace] = Collection(namespace)
        collection.add(stored)
        if self.dbpath is not None:
            self._file(namespace).write(stored.raw)
            self._dirty.add(namespace)

    def drop(self, namespace):
        """Removes a collection; returns whether it existed."""
        collection = self.collections.pop(namespace, None)
        if self.dbpath is not None:
            handle = self._files.pop(namespace, None)
            if handle is not None:
                handle.close()
            self._dirty.discard(namespace)
            try:
                os.remove(self._path(namespace))
            except FileNotFoundError:
                pass
        return collection is not None

    def sync(self):
        """Makes every insert since the last call durable."""
        for namespace in self._dirty:
            handle = self._files[namespace]
            handle.flush()
            os.fsync(handle.fileno())
        self._dirty.clear()

    def close(self):
        self.sync()
        for handle in self._files.values():
            handle.close()
        self._files.clear()

    # -- files -------------------------------------------------------------

    def _path(self, namespace):
        return os.path.join(self.dbpath, urllib.parse.quote(namespace, safe='') + SUFFIX)

    def _file(self, namespace):
        handle = self._files.get(namespace)
        if handle is None:
            handle = self._files[namespace] = open(self._path(namespace), 'ab')
        return handle

    def _lock(self, dbpath):
        fd = os.open(os.path.join(dbpath, LOCK_FILE), os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise DbPathInUse('dbpath %s is in use by another server' % dbpath) from None
        self._lock_fd = fd

    def _load(self):
        for name in sorted(os.listdir(self.dbpath)):
            if not name.endswith(SUFFIX):
                continue
            namespace = urllib.parse.unquote(name[:-len(SUFFIX)])
            path = os.path.join(self.dbpath, name)
            with open(path, 'rb') as handle:
                data = handle.read()
            collection = Collection(namespace)
            good = 0
            while good < len(data):
                record = _record_at(data, good)
                if record is None:
                    break
                if collection.has_id(record.doc.get('_id')):
                    log('%s: skipping a second document with _id %r'
                        % (path, record.doc.get('_id')))
                else:
                    collection.add(record)
                good += len(record.raw)
            if good < len(data):
                log('%s: ignoring %d bytes after the last whole document '
                    '(a write that did not complete)' % (path, len(data) - good))
                # Cut the tail off, so that later appends follow whole records.
                with open(path, 'r+b') as handle:
                    handle.truncate(good)
                    os.fsync(handle.fileno())
            if collection.documents:
                self.collections[namespace] = collection


def _record_at(data, offset):
    """The document stored at offset, or None where the file stops making sense."""
    if offset + 4 > len(data):
        return None
    (size,) = struct.unpack_from('<i', data, offset)
    if size < 5 or offset + size > len(data):
        return None
    raw = data[offset:offset + size]
    try:
        doc = bson.decode(raw, codec_options=DECODE)
    except Exception:
        return None
    if '_id' not in doc:
        return None
    return Stored(raw, doc)
