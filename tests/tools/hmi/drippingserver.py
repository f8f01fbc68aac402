#!/usr/bin/python3
"""An HTTP server that answers every GET at once and then drips its body.

  drippingserver.py ADDRESS PORT [SECONDS]

Answers 200, audio/mpeg, Content-Length: 100000 and then sends one byte
every SECONDS (5 by default) for as long as the client keeps the connection.
Prints "ready" once it listens and one line "get PATH" per request.
"""

import socket
import sys
import threading
import time

LENGTH = 100000


def serve(conn, pause):
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            more = conn.recv(4096)
            if not more:
                return
            data += more
        print("get " + data.split(b" ")[1].decode("latin-1"), flush=True)
        try:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n"
                         b"Content-Length: %d\r\n\r\n" % LENGTH)
            for _ in range(LENGTH):
                time.sleep(pause)
                conn.sendall(b"\xff")
        except OSError:
            pass


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    pause = float(argv[3]) if len(argv) == 4 else 5.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((argv[1], int(argv[2])))
    listener.listen(16)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, pause), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
