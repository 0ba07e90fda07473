"""A bus peer of the remote-control server written with an independent WebSocket client.

Usage: ws_bus_peer.py URL COUNT
Connects to URL offering the bus protocol's WebSocket subprotocol, prints READY, then prints
each of the next COUNT binary messages as one line of lower-case hex.
"""
import sys

import websocket


def main():
    url, count = sys.argv[1], int(sys.argv[2])
    ws = websocket.create_connection(url, subprotocols=["bus.sp.nanomsg.org"], timeout=20)
    print("READY", flush=True)
    for _ in range(count):
        opcode, data = ws.recv_data()
        if opcode != websocket.ABNF.OPCODE_BINARY:
            print("NOT-BINARY", flush=True)
            continue
        print(data.hex(), flush=True)
    ws.close()


if __name__ == "__main__":
    main()
