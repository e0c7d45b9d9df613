"""Helpers for the test server's tests: start and stop a server process, and a
hand-written legacy-protocol client (struct + bson) that shares no code with
the server, so that the tests check the server against an independent reading
of the message layouts.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from collections import namedtuple

import bson
from bson.codec_options import CodecOptions

PYTHON = sys.executable  # the interpreter the tests run on (the build's Python)
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), 'server.py')
START_TIMEOUT = 10.0
STOP_TIMEOUT = 5.0
IO_TIMEOUT = 10.0
MAX_BATCHES = 1000
# Replies may hold strings that are not strict UTF-8 (the server stores what it is sent); they
# decode to lone surrogates instead of failing the read. Tests that care compare raw bytes.
LENIENT = CodecOptions(unicode_decode_error_handler='surrogateescape')

OP_REPLY, OP_INSERT, OP_QUERY, OP_GET_MORE, OP_KILL_CURSORS = 1, 2002, 2004, 2005, 2007
CURSOR_NOT_FOUND, QUERY_FAILURE, AWAIT_CAPABLE = 1, 2, 8


def _die_with_parent():
    """In the child before exec: SIGTERM it when the test process dies, so that
    a test runner killed on a timeout leaves no server behind."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class ServerProcess:
    """One server on 127.0.0.1 with a free port (or `port`), in a temp dir of
    its own.

    Use as a context manager, or call start() and stop(). `dir` holds the port
    file, the server's output, and whatever a test puts there (dbpath...);
    "{dir}" in an argument stands for it.
    """

    def __init__(self, *args, host='127.0.0.1', port=0, directory=None):
        self.host = host
        self.wanted_port = port
        self._own_dir = directory is None
        self.dir = directory or tempfile.mkdtemp(prefix='brindle-ts-')
        self.args = [a.replace('{dir}', self.dir) for a in args]
        self.proc = None
        self.port = None

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self):
        port_file = self.path('port')
        if os.path.exists(port_file):
            os.remove(port_file)
        self._stdout = open(self.path('stdout'), 'wb')
        self._stderr = open(self.path('stderr'), 'wb')
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE='1')
        self.proc = subprocess.Popen(
            [PYTHON, SERVER, '--host', self.host, '--port', str(self.wanted_port),
             '--port-file', port_file]
            + self.args, stdin=subprocess.DEVNULL, stdout=self._stdout,
            stderr=self._stderr, env=env, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError('server exited with %s: %s'
                                   % (self.proc.returncode, self.stderr()))
            if os.path.exists(port_file):
                with open(port_file) as handle:
                    self.port = int(handle.read())
                return self
            time.sleep(0.01)
        self.stop()
        raise RuntimeError('server did not write its port file in time')

    def stop(self, sig=signal.SIGTERM):
        """Signals the server's process id, reaps it, returns its exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._stdout.close()
        self._stderr.close()
        code = self.proc.returncode
        self.proc = None
        return code

    def restart(self):
        self.stop()
        return self.start()

    def stdout(self):
        with open(self.path('stdout'), errors='replace') as handle:
            return handle.read()

    def stderr(self):
        with open(self.path('stderr'), errors='replace') as handle:
            return handle.read()

    def connect(self):
        sock = socket.create_connection((self.host, self.port), timeout=IO_TIMEOUT)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock

    def client(self, **kwargs):
        import pymongo
        options = dict(directConnection=True, serverSelectionTimeoutMS=5000,
                       connectTimeoutMS=5000, socketTimeoutMS=10000)
        options.update(kwargs)
        return pymongo.MongoClient(self.host, self.port, **options)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)


# ---- hand-built messages --------------------------------------------------

def header(length, request_id, opcode, response_to=0):
    return struct.pack('<iiii', length, request_id, response_to, opcode)


def message(opcode, body, request_id=1):
    return header(16 + len(body), request_id, opcode) + body


def cstring(text):
    return text.encode() + b'\0'


def op_query(ns, query, skip=0, ntoreturn=-1, flags=0, fields=None, request_id=1):
    """query and fields are dicts, or BSON bytes sent as they are."""
    body = struct.pack('<i', flags) + cstring(ns) + struct.pack('<ii', skip, ntoreturn)
    body += query if isinstance(query, bytes) else bson.encode(query)
    if fields is not None:
        body += fields if isinstance(fields, bytes) else bson.encode(fields)
    return message(OP_QUERY, body, request_id)


def op_insert(ns, docs, flags=0, request_id=1):
    body = struct.pack('<i', flags) + cstring(ns) + b''.join(
        d if isinstance(d, bytes) else bson.encode(d) for d in docs)
    return message(OP_INSERT, body, request_id)


def op_get_more(ns, cursor_id, ntoreturn=0, request_id=1):
    body = struct.pack('<i', 0) + cstring(ns) + struct.pack('<iq', ntoreturn, cursor_id)
    return message(OP_GET_MORE, body, request_id)


def op_kill_cursors(ids, request_id=1):
    body = struct.pack('<ii', 0, len(ids)) + b''.join(struct.pack('<q', i) for i in ids)
    return message(OP_KILL_CURSORS, body, request_id)


Reply = namedtuple('Reply', 'length request_id response_to opcode flags cursor_id '
                   'starting_from number_returned docs raw')


def recv_exact(sock, count):
    data = b''
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError('closed after %d of %d bytes' % (len(data), count))
        data += chunk
    return data


def read_reply(sock):
    head = recv_exact(sock, 16)
    length, request_id, response_to, opcode = struct.unpack('<iiii', head)
    raw = head + recv_exact(sock, length - 16)
    flags, cursor_id, starting_from, number_returned = struct.unpack_from('<iqii', raw, 16)
    docs = bson.decode_all(raw[36:], LENIENT)
    return Reply(length, request_id, response_to, opcode, flags, cursor_id,
                 starting_from, number_returned, docs, raw)


def raw_documents(reply):
    """The documents of a reply as the bytes the server sent."""
    documents, at = [], 36
    while at < len(reply.raw):
        (size,) = struct.unpack_from('<i', reply.raw, at)
        documents.append(reply.raw[at:at + size])
        at += size
    return documents


def roundtrip(sock, data):
    sock.sendall(data)
    return read_reply(sock)


def command(sock, db, cmd):
    reply = roundtrip(sock, op_query(db + '.$cmd', cmd))
    assert reply.number_returned == 1, reply
    return reply.docs[0]


def last_error(sock, db='test'):
    return command(sock, db, {'getlasterror': 1})


def is_closed(sock, timeout=IO_TIMEOUT):
    """True once the server has closed sock (EOF or reset) within timeout."""
    sock.settimeout(timeout)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def fetch_all(sock, ns, query=None, ntoreturn=0, getmore=0, fields=None, skip=0):
    """Runs a query and follows its cursor; returns (docs, list of replies)."""
    replies = [roundtrip(sock, op_query(ns, query or {}, skip, ntoreturn, fields=fields))]
    while replies[-1].cursor_id:
        if len(replies) > MAX_BATCHES:
            raise AssertionError('cursor still open after %d batches' % MAX_BATCHES)
        replies.append(roundtrip(sock, op_get_more(ns, replies[-1].cursor_id, getmore)))
    return [d for r in replies for d in r.docs], replies


def read_capture(path):
    """The records of a --capture file, as dicts."""
    import json
    with open(path, encoding='utf-8') as handle:
        return [json.loads(line) for line in handle]
