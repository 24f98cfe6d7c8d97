"""A local port that is a remote line, measured by turns in the same run
(bench/compare_bridges.py --virtual-only): Quillon --virtual-port against
what users do today, socat pty,link=…,raw tcp:… to a raw port, on the same
remote and the same pseudo-terminal device. The raw port is ser2net's, as
users run it, and socat's TCP-LISTEN, which is faster than ser2net's and so
shows more of the local bridges' own pace:

- throughput each way through the local port, and the local bridge's CPU
  per MB (goals: throughput at least socat's, CPU per MB at most socat's);
- the median and p99 of small round trips, a line out and its echo back
  (goal: median at most socat's).

Quillon is measured over tcp:// (the same raw port as socat) and over
rfc2217:// to a remote serial port, as a user who wants the settings to
follow would run it."""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

import compare_bridges as bench

ROUNDS = 9
BYTES = 8 * 1024 * 1024
ROUND_TRIPS = 2000
RAW_PORT = 17600
RFC2217_PORT = 17601
SER2NET_RAW = "ser2net"
SOCAT_RAW = "socat"


class LocalBridge(bench.Process):
    """What makes the local port at `link`."""


class SocatLocal(LocalBridge):
    name = "socat pty to tcp"
    raw = SOCAT_RAW

    def __init__(self, build, link):
        self.process = subprocess.Popen(
            ["socat", "pty,link=%s,raw,echo=0" % link, "tcp:127.0.0.1:%d" % RAW_PORT], stderr=subprocess.DEVNULL)


class QuillonLocal(LocalBridge):
    name = "Quillon tcp://"
    url = "tcp://127.0.0.1:%d" % RAW_PORT
    raw = SOCAT_RAW

    def __init__(self, build, link):
        self.process = subprocess.Popen(
            [str(build / "shell" / "Quillon"), "--virtual-port", link, "--remote", self.url],
            stderr=subprocess.DEVNULL)


class SocatLocalToSer2net(SocatLocal):
    name = "socat pty to ser2net"
    raw = SER2NET_RAW


class QuillonLocalToSer2net(QuillonLocal):
    name = "Quillon tcp:// to ser2net"
    raw = SER2NET_RAW


class QuillonLocalRfc2217(QuillonLocal):
    name = "Quillon rfc2217://"
    url = "rfc2217://127.0.0.1:%d" % RFC2217_PORT
    raw = None


def remote_for(build, workdir, device, bridge_class):
    """The remote line on the device that `bridge_class` reaches: a raw port
    (ser2net's or socat's) or a remote serial port (Quillon's --rfc2217).
    One at a time: two programs reading one device would share its bytes."""
    if bridge_class.raw == SER2NET_RAW:
        process = bench.start_ser2net(workdir, "tcp,127.0.0.1,%d" % RAW_PORT, device)
        bench.wait_until(lambda: bench.tcp_port_listening(RAW_PORT), what="ser2net's raw port")
        return process
    if bridge_class.raw is None:
        process = subprocess.Popen(
            [str(build / "shell" / "Quillon"), "--headless", "--port", device.path, "--baud", "115200", "--udp-port",
             "off", "--listen", "127.0.0.1", "--tcp-port", str(RFC2217_PORT), "--rfc2217"], stderr=subprocess.DEVNULL)
        bench.wait_until(lambda: bench.tcp_port_listening(RFC2217_PORT), what="the remote serial port")
        return process
    process = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % RAW_PORT,
                                "%s,raw,echo=0" % device.path], stderr=subprocess.DEVNULL)
    bench.wait_until(lambda: bench.tcp_port_listening(RAW_PORT), what="the raw port")
    return process


def open_local(link):
    bench.wait_until(lambda: os.path.exists(link), what="the local port at %s" % link)
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attributes = termios.tcgetattr(fd)
    attributes[4] = attributes[5] = termios.B115200
    termios.tcsetattr(fd, termios.TCSANOW, attributes)
    return fd


def read_exactly(fd, count):
    got = 0
    while got < count:
        got += len(os.read(fd, min(65536, count - got)))


def run(build, workdir, bridge_class):
    """One fresh device, its remotes and the local bridge: 8 MB each way,
    then small round trips; the local bridge's CPU for the bytes."""
    device = bench.PtyDevice(echo=False)
    remote = remote_for(build, workdir, device, bridge_class)
    link = str(pathlib.Path(tempfile.mkdtemp(dir=workdir)) / "ttyV0")
    bridge = bridge_class(build, link)
    try:
        fd = open_local(link)
        # A line through first: the remote is connected, and what the
        # connect cost is not counted.
        os.write(fd, b"hello\r")
        bench.wait_until(lambda: device.received >= 6, what="a first line at the device")
        device.received = 0
        block = bytes(range(256)) * 256
        cpu = bench.cpu_ns(bridge.process.pid)
        started = time.monotonic()
        for _ in range(BYTES // len(block)):
            view = memoryview(block)
            while view:
                view = view[os.write(fd, view):]
        bench.wait_until(lambda: device.received >= BYTES, seconds=120, what="8 MB at the device")
        to_device = time.monotonic() - started
        cpu_to_device = bench.cpu_ns(bridge.process.pid) - cpu

        cpu = bench.cpu_ns(bridge.process.pid)
        started = time.monotonic()
        # The device writes on a thread of its own: a write that waits for
        # room must not keep the program from reading.
        sender = threading.Thread(daemon=True, target=lambda: [os.write(device.master, block)
                                                               for _ in range(BYTES // len(block))])
        sender.start()
        read_exactly(fd, BYTES)
        sender.join()
        to_program = time.monotonic() - started
        cpu_to_program = bench.cpu_ns(bridge.process.pid) - cpu

        device.echo = True
        latencies = []
        for number in range(ROUND_TRIPS):
            command = b"Q%d\r" % number
            sent_at = time.monotonic()
            os.write(fd, command)
            read_exactly(fd, len(command) + 1)
            latencies.append((time.monotonic() - sent_at) * 1e6)
        os.close(fd)
    finally:
        bridge.stop()
        remote.terminate()
        remote.wait()
        device.stop()
    latencies.sort()
    megabytes = BYTES / 1e6
    return {"to_device_mb_s": megabytes / to_device, "to_program_mb_s": megabytes / to_program,
            "cpu_ms_per_mb": (cpu_to_device + cpu_to_program) / 1e6 / (2 * megabytes),
            "median_us": statistics.median(latencies), "p99_us": latencies[int(len(latencies) * 0.99)]}


# Each Quillon against socat on the same remote.
AGAINST = ((QuillonLocalToSer2net, SocatLocalToSer2net), (QuillonLocal, SocatLocal),
           (QuillonLocalRfc2217, SocatLocal))


def measure_virtual_port(build, workdir):
    classes = (QuillonLocalToSer2net, SocatLocalToSer2net, QuillonLocal, SocatLocal, QuillonLocalRfc2217)
    rounds = []
    for number in range(ROUNDS):
        print("round %d of %d through a local port" % (number + 1, ROUNDS), file=sys.stderr)
        rounds.append({bridge.name: run(build, workdir, bridge) for bridge in classes})
    figures = {"rounds": rounds, "bridges": {}, "ratios": {}}
    for bridge in classes:
        figures["bridges"][bridge.name] = {key: statistics.median(r[bridge.name][key] for r in rounds)
                                           for key in rounds[0][bridge.name]}
    for bridge, against in AGAINST:
        name, socat = bridge.name, against.name
        # Each direction on its own: the lower of two ratios that vary by
        # round is below 1 in most rounds even for two equal bridges.
        figures["ratios"][name] = {
            "to_device_x_socat": statistics.median(r[name]["to_device_mb_s"] / r[socat]["to_device_mb_s"]
                                                   for r in rounds),
            "to_program_x_socat": statistics.median(r[name]["to_program_mb_s"] / r[socat]["to_program_mb_s"]
                                                    for r in rounds),
            "cpu_per_mb_x_socat": statistics.median(r[name]["cpu_ms_per_mb"] / r[socat]["cpu_ms_per_mb"]
                                                    for r in rounds),
            "median_x_socat": statistics.median(r[name]["median_us"] / r[socat]["median_us"] for r in rounds),
        }
    return figures


def print_virtual_port(figures):
    print("\nA local port that is a remote line (to ser2net's and socat's raw ports, and to a remote serial port), "
          "%d rounds by turns (medians):" % ROUNDS)
    print("%-26s %12s %12s %10s %10s %10s" % ("local bridge", "to dev MB/s", "to prog MB/s", "cpu ms/MB",
                                               "median us", "p99 us"))
    for name, row in figures["bridges"].items():
        print("%-26s %12.1f %12.1f %10.2f %10.1f %10.1f" % (name, row["to_device_mb_s"], row["to_program_mb_s"],
                                                           row["cpu_ms_per_mb"], row["median_us"], row["p99_us"]))
    for bridge, against in AGAINST:
        ratios = figures["ratios"][bridge.name]
        print("%s against %s: throughput to the device %.2f and to the program %.2f (goal >= 1 each), CPU per MB "
              "%.2f (goal <= 1), median %.2f (goal <= 1)"
              % (bridge.name, against.name, ratios["to_device_x_socat"], ratios["to_program_x_socat"],
                 ratios["cpu_per_mb_x_socat"], ratios["median_x_socat"]))
