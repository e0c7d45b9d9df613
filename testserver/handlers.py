"""What the server does with each request: one function per opcode, and the
commands reached through OP_QUERY on "<db>.$cmd".

Handlers run one at a time (the caller holds the server lock) and return what
to send back: a Reply, CLOSE to drop the connection without answering, or None
for opcodes that have no reply.
"""

import datetime
import struct
from dataclasses import dataclass
from typing import Optional

import bson
from bson.objectid import ObjectId

import wire
from query import QueryError, compile_filter, compile_projection, matches, shell_repr
from store import Stored

MAX_BSON_OBJECT_SIZE = 16777216
MAX_WRITE_BATCH_SIZE = 1000
VERSION = '3.0.15'

# Error codes, as MongoDB numbers them.
BAD_VALUE = 2
INVALID_LENGTH = 16
INVALID_BSON = 22
NAMESPACE_NOT_FOUND = 26
COMMAND_NOT_FOUND = 59
INVALID_NAMESPACE = 73
DUPLICATE_KEY = 11000
BAD_COMMAND_NUMBER_TO_RETURN = 16979
INVALID_QUERY_NAMESPACE = 16256
TAILABLE_NOT_CAPPED = 13051
UNAUTHORIZED = 13

# OP_QUERY flags this server refuses.
TAILABLE = 1 << 1
EXHAUST = 1 << 6

CLOSE = object()


@dataclass
class Reply:
    documents: list               # raw BSON documents
    flags: int = wire.AWAIT_CAPABLE
    cursor_id: int = 0
    starting_from: int = 0
    announced_length: Optional[int] = None  # a wrong messageLength, on purpose
    close_after: bool = False


@dataclass
class Faults:
    not_master: bool = False
    max_bson_size: int = MAX_BSON_OBJECT_SIZE
    max_bson_size_string: bool = False
    ismaster_no_ok: bool = False
    query_failure: bool = False
    reply_length: Optional[int] = None  # used once, then cleared
    close_on_query: bool = False
    close_on_getmore: bool = False
    hold_getmore: bool = False
    empty_getmore: bool = False


@dataclass
class LastError:
    err: Optional[str] = None
    code: Optional[int] = None


class Connection:
    def __init__(self, connection_id):
        self.id = connection_id
        self.last_error = LastError()


class WriteError(Exception):
    def __init__(self, message, code):
        super().__init__(message)
        # The message may quote a key or value whose bytes are not UTF-8 (decoded to lone
        # surrogates); the getlasterror answer must encode, so those bytes become U+FFFD.
        self.message = message.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace')
        self.code = code


def _encode(doc):
    return bson.encode(doc, codec_options=wire.DECODE)


def _failure(message, code):
    return Reply([_encode({'$err': message, 'code': code})], flags=wire.QUERY_FAILURE)


def _command_reply(doc):
    return Reply([_encode(doc)])


def _command_error(message, code):
    return {'ok': 0.0, 'errmsg': message, 'code': code}


def _valid_namespace(namespace):
    db, dot, collection = namespace.partition('.')
    return bool(dot and db and collection and not any(c in db for c in '/\\. "$\0')
                and '$' not in collection)


# ---- OP_INSERT -------------------------------------------------------------

def handle_insert(server, conn, request):
    conn.last_error = LastError()
    keep_going = request.flags & wire.CONTINUE_ON_ERROR
    for raw, doc in request.documents:
        try:
            _insert_one(server, request.namespace, raw, doc)
        except WriteError as error:
            conn.last_error = LastError(error.message, error.code)
            if not keep_going:
                break
    return None


def _insert_one(server, namespace, raw, doc):
    if isinstance(doc, wire.Unparsable):
        raise WriteError('invalid BSON document: %s' % doc.reason, INVALID_BSON)
    if not _valid_namespace(namespace):
        raise WriteError('Invalid ns [%s]' % namespace, INVALID_NAMESPACE)
    if len(raw) > MAX_BSON_OBJECT_SIZE:
        raise WriteError('object to insert too large. size in bytes: %d, max size: %d'
                         % (len(raw), MAX_BSON_OBJECT_SIZE), BAD_VALUE)
    _check_field_names(doc)
    stored = _with_id_first(raw, doc)
    collection = server.store.get(namespace)
    id_value = stored.doc['_id']
    if collection is not None and collection.has_id(id_value):
        raise WriteError('E11000 duplicate key error index: %s.$_id_ dup key: { : %s }'
                         % (namespace, shell_repr(id_value)), DUPLICATE_KEY)
    server.store.insert(namespace, stored)


def _check_field_names(doc):
    for field, value in doc.items():
        if field.startswith('$'):
            raise WriteError("Document can't have $ prefixed field names: %s" % field,
                             BAD_VALUE)
        if '.' in field:
            raise WriteError("Document can't have . in field names: %s" % field, BAD_VALUE)
        _check_nested(value)
    id_value = doc.get('_id')
    if isinstance(id_value, list):
        raise WriteError("can't use an array for _id", BAD_VALUE)
    if isinstance(id_value, bson.regex.Regex):
        raise WriteError("can't use a regex for _id", BAD_VALUE)


def _check_nested(value):
    if isinstance(value, dict):
        for field, inner in value.items():
            # DBRef fields are the only $-names allowed inside documents.
            if field.startswith('$') and field not in ('$ref', '$id', '$db'):
                raise WriteError("Document can't have $ prefixed field names: %s" % field,
                                 BAD_VALUE)
            if '.' in field:
                raise WriteError("Document can't have . in field names: %s" % field,
                                 BAD_VALUE)
            _check_nested(inner)
    elif isinstance(value, list):
        for inner in value:
            _check_nested(inner)


def _with_id_first(raw, doc):
    """The document as stored: _id added when missing, and always first."""
    if '_id' not in doc:
        id_value = ObjectId()
        head = bson.encode({'_id': id_value})
        # Splice the encoded _id element in front of the document's elements.
        body = head[4:-1] + raw[4:]
        return Stored(struct.pack('<i', len(body) + 4) + body, {'_id': id_value, **doc})
    if next(iter(doc)) == '_id':
        return Stored(raw, doc)
    # Moved as bytes: the elements keep the bytes they came with. As in the decoded dict,
    # the last of repeated _id elements is the one kept.
    found = wire.elements(raw)
    id_element = [element for key, element in found if key == '_id'][-1]
    raw = wire.document_of([id_element] + [element for key, element in found if key != '_id'])
    return Stored(raw, {'_id': doc['_id'], **{k: v for k, v in doc.items() if k != '_id'}})


# ---- OP_QUERY --------------------------------------------------------------

def handle_query(server, conn, request):
    db, _, collection = request.namespace.partition('.')
    if collection == '$cmd':
        return _run_command(server, conn, db, request)
    return _collection_reply(server, _query_collection(server, conn, request))


def _query_collection(server, conn, request):
    conn.last_error = LastError()
    faults = server.faults
    if faults.close_on_query:
        return CLOSE
    if faults.query_failure:
        return _failure('query failed (--fault-query-failure)', BAD_VALUE)
    if not _valid_namespace(request.namespace):
        return _failure('Invalid ns [%s]' % request.namespace, INVALID_QUERY_NAMESPACE)
    if request.flags & TAILABLE:
        return _failure('tailable cursor requested on non capped collection',
                        TAILABLE_NOT_CAPPED)
    if request.flags & EXHAUST:
        return _failure('exhaust cursors are not supported by this server', BAD_VALUE)
    if request.skip < 0:
        return _failure('bad skip value in query', BAD_VALUE)
    query = request.query
    if '$query' in query:
        for modifier, value in query.items():
            if modifier in ('$orderby', '$explain') and value:
                return _failure('unsupported query modifier: %s' % modifier, BAD_VALUE)
        query = query['$query']
        if not isinstance(query, dict):
            return _failure('$query must be a document', BAD_VALUE)
    try:
        conditions = compile_filter(query)
        projection = compile_projection(request.fields)
    except QueryError as error:
        return _failure("Can't canonicalize query: BadValue " + error.message, error.code)
    stored = server.store.get(request.namespace)
    found = [s.raw for s in (stored.documents if stored else []) if matches(conditions, s.doc)]
    found = found[request.skip:]
    if projection is not None:
        found = [projection.apply(raw) for raw in found]
    batch = server.cursors.first_batch(request.namespace, found, request.number_to_return)
    return Reply(batch.documents, cursor_id=batch.cursor_id)


def _collection_reply(server, outcome):
    """Applies the one-shot --fault-reply-length to a reply of a collection."""
    if isinstance(outcome, Reply) and server.faults.reply_length is not None:
        outcome.announced_length = server.faults.reply_length
        outcome.close_after = True
        server.faults.reply_length = None
    return outcome


# ---- OP_GET_MORE -----------------------------------------------------------

def handle_get_more(server, conn, request):
    conn.last_error = LastError()
    if server.faults.close_on_getmore:
        return CLOSE
    if server.faults.hold_getmore:
        return None
    cursor = server.cursors.find(request.cursor_id)
    if cursor is None:
        return _collection_reply(server, Reply([], flags=wire.CURSOR_NOT_FOUND))
    if cursor.namespace != request.namespace:
        return _failure("Requested getMore on namespace '%s', but cursor %d belongs to "
                        "namespace %s" % (request.namespace, cursor.id, cursor.namespace),
                        UNAUTHORIZED)
    batch = server.cursors.get_more(cursor, request.number_to_return,
                                    empty=server.faults.empty_getmore)
    return _collection_reply(server, Reply(batch.documents, cursor_id=batch.cursor_id,
                                           starting_from=batch.starting_from))


# ---- OP_KILL_CURSORS -------------------------------------------------------

def handle_kill_cursors(server, conn, request):
    conn.last_error = LastError()
    server.cursors.kill(request.cursor_ids)
    return None


HANDLERS = {
    wire.OP_INSERT: handle_insert,
    wire.OP_QUERY: handle_query,
    wire.OP_GET_MORE: handle_get_more,
    wire.OP_KILL_CURSORS: handle_kill_cursors,
}


def dispatch(server, conn, opcode, request):
    return HANDLERS[opcode](server, conn, request)


# ---- commands --------------------------------------------------------------

def _run_command(server, conn, db, request):
    if request.number_to_return not in (1, -1):
        return _failure('bad numberToReturn (%d) for $cmd type ns - can only be 1 or -1'
                        % request.number_to_return, BAD_COMMAND_NUMBER_TO_RETURN)
    command = request.query
    # The same command with nested documents left as raw BSON, for commands
    # that store documents byte for byte.
    raw = bson.decode(request.query_raw, codec_options=wire.DECODE_RAW)
    if next(iter(command), None) == '$query' and isinstance(command['$query'], dict):
        command = command['$query']
        raw = raw['$query']
    name = next(iter(command), '')
    run = COMMANDS.get(name)
    if run is None:
        return _command_reply(_command_error('no such cmd: %s' % name, COMMAND_NOT_FOUND))
    return _command_reply(run(server, conn, db, command, raw))


def cmd_ismaster(server, conn, db, command, raw):
    faults = server.faults
    max_size = faults.max_bson_size
    reply = {
        'ismaster': not faults.not_master,
        'maxBsonObjectSize': str(max_size) if faults.max_bson_size_string else max_size,
        'maxMessageSizeBytes': wire.MAX_MESSAGE_LENGTH,
        'maxWriteBatchSize': MAX_WRITE_BATCH_SIZE,
        'localTime': datetime.datetime.now(datetime.timezone.utc),
        'maxWireVersion': 3,
        'minWireVersion': 0,
        'ok': 1.0,
    }
    if faults.ismaster_no_ok:
        del reply['ok']
    return reply


def cmd_getlasterror(server, conn, db, command, raw):
    # Every accepted insert is already on disk, so w, j, fsync and wtimeout
    # need no waiting. n counts updated or removed documents: always 0 here.
    error = conn.last_error
    reply = {'connectionId': conn.id, 'err': error.err}
    if error.code is not None:
        reply['code'] = error.code
    reply.update({'n': 0, 'syncMillis': 0, 'writtenTo': None, 'ok': 1.0})
    return reply


def cmd_ping(server, conn, db, command, raw):
    return {'ok': 1.0}


def cmd_buildinfo(server, conn, db, command, raw):
    return {
        'version': VERSION,
        'gitVersion': 'brindle-testserver',
        'versionArray': [3, 0, 15, 0],
        'bits': 64,
        'debug': False,
        'maxBsonObjectSize': MAX_BSON_OBJECT_SIZE,
        'ok': 1.0,
    }


def cmd_count(server, conn, db, command, raw):
    name = command['count']
    if not isinstance(name, str):
        return _command_error('collection name has invalid type %s' % type(name).__name__,
                              BAD_VALUE)
    query = command.get('query') or {}
    skip = command.get('skip', 0)
    limit = command.get('limit', 0)
    if not isinstance(query, dict) or not isinstance(skip, (int, float)) \
            or not isinstance(limit, (int, float)) or skip < 0:
        return _command_error('bad count arguments', BAD_VALUE)
    try:
        conditions = compile_filter(query)
    except QueryError as error:
        return _command_error(error.message, error.code)
    collection = server.store.get('%s.%s' % (db, name))
    n = sum(1 for s in (collection.documents if collection else [])
            if matches(conditions, s.doc))
    n = max(n - int(skip), 0)
    if limit:
        n = min(n, abs(int(limit)))
    return {'n': n, 'ok': 1.0}


def cmd_drop(server, conn, db, command, raw):
    if not isinstance(command['drop'], str):
        return _command_error('collection name has invalid type %s'
                              % type(command['drop']).__name__, BAD_VALUE)
    namespace = '%s.%s' % (db, command['drop'])
    if not server.store.drop(namespace):
        return _command_error('ns not found', NAMESPACE_NOT_FOUND)
    server.cursors.kill_namespaces([namespace])
    return {'ns': namespace, 'nIndexesWas': 1, 'ok': 1.0}


def cmd_dropdatabase(server, conn, db, command, raw):
    namespaces = server.store.namespaces_of(db)
    for namespace in namespaces:
        server.store.drop(namespace)
    server.cursors.kill_namespaces(namespaces)
    return {'dropped': db, 'ok': 1.0}


def cmd_insert(server, conn, db, command, raw):
    name = command['insert']
    documents = command.get('documents')
    if not isinstance(name, str) or not isinstance(documents, list) \
            or not all(isinstance(d, dict) for d in documents):
        return _command_error('insert needs a collection name and an array of documents',
                              BAD_VALUE)
    if len(documents) > MAX_WRITE_BATCH_SIZE:
        return _command_error('exceeded maximum write batch size of %d'
                              % MAX_WRITE_BATCH_SIZE, INVALID_LENGTH)
    raw_documents = raw['documents']
    ordered = command.get('ordered', True)
    namespace = '%s.%s' % (db, name)
    conn.last_error = LastError()
    inserted = 0
    write_errors = []
    for index, (raw_doc, doc) in enumerate(zip(raw_documents, documents)):
        try:
            _insert_one(server, namespace, raw_doc.raw, doc)
            inserted += 1
        except WriteError as error:
            conn.last_error = LastError(error.message, error.code)
            write_errors.append({'index': index, 'code': error.code, 'errmsg': error.message})
            if ordered:
                break
    reply = {'ok': 1.0, 'n': inserted}
    if write_errors:
        reply['writeErrors'] = write_errors
    return reply


# Command names are matched exactly, with the spellings MongoDB accepts.
COMMANDS = {
    'ismaster': cmd_ismaster,
    'isMaster': cmd_ismaster,
    'getlasterror': cmd_getlasterror,
    'getLastError': cmd_getlasterror,
    'ping': cmd_ping,
    'buildinfo': cmd_buildinfo,
    'buildInfo': cmd_buildinfo,
    'count': cmd_count,
    'drop': cmd_drop,
    'dropDatabase': cmd_dropdatabase,
    'insert': cmd_insert,
}
