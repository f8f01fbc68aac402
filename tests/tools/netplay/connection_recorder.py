#!/usr/bin/env python3
"""Listens on ADDRESS PORT and prints "listening", then one line
"connection from HOST:PORT" per connection it accepts, which it closes at
once: a port that a test expects nobody to connect to.

Usage: connection_recorder.py ADDRESS PORT"""
import socket
import sys

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((sys.argv[1], int(sys.argv[2])))
server.listen(16)
print("listening", flush=True)
while True:
    connection, peer = server.accept()
    print("connection from %s:%d" % peer, flush=True)
    connection.close()
