#!/usr/bin/python3
"""Measures Quillon, ser2net (defaults and tuned) and socat side by side on
the same simulated device, one bridge at a time, and prints a table, writes
the figures to JSON and draws the latency distributions.

Run it through bench/run, which installs what it needs, builds, and starts
it under an X server of its own. Needs root: Quillon is given the
simulator's terminal as /dev/ttyS0 in a private mount namespace."""

import argparse
import json
import os
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODES = ["once", "bytes", "paced"]
QUILLON_PORT = 7777
PEER_PORT = 7801
TCP_PORT = 7802
REQUESTS = 2000
WARM_UP = 50
TWO_CONTROLLER_REQUESTS = 200
MONITOR_PAIRS = 11
SERVICE_PAIRS = 9
# Rounds of every bridge by turns against the floor, and each run's length.
FLOOR_ROUNDS = 7
FLOOR_REQUESTS = 5000
# At the pace a polling controller keeps: the bridge idles between requests.
PACED_PER_SECOND = 1000
PACED_REQUESTS = 2000
SYSCALL_REQUESTS = 2000
# Long enough that a hiccup of the machine moves one run little.
MONITOR_PAIR_REQUESTS = 10000
# Far above any answer time seen (tens of ms on the paced line); an answer
# not there by then counts as lost.
ANSWER_TIMEOUT_MS = 200


class Process:
    """Something the benchmark started and ends when it is done with it."""

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Device(Process):
    """The device simulator; its reports are read and dropped so that it
    never stalls on a full pipe."""

    def __init__(self, build, mode, options=()):
        self.process = subprocess.Popen(
            [str(build / "tools" / "quillon-device-sim"), "--mode", mode, *options],
            stdout=subprocess.PIPE)
        self.path = self.process.stdout.readline().decode().strip()
        threading.Thread(target=self.process.stdout.read, daemon=True).start()


def wait_until(condition, seconds=15.0, what="condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise RuntimeError("timed out waiting for " + what)


def sockets_on(port, kind):
    """The state of each socket of `kind` ("tcp", "udp") on local `port`, of
    either family: a socket on both families is listed as IPv6's."""
    states = []
    for table in (kind, kind + "6"):
        with open("/proc/net/" + table) as lines:
            next(lines)
            states += [line.split()[3] for line in lines if line.split()[1].endswith(":%04X" % port)]
    return states


def tcp_port_listening(port):
    return "0A" in sockets_on(port, "tcp")


def udp_port_bound(port):
    return bool(sockets_on(port, "udp"))


def proc_field(pid, name):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_ns(pid):
    """On-CPU time (user and system) of every thread of the process, in
    nanoseconds: finer than the clock ticks of /proc/PID/stat."""
    total = 0
    for task in pathlib.Path("/proc/%d/task" % pid).iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.split()


class Quillon(Process):
    name = "Quillon"
    port = QUILLON_PORT
    setup = "real executable, window on Xvfb, port ttyS0 = simulator (run-on-pty), setup accepted with Enter"
    device_options = ()

    def arguments(self, _workdir):
        return []

    def __init__(self, build, device, workdir):
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb")
        started = time.monotonic()
        self.process = subprocess.Popen(
            [str(ROOT / "tools" / "run-on-pty"), device.path, str(build / "shell" / "Quillon"),
             *self.arguments(workdir)],
            env=environment)
        dialog = xdotool("search", "--sync", "--onlyvisible", "--name", "^Setup$")[0]
        self.to_dialog_ms = (time.monotonic() - started) * 1000
        accepted = time.monotonic()
        xdotool("windowfocus", "--sync", dialog, "key", "Return")
        xdotool("search", "--sync", "--onlyvisible", "--name", "^Quillon V1.0$")
        self.to_window_ms = (time.monotonic() - accepted) * 1000
        wait_until(lambda: udp_port_bound(self.port), what="Quillon's UDP port")

    def extras(self):
        pid = self.process.pid
        before = cpu_seconds(pid)
        time.sleep(10)  # the span over which idle CPU is measured
        return {
            "idle_cpu_s_over_10s": round(cpu_seconds(pid) - before, 3),
            "peak_rss_mib": round(proc_field(pid, "VmHWM") / 1024, 1),
            "start_to_setup_dialog_ms": round(self.to_dialog_ms, 1),
            "enter_to_main_window_ms": round(self.to_window_ms, 1),
        }


class QuillonBusyWindow(Quillon):
    """Quillon with an error box open on its window during the measurement:
    the device sends an endless answer once, at the first command."""
    name = "Quillon, box open"
    setup = Quillon.setup + "; an error box open (the device sent 70,000 bytes without CR once)"
    device_options = ("--unsolicited", "x" * 70000, "--every", "1", "--times", "1")
    modes = ("once", "bytes")  # at 9600 baud the trigger alone would take 73 s

    def __init__(self, build, device, workdir):
        super().__init__(build, device, workdir)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as trigger:
            trigger.sendto(b"WAKE\r", ("127.0.0.1", self.port))
            xdotool("search", "--sync", "--onlyvisible", "--name", "^Quillon$")


class QuillonMonitored(Quillon):
    """Quillon with its traffic monitor open and the traffic log on: every
    event goes to the monitor's table and to the log file."""
    name = "Quillon, monitor+log"
    setup = Quillon.setup + "; the traffic monitor open (--monitor) and the traffic log on (--log)"
    modes = ("once", "bytes")

    def arguments(self, workdir):
        return ["--monitor", "--log", str(pathlib.Path(workdir) / "traffic.log")]

    def __init__(self, build, device, workdir):
        super().__init__(build, device, workdir)
        xdotool("search", "--sync", "--onlyvisible", "--name", "^Quillon traffic monitor$")


class QuillonBridgeHost(Process):
    """The bridge without a window (bench/bridge_host.cpp): what its events
    cost with nobody listening."""
    name = "bridge, no observer"
    port = QUILLON_PORT
    setup = "Quillon's bridge alone on its thread, no window, no observer of its events"
    device_options = ()
    host_options = ()
    modes = ("once", "bytes")

    def __init__(self, build, device, _workdir):
        self.process = subprocess.Popen(
            [str(build / "bench" / "quillon-bridge-host"), "--device", device.path,
             "--udp-port", str(self.port), *self.host_options])
        wait_until(lambda: udp_port_bound(self.port), what="the bridge host's UDP port")


class QuillonBridgeObserved(QuillonBridgeHost):
    name = "bridge, observed"
    setup = "as 'bridge, no observer' plus one observer on the main thread taking every event, in batches"
    host_options = ("--observe",)


class QuillonHeadless(Process):
    """The real executable without a window, as a service runs it."""

    def __init__(self, build, device, options=()):
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        self.process = subprocess.Popen(
            [str(build / "shell" / "Quillon"), "--headless", "--port", device.path, "--udp-port",
             str(QUILLON_PORT), *options], env=environment, stderr=subprocess.DEVNULL)
        wait_until(lambda: udp_port_bound(QUILLON_PORT), what="Quillon's UDP port")


class QuillonService(QuillonHeadless):
    name = "Quillon headless"
    port = QUILLON_PORT
    setup = "the real executable with --headless, as the service runs it"
    device_options = ()

    def __init__(self, build, device, _workdir):
        super().__init__(build, device)


def earlier_build(before):
    """The service as another build of Quillon runs it: a change's figures
    before and after, by turns in one run."""
    class QuillonBefore(QuillonService):
        name = "Quillon headless, before"
        setup = "the executable of %s with --headless" % before

        def __init__(self, _build, device, workdir):
            super().__init__(before, device, workdir)

    return QuillonBefore


class QuillonCaptured(QuillonHeadless):
    name = "Quillon headless, capture"
    port = QUILLON_PORT
    device_options = ()

    def __init__(self, build, device, workdir):
        super().__init__(build, device, ["--capture", str(pathlib.Path(workdir) / "bench.pcapng")])


class QuillonViewed(QuillonHeadless):
    """The service with a traffic monitor attached through its control
    socket, in a process of its own as an operator would open it."""
    name = "Quillon headless, monitor attached"
    port = QUILLON_PORT
    device_options = ()

    def __init__(self, build, device, workdir):
        control = str(pathlib.Path(workdir) / "control")
        super().__init__(build, device, ["--control", control])
        self.viewer = subprocess.Popen([str(build / "shell" / "Quillon"), "--attach", control],
                                       stderr=subprocess.DEVNULL)
        xdotool("search", "--sync", "--onlyvisible", "--name", "^Quillon traffic monitor")

    def stop(self):
        self.viewer.terminate()
        self.viewer.wait()
        super().stop()


class Floor(Process):
    """bench/floor_bridge.cpp: one epoll loop with Quillon's rules, the least
    a bridge in user space can cost."""
    name = "floor"
    port = QUILLON_PORT
    setup = "one epoll loop, non-blocking descriptors, Quillon's framing and latest-sender rule"
    device_options = ()

    def __init__(self, build, device, _workdir):
        self.process = subprocess.Popen(
            [str(build / "bench" / "quillon-floor-bridge"), "--device", device.path, "--udp-port", str(self.port)])
        wait_until(lambda: udp_port_bound(self.port), what="the floor bridge's UDP port")


def syscalls_per_round_trip(build, bridge_class, workdir, pace=0):
    """System calls of every thread of the bridge over one load run, counted
    by strace -c, per round trip."""
    device = Device(build, "once")
    bridge = bridge_class(build, device, workdir)
    summary = pathlib.Path(workdir) / "strace.txt"
    try:
        tracer = subprocess.Popen(["strace", "-f", "-c", "-o", str(summary), "-p", str(bridge.process.pid)],
                                  stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # strace attaches to each thread before it counts
        load(build, bridge.port, SYSCALL_REQUESTS, 1, pace)
        tracer.send_signal(2)
        tracer.wait()
    finally:
        bridge.stop()
        device.stop()
    calls = {}
    for line in summary.read_text().splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1] not in ("syscall", "total") and fields[0][0].isdigit():
            calls[fields[-1]] = int(fields[3])
    return {"per_round_trip": round(sum(calls.values()) / (SYSCALL_REQUESTS + WARM_UP), 2), "calls": calls}


FLOOR_BRIDGES = None  # set below, once every class is defined


def measure_against_floor(build, workdir, pace=0):
    """Every bridge on the fast device, by turns, FLOOR_ROUNDS times; each
    round's ratios against the floor (and socat) are taken in that round,
    so the machine's drift falls on all alike. The figures are the medians
    of the rounds' ratios. With `pace`, requests go at that many a second
    and each wakes an idle bridge."""
    requests = PACED_REQUESTS if pace else FLOOR_REQUESTS
    rounds = []
    for number in range(FLOOR_ROUNDS):
        print("round %d of %d against the floor%s" % (number + 1, FLOOR_ROUNDS, ", paced" if pace else ""),
              file=sys.stderr)
        rounds.append({bridge.name: run_load(build, bridge, "once", workdir, 1, requests, pace=pace)
                       for bridge in FLOOR_BRIDGES})
    figures = {"pace": pace, "requests": requests, "rounds": [{name: {"median_us": run["median_us"], "cpu_us": run["cpu_us_per_round_trip"]}
                           for name, run in round_.items()} for round_ in rounds],
               "ratios": {}}
    for bridge in FLOOR_BRIDGES:
        name = bridge.name
        figures["ratios"][name] = {
            "cpu_x_floor": statistics.median(r[name]["cpu_us_per_round_trip"] / r["floor"]["cpu_us_per_round_trip"]
                                             for r in rounds),
            "median_x_floor": statistics.median(r[name]["median_us"] / r["floor"]["median_us"] for r in rounds),
            "cpu_x_socat": statistics.median(r[name]["cpu_us_per_round_trip"] / r["socat"]["cpu_us_per_round_trip"]
                                             for r in rounds),
            "median_x_socat": statistics.median(r[name]["median_us"] / r["socat"]["median_us"] for r in rounds),
            "cpu_us": statistics.median(r[name]["cpu_us_per_round_trip"] for r in rounds),
            "median_us": statistics.median(r[name]["median_us"] for r in rounds),
        }
    figures["syscalls"] = {bridge.name: syscalls_per_round_trip(build, bridge, workdir, pace)
                           for bridge in (QuillonService, Quillon, Floor)}
    return figures


def print_floor(figures):
    pace = figures["pace"]
    print("\nAgainst the floor, fast device, one controller, %d rounds of %d round trips by turns, %s "
          "(medians of the rounds' ratios):" % (
              FLOOR_ROUNDS, figures["requests"], "%d requests a second" % pace if pace else "at full rate"))
    print("%-18s %10s %10s %12s %12s %12s %12s" % (
        "bridge", "cpu us/rt", "median us", "cpu x floor", "med x floor", "cpu x socat", "med x socat"))
    for name, row in figures["ratios"].items():
        print("%-18s %10.1f %10.1f %12.2f %12.2f %12.2f %12.2f" % (
            name, row["cpu_us"], row["median_us"], row["cpu_x_floor"], row["median_x_floor"], row["cpu_x_socat"],
            row["median_x_socat"]))
    ratios = figures["ratios"]
    print("goals: headless CPU <= 1.15 x floor: %.2f; window <= 1.3 x floor: %.2f and <= 1.0 x socat: %.2f; "
          "median <= socat's: headless %.2f, window %.2f" % (
              ratios[QuillonService.name]["cpu_x_floor"], ratios[Quillon.name]["cpu_x_floor"],
              ratios[Quillon.name]["cpu_x_socat"], ratios[QuillonService.name]["median_x_socat"],
              ratios[Quillon.name]["median_x_socat"]))
    floor_us = ratios[Floor.name]["cpu_us"]
    print("CPU each round trip costs above the floor: headless %.1f us, window %.1f us" % (
        ratios[QuillonService.name]["cpu_us"] - floor_us, ratios[Quillon.name]["cpu_us"] - floor_us))
    calls = figures["syscalls"]
    for name, counted in calls.items():
        top = sorted(counted["calls"].items(), key=lambda item: -item[1])[:8]
        print("system calls per round trip, %s: %.2f (%s)" % (
            name, counted["per_round_trip"],
            ", ".join("%s %.2f" % (call, count / (SYSCALL_REQUESTS + WARM_UP)) for call, count in top)))
    print("goal: Quillon headless <= floor + 1: %.2f <= %.2f" % (
        calls[QuillonService.name]["per_round_trip"], calls[Floor.name]["per_round_trip"] + 1))


def paced_line_rate(build, device_options, requests, complete):
    """Requests a second the paced device answers with nothing in between:
    its terminal driven directly, each request (`requests` gives them)
    written the moment `complete` says the answer before it is whole."""
    device = Device(build, "paced", device_options)
    try:
        terminal = os.open(device.path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(terminal)
        started = time.monotonic()
        for request in requests:
            os.write(terminal, request)
            answer = b""
            while not complete(answer):
                answer += os.read(terminal, 64)
        elapsed = time.monotonic() - started
        os.close(terminal)
    finally:
        device.stop()
    return len(requests) / elapsed


def line_limit(build, controllers, requests):
    """The paced device's own limit for the commands the load driver sends
    for `controllers`, so that the answers have the same lengths."""
    commands = [b"Q%d_%d\r" % (number % controllers, number // controllers) for number in range(requests)]
    return paced_line_rate(build, (), commands, lambda answer: answer.endswith(b"\r"))


def measure_one_at_a_time(build):
    """Several controllers at once with --one-at-a-time on the paced device,
    against what the line itself carries, and the one-controller median with
    and without the queue on the fast device."""
    figures = {"throughput": [], "median_us": {}}
    requests = 300
    for controllers in (1, 2, 4, 8):
        limit = line_limit(build, controllers, requests)
        device = Device(build, "paced")
        bridge = QuillonHeadless(build, device, ("--one-at-a-time",))
        try:
            result = subprocess.run(
                [str(build / "bench" / "quillon-bridge-load"), "--port", str(QUILLON_PORT), "--requests", str(requests),
                 "--controllers", str(controllers), "--timeout-ms", "1000", "--concurrent"],
                check=True, capture_output=True, text=True)
            run = json.loads(result.stdout)
        finally:
            bridge.stop()
            device.stop()
        run["line_limit_per_second"] = round(limit, 1)
        run["share_of_line_percent"] = round(100 * run["requests_per_second"] / limit, 1)
        figures["throughput"].append(run)
    for name, options in (("default", ()), ("one at a time", ("--one-at-a-time",))):
        device = Device(build, "once")
        bridge = QuillonHeadless(build, device, options)
        try:
            figures["median_us"][name] = load(build, QUILLON_PORT, REQUESTS, 1)["median_us"]
        finally:
            bridge.stop()
            device.stop()
    return figures


MODBUS_READ = bytes.fromhex("010300000010")  # unit 1, read 16 holding registers from 0
MODBUS_REQUESTS = 120


def modbus_crc(frame):
    crc = 0xFFFF
    for byte in frame:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return frame + bytes((crc & 0xFF, crc >> 8))


MODBUS_ANSWER_LENGTH = 5 + 2 * MODBUS_READ[5]


def modbus_line_limit(build, requests):
    """The paced Modbus unit's own limit for the benchmark's read."""
    return paced_line_rate(build, ("--modbus",), [modbus_crc(MODBUS_READ)] * requests,
                           lambda answer: len(answer) >= MODBUS_ANSWER_LENGTH)


def answered(sock):
    try:
        sock.recv(512)
        return True
    except socket.timeout:
        return False


def modbus_tcp_request(transaction):
    """MODBUS_READ as a Modbus TCP request: the MBAP header, unit and PDU."""
    return transaction.to_bytes(2, "big") + bytes((0, 0, 0, len(MODBUS_READ))) + MODBUS_READ


def modbus_masters(build, masters, requests, tcp=False):
    """`masters` Modbus masters at once, each with one request in flight,
    through Quillon to the paced unit: RTU frames in datagrams (--protocol
    modbus-rtu), or Modbus TCP on connections of their own (--protocol
    modbus-tcp --tcp-port); returns requests a second and how many went
    unanswered or wrong."""
    device = Device(build, "paced", ("--modbus",))
    options = ("--protocol", "modbus-tcp", "--tcp-port", str(TCP_PORT)) if tcp else ("--protocol", "modbus-rtu")
    bridge = QuillonHeadless(build, device, options)
    if tcp:
        wait_until(lambda: tcp_port_listening(TCP_PORT), what="Quillon's TCP port")
    request = modbus_crc(MODBUS_READ)
    each = requests // masters
    failed = [0] * masters
    # The unit answers once the bridge has opened the line.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.settimeout(0.2)
        if tcp:
            probe = socket.create_connection(("127.0.0.1", TCP_PORT))
            probe.settimeout(0.2)
            wait_until(lambda: probe.sendall(modbus_tcp_request(0)) is None and answered(probe),
                       what="the Modbus unit's first answer")
            probe.close()
        else:
            wait_until(lambda: probe.sendto(request, ("127.0.0.1", QUILLON_PORT)) and answered(probe),
                       what="the Modbus unit's first answer")

    def master_tcp(index):
        expected = 6 + MODBUS_ANSWER_LENGTH - 2
        with socket.create_connection(("127.0.0.1", TCP_PORT)) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.settimeout(2.0)
            for transaction in range(each):
                sock.sendall(modbus_tcp_request(transaction))
                answer = b""
                try:
                    while len(answer) < expected:
                        answer += sock.recv(512)
                except socket.timeout:
                    failed[index] += 1
                    continue
                if answer[:2] != transaction.to_bytes(2, "big") or len(answer) != expected:
                    failed[index] += 1

    def master(index):
        if tcp:
            master_tcp(index)
            return
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.settimeout(2.0)
            for _ in range(each):
                sock.sendto(request, ("127.0.0.1", QUILLON_PORT))
                try:
                    answer = sock.recv(512)
                except socket.timeout:
                    failed[index] += 1
                    continue
                if len(answer) != MODBUS_ANSWER_LENGTH or modbus_crc(answer[:-2]) != answer:
                    failed[index] += 1

    try:
        threads = [threading.Thread(target=master, args=(index,)) for index in range(masters)]
        started = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
    finally:
        bridge.stop()
        device.stop()
    return each * masters / elapsed, sum(failed)


def measure_modbus(build, tcp=False):
    """Modbus at 9,600 baud, RTU in datagrams or Modbus TCP: requests a
    second with 1, 4 and 8 masters against the line's own limit."""
    figures = []
    for masters in (1, 4, 8):
        limit = modbus_line_limit(build, MODBUS_REQUESTS)
        rate, failed = modbus_masters(build, masters, MODBUS_REQUESTS, tcp)
        figures.append({"masters": masters, "requests_per_second": round(rate, 1),
                        "line_limit_per_second": round(limit, 1),
                        "share_of_line_percent": round(100 * rate / limit, 1), "failed": failed})
    return figures


def print_modbus(figures, tcp=False):
    print("\nModbus %s at 9,600 baud, reading 16 registers, each master one request in flight:" % (
        "TCP to RTU" if tcp else "RTU"))
    print("%8s %10s %12s %12s %8s" % ("masters", "req/s", "line limit", "% of line", "failed"))
    for row in figures:
        print("%8d %10.1f %12.1f %12.1f %8d" % (row["masters"], row["requests_per_second"],
                                               row["line_limit_per_second"], row["share_of_line_percent"],
                                               row["failed"]))
    print("goal: >= 95 % of the line's limit")


def print_one_at_a_time(figures):
    print("\n--one-at-a-time on the paced device (9600 baud), every controller with one request in flight:")
    print("%11s %10s %12s %12s %8s %10s" % ("controllers", "req/s", "line limit", "% of line", "lost", "to asker"))
    for run in figures["throughput"]:
        print("%11d %10.1f %12.1f %12.1f %8d %10d" % (
            run["controllers"], run["requests_per_second"], run["line_limit_per_second"],
            run["share_of_line_percent"], run["lost"], run["to_asker"]))
    medians = figures["median_us"]
    print("one controller, fast device: median %.1f us with --one-at-a-time, %.1f us without (%.2f; goal <= 1.05)" % (
        medians["one at a time"], medians["default"], medians["one at a time"] / medians["default"]))


def start_ser2net(workdir, accepter, device, options=""):
    """ser2net in the foreground from a config file of the benchmark's own:
    `accepter` to the device's terminal at 9600n81, plus `options`."""
    config = pathlib.Path(workdir) / "ser2net.yaml"
    config.write_text(
        "connection: &bench\n"
        "  accepter: %s\n"
        "  connector: serialdev,%s,9600n81,local\n" % (accepter, device.path) + options)
    return subprocess.Popen(["ser2net", "-n", "-c", str(config), "-P", str(pathlib.Path(workdir) / "ser2net.pid")],
                            stderr=subprocess.DEVNULL)


class Ser2net(Process):
    port = PEER_PORT
    device_options = ()

    def __init__(self, _build, device, workdir):
        self.process = start_ser2net(workdir, "udp,127.0.0.1,%d" % self.port, device, self.options)
        wait_until(lambda: udp_port_bound(self.port), what="ser2net's UDP port")


class Ser2netDefaults(Ser2net):
    name = "ser2net defaults"
    setup = "UDP accepter on 127.0.0.1, serialdev connector, no options"
    options = ""


class Ser2netTuned(Ser2net):
    name = "ser2net tuned"
    setup = ("as defaults plus sendon \\r (send each answer when its CR is seen), kickolduser "
             "(a new controller takes over) and chardelay-min 20000 us (no flush mid-answer)")
    options = ("  options:\n"
               "    sendon: \"\\r\"\n"
               "    kickolduser: true\n"
               "    chardelay-min: 20000\n")


class Socat(Process):
    name = "socat"
    port = PEER_PORT
    device_options = ()
    setup = "UDP4-LISTEN on 127.0.0.1 to the terminal, raw,echo=0"

    def __init__(self, _build, device, _workdir):
        self.process = subprocess.Popen(
            ["socat", "UDP4-LISTEN:%d,bind=127.0.0.1,reuseaddr" % self.port, device.path + ",raw,echo=0"])
        wait_until(lambda: udp_port_bound(self.port), what="socat's UDP port")


class TcpBridge(Process):
    """A bridge with its controllers on TCP port TCP_PORT."""
    port = TCP_PORT
    device_options = ()

    def started(self):
        wait_until(lambda: tcp_port_listening(self.port), what="%s's TCP port" % self.name)


class QuillonTcp(TcpBridge):
    name = "Quillon headless"
    setup = "the real executable with --headless --tcp-port, as the service runs it"

    def __init__(self, build, device, _workdir):
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        self.process = subprocess.Popen(
            [str(build / "shell" / "Quillon"), "--headless", "--port", device.path, "--udp-port", "off",
             "--tcp-port", str(self.port)], env=environment, stderr=subprocess.DEVNULL)
        self.started()


class Ser2netTcp(TcpBridge):
    name = "ser2net"
    setup = "tcp accepter on 127.0.0.1 (raw, no telnet), serialdev connector"

    def __init__(self, _build, device, workdir):
        self.process = start_ser2net(workdir, "tcp,127.0.0.1,%d" % self.port, device)
        self.started()


class SocatTcp(TcpBridge):
    name = "socat"
    setup = "TCP4-LISTEN on 127.0.0.1 to the terminal, raw,echo=0"

    def __init__(self, _build, device, _workdir):
        self.process = subprocess.Popen(
            ["socat", "TCP4-LISTEN:%d,bind=127.0.0.1,reuseaddr,nodelay" % self.port, device.path + ",raw,echo=0"])
        self.started()


class FloorTcp(TcpBridge):
    name = "floor"
    setup = "bench/floor_bridge.cpp --tcp-port: one epoll loop, the latest connection to send gets the answers"

    def __init__(self, build, device, _workdir):
        self.process = subprocess.Popen(
            [str(build / "bench" / "quillon-floor-bridge"), "--device", device.path, "--tcp-port", str(self.port)])
        self.started()


TCP_BRIDGES = (QuillonTcp, Ser2netTcp, SocatTcp, FloorTcp)


def measure_tcp(build, workdir):
    """Every TCP bridge on the fast device, by turns, FLOOR_ROUNDS times,
    one controller on one connection; each round's ratios are taken in that
    round and the figures are their medians."""
    rounds = []
    for number in range(FLOOR_ROUNDS):
        print("round %d of %d over TCP" % (number + 1, FLOOR_ROUNDS), file=sys.stderr)
        rounds.append({bridge.name: run_load(build, bridge, "once", workdir, 1, FLOOR_REQUESTS, tcp=True)
                       for bridge in TCP_BRIDGES})
    figures = {"requests": FLOOR_REQUESTS, "rounds": [{name: {"median_us": run["median_us"], "p99_us": run["p99_us"],
                                                               "cpu_us": run["cpu_us_per_round_trip"]}
                                                        for name, run in round_.items()} for round_ in rounds],
               "bridges": {}}
    for bridge in TCP_BRIDGES:
        name = bridge.name
        row = {"median_us": statistics.median(r[name]["median_us"] for r in rounds),
               "p99_us": statistics.median(r[name]["p99_us"] for r in rounds),
               "cpu_us": statistics.median(r[name]["cpu_us_per_round_trip"] for r in rounds),
               "lost": sum(r[name]["lost"] for r in rounds)}
        for other in (FloorTcp, SocatTcp, Ser2netTcp):
            key = other.name.replace(" ", "_")
            row["cpu_x_" + key] = statistics.median(
                r[name]["cpu_us_per_round_trip"] / r[other.name]["cpu_us_per_round_trip"] for r in rounds)
            row["median_x_" + key] = statistics.median(r[name]["median_us"] / r[other.name]["median_us"]
                                                       for r in rounds)
        figures["bridges"][name] = row
    return figures


def print_tcp(figures):
    print("\nOver TCP, fast device, one controller, %d rounds of %d round trips by turns (medians):" % (
        FLOOR_ROUNDS, figures["requests"]))
    print("%-18s %9s %9s %9s %11s %11s %11s %11s %5s" % (
        "bridge", "cpu us/rt", "median us", "p99 us", "cpu x floor", "cpu x socat", "cpu x s2n", "med x best",
        "lost"))
    for name, row in figures["bridges"].items():
        best = min(row["median_x_socat"], row["median_x_ser2net"])
        print("%-18s %9.1f %9.1f %9.1f %11.2f %11.2f %11.2f %11.2f %5d" % (
            name, row["cpu_us"], row["median_us"], row["p99_us"], row["cpu_x_floor"], row["cpu_x_socat"],
            row["cpu_x_ser2net"], max(row["median_x_socat"], row["median_x_ser2net"]), row["lost"]))
    quillon = figures["bridges"][QuillonTcp.name]
    print("goals: CPU <= ser2net's: %.2f, <= socat's: %.2f; median <= both: %.2f, %.2f; <= 1.3 x floor: %.2f" % (
        quillon["cpu_x_ser2net"], quillon["cpu_x_socat"], quillon["median_x_ser2net"], quillon["median_x_socat"],
        quillon["cpu_x_floor"]))


class PtyDevice:
    """A pseudo-terminal the benchmark plays the device on: it counts what
    arrives, or answers each line ending in CR with "!" and the line."""

    def __init__(self, echo):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = 0
        self.echo = echo
        self.running = True
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        pending = b""
        while self.running:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            self.received += len(data)
            if self.echo:
                pending += data
                while b"\r" in pending:
                    line, pending = pending.split(b"\r", 1)
                    os.write(self.master, b"!" + line + b"\r")

    def stop(self):
        self.running = False
        os.close(self.slave)
        os.close(self.master)


class QuillonRemotePort(Process):
    name = "Quillon --rfc2217"

    def __init__(self, build, device):
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        self.process = subprocess.Popen(
            [str(build / "shell" / "Quillon"), "--headless", "--port", device.path, "--udp-port", "off",
             "--tcp-port", str(TCP_PORT), "--rfc2217"], env=environment, stderr=subprocess.DEVNULL)
        wait_until(lambda: tcp_port_listening(TCP_PORT), what="Quillon's TCP port")


class Ser2netRemotePort(Process):
    name = "ser2net telnet(rfc2217)"

    def __init__(self, workdir, device):
        self.process = start_ser2net(workdir, "telnet(rfc2217),127.0.0.1,%d" % TCP_PORT, device)
        wait_until(lambda: tcp_port_listening(TCP_PORT), what="ser2net's TCP port")


REMOTE_PORT_ROUNDS = 5
REMOTE_PORT_BYTES = 1024 * 1024
REMOTE_PORT_ROUND_TRIPS = 1000


def remote_port_run(build, workdir, bridge_name):
    """1 MB from a pyserial RFC 2217 client to the device, 1 MB back, then
    small round trips; the bridge's CPU for each part."""
    import serial
    device = PtyDevice(echo=False)
    bridge = (QuillonRemotePort(build, device) if bridge_name == QuillonRemotePort.name
              else Ser2netRemotePort(workdir, device))
    try:
        port = serial.serial_for_url("rfc2217://127.0.0.1:%d?ign_set_control" % TCP_PORT, baudrate=115200, timeout=5)
        block = bytes(range(256)) * 256
        cpu = cpu_ns(bridge.process.pid)
        started = time.monotonic()
        for _ in range(REMOTE_PORT_BYTES // len(block)):
            port.write(block)
        wait_until(lambda: device.received >= REMOTE_PORT_BYTES, seconds=60, what="1 MB at the device")
        to_device = time.monotonic() - started
        started = time.monotonic()
        sent = 0
        got = 0
        while got < REMOTE_PORT_BYTES:
            if sent < REMOTE_PORT_BYTES:
                sent += os.write(device.master, block)
            got += len(port.read(min(65536, REMOTE_PORT_BYTES - got)))
        to_client = time.monotonic() - started
        cpu_per_mb = (cpu_ns(bridge.process.pid) - cpu) / 1e6 / 2
        device.echo = True
        latencies = []
        cpu = cpu_ns(bridge.process.pid)
        for number in range(REMOTE_PORT_ROUND_TRIPS):
            command = b"Q%d\r" % number
            sent_at = time.monotonic()
            port.write(command)
            answer = b""
            while not answer.endswith(b"\r"):
                answer += port.read(1)
            latencies.append((time.monotonic() - sent_at) * 1e6)
        cpu_per_round_trip = (cpu_ns(bridge.process.pid) - cpu) / 1e3 / REMOTE_PORT_ROUND_TRIPS
        port.close()
    finally:
        bridge.stop()
        device.stop()
    return {"to_device_mb_s": REMOTE_PORT_BYTES / 1e6 / to_device, "to_client_mb_s": REMOTE_PORT_BYTES / 1e6 / to_client,
            "cpu_ms_per_mb": cpu_per_mb, "median_us": statistics.median(latencies),
            "cpu_us_per_round_trip": cpu_per_round_trip}


def measure_remote_port(build, workdir):
    """Quillon's RFC 2217 port and ser2net's telnet(rfc2217) accepter by
    turns, REMOTE_PORT_ROUNDS times; medians of the rounds."""
    names = (QuillonRemotePort.name, Ser2netRemotePort.name)
    rounds = []
    for number in range(REMOTE_PORT_ROUNDS):
        print("round %d of %d as a remote serial port" % (number + 1, REMOTE_PORT_ROUNDS), file=sys.stderr)
        rounds.append({name: remote_port_run(build, workdir, name) for name in names})
    figures = {"rounds": rounds, "bridges": {}}
    for name in names:
        figures["bridges"][name] = {key: statistics.median(r[name][key] for r in rounds) for key in rounds[0][name]}
    quillon, ser2net = (figures["bridges"][name] for name in names)
    figures["ratios"] = {
        "throughput_x_ser2net": statistics.median(
            min(r[names[0]]["to_device_mb_s"], r[names[0]]["to_client_mb_s"])
            / min(r[names[1]]["to_device_mb_s"], r[names[1]]["to_client_mb_s"]) for r in rounds),
        "cpu_per_mb_x_ser2net": statistics.median(r[names[0]]["cpu_ms_per_mb"] / r[names[1]]["cpu_ms_per_mb"]
                                                  for r in rounds),
        "median_x_ser2net": quillon["median_us"] / ser2net["median_us"],
        "cpu_per_round_trip_x_ser2net": quillon["cpu_us_per_round_trip"] / ser2net["cpu_us_per_round_trip"],
    }
    return figures


def print_remote_port(figures):
    print("\nAs a remote serial port (RFC 2217), pyserial's client, %d rounds by turns (medians):" % REMOTE_PORT_ROUNDS)
    print("%-24s %12s %12s %12s %10s %12s" % ("bridge", "to dev MB/s", "to cli MB/s", "cpu ms/MB", "median us",
                                             "cpu us/rt"))
    for name, row in figures["bridges"].items():
        print("%-24s %12.2f %12.2f %12.1f %10.1f %12.1f" % (name, row["to_device_mb_s"], row["to_client_mb_s"],
                                                           row["cpu_ms_per_mb"], row["median_us"],
                                                           row["cpu_us_per_round_trip"]))
    ratios = figures["ratios"]
    print("goals: throughput >= ser2net's: %.2f; CPU per MB <= ser2net's: %.2f; median %.2f and CPU per round trip "
          "%.2f of ser2net's" % (ratios["throughput_x_ser2net"], ratios["cpu_per_mb_x_ser2net"],
                                ratios["median_x_ser2net"], ratios["cpu_per_round_trip_x_ser2net"]))


BRIDGES = [Quillon, QuillonBusyWindow, QuillonMonitored, QuillonBridgeHost, QuillonBridgeObserved, Ser2netDefaults, Ser2netTuned,
           Socat]
FLOOR_BRIDGES = (QuillonService, Quillon, Socat, Ser2netTuned, Floor)
QUILLON_ROWS = (Quillon.name, QuillonBusyWindow.name, QuillonMonitored.name, QuillonBridgeHost.name,
                QuillonBridgeObserved.name)


def load(build, port, requests, controllers, pace=0, tcp=False):
    where = (["--controllers", "0", "--tcp-port", str(port), "--tcp-controllers", str(controllers)] if tcp
             else ["--port", str(port), "--controllers", str(controllers)])
    result = subprocess.run(
        [str(build / "bench" / "quillon-bridge-load"), *where, "--requests", str(requests),
         "--warm-up", str(WARM_UP), "--timeout-ms", str(ANSWER_TIMEOUT_MS), "--pace", str(pace)],
        check=True, capture_output=True, text=True)
    return json.loads(result.stdout)


def run_load(build, bridge_class, mode, workdir, controllers, requests, before_stop=None, pace=0, tcp=False):
    """A fresh device and bridge, one load run against them, then both
    stopped; `before_stop` sees the bridge while it still runs."""
    device = Device(build, mode, bridge_class.device_options)
    bridge = bridge_class(build, device, workdir)
    try:
        cpu_before = cpu_ns(bridge.process.pid)
        run = load(build, bridge.port, requests, controllers, pace, tcp)
        cpu_used = cpu_ns(bridge.process.pid) - cpu_before
        run["cpu_us_per_round_trip"] = round(cpu_used / 1000 / (requests + WARM_UP), 1)
        if before_stop:
            before_stop(bridge)
        return run
    finally:
        bridge.stop()
        device.stop()


def measure(build, bridge_class, mode, workdir):
    """One bridge on one device mode: a run with one controller for the
    latency figures, then a fresh start with two controllers taking turns."""
    figures = {}
    runs = ((1, REQUESTS), (2, TWO_CONTROLLER_REQUESTS))
    if bridge_class in (QuillonBusyWindow, QuillonMonitored, QuillonBridgeHost, QuillonBridgeObserved):
        runs = runs[:1]
    for controllers, requests in runs:
        if controllers == 1:
            def take_extras(bridge):
                if isinstance(bridge, Quillon) and mode == MODES[0]:
                    figures["quillon"] = bridge.extras()
            figures.update(run_load(build, bridge_class, mode, workdir, controllers, requests, take_extras))
        else:
            run = run_load(build, bridge_class, mode, workdir, controllers, requests)
            figures["two_controllers"] = {
                "requests": run["requests"], "lost": run["lost"], "to_asker": run["to_asker"],
                "right_controller_percent": round(100.0 * run["to_asker"] / run["requests"], 1)}
    return figures


def measure_monitor_cost(build, workdir):
    """Quillon with the monitor open and the log on against Quillon without,
    by turns, MONITOR_PAIRS times per mode: this machine drifts by a tenth
    and more between runs a minute apart, which then falls on both alike.
    The figures are the medians of the pairs' ratios."""
    figures = {}
    for mode in MODES:
        if mode not in QuillonMonitored.modes:
            continue
        pairs = []
        for _ in range(MONITOR_PAIRS):
            plain = run_load(build, Quillon, mode, workdir, 1, MONITOR_PAIR_REQUESTS)
            watched = run_load(build, QuillonMonitored, mode, workdir, 1, MONITOR_PAIR_REQUESTS)
            pairs.append({"median": round(watched["median_us"] / plain["median_us"], 3),
                          "cpu": round(watched["cpu_us_per_round_trip"] / plain["cpu_us_per_round_trip"], 3)})
        figures[mode] = {"pairs": pairs,
                         "median_ratio": statistics.median(pair["median"] for pair in pairs),
                         "cpu_ratio": statistics.median(pair["cpu"] for pair in pairs)}
    return figures


def measure_service_cost(build, workdir):
    """The service with the capture on, and with a monitor attached, each
    against the plain service, by turns, SERVICE_PAIRS times per mode; the
    figures are the medians of the pairs' ratios. CPU is the service's own:
    the attached monitor's process is the operator's, not the bridge's."""
    figures = {}
    for mode in ("once", "bytes"):
        pairs = {QuillonCaptured.name: [], QuillonViewed.name: []}
        for _ in range(SERVICE_PAIRS):
            plain = run_load(build, QuillonService, mode, workdir, 1, MONITOR_PAIR_REQUESTS)
            for variant in (QuillonCaptured, QuillonViewed):
                run = run_load(build, variant, mode, workdir, 1, MONITOR_PAIR_REQUESTS)
                pairs[variant.name].append({
                    "median": round(run["median_us"] / plain["median_us"], 3),
                    "cpu": round(run["cpu_us_per_round_trip"] / plain["cpu_us_per_round_trip"], 3),
                    "lost": run["lost"]})
        figures[mode] = {name: {"pairs": runs,
                                "median_ratio": statistics.median(pair["median"] for pair in runs),
                                "cpu_ratio": statistics.median(pair["cpu"] for pair in runs),
                                "lost": sum(pair["lost"] for pair in runs)}
                         for name, runs in pairs.items()}
    return figures


def print_service_cost(figures):
    for mode, variants in figures.items():
        for name, cost in variants.items():
            print("%-6s %s / Quillon headless, %d pairs run by turns: median %.2f, CPU per round trip %.2f "
                  "(goal <= 1.10 each), %d lost; the pairs' CPU ratios: %s" % (
                      mode, name, len(cost["pairs"]), cost["median_ratio"], cost["cpu_ratio"], cost["lost"],
                      " ".join("%.2f" % pair["cpu"] for pair in cost["pairs"])))


def print_table(results, monitor_cost):
    header = ("mode", "bridge", "median us", "p99 us", "max us", "lost", "split", "req/s",
              "right ctl %", "cpu us/rt", "median x best peer", "p99 x socat", "cpu x socat")
    print(("%-6s %-17s" + " %10s" * (len(header) - 2)) % header)
    for mode in MODES:
        rows = results[mode]
        peers = [name for name in rows if name not in QUILLON_ROWS]
        best = min(peers, key=lambda name: rows[name]["median_us"] or float("inf"))
        socat = rows["socat"]
        for name, row in rows.items():
            ratio = row["median_us"] / rows[best]["median_us"] if rows[best]["median_us"] else 0
            p99_ratio = row["p99_us"] / socat["p99_us"] if socat["p99_us"] else 0
            cpu_ratio = row["cpu_us_per_round_trip"] / socat["cpu_us_per_round_trip"] \
                if socat["cpu_us_per_round_trip"] else 0
            right = row["two_controllers"]["right_controller_percent"] if "two_controllers" in row else float("nan")
            print("%-6s %-17s %10.1f %10.1f %10.1f %10d %10d %10.0f %10.1f %10.1f %10.2f %10.2f %10.2f" % (
                mode, name, row["median_us"], row["p99_us"], row["max_us"], row["lost"], row["split"],
                row["requests_per_second"], right, row["cpu_us_per_round_trip"], ratio, p99_ratio, cpu_ratio))
        quillon, tuned = rows[Quillon.name], rows["ser2net tuned"]
        print("%-6s Quillon / socat: median %.2f (goal <= 1.0), p99 %.2f (goal <= 1.5), CPU per round trip "
              "%.2f (goal <= 1.2); median / ser2net tuned %.2f; best peer: %s" % (
                  mode, quillon["median_us"] / socat["median_us"], quillon["p99_us"] / socat["p99_us"],
                  quillon["cpu_us_per_round_trip"] / socat["cpu_us_per_round_trip"],
                  quillon["median_us"] / tuned["median_us"], best))
        if QuillonBridgeHost.name in rows:
            alone, observed = rows[QuillonBridgeHost.name], rows[QuillonBridgeObserved.name]
            print("%-6s the bridge's events: observed / no observer: median %.2f, CPU %.2f" % (
                mode, observed["median_us"] / alone["median_us"],
                observed["cpu_us_per_round_trip"] / alone["cpu_us_per_round_trip"]))
        if mode in monitor_cost:
            cost = monitor_cost[mode]
            print("%-6s Quillon with the monitor open and the log on / without, %d pairs run by turns: median %.2f "
                  "(goal <= 1.10), CPU per round trip %.2f (goal <= 1.10); the pairs' CPU ratios: %s" % (
                      mode, len(cost["pairs"]), cost["median_ratio"], cost["cpu_ratio"],
                      " ".join("%.2f" % pair["cpu"] for pair in cost["pairs"])))
        if QuillonBusyWindow.name in rows:
            busy = rows[QuillonBusyWindow.name]
            print("%-6s Quillon with an error box open / idle window: median %.2f, p99 %.2f, CPU %.2f" % (
                mode, busy["median_us"] / quillon["median_us"], busy["p99_us"] / quillon["p99_us"],
                busy["cpu_us_per_round_trip"] / quillon["cpu_us_per_round_trip"]))
    extras = results[MODES[0]][Quillon.name]["quillon"]
    print("Quillon: %.3f s CPU over 10 s idle, peak resident %.1f MiB, %.0f ms from start to the setup "
          "dialog, %.0f ms from Enter to the main window" % (
              extras["idle_cpu_s_over_10s"], extras["peak_rss_mib"], extras["start_to_setup_dialog_ms"],
              extras["enter_to_main_window_ms"]))


def draw(results, out):
    """Latency distributions as cumulative curves, one panel per device
    mode, one line per bridge."""
    script = ["set terminal pngcairo size 1500,480 font 'sans,10'",
              "set output '%s'" % (out / "latency.png"),
              "set multiplot layout 1,%d title 'Round-trip latency, %d requests, one controller'"
              % (len(MODES), REQUESTS),
              "set logscale x", "set xlabel 'microseconds'", "set ylabel 'share of answers'",
              "set key bottom right", "set grid"]
    for mode in MODES:
        plots = []
        for name, row in results[mode].items():
            data = out / ("%s-%s.dat" % (mode, name.replace(" ", "-")))
            count = len(row["latencies_us"])
            data.write_text("".join("%s %f\n" % (value, (i + 1) / count)
                                    for i, value in enumerate(row["latencies_us"])))
            plots.append("'%s' using 1:2 with lines lw 2 title '%s'" % (data, name))
        script += ["set title 'device mode: %s'" % mode, "plot " + ", ".join(plots)]
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--out", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--modes", nargs="+", choices=MODES, default=MODES,
                        help="device modes to measure (all by default)")
    parser.add_argument("--floor-only", action="store_true",
                        help="only the rounds against the floor and the system-call counts")
    parser.add_argument("--before", metavar="BUILD",
                        help="with --floor-only, also the headless Quillon of this other build, by turns")
    parser.add_argument("--modbus-only", action="store_true",
                        help="only Modbus RTU at 9,600 baud with 1, 4 and 8 masters")
    parser.add_argument("--tcp-only", action="store_true",
                        help="only the TCP bridges by turns, and Modbus TCP with 1, 4 and 8 masters")
    parser.add_argument("--rfc2217-only", action="store_true",
                        help="only Quillon's RFC 2217 port against ser2net's telnet(rfc2217) accepter")
    parser.add_argument("--fleet-only", action="store_true",
                        help="only the cost of --mqtt, the round trip over the broker and 20 instances on one")
    parser.add_argument("--virtual-only", action="store_true",
                        help="only a local port that is a remote line: --virtual-port against socat's pty")
    parser.add_argument("--web-only", action="store_true",
                        help="only the cost of a browser on the console's traffic tab to the service")
    parser.add_argument("--service-only", action="store_true",
                        help="only the cost of the capture and of an attached monitor to the service")
    arguments = parser.parse_args()
    MODES[:] = arguments.modes
    build = pathlib.Path(arguments.build).resolve()
    out = pathlib.Path(arguments.out).resolve()
    out.mkdir(parents=True, exist_ok=True)

    results = {}
    if arguments.floor_only:
        global FLOOR_BRIDGES
        if arguments.before:
            FLOOR_BRIDGES += (earlier_build(pathlib.Path(arguments.before).resolve()),)
        with tempfile.TemporaryDirectory() as workdir:
            floor = measure_against_floor(build, workdir)
            paced = measure_against_floor(build, workdir, PACED_PER_SECOND)
        (out / "floor.json").write_text(json.dumps({"full_rate": floor, "paced": paced}, indent=1))
        print_floor(floor)
        print_floor(paced)
        return
    if arguments.modbus_only:
        modbus = measure_modbus(build)
        (out / "modbus.json").write_text(json.dumps(modbus, indent=1))
        print_modbus(modbus)
        return
    if arguments.tcp_only:
        with tempfile.TemporaryDirectory() as workdir:
            tcp = measure_tcp(build, workdir)
        modbus_tcp = measure_modbus(build, tcp=True)
        (out / "tcp.json").write_text(json.dumps({"tcp": tcp, "modbus_tcp": modbus_tcp}, indent=1))
        print_tcp(tcp)
        print_modbus(modbus_tcp, tcp=True)
        return
    if arguments.rfc2217_only:
        with tempfile.TemporaryDirectory() as workdir:
            remote_port = measure_remote_port(build, workdir)
        (out / "rfc2217.json").write_text(json.dumps(remote_port, indent=1))
        print_remote_port(remote_port)
        return
    if arguments.fleet_only:
        import fleet_bench
        fleet = fleet_bench.measure_fleet(build)
        (out / "fleet.json").write_text(json.dumps(fleet, indent=1))
        fleet_bench.print_fleet(fleet)
        return
    if arguments.virtual_only:
        import virtual_port_bench
        with tempfile.TemporaryDirectory() as workdir:
            virtual = virtual_port_bench.measure_virtual_port(build, workdir)
        (out / "virtual.json").write_text(json.dumps(virtual, indent=1))
        virtual_port_bench.print_virtual_port(virtual)
        return
    if arguments.web_only:
        import web_bench
        with tempfile.TemporaryDirectory() as workdir:
            web = web_bench.measure_web(build, workdir, run_load, QuillonHeadless, QUILLON_PORT, wait_until)
        (out / "web.json").write_text(json.dumps(web, indent=1))
        web_bench.print_web(web)
        return
    if arguments.service_only:
        with tempfile.TemporaryDirectory() as workdir:
            service_cost = measure_service_cost(build, workdir)
        (out / "service.json").write_text(json.dumps(service_cost, indent=1))
        print_service_cost(service_cost)
        return
    with tempfile.TemporaryDirectory() as workdir:
        for mode in MODES:
            results[mode] = {}
            for bridge in BRIDGES:
                if mode not in getattr(bridge, "modes", MODES):
                    continue
                print("measuring %s, device mode %s" % (bridge.name, mode), file=sys.stderr)
                results[mode][bridge.name] = measure(build, bridge, mode, workdir)

        print("measuring Quillon with and without the monitor and the log, by turns", file=sys.stderr)
        monitor_cost = measure_monitor_cost(build, workdir)
        print("measuring the service with and without the capture and an attached monitor, by turns",
              file=sys.stderr)
        service_cost = measure_service_cost(build, workdir)
        print("measuring Modbus RTU with several masters", file=sys.stderr)
        modbus = measure_modbus(build)
        print("measuring Quillon --one-at-a-time", file=sys.stderr)
        one_at_a_time = measure_one_at_a_time(build)
        floor = measure_against_floor(build, workdir)
        paced = measure_against_floor(build, workdir, PACED_PER_SECOND)
        tcp = measure_tcp(build, workdir)
        print("measuring Modbus TCP with several masters", file=sys.stderr)
        modbus_tcp = measure_modbus(build, tcp=True)
        remote_port = measure_remote_port(build, workdir)

    setups = {bridge.name: bridge.setup for bridge in BRIDGES + [QuillonService, Floor]}
    (out / "bridges.json").write_text(json.dumps(
        {"setups": setups, "results": results, "monitor_cost": monitor_cost, "service_cost": service_cost, "modbus": modbus,
         "one_at_a_time": one_at_a_time, "floor": floor, "floor_paced": paced, "tcp": tcp, "modbus_tcp": modbus_tcp,
         "remote_port": remote_port},
        indent=1))
    print_table(results, monitor_cost)
    print_service_cost(service_cost)
    print_modbus(modbus)
    print_one_at_a_time(one_at_a_time)
    print_floor(floor)
    print_floor(paced)
    print_tcp(tcp)
    print_modbus(modbus_tcp, tcp=True)
    print_remote_port(remote_port)
    draw(results, out)
    print("figures: %s, picture: %s" % (out / "bridges.json", out / "latency.png"))


if __name__ == "__main__":
    main()
