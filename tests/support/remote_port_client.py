"""A remote serial port's client, played by pyserial's own RFC 2217 client
(python3-serial), for tests of Quillon --rfc2217 against an implementation
no one here wrote.

usage: remote_port_client.py PORT BAUD BYTESIZE PARITY STOPBITS SIZE
Opens rfc2217://127.0.0.1:PORT with those settings and prints "open". Then,
for each line on standard input: "send" writes SIZE bytes (0, 1, ... 255,
0, 1, ..., every value, 0xFF, Telnet's IAC, among them) and prints "sent";
"receive" reads SIZE bytes and prints "received" when they are that same
sequence, or what came instead; "close" closes the port, prints "closed"
and ends."""

import sys

import serial


def pattern(size):
    return bytes(i % 256 for i in range(size))


def main():
    port, baud, bytesize, parity, stopbits, size = sys.argv[1:7]
    size = int(size)
    connection = serial.serial_for_url(
        "rfc2217://127.0.0.1:%s" % port, baudrate=int(baud), bytesize=int(bytesize), parity=parity,
        stopbits=float(stopbits) if stopbits == "1.5" else int(stopbits), timeout=10)
    print("open", flush=True)
    for line in sys.stdin:
        order = line.strip()
        if order == "send":
            connection.write(pattern(size))
            connection.flush()
            print("sent", flush=True)
        elif order == "receive":
            got = connection.read(size)
            print("received" if got == pattern(size) else "received %d bytes, not the pattern" % len(got), flush=True)
        elif order == "close":
            connection.close()
            print("closed", flush=True)
            return


if __name__ == "__main__":
    main()
