"""Framing of the legacy MongoDB wire protocol.

Everything that knows the byte layout of a message lives here: reading one
message off a socket, splitting a request body into its fields, and building
an OP_REPLY. Anything that does not frame cleanly raises FramingError, and the
caller closes that connection.
"""

import socket
import struct
from collections import namedtuple

import bson
from bson.binary import UuidRepresentation
from bson.codec_options import CodecOptions
from bson.raw_bson import RawBSONDocument

OP_REPLY = 1
OP_INSERT = 2002
OP_QUERY = 2004
OP_GET_MORE = 2005
OP_KILL_CURSORS = 2007

HEADER = struct.Struct('<iiii')        # messageLength, requestID, responseTo, opCode
REPLY_PREFIX = struct.Struct('<iqii')  # responseFlags, cursorID, startingFrom, numberReturned
MIN_MESSAGE_LENGTH = HEADER.size
MAX_MESSAGE_LENGTH = 48000000

# OP_REPLY responseFlags bits.
CURSOR_NOT_FOUND = 1
QUERY_FAILURE = 2
AWAIT_CAPABLE = 8

# OP_INSERT flags bit 0.
CONTINUE_ON_ERROR = 1

# Binary subtypes 3 and 4 stay Binary, so that a decoded document encodes back
# to the same bytes. Strings need not be strict UTF-8 (a real server stores
# whatever bytes it is sent): bytes that do not decode become lone surrogates
# in keys and values, which compare by those bytes. Such strings do not encode
# back, so stored documents are only ever cut and joined as bytes (elements,
# document_of), never re-encoded.
DECODE = CodecOptions(uuid_representation=UuidRepresentation.UNSPECIFIED,
                      unicode_decode_error_handler='surrogateescape')
DECODE_RAW = CodecOptions(document_class=RawBSONDocument,
                          uuid_representation=UuidRepresentation.UNSPECIFIED,
                          unicode_decode_error_handler='surrogateescape')


class FramingError(Exception):
    """The peer sent something that is not a well-formed message."""


class ConnectionClosed(Exception):
    """The peer closed the connection (possibly in the middle of a message)."""

    def __init__(self, partial=b''):
        super().__init__('connection closed')
        self.partial = partial


Frame = namedtuple('Frame', 'length request_id response_to opcode body raw')

Insert = namedtuple('Insert', 'flags namespace documents')  # [(raw, dict or Unparsable)]
Query = namedtuple('Query', 'flags namespace skip number_to_return query query_raw fields')
GetMore = namedtuple('GetMore', 'namespace number_to_return cursor_id')
KillCursors = namedtuple('KillCursors', 'cursor_ids')


class Unparsable:
    """An inserted document that frames (its length fits the message) but is
    not valid BSON: the insert refuses it alone, the connection goes on."""

    def __init__(self, reason):
        self.reason = reason


class BadFrame(FramingError):
    """A framing error that still knows the bytes read so far (for the capture)."""

    def __init__(self, message, raw):
        super().__init__(message)
        self.raw = raw


def _recv_exact(sock, count, already=b''):
    chunks = [already]
    got = len(already)
    while got < count:
        chunk = sock.recv(min(count - got, 1 << 20))
        if not chunk:
            raise ConnectionClosed(b''.join(chunks))
        chunks.append(chunk)
        got += len(chunk)
    return b''.join(chunks)


def read_frame(sock):
    """Reads one whole message. Raises ConnectionClosed or BadFrame."""
    first = sock.recv(4)
    if not first:
        raise ConnectionClosed()
    start = _recv_exact(sock, 4, first)
    (length,) = struct.unpack('<i', start)
    if length < MIN_MESSAGE_LENGTH or length > MAX_MESSAGE_LENGTH:
        # Do not wait for bytes that may never come; keep what already arrived
        # so the capture can show the rest of the header.
        try:
            start += sock.recv(HEADER.size - 4, socket.MSG_DONTWAIT)
        except OSError:
            pass
        raise BadFrame('message length %d outside [%d, %d]'
                       % (length, MIN_MESSAGE_LENGTH, MAX_MESSAGE_LENGTH), start)
    raw = _recv_exact(sock, length, start)
    _, request_id, response_to, opcode = HEADER.unpack_from(raw)
    return Frame(length, request_id, response_to, opcode, raw[HEADER.size:], raw)


class _Body:
    """Sequential reader over a request body."""

    def __init__(self, body):
        self._buf = body
        self._pos = 0

    def _take(self, size, what):
        if self._pos + size > len(self._buf):
            raise FramingError('body ends inside %s' % what)
        chunk = self._buf[self._pos:self._pos + size]
        self._pos += size
        return chunk

    def int32(self, what):
        return struct.unpack('<i', self._take(4, what))[0]

    def int64(self, what):
        return struct.unpack('<q', self._take(8, what))[0]

    def cstring(self, what):
        end = self._buf.find(b'\0', self._pos)
        if end < 0:
            raise FramingError('%s is not NUL-terminated' % what)
        raw = self._buf[self._pos:end]
        self._pos = end + 1
        try:
            return raw.decode('utf-8')
        except UnicodeDecodeError:
            raise FramingError('%s is not UTF-8' % what) from None

    def document(self, what, refusable=False):
        """Returns (raw bytes, decoded dict) of the next BSON document. When its
        bytes frame but do not parse, a refusable one (an inserted document)
        comes back with an Unparsable in place of the dict."""
        if self._pos + 4 > len(self._buf):
            raise FramingError('body ends inside %s' % what)
        (size,) = struct.unpack_from('<i', self._buf, self._pos)
        if size < 5:
            raise FramingError('%s has invalid BSON length %d' % (what, size))
        raw = self._take(size, what)
        try:
            return raw, bson.decode(raw, codec_options=DECODE)
        except Exception as exc:  # InvalidBSON, out-of-range dates...
            if refusable:
                return raw, Unparsable(str(exc))
            raise FramingError('%s is invalid BSON: %s' % (what, exc)) from None

    def at_end(self):
        return self._pos == len(self._buf)

    def finish(self, what):
        if not self.at_end():
            raise FramingError('%d unexpected bytes after %s'
                               % (len(self._buf) - self._pos, what))


def parse_request(frame):
    """Splits the body of a request into its fields. Raises FramingError."""
    body = _Body(frame.body)
    if frame.opcode == OP_INSERT:
        flags = body.int32('flags')
        namespace = body.cstring('namespace')
        documents = []
        while not body.at_end():
            documents.append(body.document('document %d' % len(documents), refusable=True))
        if not documents:
            raise FramingError('OP_INSERT without documents')
        return Insert(flags, namespace, documents)
    if frame.opcode == OP_QUERY:
        flags = body.int32('flags')
        namespace = body.cstring('fullCollectionName')
        skip = body.int32('numberToSkip')
        number_to_return = body.int32('numberToReturn')
        query_raw, query = body.document('query')
        fields = None
        if not body.at_end():
            _, fields = body.document('returnFieldsSelector')
        body.finish('the query')
        return Query(flags, namespace, skip, number_to_return, query, query_raw, fields)
    if frame.opcode == OP_GET_MORE:
        body.int32('ZERO')
        namespace = body.cstring('fullCollectionName')
        number_to_return = body.int32('numberToReturn')
        cursor_id = body.int64('cursorID')
        body.finish('the cursor id')
        return GetMore(namespace, number_to_return, cursor_id)
    if frame.opcode == OP_KILL_CURSORS:
        body.int32('ZERO')
        count = body.int32('numberOfCursorIDs')
        if count < 0:
            raise FramingError('negative numberOfCursorIDs %d' % count)
        ids = [body.int64('cursor id %d' % i) for i in range(count)]
        body.finish('%d cursor ids' % count)
        return KillCursors(ids)
    raise FramingError('unsupported opcode %d' % frame.opcode)


# Value sizes by element type: fixed ones, and those that start with an int32.
_FIXED_SIZE = {0x01: 8, 0x06: 0, 0x07: 12, 0x08: 1, 0x09: 8, 0x0A: 0, 0x10: 4, 0x11: 8,
               0x12: 8, 0x13: 16, 0x7F: 0, 0xFF: 0}
_SIZED = {0x02: 4, 0x0D: 4, 0x0E: 4,  # int32 length + 1, then the text and its NUL
          0x03: 0, 0x04: 0, 0x0F: 0,  # int32 size of the whole value
          0x05: 5,                    # int32 length, subtype, the bytes
          0x0C: 16}                   # a string, then a 12-byte object id


def elements(raw):
    """The top-level elements of a document that has decoded, in order, as
    [(key, element bytes)]; keys decode as DECODE decodes them."""
    found = []
    at = 4
    while raw[at] != 0:
        start = at
        kind = raw[at]
        key_end = raw.index(b'\0', at + 1)
        key = raw[at + 1:key_end].decode('utf-8', 'surrogateescape')
        at = key_end + 1
        if kind in _FIXED_SIZE:
            at += _FIXED_SIZE[kind]
        elif kind in _SIZED:
            at += _SIZED[kind] + struct.unpack_from('<i', raw, at)[0]
        elif kind == 0x0B:  # a regular expression: two cstrings
            at = raw.index(b'\0', raw.index(b'\0', at) + 1) + 1
        else:
            raise ValueError('element type %d' % kind)
        found.append((key, raw[start:at]))
    return found


def document_of(element_bytes):
    """The document holding these element bytes, in this order."""
    body = b''.join(element_bytes)
    return struct.pack('<i', len(body) + 5) + body + b'\0'


def build_reply(request_id, response_to, documents, flags=0, cursor_id=0,
                starting_from=0, announced_length=None):
    """Encodes an OP_REPLY. documents are raw BSON bytes.

    announced_length replaces the messageLength field (to send a broken header
    on purpose); the bytes after it are the true reply either way.
    """
    payload = b''.join(documents)
    length = HEADER.size + REPLY_PREFIX.size + len(payload)
    header_length = length if announced_length is None else announced_length
    return (HEADER.pack(header_length, request_id, response_to, OP_REPLY)
            + REPLY_PREFIX.pack(flags, cursor_id, starting_from, len(documents))
            + payload)


def summary(request):
    """A decoded summary of a parsed request, for the capture file."""
    if isinstance(request, Insert):
        return {'op': 'insert', 'flags': request.flags, 'ns': request.namespace,
                'documents': [{'unparsable': doc.reason} if isinstance(doc, Unparsable) else doc
                              for _, doc in request.documents]}
    if isinstance(request, Query):
        out = {'op': 'query', 'flags': request.flags, 'ns': request.namespace,
               'numberToSkip': request.skip, 'numberToReturn': request.number_to_return,
               'query': request.query}
        if request.fields is not None:
            out['fields'] = request.fields
        return out
    if isinstance(request, GetMore):
        return {'op': 'getmore', 'ns': request.namespace,
                'numberToReturn': request.number_to_return, 'cursorID': request.cursor_id}
    return {'op': 'killcursors', 'cursorIDs': list(request.cursor_ids)}
