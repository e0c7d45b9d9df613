"""Cursors and the rules that cut query results into batches.

A query's matching documents (already projected, as raw BSON) are cut into a
first batch; whatever remains is kept under a cursor id for OP_GET_MORE.

First batch, by numberToReturn n:
  n == 0     up to `first_batch_docs` documents (101) or until more than 1 MiB
  n > 1      up to n documents (or until more than 4 MiB); cursor kept if more remain
  n < 0, 1   up to |n| documents, never a cursor
Get-more: up to n documents for n > 0; n == 0 means until more than 4 MiB.
A batch always holds at least one document when any remain, so the byte
limits may be passed by the last document of a batch.
"""

import random
import time
from collections import namedtuple

DEFAULT_FIRST_BATCH_DOCS = 101
FIRST_BATCH_BYTES = 1 << 20
MAX_BATCH_BYTES = 4 << 20
IDLE_TIMEOUT_SECONDS = 600  # as MongoDB: an idle cursor lives ten minutes

Batch = namedtuple('Batch', 'documents cursor_id starting_from')


def _take(documents, start, max_docs, max_bytes):
    end = start
    size = 0
    while end < len(documents) and (max_docs == 0 or end - start < max_docs):
        size += len(documents[end])
        end += 1
        if size > max_bytes:
            break
    return end


class _Cursor:
    def __init__(self, cursor_id, namespace, documents, position):
        self.id = cursor_id
        self.namespace = namespace
        self.documents = documents
        self.position = position
        self.touched = time.monotonic()


class Cursors:
    def __init__(self, first_batch_docs=DEFAULT_FIRST_BATCH_DOCS, rng=None):
        self.first_batch_docs = first_batch_docs
        self._open = {}
        self._rng = rng or random.SystemRandom()

    def first_batch(self, namespace, documents, number_to_return):
        self._expire()
        single = number_to_return < 0 or number_to_return == 1
        wanted = abs(number_to_return)
        if wanted == 0:
            end = _take(documents, 0, self.first_batch_docs, FIRST_BATCH_BYTES)
        else:
            end = _take(documents, 0, wanted, MAX_BATCH_BYTES)
        cursor_id = 0
        if end < len(documents) and not single:
            cursor_id = self._new_id()
            self._open[cursor_id] = _Cursor(cursor_id, namespace, documents, end)
        return Batch(documents[:end], cursor_id, 0)

    def find(self, cursor_id):
        return self._open.get(cursor_id)

    def get_more(self, cursor, number_to_return, empty=False):
        """Next batch of a known cursor; empty=True answers none, keeping it."""
        cursor.touched = time.monotonic()
        start = cursor.position
        if empty:
            return Batch([], cursor.id, start)
        end = _take(cursor.documents, start, abs(number_to_return), MAX_BATCH_BYTES)
        cursor.position = end
        cursor_id = cursor.id
        if end >= len(cursor.documents):
            del self._open[cursor.id]
            cursor_id = 0
        return Batch(cursor.documents[start:end], cursor_id, start)

    def kill(self, cursor_ids):
        for cursor_id in cursor_ids:
            self._open.pop(cursor_id, None)

    def kill_namespaces(self, namespaces):
        namespaces = set(namespaces)
        for cursor_id in [c.id for c in self._open.values() if c.namespace in namespaces]:
            del self._open[cursor_id]

    def _new_id(self):
        while True:
            # Any non-zero signed 64-bit value, negative ones included.
            cursor_id = self._rng.getrandbits(64) - (1 << 63)
            if cursor_id != 0 and cursor_id not in self._open:
                return cursor_id

    def _expire(self):
        limit = time.monotonic() - IDLE_TIMEOUT_SECONDS
        for cursor_id in [c.id for c in self._open.values() if c.touched < limit]:
            del self._open[cursor_id]
