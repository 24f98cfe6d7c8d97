"""A controller on Quillon's TCP port, played by Python's own socket and ssl
modules, for tests against TCP and TLS stacks no one here wrote.

usage: stream_client.py PORT EXPECTED HEX [--split] [--tls CA [CERT KEY]]
Sends the bytes HEX, then reads until EXPECTED bytes have come, and prints
them in hex on one line. --split sends one byte at a time, each in a
segment of its own (no Nagle), paced so that they leave one by one. --tls
speaks TLS, checking the server's certificate against CA and presenting
CERT with KEY when given. Exit 3, with the reason on standard error, when
the connection ends (or TLS fails) before EXPECTED bytes have come."""

import socket
import ssl
import sys
import time

# Pacing of --split: long enough for each byte to leave in a segment of
# its own, not a wait for anything.
SPLIT_PACE_S = 0.002
DEADLINE_S = 10


def main():
    port, expected, data = int(sys.argv[1]), int(sys.argv[2]), bytes.fromhex(sys.argv[3])
    rest = sys.argv[4:]
    split = "--split" in rest
    connection = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    received = b""
    try:
        if "--tls" in rest:
            at = rest.index("--tls")
            context = ssl.create_default_context(cafile=rest[at + 1])
            context.check_hostname = False
            if len(rest) > at + 3 and not rest[at + 2].startswith("--"):
                context.load_cert_chain(rest[at + 2], rest[at + 3])
            connection = context.wrap_socket(connection)
        if split:
            for byte in data:
                connection.sendall(bytes([byte]))
                time.sleep(SPLIT_PACE_S)
        else:
            connection.sendall(data)
        while len(received) < expected:
            part = connection.recv(65536)
            if not part:
                raise ConnectionError("closed by the bridge")
            received += part
    except (OSError, ssl.SSLError) as error:
        print(received.hex(), flush=True)
        print("ended: %s" % error, file=sys.stderr, flush=True)
        sys.exit(3)
    print(received.hex(), flush=True)


if __name__ == "__main__":
    main()
