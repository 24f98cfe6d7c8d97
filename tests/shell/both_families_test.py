#!/usr/bin/python3
"""A plain start listens on every address of both families and serves an
IPv4 and an IPv6 controller, over UDP and TCP, each answered in its own
family, even where the system would give an IPv6 socket IPv6 alone
(net.ipv6.bindv6only=1, set in the network namespace the test's command
makes). Where the system has no IPv6 (a filter like a unit's
RestrictAddressFamilies= refusing it), a plain start listens on every IPv4
address instead of failing.

    both_families_test.py BUILD_DIR"""

import pathlib
import errno
import re
import socket
import subprocess
import sys
import threading

import seccomp

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from test_steps import STARTED, fail  # noqa: E402

BUILD = pathlib.Path(sys.argv[1])


def free_port(family, kind):
    with socket.socket(family, kind) as probe:
        probe.bind(("::" if family == socket.AF_INET6 else "127.0.0.1", 0))
        return probe.getsockname()[1]


def without_ipv6():
    # What systemd's RestrictAddressFamilies= does to a family left out.
    refuse = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    refuse.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.EQ, socket.AF_INET6))
    refuse.load()


def start(path, udp_port, tcp_port, preexec=None):
    program = subprocess.Popen([str(BUILD / "shell" / "Quillon"), "--headless", "--port", path, "--udp-port",
                                str(udp_port), "--tcp-port", str(tcp_port)],
                               stderr=subprocess.PIPE, text=True, preexec_fn=preexec)
    STARTED.append(program)
    said = []
    opened = threading.Event()

    def read():
        for line in program.stderr:
            said.append(line.rstrip("\n"))
            if re.search(r"opened ", line):
                opened.set()

    threading.Thread(target=read, daemon=True).start()
    if not opened.wait(10):
        fail("the line was not opened; the program said:\n" + "\n".join(said))
    return program, said


def round_trip(family, host, udp_port, tcp_port, said):
    with socket.socket(family, socket.SOCK_DGRAM) as udp:
        udp.settimeout(5)
        udp.sendto(b"UDP\r", (host, udp_port))
        try:
            answer, sender = udp.recvfrom(1024)
        except socket.timeout:
            fail("no answer over UDP to %s; the program said:\n%s" % (host, "\n".join(said)))
        if answer != b"!UDP\r\r" or sender[0] != host:
            fail("UDP from %s: %r from %s" % (host, answer, sender[0]))
    with socket.create_connection((host, tcp_port), timeout=5) as tcp:
        tcp.sendall(b"TCP\r")
        answer = b""
        while not answer.endswith(b"\r\r"):
            chunk = tcp.recv(1024)
            if not chunk:
                fail("the connection from %s closed before its answer" % host)
            answer += chunk
        if answer != b"!TCP\r\r":
            fail("TCP from %s: %r" % (host, answer))


def main():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["sysctl", "-q", "-w", "net.ipv6.bindv6only=1"], check=True)
    device = subprocess.Popen([str(BUILD / "tools" / "quillon-device-sim")], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    STARTED.append(device)
    path = device.stdout.readline().decode().strip()
    threading.Thread(target=lambda: [None for _ in device.stdout], daemon=True).start()
    udp_port = free_port(socket.AF_INET6, socket.SOCK_DGRAM)
    tcp_port = free_port(socket.AF_INET6, socket.SOCK_STREAM)
    program, said = start(path, udp_port, tcp_port)
    if not any("listening on [::]:%d, tcp [::]:%d" % (udp_port, tcp_port) in line for line in said):
        fail("the start did not say where, an IPv6 address in brackets before its port:\n" + "\n".join(said))
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        round_trip(family, host, udp_port, tcp_port, said)
    program.terminate()
    program.wait(10)

    program, said = start(path, udp_port, tcp_port, without_ipv6)
    if not any("listening on 0.0.0.0:%d, tcp 0.0.0.0:%d" % (udp_port, tcp_port) in line for line in said):
        fail("without IPv6 the start did not listen on every IPv4 address:\n" + "\n".join(said))
    round_trip(socket.AF_INET, "127.0.0.1", udp_port, tcp_port, said)
    program.terminate()
    program.wait(10)
    device.terminate()
    device.wait(10)
    print("passed")


if __name__ == "__main__":
    main()
