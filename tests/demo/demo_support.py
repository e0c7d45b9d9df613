"""Helpers of the demo's end-to-end tests: the test server on a loopback address of its own
(port 27017, the only port the program knows), a run of the real brindle_demo through pipes,
and a reading of the server's capture file that takes every message apart from its raw bytes.

The program under test is $BRINDLE_DEMO_PROGRAM (CTest sets it to the plain or the sanitizer
build); the server is testserver/server.py of this checkout.
"""

import ctypes
import json
import os
import resource
import socket
import struct
import subprocess
import sys
import time
import unittest
from collections import namedtuple

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, 'testserver'))
# The server's own process helper, and its way of tying a child to the test process.
from tests.support import ServerProcess, _die_with_parent  # noqa: E402

PROGRAM = os.environ.get('BRINDLE_DEMO_PROGRAM', os.path.join(REPO, 'build', 'plain', 'demo',
                                                                'brindle_demo'))
PORT = 27017
STOP_TIMEOUT = 5.0
RUN_TIMEOUT = 120.0  # a whole run; the sanitizer build with a 10 MB name is the slow case

QUESTION = b'Want to add a person to the database? [y|n] '
HEADING = b'Database contents:\n'
NAMESPACE = 'tutorial.people'

OP_INSERT, OP_QUERY, OP_GET_MORE, OP_KILL_CURSORS = 2002, 2004, 2005, 2007
EMPTY_DOCUMENT = b'\x05\x00\x00\x00\x00'


def listening(host, port=PORT):
    """Does anything accept connections on host:port?"""
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False


def skip_unless_free(host, port=PORT):
    if listening(host, port):
        raise unittest.SkipTest('something already listens on %s:%d' % (host, port))


class DemoServer(ServerProcess):
    """The test server on host:27017 with a capture file, in a temporary folder of its own."""

    def __init__(self, host, *args):
        super().__init__('--capture', '{dir}/capture.jsonl', *args, host=host, port=PORT)
        self.capture_path = self.path('capture.jsonl')

    def start(self):
        skip_unless_free(self.host)
        try:
            return super().start()
        except RuntimeError as error:
            self.stop()
            if 'Address already in use' in str(error):
                raise unittest.SkipTest('%s:%d is taken' % (self.host, PORT))
            raise

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def messages(self):
        """Every message of the connections that have ended, taken apart (see Message). It first
        waits until the server has closed every connection it accepted: the server closes one
        only after it has read (and captured) everything the client sent on it, so messages
        the client sent without waiting for an answer (inserts, kill cursors) are there too."""
        return [parse_message(record) for record in self.records()]

    def records(self):
        """The capture records of the connections that have ended, as the server wrote them,
        after the same wait as messages(). Bytes the server could not take as a message are a
        record too, with an 'error' in its summary and an opcode of None when too short."""
        deadline = time.monotonic() + STOP_TIMEOUT
        while self._open_connections() and time.monotonic() < deadline:
            time.sleep(0.01)
        return self._records()

    def _records(self):
        if not os.path.exists(self.capture_path):
            return []
        with open(self.capture_path, encoding='utf-8') as handle:
            return [json.loads(line) for line in handle]

    def _open_connections(self):
        """The server's accepted connections that it has not closed yet, from the kernel's
        table: local address host:27017, state established (01) or closing (08)."""
        local = '%08X:%04X' % (struct.unpack('<I', socket.inet_aton(self.host))[0], PORT)
        with open('/proc/net/tcp') as table:
            rows = [line.split() for line in table.readlines()[1:]]
        return [row for row in rows if row[1] == local and row[3] in ('01', '08')]

    def messages_so_far(self):
        """Every message received so far, taken apart, without waiting."""
        return [parse_message(record) for record in self._records()]

    def cleanup(self):
        self.__exit__(None, None, None)


def started_server(test, host, *args):
    """A DemoServer for `test`, stopped and removed when the test ends."""
    server = DemoServer(host, *args)
    test.addCleanup(server.cleanup)
    return server.start()


Run = namedtuple('Run', 'stdout stderr status')


def run_demo(arguments, stdin=b'', env=None, timeout=RUN_TIMEOUT, closed=None, limit=None):
    """Runs brindle_demo with `arguments` (a list) and standard input `stdin`, through pipes.
    With `closed` (0, 1 or 2) the program starts with that descriptor closed, as after 0<&-,
    1>&- or 2>&- in a shell; its stream then reads or shows as b''. `limit` is a resource
    limit (resource, value) set for the program alone, as ulimit sets it."""
    def prepare():
        _die_with_parent()
        if closed is not None:
            os.close(closed)
        if limit is not None:
            resource.setrlimit(limit[0], (limit[1], limit[1]))
    done = subprocess.run([PROGRAM] + list(arguments), input=stdin, capture_output=True,
                          timeout=timeout, env=env, preexec_fn=prepare)
    return Run(done.stdout, done.stderr, done.returncode)


# ---- the messages the server received --------------------------------------------------

Message = namedtuple('Message', 'connection opcode length flags ns skip limit query fields '
                     'documents cursor_ids')


def _cstring(raw, at):
    end = raw.index(b'\0', at)
    return raw[at:end].decode('utf-8', 'replace'), end + 1


def _document(raw, at):
    (size,) = struct.unpack_from('<i', raw, at)
    return raw[at:at + size], at + size


def parse_message(record):
    """A capture record taken apart from its raw bytes (not from the server's summary)."""
    raw = bytes.fromhex(record['hex'])
    length, _, _, opcode = struct.unpack_from('<iiii', raw)
    fields = dict(connection=record['connection'], opcode=opcode, length=length, flags=None,
                  ns=None, skip=None, limit=None, query=None, fields=None, documents=[],
                  cursor_ids=[])
    at = 16
    if opcode in (OP_INSERT, OP_QUERY, OP_GET_MORE):
        (fields['flags'],) = struct.unpack_from('<i', raw, at)
        fields['ns'], at = _cstring(raw, at + 4)
    if opcode == OP_INSERT:
        while at < len(raw):
            document, at = _document(raw, at)
            fields['documents'].append(document)
    elif opcode == OP_QUERY:
        fields['skip'], fields['limit'] = struct.unpack_from('<ii', raw, at)
        fields['query'], at = _document(raw, at + 8)
        fields['fields'] = _document(raw, at)[0] if at < len(raw) else None
    elif opcode == OP_GET_MORE:
        fields['limit'], cursor_id = struct.unpack_from('<iq', raw, at)
        fields['cursor_ids'] = [cursor_id]
    elif opcode == OP_KILL_CURSORS:
        _, count = struct.unpack_from('<ii', raw, at)
        fields['cursor_ids'] = list(struct.unpack_from('<%dq' % count, raw, at + 8))
    return Message(**fields)


def elements(document):
    """The elements of a BSON document of the demo's kinds, in order: (type, key, value) with
    the object id as its 12 bytes, a string as its bytes, an int32 as an int."""
    result = []
    at = 4
    while document[at] != 0:
        kind = document[at]
        key, at = _cstring(document, at + 1)
        if kind == 0x07:
            value, at = document[at:at + 12], at + 12
        elif kind == 0x02:
            (size,) = struct.unpack_from('<i', document, at)
            value, at = document[at + 4:at + 4 + size - 1], at + 4 + size
        elif kind == 0x10:
            (value,) = struct.unpack_from('<i', document, at)
            at += 4
        else:
            raise AssertionError('unexpected element type %d in %r' % (kind, document))
        result.append((kind, key, value))
    return result


def person(document):
    """(name bytes, age) of an inserted document, after checking its shape: exactly _id (an
    object id), name (a string) and age (an int32), in this order."""
    found = elements(document)
    assert [(kind, key) for kind, key, _ in found] == [(7, '_id'), (2, 'name'), (16, 'age')], found
    return found[1][2], found[2][2]


def object_id(document):
    return elements(document)[0][2]


def printed(document):
    """The document printer's lines for one inserted document."""
    oid, (name, age) = object_id(document), person(document)
    return (b'\t_id : 7 \t ' + oid.hex().encode() + b'\n' + b'\tname : 2 \t ' + name + b'\n'
            + b'\tage : 16 \t ' + str(age).encode() + b'\n')


def first_rand_after_srand(seed):
    """The C library's first rand() after srand(seed): what a run's object ids carry in their
    bytes 4 to 7."""
    libc = ctypes.CDLL(None)
    libc.srand(ctypes.c_uint(seed))
    return libc.rand()


def dialogue(*persons, end=b'n\n'):
    """The standard input that adds `persons` ((name, age line) byte pairs) and then answers
    `end` to the question."""
    return b''.join(b'y\n' + name + b'\n' + age + b'\n' for name, age in persons) + end


def prompts(count):
    """What the program writes for `count` persons added and the final question."""
    return (QUESTION + b'Name: ' + b'Age: ') * count + QUESTION
