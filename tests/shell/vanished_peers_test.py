#!/usr/bin/python3
"""Peers that vanish without a word, as a pulled cable or an expired NAT
entry leaves them: nftables drops every packet of theirs, so no FIN and no
reset ever comes. For each kind of peer the bridge must notice within the
time its keepalive promises, free the peer's place, tell the loss once, and
serve the next peer.

Runs in a network namespace of its own (the test's command makes it), with
only loopback; needs root for nft.

    vanished_peers_test.py BUILD_DIR CASE"""

import os
import pathlib
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from test_steps import STARTED, check, fail  # noqa: E402

BUILD = pathlib.Path(sys.argv[1])
QUILLON = str(BUILD / "shell" / "Quillon")
DEVICE_SIM = str(BUILD / "tools" / "quillon-device-sim")
# The keepalive's promise for a TCP peer (20 s idle, then a minute for
# unanswered probes) and the broker's (twice its 30 s keepalive), each with
# room for a loaded machine.
TCP_NOTICED_S = 60 + 20
BROKER_NOTICED_S = 60 + 20


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def nft(*words):
    subprocess.run([os.environ.get("QUILLON_NFT", "nft"), *words], check=True)


class Vanish:
    """Drops every packet to and from a port on loopback while in force."""

    def __init__(self, port):
        self.port = port
        nft("add", "table", "inet", "vanish")
        nft("add", "chain", "inet", "vanish", "input", "{ type filter hook input priority 0 ; }")
        nft("add", "rule", "inet", "vanish", "input", "tcp", "sport", str(port), "drop")
        nft("add", "rule", "inet", "vanish", "input", "tcp", "dport", str(port), "drop")

    def end(self):
        nft("delete", "table", "inet", "vanish")


class Program:
    """The built program headless on the device simulator, its standard
    error kept line by line."""

    def __init__(self, options):
        self.device = subprocess.Popen([DEVICE_SIM], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        STARTED.append(self.device)
        path = self.device.stdout.readline().decode().strip()
        threading.Thread(target=lambda: [None for _ in self.device.stdout], daemon=True).start()
        self.udp_port = free_port(socket.SOCK_DGRAM)
        self.process = subprocess.Popen(
            [QUILLON, "--headless", "--port", path, "--udp-port", str(self.udp_port), "--listen", "127.0.0.1",
             *options], stderr=subprocess.PIPE, text=True)
        STARTED.append(self.process)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        self.wait_for(r"opened ", 10)

    def read(self):
        for line in self.process.stderr:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, pattern, seconds):
        with self.changed:
            if not self.changed.wait_for(lambda: any(re.search(pattern, line) for line in self.lines), seconds):
                fail("within %d s the program did not say /%s/; it said:\n%s" % (seconds, pattern, self.said()))

    def count(self, pattern):
        with self.changed:
            return sum(1 for line in self.lines if re.search(pattern, line))

    def said(self):
        with self.changed:
            return "\n".join(self.lines)

    def round_trip_over_udp(self, text):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.settimeout(0.5)
            for _ in range(20):
                sock.sendto(text + b"\r", ("127.0.0.1", self.udp_port))
                try:
                    answer = sock.recv(1024)
                except socket.timeout:
                    continue
                check(answer == b"!" + text + b"\r\r", "UDP answer %r" % answer)
                return
        fail("no answer over UDP to %r; the program said:\n%s" % (text, self.said()))

    def end(self):
        self.process.terminate()
        self.process.wait(10)
        self.device.terminate()
        self.device.wait(10)


class VirtualPort(Program):
    """The built program making a virtual port at a link of the test's,
    its remote a raw port the test plays."""

    def __init__(self, link, url):
        self.process = subprocess.Popen([QUILLON, "--virtual-port", link, "--remote", url], stderr=subprocess.PIPE,
                                        text=True)
        STARTED.append(self.process)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def end(self):
        self.process.terminate()
        self.process.wait(10)


def round_trip(stream, text):
    stream.settimeout(5)
    stream.sendall(text + b"\r")
    answer = b""
    while not answer.endswith(b"\r\r"):
        chunk = stream.recv(1024)
        check(chunk, "the connection closed before the answer to %r" % text)
        answer += chunk
    check(answer == b"!" + text + b"\r\r", "answer %r to %r" % (answer, text))


def tell_once(program, pattern):
    """The loss was told, and once: a while after, no second telling."""
    program.wait_for(pattern, 1)
    check(program.count(pattern) == 1, "told %d times, not once:\n%s" % (program.count(pattern), program.said()))


def tcp_controller():
    """A controller on the TCP port vanishes; with room for one controller
    only, the next can connect only once its place is free."""
    tcp_port = free_port(socket.SOCK_STREAM)
    program = Program(["--tcp-port", str(tcp_port), "--tcp-max-clients", "1"])
    first = socket.create_connection(("127.0.0.1", tcp_port))
    round_trip(first, b"FIRST")
    gone = first.getsockname()[1]
    vanish = Vanish(gone)
    lost = r"Connection of 127\.0\.0\.1:%d/tcp lost" % gone
    program.wait_for(lost, TCP_NOTICED_S)
    second = socket.create_connection(("127.0.0.1", tcp_port))
    round_trip(second, b"SECOND")
    tell_once(program, lost)
    vanish.end()
    program.end()


def dialled(tls):
    """The controller the bridge dials vanishes: the bridge notices, tells
    it, dials again and serves the controller on its new connection."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    options = ["--udp-port", "off", "--connect", "127.0.0.1:%d" % port]
    context = None
    if tls:
        folder = pathlib.Path(tempfile.mkdtemp(prefix="quillon-vanish-"))
        make_certificates(folder)
        options += ["--tls-cert", str(folder / "bridge.pem"), "--tls-key", str(folder / "bridge.key"),
                    "--tls-client-ca", str(folder / "ca.pem")]
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH, cafile=str(folder / "ca.pem"))
        context.load_cert_chain(str(folder / "controller.pem"), str(folder / "controller.key"))
    program = Program(options)

    def accept():
        listener.settimeout(60)
        connection, _ = listener.accept()
        return context.wrap_socket(connection, server_side=True) if context else connection

    first = accept()
    round_trip(first, b"FIRST")
    # Every packet of the controller's port: its next connection comes once
    # the bridge has let go of this one and the test has let the port be.
    vanish = Vanish(port)
    lost = r"Connection of (controller \()?127\.0\.0\.1:%d/tcp\)? lost" % port
    program.wait_for(lost, TCP_NOTICED_S)
    vanish.end()
    second = accept()
    round_trip(second, b"SECOND")
    tell_once(program, lost)
    program.end()


def virtual_port_remote():
    """A virtual port's remote vanishes while a program holds the port: the
    port notices, tells it once, dials again, and the program's descriptor
    carries bytes to the new connection."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(60)
    port = listener.getsockname()[1]
    url = "tcp://127.0.0.1:%d" % port
    link = str(pathlib.Path(tempfile.mkdtemp(prefix="quillon-vanish-")) / "ttyV0")
    virtual = VirtualPort(link, url)

    def pass_through(remote, text):
        remote.settimeout(5)
        os.write(held, text)
        got = b""
        while len(got) < len(text):
            got += remote.recv(1024)
        check(got == text, "the remote got %r for %r" % (got, text))
        remote.sendall(b"!" + text)
        back = b""
        deadline = time.monotonic() + 5
        while len(back) < len(text) + 1 and time.monotonic() < deadline:
            try:
                back += os.read(held, 1024)
            except BlockingIOError:
                time.sleep(0.01)
        check(back == b"!" + text, "the program got %r for %r" % (back, text))

    first, _ = listener.accept()
    virtual.wait_for(r"connected to %s" % re.escape(url), 10)
    held = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    subprocess.run(["stty", "-F", link, "raw", "-echo"], check=True)
    pass_through(first, b"FIRST")
    vanish = Vanish(port)
    lost = r"%s lost: .*; dialling again" % re.escape(url)
    virtual.wait_for(lost, TCP_NOTICED_S)
    vanish.end()
    second, _ = listener.accept()
    virtual.wait_for(r"connected to %s" % re.escape(url), 10)
    pass_through(second, b"SECOND")
    tell_once(virtual, lost)
    os.close(held)
    virtual.end()


def make_certificates(folder):
    def openssl(*words):
        subprocess.run(["openssl", *words], check=True, cwd=folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=test CA")
    for name, extension in (("controller", "subjectAltName=IP:127.0.0.1"), ("bridge", "subjectAltName=DNS:bridge")):
        openssl("req", *key, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
        (folder / (name + ".ext")).write_text(extension + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")


def remote_port_holder():
    """The remote serial port's client vanishes while it holds the line:
    the line comes back to the controllers."""
    tcp_port = free_port(socket.SOCK_STREAM)
    program = Program(["--tcp-port", str(tcp_port), "--rfc2217"])
    holder = socket.create_connection(("127.0.0.1", tcp_port))
    holder.settimeout(5)
    check(holder.recv(1024).startswith(b"\xff"), "no Telnet negotiation from the remote serial port")
    gone = holder.getsockname()[1]
    vanish = Vanish(gone)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.sendto(b"HELD\r", ("127.0.0.1", program.udp_port))
    program.wait_for(r"holds the line \(RFC 2217\)", 10)
    lost = r"Connection of 127\.0\.0\.1:%d/tcp lost" % gone
    program.wait_for(lost, TCP_NOTICED_S)
    program.round_trip_over_udp(b"BACK")
    tell_once(program, lost)
    vanish.end()
    program.end()


def broker():
    """The broker vanishes: the bridge notices by MQTT's keepalive, tells
    it, and is connected again once the broker can be reached."""
    port = free_port(socket.SOCK_STREAM)
    mosquitto = subprocess.Popen([os.environ.get("QUILLON_MOSQUITTO", "mosquitto"), "-p", str(port)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    STARTED.append(mosquitto)
    try:
        program = Program(["--mqtt", "mqtt://127.0.0.1:%d" % port, "--name", "vanishing"])
        program.wait_for(r"mqtt: connected", 20)
        vanish = Vanish(port)
        lost = r"mqtt: mqtt://127\.0\.0\.1:%d lost" % port
        program.wait_for(lost, BROKER_NOTICED_S)
        vanish.end()
        with program.changed:
            program.changed.wait_for(lambda: program.count(r"mqtt: connected") == 2, 40)
        check(program.count(r"mqtt: connected") == 2, "not connected again:\n" + program.said())
        program.round_trip_over_udp(b"AFTER")
        tell_once(program, lost)
        program.end()
    finally:
        mosquitto.terminate()
        mosquitto.wait(10)


def silent_broker():
    """A broker that takes the connection and never answers CONNECT: the
    bridge gives up on it within MQTT's keepalive, says so once, runs on
    meanwhile, and connects to the broker that then answers there."""
    port = free_port(socket.SOCK_STREAM)
    silent = socket.create_server(("127.0.0.1", port))
    taken = []

    def take_and_say_nothing():
        try:
            while True:
                taken.append(silent.accept())
        except OSError:
            pass  # closed for the broker that answers

    threading.Thread(target=take_and_say_nothing, daemon=True).start()
    program = Program(["--mqtt", "mqtt://127.0.0.1:%d" % port, "--name", "unanswered"])
    unreached = r"mqtt: mqtt://127\.0\.0\.1:%d not reached" % port
    program.wait_for(unreached, 20)
    program.round_trip_over_udp(b"MEANWHILE")
    # Shut down first, or the thread's accept keeps the socket listening;
    # the connection it took stays open, unanswered.
    silent.shutdown(socket.SHUT_RDWR)
    silent.close()
    mosquitto = subprocess.Popen([os.environ.get("QUILLON_MOSQUITTO", "mosquitto"), "-p", str(port)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    STARTED.append(mosquitto)
    try:
        program.wait_for(r"mqtt: connected", BROKER_NOTICED_S)
        tell_once(program, unreached)
        program.end()
    finally:
        mosquitto.terminate()
        mosquitto.wait(10)


def expiring_certificate(dialled):
    """A TLS controller whose certificate expires while it is connected,
    taken or dialled: the connection ends when the certificate does, told
    once, and the same controller with a renewed certificate is served."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    import datetime
    import ipaddress

    folder = pathlib.Path(tempfile.mkdtemp(prefix="quillon-expiry-"))
    now = datetime.datetime.now(datetime.timezone.utc)

    def issue(name, lifetime, issuer=None, ca=False):
        key = ec.generate_private_key(ec.SECP256R1())
        subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
        builder = (x509.CertificateBuilder().subject_name(subject)
                   .issuer_name(issuer[0].subject if issuer else subject).public_key(key.public_key())
                   .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(minutes=1))
                   .not_valid_after(now + lifetime)
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        if not ca:
            # A dialled controller is checked against the address dialled.
            names = [x509.DNSName(name), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
            builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
        certificate = builder.sign(issuer[1] if issuer else key, hashes.SHA256())
        (folder / (name + ".pem")).write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
        (folder / (name + ".key")).write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                                                  serialization.PrivateFormat.PKCS8,
                                                                  serialization.NoEncryption()))
        return certificate, key

    ca = issue("test CA", datetime.timedelta(days=2), ca=True)
    issue("bridge", datetime.timedelta(days=2), ca)
    lifetime_s = 25
    issue("expiring", datetime.timedelta(seconds=lifetime_s), ca)
    issue("renewed", datetime.timedelta(days=2), ca)
    tls = ["--tls-cert", str(folder / "bridge.pem"), "--tls-key", str(folder / "bridge.key"), "--tls-client-ca",
           str(folder / "test CA.pem")]

    def context(name, purpose):
        made = ssl.create_default_context(purpose, cafile=str(folder / "test CA.pem"))
        made.check_hostname = False
        made.load_cert_chain(str(folder / (name + ".pem")), str(folder / (name + ".key")))
        return made

    if dialled:
        listener = socket.create_server(("127.0.0.1", 0))
        listener.settimeout(60)
        program = Program(["--udp-port", "off", "--connect", "127.0.0.1:%d" % listener.getsockname()[1]] + tls)

        def connect(name):
            return context(name, ssl.Purpose.CLIENT_AUTH).wrap_socket(listener.accept()[0], server_side=True)
    else:
        tcp_port = free_port(socket.SOCK_STREAM)
        program = Program(["--tcp-port", str(tcp_port)] + tls)

        def connect(name):
            return context(name, ssl.Purpose.SERVER_AUTH).wrap_socket(
                socket.create_connection(("127.0.0.1", tcp_port)))

    first = connect("expiring")
    round_trip(first, b"FIRST")
    # The port the bridge knows this connection by, on whichever side it is.
    expired = r"Connection of expiring \(127\.0\.0\.1:%d/tcp\) closed: its certificate expired" % \
        first.getsockname()[1]
    program.wait_for(expired, lifetime_s + 20)
    first.settimeout(5)
    check(first.recv(1024) == b"", "the connection stayed open after its certificate expired")
    second = connect("renewed")
    round_trip(second, b"SECOND")
    tell_once(program, expired)
    program.end()


CASES = {
    "tcp-controller": tcp_controller,
    "dialled": lambda: dialled(False),
    "dialled-tls": lambda: dialled(True),
    "remote-port-holder": remote_port_holder,
    "virtual-port-remote": virtual_port_remote,
    "broker": broker,
    "silent-broker": silent_broker,
    "expiring-certificate": lambda: expiring_certificate(False),
    "dialled-expiring-certificate": lambda: expiring_certificate(True),
}

if __name__ == "__main__":
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    began = time.monotonic()
    CASES[sys.argv[2]]()
    print("passed in %.0f s" % (time.monotonic() - began))
