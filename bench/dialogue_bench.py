#!/usr/bin/env python3
"""The dialogue benchmark: the client CPU (user + system seconds of the client process) of the
whole brindle_demo against dialogue_reference, the same dialogue in plain C, both talking to
the project's test server. It prints, per case, the median of each program over the runs and
the ratio of the medians.

Cases: add N persons and list them (addN, on a fresh server each run), and list N documents
(listN: answer "n" at once, against one server loaded with N persons before the runs). The two
programs run in turn (brindle, reference, reference, brindle, ...), so that a drift of the
machine's speed falls on both. Each run's standard output goes to a file; the first run of
each program is compared with the other's, object ids aside, so a ratio is only printed for
programs that said the same.

    python3 bench/dialogue_bench.py [--build build/plain] [--runs 5] [CASE ...]

The default cases are add5000 add50000 list100000. The client runs on --client-cpus, the server
on --peer-cpus (taskset; an empty value runs it unpinned); the server listens on --host, port
27017 (the only port the programs know), a loopback address the tests do not use. The test
bench.dialogue runs it once on small cases, unpinned, so that the two programs are kept saying
the same.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SERVER = os.path.join(REPO, 'testserver', 'server.py')
# The test server needs Debian's python3-bson, installed for the system interpreter.
SERVER_PYTHON = '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable
OBJECT_ID = re.compile(rb'[0-9a-f]{24}')


def pinned(cpus):
    """The command prefix that runs a program on `cpus` (none when empty)."""
    return ['taskset', '-c', cpus] if cpus else []


def persons(count):
    return b''.join(b'y\nPerson %d\n%d\n' % (i, 18 + i % 70) for i in range(count)) + b'n\n'


class Server:
    def __init__(self, host, cpus, directory):
        self.host, self.cpus, self.directory = host, cpus, directory
        self.proc = None

    def __enter__(self):
        port_file = os.path.join(self.directory, 'port')
        if os.path.exists(port_file):
            os.remove(port_file)
        self.proc = subprocess.Popen(
            pinned(self.cpus) + [SERVER_PYTHON, SERVER, '--host', self.host,
             '--port', '27017', '--port-file', port_file],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit('the test server did not start on %s:27017' % self.host)
            time.sleep(0.02)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def client_cpu(program, host, cpus, stdin_path, stdout_path):
    """Runs the program once; answers its user + system seconds and its exit status."""
    with open(stdin_path, 'rb') as stdin, open(stdout_path, 'wb') as stdout:
        child = subprocess.Popen(pinned(cpus) + [program, host], stdin=stdin,
                                 stdout=stdout, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit('%s ended with status %d' % (program, child.returncode))
    # taskset execs the program, so the usage is the program's own.
    return usage.ru_utime + usage.ru_stime


def run_case(case, programs, options, directory):
    match = re.fullmatch(r'(add|list)(\d+)', case)
    if not match:
        raise SystemExit('unknown case %r (addN or listN)' % case)
    kind, count = match.group(1), int(match.group(2))
    stdin_path = os.path.join(directory, 'stdin')
    with open(stdin_path, 'wb') as handle:
        handle.write(persons(count) if kind == 'add' else b'n\n')
    times = {name: [] for name in programs}
    outputs = {}
    loaded = None
    if kind == 'list':
        # One server for every run, holding `count` persons added by the reference.
        loaded = Server(options.host, options.peer_cpus, directory).__enter__()
        load_path = os.path.join(directory, 'load')
        with open(load_path, 'wb') as handle:
            handle.write(persons(count))
        client_cpu(programs['reference'], options.host, options.client_cpus, load_path,
                   os.devnull)
    try:
        order = list(programs)
        for run in range(options.runs):
            for name in (order if run % 2 == 0 else order[::-1]):
                stdout_path = os.path.join(directory, 'stdout-' + name)
                if kind == 'add':
                    with Server(options.host, options.peer_cpus, directory):
                        seconds = client_cpu(programs[name], options.host, options.client_cpus,
                                             stdin_path, stdout_path)
                else:
                    seconds = client_cpu(programs[name], options.host, options.client_cpus,
                                         stdin_path, stdout_path)
                times[name].append(seconds)
                if name not in outputs:
                    with open(stdout_path, 'rb') as handle:
                        outputs[name] = OBJECT_ID.sub(b'<id>', handle.read())
    finally:
        if loaded is not None:
            loaded.__exit__(None, None, None)
    if outputs['brindle'] != outputs['reference']:
        raise SystemExit('%s: the two programs printed different texts' % case)
    medians = {name: statistics.median(values) for name, values in times.items()}
    print('%-12s brindle %8.4f s  reference %8.4f s  ratio %.3f   (runs: %s | %s)' % (
        case, medians['brindle'], medians['reference'], medians['brindle'] / medians['reference'],
        ' '.join('%.4f' % v for v in times['brindle']),
        ' '.join('%.4f' % v for v in times['reference'])), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('cases', nargs='*', default=['add5000', 'add50000', 'list100000'])
    parser.add_argument('--build', default=os.path.join(REPO, 'build', 'plain'))
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--client-cpus', default='1')
    parser.add_argument('--peer-cpus', default='2,3')
    parser.add_argument('--host', default='127.0.0.77')
    options = parser.parse_args()
    programs = {'brindle': os.path.join(options.build, 'demo', 'brindle_demo'),
                'reference': os.path.join(options.build, 'bench', 'dialogue_reference')}
    for path in programs.values():
        if not os.access(path, os.X_OK):
            raise SystemExit('%s is not built' % path)
    directory = tempfile.mkdtemp(prefix='brindle-dialogue-')
    try:
        for case in options.cases:
            run_case(case, programs, options, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == '__main__':
    main()
