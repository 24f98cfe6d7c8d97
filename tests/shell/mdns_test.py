#!/usr/bin/python3
"""Bridges announced on the local network and found there. Two machines,
network namespaces joined by a veth pair, each with a system bus and an
Avahi daemon of its own (dbus-daemon and avahi-daemon from Debian). On
one run three instances with --mdns, one of them in its window; on the other, python3-zeroconf (an
implementation no one here wrote), avahi-browse and Quillon --browse find
them with their ports and TXT, and see one that stops go. Without a daemon,
or without a bus, a start with --mdns says so in one line and serves UDP as
before.

    mdns_test.py BUILD_DIR       (in a network and mount namespace of its own)
    mdns_test.py zeroconf SECONDS  (what it runs on the browsing side)"""

import json
import os
import pathlib
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from test_steps import STARTED, fail  # noqa: E402

BRIDGES_SIDE = {"ipv4": "10.78.0.1", "ipv6": "fd78::1"}
BROWSER_SIDE = {"ipv4": "10.78.0.2", "ipv6": "fd78::2"}
TYPES = ["_quillon._udp.local.", "_iostream._tcp.local.", "_mbap._tcp.local."]
BUS_POLICY = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""
AVAHI_CONFIG = """[server]
host-name=%s
use-ipv4=yes
use-ipv6=yes
allow-interfaces=%s
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("gave up waiting for " + what)


class Lines:
    """What a process writes on one of its outputs, line by line, as it comes."""

    def __init__(self, stream):
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for line in stream:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait(self, pattern, seconds, what):
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for line in self.lines:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    fail("gave up waiting for %s; seen:\n%s" % (what, "\n".join(self.lines)))
                self.changed.wait(left)

    def text(self):
        with self.changed:
            return "\n".join(self.lines)


class Machine:
    """A namespace with its own system bus and Avahi daemon; `enter` runs a
    command in it (empty for the test's own)."""

    def __init__(self, name, interface, enter, workdir):
        self.enter = enter
        self.folder = pathlib.Path(workdir) / name
        self.folder.mkdir()
        self.bus = "unix:path=%s" % (self.folder / "bus")
        self.environment = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus)
        (self.folder / "bus.conf").write_text(BUS_POLICY % (self.folder / "bus"))
        (self.folder / "avahi.conf").write_text(AVAHI_CONFIG % (name, interface))
        bus = self.start(["dbus-daemon", "--config-file", str(self.folder / "bus.conf"), "--nofork",
                          "--print-address"], stdout=subprocess.PIPE)
        if not bus.stdout.readline():
            fail("the system bus of %s did not start" % name)
        self.avahi = None

    def start(self, command, **how):
        process = subprocess.Popen(self.enter + command, env=self.environment, text=True, **how)
        STARTED.append(process)
        return process

    def start_avahi(self):
        self.avahi = self.start(["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "--debug",
                                 "-f", str(self.folder / "avahi.conf")], stderr=subprocess.PIPE)
        said = Lines(self.avahi.stderr)
        said.wait(r"Server startup complete", 20, "avahi-daemon's start")

    def stop_avahi(self):
        self.avahi.terminate()
        self.avahi.wait(10)

    def run(self, command, seconds=30):
        return subprocess.run(self.enter + command, env=self.environment, capture_output=True, text=True,
                              timeout=seconds)


def start_device(build):
    device = subprocess.Popen([str(build / "tools" / "quillon-device-sim")], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    STARTED.append(device)
    path = device.stdout.readline().strip()
    threading.Thread(target=lambda: [None for _ in device.stdout], daemon=True).start()
    return path


def free_port(kind):
    with socket.socket(socket.AF_INET6, kind) as probe:
        probe.bind(("::", 0))
        return probe.getsockname()[1]


def start_bridge(build, machine, options, window=False):
    """An instance headless, or in its window (without a display: the
    window front end's announcement is the same)."""
    front_end = ["--no-setup"] if window else ["--headless"]
    process = machine.start(["env", "QT_QPA_PLATFORM=offscreen", str(build / "shell" / "Quillon"), *front_end,
                             "--port", start_device(build), *options], stderr=subprocess.PIPE)
    said = Lines(process.stderr)
    if not window:
        said.wait(r"opened ", 10, "the line to open")
    return process, said


def round_trip(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.settimeout(5)
        udp.sendto(b"STILL HERE\r", ("127.0.0.1", port))
        try:
            return udp.recvfrom(1024)[0]
        except socket.timeout:
            return b""


def zeroconf_view(seconds):
    """Every service of TYPES found within `seconds`, with its port and TXT,
    as JSON on standard output; runs on the browsing side."""
    from zeroconf import ServiceBrowser, Zeroconf
    found = {}

    class Listener:
        def add_service(self, zeroconf, kind, name):
            info = zeroconf.get_service_info(kind, name, timeout=3000)
            if info:
                found[name] = {"port": info.port, "txt": {k.decode(): (v or b"").decode()
                                                          for k, v in info.properties.items()}}

        def update_service(self, zeroconf, kind, name):
            self.add_service(zeroconf, kind, name)

        def remove_service(self, zeroconf, kind, name):
            found.pop(name, None)

    zeroconf = Zeroconf(interfaces=[BROWSER_SIDE["ipv4"]])
    ServiceBrowser(zeroconf, TYPES, Listener())
    time.sleep(seconds)
    zeroconf.close()
    print(json.dumps(found))


def seen_by_zeroconf(browser, wanted):
    """What zeroconf on the browsing side sees, once it holds every name in `wanted`."""
    def look():
        view = json.loads(browser.run([sys.executable, __file__, "zeroconf", "3"]).stdout or "{}")
        return view if wanted <= set(view) else None
    return wait_for(look, 40, "zeroconf to find " + ", ".join(sorted(wanted)))


def main(build):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # /run as this test's own: each avahi-daemon keeps its pid file there.
    subprocess.run(["mount", "-t", "tmpfs", "quillon-test", "/run"], check=True)
    holder = subprocess.Popen(["unshare", "--net", "--mount", "sh", "-c",
                               "ip link set lo up && mount -t tmpfs quillon-test /run && echo ready && read _"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    STARTED.append(holder)
    if holder.stdout.readline().strip() != "ready":
        fail("the browsing side's namespace was not made")
    enter = ["nsenter", "--net=/proc/%d/ns/net" % holder.pid, "--mount=/proc/%d/ns/mnt" % holder.pid]
    subprocess.run(["ip", "link", "add", "va", "type", "veth", "peer", "name", "vb", "netns", str(holder.pid)],
                   check=True)
    for name, side, prefix in (("va", BRIDGES_SIDE, []), ("vb", BROWSER_SIDE, enter)):
        subprocess.run(prefix + ["ip", "address", "add", side["ipv4"] + "/24", "dev", name], check=True)
        subprocess.run(prefix + ["ip", "address", "add", side["ipv6"] + "/64", "dev", name, "nodad"], check=True)
        subprocess.run(prefix + ["ip", "link", "set", name, "up"], check=True)

    workdir = tempfile.mkdtemp()
    bridges = Machine("bridges", "va", [], workdir)
    browser = Machine("browser", "vb", enter, workdir)
    bridges.start_avahi()
    browser.start_avahi()

    tcp_alpha, udp_beta, tcp_beta, udp_gamma = (free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM),
                                                 free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM))
    alpha, alpha_said = start_bridge(build, bridges, ["--name", "alpha", "--protocol", "modbus-tcp", "--udp-port",
                                                      "off", "--tcp-port", str(tcp_alpha), "--mdns"])
    beta, beta_said = start_bridge(build, bridges, ["--name", "beta", "--udp-port", str(udp_beta), "--tcp-port",
                                                    str(tcp_beta), "--rfc2217", "--mdns"], window=True)
    alpha_said.wait(r'mdns: announced as "alpha": _iostream._tcp %d, _mbap._tcp %d' % (tcp_alpha, tcp_alpha), 20,
                    "alpha's announcement")
    beta_said.wait(r'mdns: announced as "beta": _quillon._udp %d, _iostream._tcp %d' % (udp_beta, tcp_beta), 20,
                   "beta's announcement")
    # Announced under a name another instance holds: the daemon's next one.
    gamma, gamma_said = start_bridge(build, bridges, ["--name", "gamma", "--udp-port", str(udp_gamma), "--mdns",
                                                      "--mdns-name", "beta"])
    gamma_said.wait(r'mdns: the name "beta" is taken on the network; announcing as "beta #2"', 20,
                    "gamma's name conflict told")
    gamma_said.wait(r'mdns: announced as "beta #2": _quillon._udp %d' % udp_gamma, 20, "gamma's announcement")

    names = {"alpha._iostream._tcp.local.", "alpha._mbap._tcp.local.", "beta._quillon._udp.local.",
             "beta._iostream._tcp.local.", "beta #2._quillon._udp.local."}
    view = seen_by_zeroconf(browser, names)
    expected = {
        "alpha._iostream._tcp.local.": (tcp_alpha, {"name": "alpha", "protocol": "tcp", "dialect": "modbus-tcp",
                                                    "gensiostack": "tcp", "tcp": str(tcp_alpha)}),
        "alpha._mbap._tcp.local.": (tcp_alpha, {"name": "alpha", "protocol": "modbus-tcp"}),
        "beta._quillon._udp.local.": (udp_beta, {"name": "beta", "protocol": "udp", "dialect": "bang",
                                                 "udp": str(udp_beta), "tcp": str(tcp_beta)}),
        "beta._iostream._tcp.local.": (tcp_beta, {"name": "beta", "protocol": "rfc2217",
                                                  "gensiostack": "telnet(rfc2217),tcp", "line": "9600 8N1"}),
        "beta #2._quillon._udp.local.": (udp_gamma, {"name": "gamma", "udp": str(udp_gamma)}),
    }
    for name, (port, txt) in expected.items():
        got = view[name]
        if got["port"] != port or got["txt"].get("provider") != "quillon" \
                or any(got["txt"].get(key) != value for key, value in txt.items()):
            fail("zeroconf saw %s as %s; wanted port %d and %s" % (name, got, port, txt))

    listed = browser.run(["avahi-browse", "--resolve", "--parsable", "--terminate", "_quillon._udp"]).stdout
    if not re.search(r"^=;vb;IPv4;beta;_quillon\._udp;local;[^;]*;10\.78\.0\.1;%d;.*\"provider=quillon\"" % udp_beta,
                     listed, re.M):
        fail("avahi-browse did not resolve beta's UDP port:\n" + listed)

    quillon = [str(build / "shell" / "Quillon"), "--browse"]
    once = browser.run(quillon + ["--json"])
    instances = {i["name"]: i for i in json.loads(once.stdout or "{}").get("instances", [])}
    if set(instances) != {"alpha", "beta", "gamma"} or not all(i["online"] for i in instances.values()) \
            or instances["beta"]["status"]["udp"]["port"] != udp_beta \
            or instances["alpha"]["status"]["tcp"]["port"] != tcp_alpha:
        fail("--browse --json listed: %s %s" % (once.stdout, once.stderr))
    table = browser.run(quillon).stdout
    if not re.search(r"^gamma\s+\S+\s+udp %d\s+bang\s+9600 8N1 \S+\s+online$" % udp_gamma, table, re.M):
        fail("--browse's table:\n" + table)

    watching = browser.start(quillon + ["--watch", "--json"], stdout=subprocess.PIPE)
    watched = Lines(watching.stdout)
    watched.wait(r'"name":"gamma","online":true', 15, "--browse --watch to list gamma")
    gamma.terminate()
    gamma.wait(10)
    line = watched.wait(r'"name":"gamma","offline_since"|"name":"gamma","online":false', 15,
                        "--browse --watch to mark gamma stopped")
    if '"name":"alpha","online":true' not in line or '"name":"beta","online":true' not in line:
        fail("when gamma stopped, --browse --watch showed: " + line)
    gone = browser.run(["avahi-browse", "--parsable", "--terminate", "_quillon._udp"]).stdout
    if "beta #2" in gone:
        fail("a stopped instance is still announced:\n" + gone)
    watching.terminate()
    watching.wait(10)

    # No daemon on the bus, then no bus at all: one line, and the bridge
    # serves as before.
    bridges.stop_avahi()
    udp_port = free_port(socket.SOCK_DGRAM)
    for environment, told in ((bridges.environment, r"mdns: no Avahi daemon is running"),
                              (dict(bridges.environment, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent"),
                               r"mdns: could not reach the system's bus for Avahi")):
        bridges.environment = environment
        listing = bridges.run(quillon)
        if listing.returncode != 1 or not re.search(told.replace("mdns: ", ""), listing.stderr) \
                or len(listing.stderr.splitlines()) != 1:
            fail("--browse without a daemon ended with %d and said:\n%s" % (listing.returncode, listing.stderr))
        lone, lone_said = start_bridge(build, bridges, ["--udp-port", str(udp_port), "--mdns"])
        lone_said.wait(told, 10, "the start to tell there is no daemon")
        if round_trip(udp_port) != b"!STILL HERE\r\r":
            fail("the bridge did not serve UDP without a daemon:\n" + lone_said.text())
        mentions = [line for line in lone_said.text().splitlines() if "mdns" in line]
        if len(mentions) != 1:
            fail("not one line about the missing daemon:\n" + "\n".join(mentions))
        lone.terminate()
        lone.wait(10)
    for process in (alpha, beta):
        process.terminate()
        process.wait(10)
    for process in reversed(STARTED):
        if process.poll() is None:
            process.terminate()
            process.wait(10)
    holder.stdin.close()
    print("passed")


if __name__ == "__main__":
    if sys.argv[1] == "zeroconf":
        zeroconf_view(float(sys.argv[2]))
    else:
        main(pathlib.Path(sys.argv[1]))
