#!/usr/bin/python3
"""A virtual port (--virtual-port PATH --remote URL) against real remote
lines: Debian's ser2net with a telnet(rfc2217) accepter, and Quillon's own
--rfc2217, each on a pseudo-terminal that stands for the remote device.
Programs that know nothing of the network open PATH: pyserial and stty.

    virtual_port_test.py BUILD_DIR CASE

Only loopback is ever a destination."""

import json
import os
import pathlib
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

import serial

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from test_steps import STARTED, check, fail, wait_until  # noqa: E402

BUILD = pathlib.Path(sys.argv[1])
QUILLON = str(BUILD / "shell" / "Quillon")
SER2NET = os.environ.get("QUILLON_SER2NET", "/usr/sbin/ser2net")
SANITIZED = b"__asan_init" in pathlib.Path(QUILLON).read_bytes()
DEADLINE_S = 20
WORK = tempfile.TemporaryDirectory()
LINK = os.path.join(WORK.name, "ttyV0")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Device:
    """A pseudo-terminal whose far end the remote bridge opens: what it
    gets is kept, and its settings are the remote line's."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        # A device slower than the network: a few kilobytes at a time.
        self.slow = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                data = os.read(self.master, 4096 if self.slow else 65536)
            except OSError:
                return
            self.received += data
            if self.slow:
                time.sleep(0.002)

    def settings(self):
        attributes = termios.tcgetattr(self.slave)
        return {"speed": attributes[4], "two stop bits": bool(attributes[2] & termios.CSTOPB),
                "rts/cts": bool(attributes[2] & termios.CRTSCTS)}

    def send(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.master, view[:65536]):]


class Remote:
    """A remote serial port on `port` for `device`: ser2net's or Quillon's."""

    def __init__(self, kind, device, port):
        self.kind = kind
        if kind == "ser2net":
            config = pathlib.Path(WORK.name) / ("ser2net-%d.yaml" % port)
            accepter = "telnet(rfc2217),tcp,127.0.0.1,%d" % port
            config.write_text("connection: &remote\n  accepter: %s\n  connector: serialdev,%s,9600n81,local\n"
                              % (accepter, device.path))
            self.process = subprocess.Popen([SER2NET, "-n", "-c", str(config), "-P", str(config) + ".pid"],
                                            stderr=subprocess.DEVNULL)
        elif kind == "ser2net-raw":
            config = pathlib.Path(WORK.name) / ("ser2net-raw-%d.yaml" % port)
            config.write_text("connection: &raw\n  accepter: tcp,127.0.0.1,%d\n  connector: serialdev,%s,9600n81,local\n"
                              % (port, device.path))
            self.process = subprocess.Popen([SER2NET, "-n", "-c", str(config), "-P", str(config) + ".pid"],
                                            stderr=subprocess.DEVNULL)
        else:
            self.process = subprocess.Popen(
                [QUILLON, "--headless", "--port", device.path, "--udp-port", "off", "--listen", "127.0.0.1",
                 "--tcp-port", str(port), "--rfc2217"], stderr=subprocess.DEVNULL)
        STARTED.append(self.process)
        wait_until(lambda: listening(port), "%s listens on %d" % (kind, port))

    def kill(self):
        self.process.kill()
        self.process.wait()


class VirtualPort:
    """Quillon --virtual-port LINK --remote URL, its standard error kept line
    by line."""

    def __init__(self, url, *options, expect_start=True):
        self.control = os.path.join(WORK.name, "control-%d" % len(STARTED))
        self.process = subprocess.Popen([QUILLON, "--virtual-port", LINK, "--remote", url, "--control",
                                         self.control, *options], stderr=subprocess.PIPE, text=True)
        STARTED.append(self.process)
        self.lines = []
        threading.Thread(target=self.read, daemon=True).start()
        if expect_start:
            self.wait_for(r"virtual port %s \(/dev/pts/\d+\)" % re.escape(LINK))

    def read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))

    def wait_for(self, pattern, seconds=DEADLINE_S):
        wait_until(lambda: self.count(pattern) > 0, lambda: "the line /%s/; it said:\n%s" % (pattern, self.said()),
                   seconds)

    def count(self, pattern):
        return sum(1 for line in list(self.lines) if re.search(pattern, line))

    def said(self):
        return "\n".join(self.lines)

    def status(self):
        answer = subprocess.run([QUILLON, "--status", self.control, "--json"], capture_output=True, text=True)
        check(answer.returncode == 0, "--status: " + answer.stderr)
        return json.loads(answer.stdout)

    def end(self):
        self.process.send_signal(signal.SIGTERM)
        check(self.process.wait(10) == 0, "the virtual port did not end cleanly on SIGTERM:\n" + self.said())
        check(not os.path.lexists(LINK), "the link stayed after the virtual port ended")


def settings_follow(kind):
    """pyserial's settings, and stty's, reach the remote device's own
    termios; 1 MB each way, every byte value, arrives byte for byte."""
    device = Device()
    port = free_port()
    Remote(kind, device, port)
    virtual = VirtualPort("rfc2217://127.0.0.1:%d" % port)
    virtual.wait_for(r"connected to rfc2217://")
    program = serial.Serial(LINK, 19200, stopbits=serial.STOPBITS_TWO, rtscts=True, timeout=5)
    wanted = {"speed": termios.B19200, "two stop bits": True, "rts/cts": True}
    wait_until(lambda: device.settings() == wanted, "the remote line at 19200, two stop bits and RTS/CTS; it is %s"
               % device.settings())
    virtual.wait_for(r"the program set 19200 baud, 2 stop bits, RTS/CTS flow control")
    subprocess.run(["stty", "-F", LINK, "115200"], check=True)
    wait_until(lambda: device.settings()["speed"] == termios.B115200, "stty's 115200 at the remote line")

    block = bytes(range(256)) * 4096
    program.write(block)
    wait_until(lambda: len(device.received) >= len(block), "1 MB at the remote device", 60)
    check(bytes(device.received) == block, "the remote device got other bytes than the program wrote")
    writer = threading.Thread(target=device.send, args=(block,))
    writer.start()
    got = bytearray()
    while len(got) < len(block):
        piece = program.read(min(65536, len(block) - len(got)))
        check(piece, "the program got %d of 1 MB from the remote device" % len(got))
        got += piece
    writer.join()
    check(bytes(got) == block, "the program got other bytes than the remote device sent")
    status = virtual.status()
    check(status["bytes"]["dropped"] == 0 and status["remote"]["state"] == "connected"
          and status["settings"]["baud"] == 115200, "--status: %s" % status)
    program.close()
    virtual.end()


def resident_kib(process):
    for line in pathlib.Path("/proc/%d/status" % process.pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    fail("no VmRSS for %d" % process.pid)


def slow_peers():
    """A remote device slower than the program holds the program back, and a
    program that reads slowly holds the remote back: 16 MB each way arrive
    whole, nothing dropped, and the virtual port's memory stays small."""
    device = Device()
    port = free_port()
    Remote("quillon", device, port)
    virtual = VirtualPort("rfc2217://127.0.0.1:%d" % port)
    virtual.wait_for(r"connected to rfc2217://")
    program = serial.Serial(LINK, 115200, timeout=5)
    resident_before = resident_kib(virtual.process)
    block = bytes(range(256)) * 65536
    device.slow = True
    program.write(block)
    wait_until(lambda: len(device.received) >= len(block), "16 MB at the slow device", 120)
    check(bytes(device.received) == block, "the slow device got other bytes than the program wrote")
    check(virtual.status()["bytes"]["dropped"] == 0, "bytes were dropped on the way to a slow device")

    writer = threading.Thread(target=device.send, args=(block,))
    writer.start()
    got = bytearray()
    while len(got) < len(block):
        piece = program.read(4096)
        check(piece, "the slow program got %d of 16 MB" % len(got))
        got += piece
        time.sleep(0.001)
    writer.join()
    check(bytes(got) == block, "the slow program got other bytes than the device sent")
    grown = resident_kib(virtual.process) - resident_before
    # AddressSanitizer keeps what is freed for a while: its memory says
    # nothing of what the program holds.
    check(SANITIZED or grown < 8 * 1024, "the virtual port grew by %d KiB while a peer was slow" % grown)
    program.close()
    virtual.end()


def remote_away():
    """The remote is down at start: what the program writes waits, up to its
    bound, and the rest is counted; the remote comes up, is killed in the
    middle of a transfer and comes back. The program keeps its descriptor
    throughout, and each change is told once."""
    device = Device()
    port = free_port()
    url = "rfc2217://127.0.0.1:%d" % port
    virtual = VirtualPort(url)
    virtual.wait_for(r"%s not reached: .*; trying again, every 1 s doubling to 30 s" % re.escape(url))
    program = serial.Serial(LINK, 9600, timeout=5, write_timeout=10)
    early = bytes(range(256)) * 400  # 100 KiB, past the 64 KiB that wait
    program.write(early)
    virtual.wait_for(r"is away and 64 KiB of what the program wrote wait for it")
    first = Remote("quillon", device, port)
    virtual.wait_for(r"connected to %s; %d bytes the program wrote while it was away were dropped in all"
                     % (re.escape(url), len(early) - 65536), 40)
    wait_until(lambda: len(device.received) >= 65536, "the 64 KiB that waited at the remote device")
    check(bytes(device.received[:65536]) == early[:65536], "what waited arrived otherwise than written")
    check(virtual.count(r"not reached") == 1, "the remote out of reach was told more than once:\n" + virtual.said())

    # Killed while the program writes: the connection is lost, the program
    # goes on writing to the same descriptor, and the remote comes back.
    descriptor = program.fileno()
    stop = threading.Event()

    def keep_writing():
        while not stop.is_set():
            program.write(b"x" * 1024)

    writer = threading.Thread(target=keep_writing)
    writer.start()
    wait_until(lambda: len(device.received) > 65536 + 8192, "bytes through the remote before it is killed")
    first.kill()
    virtual.wait_for(r"%s lost: .*; dialling again, every 1 s doubling to 30 s, while %s stays in place"
                     % (re.escape(url), re.escape(LINK)))
    back_device = Device()
    Remote("quillon", back_device, port)
    virtual.wait_for(r"connected to %s" % re.escape(url), 40)
    wait_until(lambda: virtual.count(r"connected to ") == 2, "the second connect told")
    stop.set()
    writer.join()
    program.write(b"AFTER\r")
    wait_until(lambda: b"AFTER\r" in back_device.received, "a write after the remote came back at its device")
    check(program.fileno() == descriptor and os.fstat(descriptor), "the program's descriptor changed")
    check(virtual.count(r" lost: ") == 1, "the loss was told more than once:\n" + virtual.said())
    status = virtual.status()
    check(status["connects"] == 2 and status["losses"] == 1, "--status: %s" % status)
    program.close()
    virtual.end()


def plain_tcp():
    """A raw ser2net port: bytes pass both ways; the start says that
    settings do not follow, and a setting the program makes is told as not
    passed on."""
    device = Device()
    port = free_port()
    Remote("ser2net-raw", device, port)
    url = "tcp://127.0.0.1:%d" % port
    virtual = VirtualPort(url)
    virtual.wait_for(r"for %s, a raw port: bytes pass, settings do not follow" % re.escape(url))
    virtual.wait_for(r"connected to %s" % re.escape(url))
    program = serial.Serial(LINK, 9600, timeout=5)
    program.baudrate = 19200
    virtual.wait_for(r"the program set 19200 baud, 1 stop bit, no flow control \(not passed on: tcp:// carries "
                     r"bytes only\)")
    every = bytes(range(256))
    program.write(every)
    wait_until(lambda: len(device.received) >= 256, "256 bytes at the device")
    check(bytes(device.received) == every, "the device got other bytes than written")
    device.send(every)
    check(program.read(256) == every, "the program got other bytes than the device sent")
    program.close()
    virtual.end()


def small_pieces():
    """A remote that sends a stream in small pieces close together, as a
    raw port passes on each read of its device, is read in gathered runs:
    every piece reaches the program in order, the stream's last one too,
    and then an answer after a quiet spell."""
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen()
        server.settimeout(DEADLINE_S)
        url = "tcp://127.0.0.1:%d" % server.getsockname()[1]
        virtual = VirtualPort(url)
        remote, _ = server.accept()
    remote.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    virtual.wait_for(r"connected to %s" % re.escape(url))
    program = serial.Serial(LINK, 115200, timeout=5)
    block = bytes(range(256)) * 1024
    sender = threading.Thread(target=lambda: [remote.sendall(block[at:at + 100]) for at in range(0, len(block), 100)])
    sender.start()
    got = bytearray()
    while len(got) < len(block):
        piece = program.read(min(65536, len(block) - len(got)))
        check(piece, "the program got %d of %d bytes sent in pieces of 100" % (len(got), len(block)))
        got += piece
    sender.join()
    check(bytes(got) == block, "the program got other bytes than the remote sent in pieces")
    program.write(b"Q\r")
    remote.settimeout(DEADLINE_S)
    check(remote.recv(16) == b"Q\r", "the remote did not get the command")
    remote.sendall(b"!ok\r")
    check(program.read(4) == b"!ok\r", "the program did not get the answer after the stream")
    remote.close()
    program.close()
    virtual.end()


def lost_unsent():
    """A remote that stops reading holds the program back; when it then
    vanishes, what was on its way to it and had not left this machine is
    told as dropped, in the loss's line and in --status, not lost without a
    word."""
    with socket.socket() as server:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        server.bind(("127.0.0.1", 0))
        server.listen()
        server.settimeout(DEADLINE_S)
        url = "tcp://127.0.0.1:%d" % server.getsockname()[1]
        virtual = VirtualPort(url)
        remote, _ = server.accept()
    virtual.wait_for(r"connected to %s" % re.escape(url))
    program = serial.Serial(LINK, 115200, timeout=5, write_timeout=2)
    held = False
    for _ in range(4096):
        try:
            program.write(b"x" * 65536)
        except serial.SerialTimeoutException:
            held = True
            break
    check(held, "the program was not held back by a remote that reads nothing")
    remote.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    remote.close()
    virtual.wait_for(r"%s lost: .*; (\d+) bytes on their way to it were dropped; dialling again" % re.escape(url))
    told = int(re.search(r"; (\d+) bytes on their way to it were dropped", virtual.said()).group(1))
    check(told > 64 * 1024, "the loss told %d bytes dropped, fewer than the 64 KiB held back for it" % told)
    check(virtual.status()["bytes"]["dropped"] == told, "--status: %s" % virtual.status())
    program.close()
    virtual.end()


def openssl(*words):
    subprocess.run(["openssl", *words], cwd=WORK.name, check=True, capture_output=True)


def certificates():
    """A CA of the test's own, and what it signs: the remote's, for the
    address it is dialled at, and the virtual port's."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=test-ca")
    for name, alternative in (("remote", "IP:127.0.0.1"), ("local", "DNS:local")):
        openssl("req", *key, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
        pathlib.Path(WORK.name, name + ".ext").write_text("subjectAltName=%s\n" % alternative)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
    return {name: os.path.join(WORK.name, name) for name in ("ca.pem", "remote.pem", "remote.key", "local.pem",
                                                             "local.key")}


def over_tls():
    """rfc2217+tls:// to Quillon's remote serial port with TLS and client
    certificates both ways: settings and bytes pass; a remote whose
    certificate another CA signed is refused, and told."""
    made = certificates()
    device = Device()
    port = free_port()
    remote = subprocess.Popen(
        [QUILLON, "--headless", "--port", device.path, "--udp-port", "off", "--listen", "127.0.0.1", "--tcp-port",
         str(port), "--rfc2217", "--tls-cert", made["remote.pem"], "--tls-key", made["remote.key"],
         "--tls-client-ca", made["ca.pem"]], stderr=subprocess.DEVNULL)
    STARTED.append(remote)
    wait_until(lambda: listening(port), "the TLS remote listens")
    url = "rfc2217+tls://127.0.0.1:%d" % port
    virtual = VirtualPort(url, "--tls-cert", made["local.pem"], "--tls-key", made["local.key"], "--tls-client-ca",
                          made["ca.pem"])
    virtual.wait_for(r"connected to %s" % re.escape(url))
    program = serial.Serial(LINK, 57600, timeout=5)
    wait_until(lambda: device.settings()["speed"] == termios.B57600, "57600 at the remote line over TLS")
    every = bytes(range(256))
    program.write(every)
    wait_until(lambda: len(device.received) >= 256, "256 bytes at the device over TLS")
    check(bytes(device.received) == every, "the device got other bytes than written over TLS")
    device.send(every)
    check(program.read(256) == every, "the program got other bytes than the device sent over TLS")
    program.close()
    virtual.end()

    # The remote's own certificate as the CA: it signed nothing here.
    wary = VirtualPort(url, "--tls-cert", made["local.pem"], "--tls-key", made["local.key"], "--tls-client-ca",
                       made["remote.pem"])
    wary.wait_for(r"%s not reached: .*certificate" % re.escape(url))
    check(wary.count(r"connected to") == 0, "connected to a remote whose certificate no trusted CA signed")
    wary.end()


def bad_input():
    """What cannot be used is refused at start, in one line, exit 2."""
    regular = os.path.join(WORK.name, "regular")
    pathlib.Path(regular).write_text("a file of someone's\n")
    cases = [
        (["--virtual-port", os.path.join(WORK.name, "missing", "ttyV0"), "--remote", "rfc2217://127.0.0.1:1"],
         "does not exist"),
        (["--virtual-port", regular, "--remote", "rfc2217://127.0.0.1:1"], "is a regular file"),
        (["--virtual-port", "/dev/null", "--remote", "rfc2217://127.0.0.1:1"], "is a character device"),
        (["--virtual-port", LINK, "--remote", "ftp://127.0.0.1:21"], "rfc2217://HOST:PORT or tcp://HOST:PORT"),
        (["--virtual-port", LINK, "--remote", "rfc2217://127.0.0.1:70000"], "a port from 1 to 65535"),
        (["--virtual-port", LINK, "--remote", "rfc2217://127.0.0.1"], "a port from 1 to 65535"),
        (["--virtual-port", LINK], "needs --remote URL"),
        (["--remote", "rfc2217://127.0.0.1:1"], "--remote is the line behind a virtual port"),
        (["--virtual-port", LINK, "--remote", "tcp+tls://127.0.0.1:1"], "TLS needs --tls-cert and --tls-key"),
    ]
    for arguments, expected in cases:
        run = subprocess.run([QUILLON, *arguments], capture_output=True, text=True, timeout=20)
        lines = run.stderr.strip().splitlines()
        check(run.returncode == 2 and len(lines) == 1 and expected in lines[0],
              "%s: exit %d, said:\n%s" % (" ".join(arguments), run.returncode, run.stderr))
    check(pathlib.Path(regular).read_text() == "a file of someone's\n", "the regular file was touched")
    check(not os.path.lexists(LINK), "a refused start left a link")


CASES = {
    "ser2net": lambda: settings_follow("ser2net"),
    "quillon": lambda: settings_follow("quillon"),
    "slow-peers": slow_peers,
    "remote-away": remote_away,
    "plain-tcp": plain_tcp,
    "small-pieces": small_pieces,
    "lost-unsent": lost_unsent,
    "tls": over_tls,
    "bad-input": bad_input,
}

if __name__ == "__main__":
    began = time.monotonic()
    try:
        CASES[sys.argv[2]]()
    finally:
        for process in STARTED:
            if process.poll() is None:
                process.kill()
    print("passed in %.0f s" % (time.monotonic() - began))
