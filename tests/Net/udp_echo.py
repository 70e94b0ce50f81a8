#!/usr/bin/python3
"""A UDP peer on 127.0.0.1: prints "PORT <n>", answers each datagram with "echo:" + data."""
import socket
import sys

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
sys.stdout.write("PORT %d\n" % s.getsockname()[1])
sys.stdout.flush()
while True:
    data, sender = s.recvfrom(65536)
    sys.stdout.write("FROM %s %d %s\n" % (sender[0], sender[1], data.hex()))
    sys.stdout.flush()
    s.sendto(b"echo:" + data, sender)
