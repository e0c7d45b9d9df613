"""brindle_demo when the connection cannot be opened: the failure line on standard error,
nothing on standard output, nothing read from standard input, exit status 0."""

import socket
import unittest

from demo_support import OP_QUERY, run_demo, skip_unless_free, started_server

# Nothing listens on this address during the tests; the servers use the next ones.
NOTHING_THERE = '127.0.0.11'
NOT_MASTER = '127.0.0.12'
UNRESOLVABLE = 'brindle-demo-test.invalid'  # a reserved name: never resolves

# The answers are there to show that none is read.
ANSWERS = b'y\nAnn\n31\nn\n'


def resolver_text(host):
    """The resolver's own text for `host`, asked the way the client asks (AI_ADDRCONFIG,
    any family, a stream socket, the port as text)."""
    try:
        socket.getaddrinfo(host, '27017', socket.AF_UNSPEC, socket.SOCK_STREAM, 0,
                           socket.AI_ADDRCONFIG)
    except socket.gaierror as error:
        return error.args[1].encode()
    raise unittest.SkipTest('%s resolves here' % host)


class ConnectFailureTest(unittest.TestCase):
    def test_nothing_listening(self):
        skip_unless_free(NOTHING_THERE)
        self.assertEqual(run_demo([NOTHING_THERE], ANSWERS), (b'', b'Connecting failed (2): \n', 0))

    def test_a_host_that_does_not_resolve(self):
        # The resolver's line first, without a newline of its own, then the failure line.
        expected = (b'getaddrinfo failed: ' + resolver_text(UNRESOLVABLE)
                    + b'Connecting failed (3): \n')
        self.assertEqual(run_demo([UNRESOLVABLE], ANSWERS), (b'', expected, 0))

    def test_a_host_name_too_long_for_the_connection_record(self):
        # The client refuses it before resolving; its error text is printed.
        self.assertEqual(run_demo(['h' * 255], ANSWERS),
                         (b'', b'Connecting failed (17): Host name too long; the limit is 254 '
                               b'characters.\n', 0))

    def test_a_server_that_is_not_the_master(self):
        server = started_server(self, NOT_MASTER, '--fault-not-master')
        self.assertEqual(run_demo([NOT_MASTER], ANSWERS), (b'', b'Connecting failed (4): \n', 0))
        # Only the master check was sent.
        self.assertEqual([(m.opcode, m.ns) for m in server.messages()], [(OP_QUERY, 'admin.$cmd')])

    def test_arguments_after_the_first_are_ignored(self):
        skip_unless_free(NOTHING_THERE)
        self.assertEqual(run_demo([NOTHING_THERE, UNRESOLVABLE, 'x'], ANSWERS),
                         (b'', b'Connecting failed (2): \n', 0))


if __name__ == '__main__':
    unittest.main()
