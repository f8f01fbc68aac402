#!/usr/bin/env python3
"""Event subscriptions that come and go at a renderer, as a flood from the car's
network would send them, beside one ordinary subscriber.

    subscribe_churn.py BASE --churn ADDRESS [--churn ADDRESS ...]
                       --probe ADDRESS [--seconds S] [--after S] [--hold S]
                       [--workers N] [--wait S]

BASE is the renderer's base URL (http://HOST:PORT). Each churn ADDRESS is a
host of its own (an address of this machine, the source of its requests and
of its callbacks): for S seconds it subscribes to the three event URLs in
batches of 8 per service (8 requests side by side, the most connections the
renderer's server takes from one host), each with a new callback port that
listens but never accepts, and unsubscribes each once its initial event is
under way (a connection waits at its callback port) or the wait (half a
second unless given) has passed; N processes (1 unless given) do so side by
side for each host. The callback ports stay open until
S + hold seconds. The probe ADDRESS subscribes to /avt/event every 2 s until
S + after seconds, each time with a callback that answers, and measures the
time until the initial event (SEQ 0) arrives, at most 20 s; then it
unsubscribes.

Output, one line each: "churn ADDRESS subscribed N refused N events N" per
churn process when its churn ends, "churn ended" when all have, and
"probe during|after SECONDS" (or "probe during|after none") per probe.
"""

import argparse
import concurrent.futures
import multiprocessing
import re
import resource
import select
import socket
import sys
import time
import urllib.parse

PATHS = ("/avt/event", "/rc/event", "/cm/event")
BATCH = 8
# Requests of one process side by side: the renderer's server refuses a
# host's connections beyond 8.
SIDE_BY_SIDE = 8
ATTEMPTS = 5
PROBE_PERIOD = 2.0
PROBE_LIMIT = 20.0


def request(base, source, method, path, headers):
    """One request on a connection of its own from `source`; (status, head).
    A connection that the server closes unanswered is tried again a few times:
    one of ours that has just ended may still count towards the host's
    connections when the next one comes."""
    url = urllib.parse.urlsplit(base)
    lines = [f"{method} {path} HTTP/1.1", f"HOST: {url.netloc}"] + [f"{k}: {v}" for k, v in headers.items()]
    for _ in range(ATTEMPTS):
        head = b""
        try:
            with socket.create_connection((url.hostname, url.port), timeout=10, source_address=(source, 0)) as s:
                s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
                while b"\r\n\r\n" not in head:
                    piece = s.recv(4096)
                    if not piece:
                        break
                    head += piece
        except ConnectionError:
            pass
        if head:
            break
        time.sleep(0.05)
    text = head.decode("latin-1")
    match = re.match(r"HTTP/1\.\d (\d+)", text)
    return (int(match.group(1)) if match else 0), text


def sid_of(head):
    match = re.search(r"^SID:\s*(\S+)", head, re.IGNORECASE | re.MULTILINE)
    return match.group(1) if match else None


def subscribe(base, source, path, callback):
    try:
        status, head = request(base, source, "SUBSCRIBE", path,
                               {"CALLBACK": f"<{callback}>", "NT": "upnp:event", "TIMEOUT": "Second-300"})
    except OSError:
        return None
    return sid_of(head) if status == 200 else None


def unsubscribe(base, source, path, sid):
    try:
        request(base, source, "UNSUBSCRIBE", path, {"SID": sid})
    except OSError:
        pass


def churn(base, address, end, hold_end, wait, results):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    kept = []    # every callback port, open until the hold ends
    subscribed = refused = events = 0
    pool = concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE)
    while time.monotonic() < end:
        asked = []
        for path in PATHS:
            for _ in range(BATCH):
                listener = socket.socket()
                listener.bind((address, 0))
                listener.listen(1)
                kept.append(listener)
                callback = f"http://{address}:{listener.getsockname()[1]}/"
                asked.append((path, listener, pool.submit(subscribe, base, address, path, callback)))
        batch = []
        for path, listener, answer in asked:
            if answer.result() is None:
                refused += 1
            else:
                subscribed += 1
                batch.append((path, answer.result(), listener))
        # A listener turns readable when a connection waits in its backlog.
        poller = select.poll()
        waiting = {entry[2].fileno() for entry in batch}
        for fd in waiting:
            poller.register(fd, select.POLLIN)
        deadline = time.monotonic() + wait
        while waiting and time.monotonic() < deadline:
            for fd, _ in poller.poll(max(0, int((deadline - time.monotonic()) * 1000))):
                if fd in waiting:
                    waiting.discard(fd)
                    poller.unregister(fd)
                    events += 1
        list(pool.map(lambda entry: unsubscribe(base, address, entry[0], entry[1]), batch))
    results.put(f"churn {address} subscribed {subscribed} refused {refused} events {events}")
    time.sleep(max(0, hold_end - time.monotonic()))


def probe_once(base, address):
    """Seconds from the SUBSCRIBE to its initial event, or None."""
    listener = socket.socket()
    listener.bind((address, 0))
    listener.listen(8)
    listener.settimeout(1)
    started = time.monotonic()
    sid = subscribe(base, address, "/avt/event", f"http://{address}:{listener.getsockname()[1]}/probe")
    latency = None
    while sid is not None and latency is None and time.monotonic() - started < PROBE_LIMIT:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        with connection:
            connection.settimeout(5)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    piece = connection.recv(65536)
                    if not piece:
                        break
                    data += piece
                head = data.split(b"\r\n\r\n")[0].decode("latin-1")
                length = re.search(r"^CONTENT-LENGTH:\s*(\d+)", head, re.IGNORECASE | re.MULTILINE)
                while length and len(data) - len(head) - 4 < int(length.group(1)):
                    piece = connection.recv(65536)
                    if not piece:
                        break
                    data += piece
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                continue
            if sid_of(head) == sid and re.search(r"^SEQ:\s*0\s*$", head, re.IGNORECASE | re.MULTILINE):
                latency = time.monotonic() - started
    listener.close()
    if sid is not None:
        unsubscribe(base, address, "/avt/event", sid)
    return latency


def probe(base, address, churn_end, end, results):
    next_at = time.monotonic()
    while next_at < end:
        time.sleep(max(0, next_at - time.monotonic()))
        phase = "during" if time.monotonic() < churn_end else "after"
        latency = probe_once(base, address)
        results.put(f"probe {phase} " + ("none" if latency is None else f"{latency:.3f}"))
        next_at += PROBE_PERIOD
        next_at = max(next_at, time.monotonic())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("base")
    parser.add_argument("--churn", action="append", default=[])
    parser.add_argument("--probe")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--after", type=float, default=10)
    parser.add_argument("--hold", type=float, default=0)
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--wait", type=float, default=0.5)
    args = parser.parse_args()

    results = multiprocessing.Queue()
    start = time.monotonic()
    churn_end = start + args.seconds
    workers = [multiprocessing.Process(target=churn, args=(args.base, a, churn_end, churn_end + args.hold, args.wait, results))
               for a in args.churn for _ in range(args.workers)]
    if args.probe:
        workers.append(multiprocessing.Process(
            target=probe, args=(args.base, args.probe, churn_end, churn_end + args.after, results)))
    for worker in workers:
        worker.start()
    reported = 0
    while any(worker.is_alive() for worker in workers) or not results.empty():
        try:
            line = results.get(timeout=0.2)
        except Exception:
            continue
        print(line, flush=True)
        if line.startswith("churn "):
            reported += 1
            if reported == len(args.churn) * args.workers:
                print("churn ended", flush=True)
    for worker in workers:
        worker.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
