#!/usr/bin/python3
"""brindle's test server: a small peer for the legacy MongoDB wire protocol.

It answers OP_INSERT, OP_QUERY, OP_GET_MORE and OP_KILL_CURSORS the way a
MongoDB 3.0 server does for what the brindle client uses, keeps collections in
memory or (with --dbpath) on disk, and has switches that make it misbehave on
purpose so the client's failure paths can be tested. See README.md.

Layout: wire.py frames messages, batching.py cuts results into batches,
handlers.py has one function per opcode and the commands, store.py keeps the
collections, query.py matches and projects documents. This file parses the
command line, listens, and runs one thread per connection.
"""

import argparse
import ipaddress
import itertools
import os
import signal
import socket
import sys
import threading
import time
import traceback

import handlers
import wire
from batching import DEFAULT_FIRST_BATCH_DOCS, Cursors
from store import DbPathInUse, Store, log

class Shutdown(Exception):
    pass


class Server:
    """The state shared by all connections. Handlers run under `lock`."""

    def __init__(self, options):
        self.lock = threading.Lock()
        self.store = Store(options.dbpath)
        self.cursors = Cursors(options.first_batch)
        self.faults = handlers.Faults(
            not_master=options.fault_not_master,
            max_bson_size=(options.fault_max_bson_size
                           if options.fault_max_bson_size is not None
                           else handlers.MAX_BSON_OBJECT_SIZE),
            max_bson_size_string=options.fault_max_bson_size_string,
            ismaster_no_ok=options.fault_ismaster_no_ok,
            query_failure=options.fault_query_failure,
            reply_length=options.fault_reply_length,
            close_on_query=options.fault_close_on_query,
            close_on_getmore=options.fault_close_on_getmore,
            hold_getmore=options.fault_hold_getmore,
            empty_getmore=options.fault_empty_getmore,
        )
        self.reply_delay = options.reply_delay_ms / 1000.0
        self._request_ids = itertools.count(1)
        self._connection_ids = itertools.count(1)
        self._capture = None
        if options.capture:
            # Imported only here: bson.json_util pulls in pymongo, which is slow to load.
            from bson import json_util
            self._json_util = json_util
            self._json_options = json_util.JSONOptions(json_mode=json_util.JSONMode.RELAXED)
            self._capture = open(options.capture, 'a', encoding='utf-8')
        self._capture_lock = threading.Lock()

    def next_connection_id(self):
        return next(self._connection_ids)

    def next_request_id(self):
        return next(self._request_ids)

    def capture(self, connection_id, raw, summary):
        if self._capture is None:
            return
        header = raw[:wire.HEADER.size] + b'\0' * max(0, wire.HEADER.size - len(raw))
        length, request_id, response_to, opcode = wire.HEADER.unpack(header)
        record = {
            'connection': connection_id,
            'opcode': opcode if len(raw) >= 16 else None,
            'length': length if len(raw) >= 4 else None,
            'request_id': request_id if len(raw) >= 8 else None,
            'response_to': response_to if len(raw) >= 12 else None,
            'hex': raw.hex(),
            'summary': summary,
        }
        line = self._json_util.dumps(record, json_options=self._json_options)
        with self._capture_lock:
            self._capture.write(line + '\n')
            self._capture.flush()

    def close(self):
        with self.lock:
            self.store.close()
            if self._capture is not None:
                self._capture.close()
                self._capture = None


def serve_connection(server, sock, peer):
    conn = handlers.Connection(server.next_connection_id())
    try:
        while True:
            try:
                frame = wire.read_frame(sock)
                request = wire.parse_request(frame)
            except wire.BadFrame as error:
                server.capture(conn.id, error.raw, {'error': str(error)})
                raise
            except wire.FramingError as error:
                server.capture(conn.id, frame.raw, {'error': str(error)})
                raise
            server.capture(conn.id, frame.raw, wire.summary(request))
            with server.lock:
                outcome = handlers.dispatch(server, conn, frame.opcode, request)
                server.store.sync()
                if isinstance(outcome, handlers.Reply):
                    message = wire.build_reply(
                        server.next_request_id(), frame.request_id, outcome.documents,
                        outcome.flags, outcome.cursor_id, outcome.starting_from,
                        outcome.announced_length)
            if outcome is handlers.CLOSE:
                return
            if outcome is None:
                continue
            if server.reply_delay:
                time.sleep(server.reply_delay)
            sock.sendall(message)
            if outcome.close_after:
                return
    except wire.FramingError as error:
        log('connection %d from %s:%d: %s; closing it' % (conn.id, peer[0], peer[1], error))
    except wire.ConnectionClosed as closed:
        if closed.partial:
            log('connection %d from %s:%d closed in the middle of a message'
                % (conn.id, peer[0], peer[1]))
    except OSError:
        pass
    except Exception:  # a bug here must not go unnoticed, nor take others down
        log('connection %d: internal error, closing it:\n%s'
            % (conn.id, traceback.format_exc()))
    finally:
        try:
            sock.close()
        except OSError:
            pass


def _loopback(host):
    if host == 'localhost':
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _int32(text):
    value = int(text)
    if not -2**31 <= value < 2**31:
        raise argparse.ArgumentTypeError('%s does not fit in an int32' % text)
    return value


def _at_least(minimum):
    def parse(text):
        value = int(text)
        if value < minimum:
            raise argparse.ArgumentTypeError('must be at least %d' % minimum)
        return value
    return parse


def parse_args(argv):
    p = argparse.ArgumentParser(description='Legacy-protocol MongoDB test server for brindle.')
    p.add_argument('--host', default='127.0.0.1',
                   help='loopback address to listen on (default 127.0.0.1)')
    p.add_argument('--port', type=_at_least(0), default=27017,
                   help='port to listen on; 0 picks a free one (default 27017)')
    p.add_argument('--port-file', help='write the bound port to this file once listening')
    p.add_argument('--dbpath', help='keep collections in this directory (default: memory only)')
    p.add_argument('--capture', metavar='FILE',
                   help='append one JSON line per received message to FILE')
    p.add_argument('--first-batch', type=_at_least(1), default=DEFAULT_FIRST_BATCH_DOCS,
                   metavar='N', help='documents in a first batch for numberToReturn 0 '
                   '(default %d)' % DEFAULT_FIRST_BATCH_DOCS)
    p.add_argument('--reply-delay-ms', type=_at_least(0), default=0, metavar='MS',
                   help='wait this long before sending each reply')
    f = p.add_argument_group('faults (for testing a client\'s failure paths)')
    f.add_argument('--fault-not-master', action='store_true',
                   help='ismaster answers ismaster: false')
    f.add_argument('--fault-max-bson-size', type=_int32, metavar='N',
                   help='ismaster announces maxBsonObjectSize N')
    f.add_argument('--fault-max-bson-size-string', action='store_true',
                   help='ismaster sends maxBsonObjectSize as a string')
    f.add_argument('--fault-ismaster-no-ok', action='store_true',
                   help='ismaster answers without the ok field')
    f.add_argument('--fault-query-failure', action='store_true',
                   help='every collection query is answered with QueryFailure and $err')
    f.add_argument('--fault-reply-length', type=_int32, metavar='N',
                   help='the next collection reply (query or get-more) announces '
                   'messageLength N, then the connection is closed; once')
    f.add_argument('--fault-close-on-query', action='store_true',
                   help='close the connection instead of answering a collection query')
    f.add_argument('--fault-close-on-getmore', action='store_true',
                   help='close the connection instead of answering a get-more')
    f.add_argument('--fault-hold-getmore', action='store_true',
                   help='never answer a get-more (the connection stays open)')
    f.add_argument('--fault-empty-getmore', action='store_true',
                   help='get-more answers no documents and keeps the cursor')
    options = p.parse_args(argv)
    if not _loopback(options.host):
        p.error('--host must be a loopback address, not %s' % options.host)
    return options


def _listen(host, port):
    family = socket.AF_INET6 if ':' in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(128)
    return sock


def _write_port_file(path, port):
    partial = '%s.%d.tmp' % (path, os.getpid())
    with open(partial, 'w') as handle:
        handle.write('%d\n' % port)
    os.replace(partial, path)  # readers never see a half-written file


def main(argv=None):
    options = parse_args(sys.argv[1:] if argv is None else argv)

    def stop(signum, _frame):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise Shutdown()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server = Server(options)
        listener = _listen(options.host, options.port)
    except Shutdown:
        return 0
    except (DbPathInUse, OSError) as error:
        log('cannot start: %s' % error)
        return 1
    port = listener.getsockname()[1]
    try:
        if options.port_file:
            _write_port_file(options.port_file, port)
        print('ready %d' % port, flush=True)
        while True:
            sock, peer = listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=serve_connection, args=(server, sock, peer[:2]),
                             daemon=True).start()
    except Shutdown:
        pass
    finally:
        listener.close()
        # Taking the lock waits for a message being handled to finish.
        server.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
