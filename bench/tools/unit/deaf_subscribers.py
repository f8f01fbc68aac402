#!/usr/bin/env python3
"""The communication manager's memory while clients that never read hang on
its TCP port, and the HMI console's answer time meanwhile.

Starts the unit (scripts/unit.sh, programs from BUILD_DIR/bin), connects
DEAF clients over TCP that subscribe one event id and then never read a byte
(nor answer a ping), and floods that id from a peer on the local channel
(qrn-comtool, EVENTS events of 100 000 bytes, 20 per run of the tool: the
local channel drops a sender that gets more than 8 MB ahead of the manager).
Meanwhile it samples the manager's resident memory every 100 ms and times
`qrn-hmi status` once a second; three runs before the flood give the
baseline. Prints the peak resident memory during the flood, the resident
memory once the deaf clients are gone, the manager's threads, how many deaf
clients it dropped and why, and the slowest and median `qrn-hmi status`.

  bench/tools/unit/deaf_subscribers.py [BUILD_DIR] [DEAF] [EVENTS]
"""
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
FLOOD_ID = 0x0A000001


def frame(payload):
    return struct.pack('<I', len(payload)) + payload


def deaf_client(address, index):
    host, port = address.rsplit(':', 1)
    conn = socket.create_connection((host, int(port)))
    # A small receive window: the manager's own queue takes what the
    # socket does not.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    name = ('DEAF%d' % index).encode()
    conn.sendall(frame(struct.pack('<I', 0x01000005) + name + b'\0'))
    conn.sendall(frame(struct.pack('<I', 0x01000001) + b'foo\0' + struct.pack('<II', 1, FLOOD_ID)))
    return conn


def memory_of(pid):
    rss = threads = 0
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                rss = int(line.split()[1])
            elif line.startswith('Threads:'):
                threads = int(line.split()[1])
    return rss, threads


def hmi_status(env):
    """The time `qrn-hmi status` takes, and its exit code."""
    start = time.monotonic()
    status = subprocess.run([os.path.join(SOURCE, 'tools', 'hmi', 'qrn-hmi'), '--timeout', '10', 'status'],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start, status.returncode


def main(argv):
    build = os.path.realpath(argv[1] if len(argv) > 1 else os.path.join(SOURCE, 'build'))
    deaf = int(argv[2]) if len(argv) > 2 else 40
    events = int(argv[3]) if len(argv) > 3 else 600
    root = tempfile.mkdtemp(prefix='qrn-deafbench.')
    env = dict(os.environ, QRN_ROOT=root, QRN_BIN=os.path.join(build, 'bin'))
    unit = os.path.join(SOURCE, 'scripts', 'unit.sh')
    subprocess.run([unit, 'start'], env=env, check=True, stdout=subprocess.DEVNULL)
    try:
        with open(os.path.join(root, 'unit', 'qrn-commgr.pid')) as f:
            pid = int(f.read())
        with open(os.path.join(root, 'unit', 'qrn-commgr.log')) as f:
            address = re.search(r'^qrn-commgr: tcp (\S+)', f.read(), re.M).group(1)
        base_rss, base_threads = memory_of(pid)
        baseline = [hmi_status(env) for _ in range(3)]
        clients = [deaf_client(address, i) for i in range(deaf)]
        time.sleep(0.5)

        peak = [0, 0]
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                rss, threads = memory_of(pid)
                peak[0] = max(peak[0], rss)
                peak[1] = max(peak[1], threads)
                time.sleep(0.1)

        sampler = threading.Thread(target=sample)
        sampler.start()
        flood_failures = [0]

        def run_flood():
            for _ in range(0, events, 20):
                run = subprocess.run([os.path.join(build, 'bin', 'qrn-comtool'), '--timeout-ms', '60000',
                                      '--repeat', '20', '--send', '0x%08x' % FLOOD_ID, 'str:' + 'x' * 100000],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                flood_failures[0] += run.returncode != 0

        flood = threading.Thread(target=run_flood)
        flood.start()
        answers = []
        while flood.is_alive() or len(answers) < 3:
            start = time.monotonic()
            answers.append(hmi_status(env))
            time.sleep(max(0.0, 1.0 - (time.monotonic() - start)))
        flood.join()
        # A ping period and a half: every deaf client has missed a ping.
        time.sleep(7.5)
        stop.set()
        sampler.join()
        after_rss, after_threads = memory_of(pid)
        with open(os.path.join(root, 'unit', 'qrn-commgr.log'), errors='replace') as f:
            log = f.read()
        reasons = {}
        for match in re.finditer(r"dropping client \d+ 'DEAF\d+' \([^)]*\): (.*)", log):
            reason = re.sub(r'\d+', 'N', match.group(1))
            reasons[reason] = reasons.get(reason, 0) + 1
        times = sorted(t for t, _ in answers)
        print('qrn-hmi status before the flood: %s s' % ', '.join('%.3f' % t for t, _ in baseline))
        print('flood runs of the tool that failed: %d' % flood_failures[0])
        print('deaf clients: %d, flood: %d events of 100000 bytes' % (deaf, events))
        print('manager before: %d kB resident, %d threads' % (base_rss, base_threads))
        print('manager peak during the flood: %d kB resident, %d threads' % (peak[0], peak[1]))
        print('manager after the deaf clients went: %d kB resident, %d threads' % (after_rss, after_threads))
        refused = re.search(r'accepting connections again after refusing (\d+)', log)
        first_refusal = 'refusing the connection from' in log
        print('connections refused at the client limit: %s' % (refused.group(1) if refused else
                                                                ('some' if first_refusal else 0)))
        for reason, count in sorted(reasons.items()):
            print('dropped %d: %s' % (count, reason))
        print('qrn-hmi status: %d runs, %d failed, median %.3f s, slowest %.3f s'
              % (len(answers), sum(1 for _, rc in answers if rc != 0), statistics.median(times), times[-1]))
        for conn in clients:
            conn.close()
    finally:
        subprocess.run([unit, 'stop'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.environ.get('QRN_KEEP'):
            subprocess.run(['rm', '-rf', root])


if __name__ == '__main__':
    main(sys.argv)
