#!/usr/bin/env python3
"""Receives UDP datagrams on 127.0.0.1 for the APID forwarding tests.

Usage: udp_receiver.py N. Binds N datagram sockets and one control socket, prints their
ports on one line (the control port last), then waits for one datagram on the control
socket: the sender has finished, and on loopback everything it sent already lies in the
sockets' queues. Prints each queued datagram as "<socket index> <hex>", in the order each
socket received them, then "end".
"""
import socket
import sys


def udp_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    s.bind(("127.0.0.1", 0))
    return s


receivers = [udp_socket() for _ in range(int(sys.argv[1]))]
control = udp_socket()
print(" ".join(str(s.getsockname()[1]) for s in receivers + [control]), flush=True)
control.settimeout(60)
control.recv(16)
for index, s in enumerate(receivers):
    s.setblocking(False)
    while True:
        try:
            datagram = s.recv(1 << 17)
        except BlockingIOError:
            break
        print(index, datagram.hex(), flush=True)
print("end", flush=True)
