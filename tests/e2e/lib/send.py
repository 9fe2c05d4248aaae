#!/usr/bin/env python3
"""Sends bytes to 127.0.0.1:PORT over TCP and writes what comes back until
the server closes the connection (at most 10 seconds a read).

    send.py PORT TEXT      TEXT as the bytes, with \\r, \\n, \\x00 ... escapes
    send.py PORT @FILE     the bytes of FILE
"""
import socket
import sys

port, what = int(sys.argv[1]), sys.argv[2]
data = open(what[1:], "rb").read() if what.startswith("@") else \
    what.encode("latin-1").decode("unicode_escape").encode("latin-1")
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.sendall(data)
answer = b""
try:
    while True:
        b = s.recv(65536)
        if not b:
            break
        answer += b
except socket.timeout:
    pass
sys.stdout.buffer.write(answer)
