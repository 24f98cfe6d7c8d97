#!/usr/bin/python3
"""Controllers on another machine, a network namespace joined to the
program's by a veth pair, reach one plain instance over IPv4, IPv6 and
IPv6's link-local addresses at once, each answered in its own family and
at the address it wrote from; the allowed list takes prefixes of both
families and refuses a sender outside them.

    two_namespaces_test.py BUILD_DIR         (run in a namespace of its own)
    two_namespaces_test.py controller ...    (what it runs on the other side)"""

import json
import pathlib
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from test_steps import STARTED, fail  # noqa: E402

# The program's side and the controllers' side of the pair.
HERE = {"ipv4": "10.77.0.1", "ipv6": "fd77::1", "link": "fe80::77:1"}
THERE = {"ipv4": "10.77.0.2", "ipv6": "fd77::2", "link": "fe80::77:2", "outside": "fd78::2"}


def controller(source, destination, port, command, over):
    """Sends one command from `source` to `destination` and prints what came
    back and from where, as JSON; runs in the controllers' namespace."""
    family = socket.AF_INET6 if ":" in source else socket.AF_INET
    scope = socket.if_nametoindex("vb") if source.startswith("fe80") else 0
    local = (source, 0, 0, scope) if family == socket.AF_INET6 else (source, 0)
    remote = (destination, port, 0, scope) if family == socket.AF_INET6 else (destination, port)
    kind = socket.SOCK_DGRAM if over == "udp" else socket.SOCK_STREAM
    with socket.socket(family, kind) as s:
        s.settimeout(5)
        s.bind(local)
        answer = b""
        try:
            if over == "udp":
                s.sendto(command.encode() + b"\r", remote)
                answer, sender = s.recvfrom(1024)
            else:
                s.connect(remote)
                s.sendall(command.encode() + b"\r")
                sender = s.getpeername()
                while not answer.endswith(b"\r\r"):
                    chunk = s.recv(1024)
                    if not chunk:
                        break
                    answer += chunk
        except socket.timeout:
            sender = ("",)
        print(json.dumps({"answer": answer.decode(), "from": sender[0]}), flush=True)


def run(*command, where=None):
    prefix = ["nsenter", "--net=/proc/%d/ns/net" % where] if where else []
    subprocess.run(prefix + list(command), check=True)


def main(build):
    run("ip", "link", "set", "lo", "up")
    # A second link here with link-local addresses of its own: an answer to
    # a link-local controller must name the link its command came in on.
    run("ip", "link", "add", "elsewhere", "type", "veth", "peer", "name", "nowhere")
    for name in ("elsewhere", "nowhere"):
        run("ip", "link", "set", name, "up")
    # The other machine: a namespace that lasts as long as this test holds
    # the holder's standard input.
    there = subprocess.Popen(["unshare", "--net", "sh", "-c", "echo ready && read _"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    STARTED.append(there)
    # Its namespace is its own only once it says so.
    if there.stdout.readline().strip() != "ready":
        fail("the controllers' namespace was not made")
    run("ip", "link", "add", "va", "type", "veth", "peer", "name", "vb", "netns", str(there.pid))
    for name, side, where in (("va", HERE, None), ("vb", THERE, there.pid)):
        run("ip", "link", "set", name, "up", where=where)
        run("ip", "link", "set", "lo", "up", where=where)
        for key, address in side.items():
            # nodad: usable at once, without duplicate detection's wait.
            prefix = "/24" if key == "ipv4" else "/64"
            run("ip", "address", "add", address + prefix, "dev", name, *([] if key == "ipv4" else ["nodad"]),
                where=where)
    # A veth pair carries nothing until both ends have their carrier, which
    # comes a moment after they are set up.
    for name, where in (("va", None), ("vb", there.pid)):
        prefix = ["nsenter", "--net=/proc/%d/ns/net" % where] if where else []
        deadline = time.monotonic() + 10
        while "state UP" not in subprocess.run(prefix + ["ip", "-o", "link", "show", name], capture_output=True,
                                               text=True).stdout:
            if time.monotonic() > deadline:
                fail("%s did not come up" % name)
            time.sleep(0.05)
    device = subprocess.Popen([str(build / "tools" / "quillon-device-sim")], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    STARTED.append(device)
    path = device.stdout.readline().decode().strip()
    threading.Thread(target=lambda: [None for _ in device.stdout], daemon=True).start()
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as probe:
        probe.bind(("::", 0))
        port = probe.getsockname()[1]
    program = subprocess.Popen([str(build / "shell" / "Quillon"), "--headless", "--port", path, "--udp-port",
                                str(port), "--tcp-port", str(port), "--one-at-a-time",
                                "--allow", "10.77.0.0/24,fd77::/64", "--allow", "fe80::/10"],
                               stderr=subprocess.PIPE, text=True)
    STARTED.append(program)
    said = []
    opened = threading.Event()
    refused = threading.Event()

    def read():
        for line in program.stderr:
            said.append(line.rstrip("\n"))
            if "opened " in line:
                opened.set()
            if re.search(r"refused datagrams from fd78::2\b", line):
                refused.set()

    threading.Thread(target=read, daemon=True).start()
    if not opened.wait(10):
        fail("the line was not opened; the program said:\n" + "\n".join(said))

    # Every controller at once, each with a command of its own.
    asked = [(key, over) for key in ("ipv4", "ipv6", "link") for over in ("udp", "tcp")]
    controllers = [subprocess.Popen(["nsenter", "--net=/proc/%d/ns/net" % there.pid, sys.executable, __file__,
                                     "controller", THERE[key], HERE[key], str(port), "%s-%s" % (key, over), over],
                                    stdout=subprocess.PIPE, text=True) for key, over in asked]
    for (key, over), process in zip(asked, controllers):
        out, _ = process.communicate(timeout=15)
        got = json.loads(out)
        if got["answer"] != "!%s-%s\r\r" % (key, over) or got["from"] != HERE[key]:
            fail("%s over %s from %s: %r from %r; the program said:\n%s"
                 % (key, over, THERE[key], got["answer"], got["from"], "\n".join(said)))

    outsider = subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % there.pid, sys.executable, __file__,
                               "controller", THERE["outside"], HERE["ipv6"], str(port), "outside", "udp"],
                              capture_output=True, text=True, timeout=15)
    if json.loads(outsider.stdout)["answer"] or not refused.wait(5):
        fail("a sender outside the allowed prefixes was not refused: %s; the program said:\n%s"
             % (outsider.stdout, "\n".join(said)))
    program.terminate()
    program.wait(10)
    device.terminate()
    device.wait(10)
    there.stdin.close()
    there.wait(10)
    print("passed")


if __name__ == "__main__":
    if sys.argv[1] == "controller":
        controller(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6])
    else:
        main(pathlib.Path(sys.argv[1]))
