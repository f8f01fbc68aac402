#!/usr/bin/python3
"""An HTTP server that answers every GET at once and then drips its body.

  drippingserver.py [--file PATH [--whole]] [--first BYTES] [--stall SECONDS]
                    [--delay SECONDS] ADDRESS PORT [PAUSE]

Answers 200, audio/mpeg, Content-Length: 100000 and then sends one byte
every PAUSE seconds (5 by default) for as long as the client keeps the
connection, one request per connection (Connection: close). Prints
"ready" once it listens and one line "get PATH" per request ("get PATH
RANGE" when the request asks for a range).

--file serves that file's bytes instead, and answers a request for a byte
range with 206 and that range (with --whole it sends the whole file every
time, as servers without ranges do). --first sends the first BYTES of each
answer at once before the dripping starts, --stall waits SECONDS after them
(a stream that stalls after it started), --delay waits SECONDS after the
head of each answer before the body (a server slow to answer every
request). PAUSE 0 sends the body at once.
"""

import argparse
import re
import socket
import threading
import time

LENGTH = 100000


def request_range(head, size):
    """The (first, last) bytes a request asks for, or None for all of it."""
    match = re.search(rb"\r\nrange:\s*bytes=(\d+)-(\d*)", head, re.IGNORECASE)
    if not match or size is None:
        return None
    first = int(match.group(1))
    last = int(match.group(2)) if match.group(2) else size - 1
    if first >= size:
        return None
    return first, min(last, size - 1)


def answer_head(args, data, head):
    """The head of the answer and the bytes of the body it announces."""
    size = len(data) if data is not None else LENGTH
    asked = request_range(head, size) if data is not None and not args.whole else None
    if asked is None:
        return (b"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n"
                b"Content-Length: %d\r\n\r\n" % size), 0, size
    first, last = asked
    return (b"HTTP/1.1 206 Partial Content\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n"
            b"Accept-Ranges: bytes\r\nContent-Range: bytes %d-%d/%d\r\n"
            b"Content-Length: %d\r\n\r\n" % (first, last, size, last - first + 1)), first, last + 1


def serve(conn, args, data):
    with conn:
        head = b""
        while b"\r\n\r\n" not in head:
            more = conn.recv(4096)
            if not more:
                return
            head += more
        match = re.search(rb"\r\nrange:\s*(\S+)", head, re.IGNORECASE)
        line = "get " + head.split(b" ")[1].decode("latin-1")
        print(line + (" " + match.group(1).decode("latin-1") if match else ""), flush=True)
        answer, start, end = answer_head(args, data, head)
        body = data[start:end] if data is not None else b"\xff" * (end - start)
        try:
            conn.sendall(answer)
            time.sleep(args.delay)
            conn.sendall(body[:args.first])
            time.sleep(args.stall)
            if args.pause <= 0:
                conn.sendall(body[args.first:])
                return
            for at in range(args.first, len(body)):
                time.sleep(args.pause)
                conn.sendall(body[at:at + 1])
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--file")
    parser.add_argument("--whole", action="store_true")
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--stall", type=float, default=0.0)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("pause", type=float, nargs="?", default=5.0)
    args = parser.parse_args()
    data = None
    if args.file:
        with open(args.file, "rb") as f:
            data = f.read()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.port))
    listener.listen(16)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args, data), daemon=True).start()


if __name__ == "__main__":
    main()
