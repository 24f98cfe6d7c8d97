#!/usr/bin/python3
"""Every command a reader is shown in the README, a page of docs/ or the
manual page, run as written, in the order shown, so that they cannot drift
from the program.

The reader's machine is played inside namespaces of the test's own (the
ctest command makes them; root): a network with only loopback, which also
holds 10.0.0.2, the bridge's address in the recipes; the host name lab3;
/etc and /dev laid over so that what a recipe names exists (/dev/ttyUSB0 is
a device simulator's terminal, broker and control.example.net are this
machine) without touching the real ones; a fresh /run and /var/log. Where
a recipe needs a device, a broker or a peer, the test gives it one: a
device simulator that speaks the recipe's protocol, mosquitto, openssl
s_server; where it reads a capture, one made as the page says.

A Quillon that serves (a bridge, a monitor) must come up, still run once
the commands after it have, and end with 0 on SIGTERM; every other command
must end with 0, and what tshark prints must look like what the page shows
(but for addresses and ports). The only changes to what is written: a leading "$ " or
"sudo " is dropped, "build/" is this build's folder, and a command that
waits for a person (a terminal program, a subscriber) is ended once the
next commands ran. A command this test does not know how to run fails it:
give it a way below, or a reason it is not run.

    recipes_test.py BUILD_DIR PAGE"""

import os
import pathlib
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
BUILD = pathlib.Path(sys.argv[1]).resolve()
PAGE = sys.argv[2]
QUILLON = BUILD / "shell" / "Quillon"
DEVICE_SIM = BUILD / "tools" / "quillon-device-sim"
MODBUS_DEVICE = BUILD / "tools" / "quillon-modbus-device"
SCRATCH = pathlib.Path(tempfile.mkdtemp(prefix="quillon-recipes-"))
WORK = SCRATCH / "work"

# Commands shown but not run here, each with why.
NOT_RUN = [
    (r"^tools/build-and-(run|test)$", "installs packages and builds: CI runs it"),
    (r"^apt-get install ", "installs the package: tools/check-package installs and runs it"),
    (r"^systemctl |^journalctl ", "a service manager: tools/check-package runs the unit's command line"),
    (r"^tools/(mutation-check|soak)", "hours of runs by hand"),
    (r"fuzz/answer_fuzzer", "an hour of fuzzing"),
    (r"^kill -9 <", "stands for killing one instance"),
    (r"wireshark", "a window of another program's"),
    (r"^esptool\.py ", "flashes an ESP32"),
]

STARTED = []
# The terminals of the people the waiting commands have.
PEOPLE = []
# The device paths a terminal was put behind.
PLACED = set()


def fail(why):
    for process in reversed(STARTED):
        if process.poll() is None:
            process.kill()
    sys.exit("FAILED: " + why)


def run(command, **options):
    return subprocess.run(command, check=True, **options)


def free(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.05)


# The reader's machine ------------------------------------------------------

def lay_over(path, name):
    """An overlay on `path`: written here, never on the real one."""
    upper = SCRATCH / name / "upper"
    work = SCRATCH / name / "work"
    upper.mkdir(parents=True)
    work.mkdir(parents=True)
    run(["mount", "-t", "overlay", "overlay", "-o", "lowerdir=%s,upperdir=%s,workdir=%s" % (path, upper, work), path])


def machine():
    run(["ip", "link", "set", "lo", "up"])
    run(["ip", "addr", "add", "10.0.0.2/8", "dev", "lo"])
    run(["hostname", "lab3"])
    lay_over("/etc", "etc")
    with open("/etc/hosts", "a") as hosts:
        hosts.write("\n127.0.0.1 lab3 broker broker.example.net control.example.net\n")
    # /dev laid over hides its own mounts: the terminals are put back.
    old = SCRATCH / "dev"
    old.mkdir()
    run(["mount", "--rbind", "/dev", str(old)])
    lay_over("/dev", "devover")
    run(["mount", "--bind", str(old / "pts"), "/dev/pts"])
    run(["mount", "-t", "tmpfs", "run", "/run"])
    run(["mount", "-t", "tmpfs", "log", "/var/log"])
    pathlib.Path("/run/lock").mkdir()
    pathlib.Path("/etc/quillon").mkdir(exist_ok=True)
    WORK.mkdir()


def start(command, **options):
    process = subprocess.Popen(command, **options)
    STARTED.append(process)
    return process


def device_at(path, protocol):
    """A device that speaks `protocol` behind the terminal `path`."""
    path = path if path.startswith("/") else "/dev/" + path
    if path in PLACED:
        run(["umount", path])
    PLACED.add(path)
    pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)
    pathlib.Path(path).touch()
    if protocol.startswith("modbus"):
        pair = SCRATCH / ("pair-%d" % len(STARTED))
        start(["socat", "pty,raw,echo=0,link=%s-a" % pair, "pty,raw,echo=0,link=%s-b" % pair])
        wait_for(lambda: os.path.exists(str(pair) + "-b"), 10, "socat made no terminals")
        start([str(MODBUS_DEVICE), str(pair) + "-b", "1"])
        terminal = os.path.realpath(str(pair) + "-a")
    else:
        sim = start([str(DEVICE_SIM)] + (["--lines"] if protocol == "lines" else []), stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL, text=True)
        terminal = sim.stdout.readline().strip()
    run(["mount", "--bind", terminal, path])


def openssl(folder, *words):
    run(["openssl", *words], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def issue(name, alternative, ca, folder):
    """NAME.pem and NAME.key in `folder`, signed by `ca` (its .pem and .key)."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl(folder, "req", *key, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
    (folder / (name + ".ext")).write_text("subjectAltName=%s\n" % alternative)
    openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", str(ca[0]), "-CAkey", str(ca[1]),
            "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
    return folder / (name + ".pem"), folder / (name + ".key")


def certificates():
    """A CA of the test's own and what it signs for the peers."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl(SCRATCH, "req", "-x509", *key, "-keyout", "test-ca.key", "-out", "test-ca.pem", "-days", "2", "-subj",
            "/CN=test")
    ca = (SCRATCH / "test-ca.pem", SCRATCH / "test-ca.key")
    return {name: issue(name, alternative, ca, SCRATCH)
            for name, alternative in (("site", "DNS:site"), ("broker", "DNS:broker.example.net,DNS:broker"),
                                      ("control", "DNS:control.example.net"))}


def provide(made):
    """Files the recipes name and do not make, where a reader would have
    them: signed by the recipe's own CA where it made one, so that the
    recipe is tried as a whole."""
    recipe_ca = (WORK / "ca.pem", WORK / "ca.key")
    ca = recipe_ca if recipe_ca[1].exists() else (SCRATCH / "test-ca.pem", SCRATCH / "test-ca.key")
    # The bridge's names the address the recipes reach it at, as a reader's
    # certificate for it would.
    for name, alternative in (("bridge", "DNS:bridge,IP:10.0.0.2"), ("plc-7", "DNS:plc-7"), ("me", "DNS:me")):
        issue(name, alternative, ca, WORK)
    etc = pathlib.Path("/etc/quillon")
    for made_here in WORK.glob("*.pem"):
        shutil.copy(made_here, etc / made_here.name)
    for made_here in WORK.glob("*.key"):
        shutil.copy(made_here, etc / made_here.name)
    for source in made["site"]:
        shutil.copy(source, etc / source.name)
    if not (WORK / "ca.pem").exists():
        shutil.copy(SCRATCH / "test-ca.pem", WORK / "ca.pem")
        shutil.copy(SCRATCH / "test-ca.pem", etc / "ca.pem")
    shutil.copy(SCRATCH / "test-ca.pem", etc / "broker-ca.pem")
    # A broker named without --mqtt-ca has a certificate the machine trusts.
    shutil.copy(SCRATCH / "test-ca.pem", "/etc/ssl/certs/quillon-recipes-test-ca.pem")
    with open("/etc/ssl/certs/ca-certificates.crt", "a") as trusted:
        trusted.write((SCRATCH / "test-ca.pem").read_text())
    run(["openssl", "rehash", "/etc/ssl/certs"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    (etc / "mqtt.secret").write_text("lab3-scale:a secret of the test's own\n")
    os.chmod(etc / "mqtt.secret", 0o600)


def brokers(made):
    """mosquitto as the recipes' broker: plain on 1883, and TLS with the
    credentials of /etc/quillon/mqtt.secret on 8883."""
    passwords = SCRATCH / "passwords"
    user, password = pathlib.Path("/etc/quillon/mqtt.secret").read_text().strip().split(":", 1)
    run(["mosquitto_passwd", "-b", "-c", str(passwords), user, password], stdout=subprocess.DEVNULL)
    os.chmod(passwords, 0o600)
    configuration = SCRATCH / "mosquitto.conf"
    configuration.write_text(
        "user root\nper_listener_settings true\n"
        "listener 1883 127.0.0.1\nallow_anonymous true\n"
        "listener 8883 127.0.0.1\nallow_anonymous false\npassword_file %s\ncafile %s\ncertfile %s\nkeyfile %s\n"
        % (passwords, SCRATCH / "test-ca.pem", made["broker"][0], made["broker"][1]))
    start([os.environ.get("QUILLON_MOSQUITTO", "/usr/sbin/mosquitto"), "-c", str(configuration)],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: not free(1883) and not free(8883), 10, "mosquitto did not listen")


def avahi_as_installed():
    """What installing avahi-daemon starts on a reader's machine: the
    system's bus and the daemon, here on the machine's one link (loopback,
    made to take multicast for it)."""
    pathlib.Path("/run/dbus").mkdir(exist_ok=True)
    start(["dbus-daemon", "--system", "--nofork", "--nopidfile"], stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists("/run/dbus/system_bus_socket"), 10, "the system's bus did not start")
    run(["ip", "link", "set", "lo", "multicast", "on"])
    configuration = SCRATCH / "avahi-daemon.conf"
    configuration.write_text("[server]\nallow-interfaces=lo\n[publish]\npublish-workstation=no\n")
    daemon = start(["avahi-daemon", "--no-chroot", "--no-rlimits", "-f", str(configuration)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wait_up(daemon, "avahi-daemon", r"Server startup complete")


def controller_at(port):
    """The controller --connect dials, listening with TLS as the recipes
    say: with the recipe's own certificate and CA where it made them."""
    made = CERTIFICATES
    certificate, key, ca = made["control"][0], made["control"][1], SCRATCH / "test-ca.pem"
    if (WORK / "control.example.net.pem").exists():
        certificate, key, ca = (WORK / "control.example.net.pem", WORK / "control.example.net.key",
                                WORK / "ca.pem")
    process = start(["openssl", "s_server", "-quiet", "-accept", "127.0.0.1:%d" % port, "-cert", str(certificate),
                     "-key", str(key), "-CAfile", str(ca), "-Verify", "1"],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: not free(port), 10, "openssl s_server did not listen on %d" % port)
    return process


# What a page shows ----------------------------------------------------------

def unroff(line):
    return (line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'").replace("\\(dq", '"')
            .replace("\\(lq", '"').replace("\\(rq", '"'))


def blocks(path):
    """The code blocks of a page: indented ones of Markdown, .EX ones of
    the manual."""
    lines = path.read_text().split("\n")
    found = []
    if path.suffix == ".1":
        inside = None
        for line in lines:
            if line.startswith(".EX"):
                inside = []
            elif line.startswith(".EE"):
                found.append(inside)
                inside = None
            elif inside is not None:
                inside.append(unroff(line))
        return found
    current = None
    blank_before = True
    for line in lines:
        if line.startswith("    ") and (current is not None or blank_before):
            if current is None:
                current = []
                found.append(current)
            current.append(line[4:])
        elif not line.strip() and current is not None:
            current.append("")
        else:
            current = None
        blank_before = not line.strip()
    for block in found:
        while block and not block[-1]:
            block.pop()
    return [block for block in found if block]


def complete(text):
    """Whether the shell takes `text` as a whole command (a quote or a
    loop may go on over lines)."""
    if text.endswith("\\"):
        return False
    return subprocess.run(["bash", "-n", "-c", text], capture_output=True).returncode == 0


def steps(block):
    """What a block asks of the reader: ("command", text), ("file", path,
    text) or ("defaults", name, text)."""
    if all(re.match(r"^(PORT|OPTIONS)=", line) for line in block):
        # Shown as what /etc/default/quillon@ttyUSB0 holds.
        return [("defaults", "/etc/default/quillon@ttyUSB0", "\n".join(block) + "\n")]
    if block[0].startswith("# /etc/default/") or block[0].startswith("# /etc/quillon/"):
        found = []
        for section in "\n".join(block).split("\n\n"):
            lines = section.strip().split("\n")
            if lines[0].startswith("# /etc/"):
                kind = "defaults" if "/etc/default/" in lines[0] else "file"
                found.append((kind, lines[0][2:].strip(), "\n".join(lines[1:]) + "\n"))
            else:
                found.extend(steps(lines))
        return found
    prompted = any(line.startswith("$ ") for line in block)
    found = []
    text = None
    for line in block:
        if text is not None:
            text += "\n" + line
        elif prompted and not line.startswith("$ "):
            # What the page shows the command printing.
            if found and found[-1][0] == "command":
                found[-1][2].append(line)
            continue
        else:
            text = line[2:] if prompted else line
        if complete(text):
            if text.strip() and not text.strip().startswith("#"):
                found.append(("command", text, []))
            text = None
    return found


def looks_like_commands(block):
    first = block[0].lstrip("$ ").split(" ")[0]
    return (block[0].startswith("$ ") or block[0].startswith("# /etc/") or block[0].startswith("OPTIONS=")
            or first in ("Quillon", "sudo", "printf", "socat", "openssl", "python3", "mosquitto_rr",
                         "mosquitto_sub", "for", "journalctl", "systemctl", "esptool.py", "stty")
            or first.startswith("build/") or first.startswith("tools/")
            or first.startswith("build-sanitize/"))


# Running them ---------------------------------------------------------------

class Served:
    """A Quillon that serves, or a command that waits for a person."""

    def __init__(self, text, process, quillon, companions=(), claims=frozenset()):
        self.text = text
        # The ports it holds: ("line", path), ("udp", port), ...
        self.claims = claims
        self.process = process
        self.quillon = quillon
        # Peers that were there for it alone, ended after it.
        self.companions = companions

    def end(self):
        # A person's program may end with the bridge it spoke to.
        if not self.quillon and self.process.poll() == 0:
            return
        if self.process.poll() is not None:
            said = self.process.stderr.read() if self.process.stderr else ""
            fail("%r ended by itself with %s:\n%s" % (self.text, self.process.returncode, said))
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("%r did not end on SIGTERM" % self.text)
        if self.quillon and code != 0:
            fail("%r ended with %d on SIGTERM:\n%s" % (self.text, code, self.process.stderr.read()))
        for companion in self.companions:
            companion.kill()
            companion.wait()


def environment():
    variables = dict(os.environ)
    # A Debian reader's PATH, with this build's programs.
    variables["PATH"] = "%s:%s:/usr/bin:/bin:/usr/sbin:/sbin" % (BUILD / "shell", BUILD / "tools")
    variables["QT_QPA_PLATFORM"] = "offscreen"
    return variables


def as_written(text):
    text = re.sub(r"^sudo ", "", text.strip())
    text = re.sub(r"(^|[\s;|&(])build/", lambda m: m.group(1) + str(BUILD) + "/", text)
    return text


def quillon_words(text):
    words = shlex.split(text.rstrip("&").strip(), comments=True)
    return words[1:] if words and words[0].endswith("Quillon") else None


def option(words, name, default=None):
    for i, word in enumerate(words):
        if word == name and i + 1 < len(words):
            return words[i + 1]
        if word.startswith(name + "="):
            return word.split("=", 1)[1]
    return default


def served_ports(words, config_file=None):
    """The serial ports and protocols a Quillon command line opens."""
    values = {}
    if config_file:
        for line in pathlib.Path(config_file).read_text().split("\n"):
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip()
    port = option(words, "--port", values.get("port", "ttyS0"))
    return port, option(words, "--protocol", values.get("protocol", "bang"))


def wait_up(process, text, up, seconds=20):
    """A bridge is up once it has said so (`up`, a pattern)."""
    said = ""
    deadline = time.monotonic() + seconds
    while not re.search(up, said):
        if process.poll() is not None:
            fail("%r ended with %s:\n%s" % (text, process.returncode, said + process.stderr.read()))
        if time.monotonic() > deadline:
            fail("%r did not come up:\n%s" % (text, said))
        # The descriptor itself: a buffered readline would keep lines that
        # select then never reports.
        if select.select([process.stderr], [], [], 0.1)[0]:
            said += os.read(process.stderr.fileno(), 65536).decode(errors="replace")
    os.set_blocking(process.stderr.fileno(), False)


def stays_up(process, text, seconds=2):
    """A window or a monitor says nothing when all is well: it must still
    run a while after it started."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            fail("%r ended with %s:\n%s" % (text, process.returncode, process.stderr.read()))
        time.sleep(0.05)
    os.set_blocking(process.stderr.fileno(), False)


def run_quillon(text, words, serving):
    if "--hash-password" in words:
        # A person answers its questions: a name, a role, the password twice.
        if target := re.search(r">>?\s*(\S+)", text):
            os.makedirs(os.path.dirname(target.group(1)), exist_ok=True)
        return run_command(text, answers="ada\noperator\ncorrect horse\ncorrect horse\n")
    if "--status" in words or ("--fleet" in words or "--browse" in words) and "--watch" not in words:
        return run_command(text)
    claims = set()
    if link := option(words, "--virtual-port"):
        # A virtual port is up once its remote took the connection.
        claims = {("link", link)}
        for other in [s for s in serving if s.claims & claims]:
            other.end()
            serving.remove(other)
        process = start(["bash", "-c", "exec " + as_written(text).rstrip("&").strip()], cwd=WORK, env=environment(),
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wait_up(process, text, r"connected to ")
        serving.append(Served(text, process, quillon=True, claims=claims))
        return
    if "--attach" not in words:
        config_file = option(words, "--config")
        port, protocol = served_ports(words, config_file)
        claims = {("line", port if port.startswith("/") else "/dev/" + port),
                  ("udp", option(words, "--udp-port", "7777")), ("tcp", option(words, "--tcp-port")),
                  ("metrics", option(words, "--metrics"))} - {("tcp", None), ("metrics", None)}
        # A reader stops the bridge on a port before starting another there.
        for other in [s for s in serving if s.claims & claims]:
            other.end()
            serving.remove(other)
        device_at(port, protocol)
    companions = []
    if dialled := option(words, "--connect"):
        companions.append(controller_at(int(dialled.rsplit(":", 1)[1])))
    process = start(["bash", "-c", "exec " + as_written(text).rstrip("&").strip()], cwd=WORK, env=environment(),
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if "--headless" in words or option(words, "--config"):
        # A dialling one is up once its controller took the connection,
        # TLS and all.
        # One that announces itself, once the daemon said it is.
        wait_up(process, text, r"connection: connected to" if dialled
                else r"mdns: announced as" if "--mdns" in words else r"listening on")
    else:
        stays_up(process, text)
    serving.append(Served(text, process, quillon=True, companions=companions, claims=claims))


def captured(text):
    """The capture a tshark recipe reads, made as the page says: the service
    with --capture on the port the sample shows, and one round trip."""
    path = re.search(r"-r (\S+)", text).group(1)
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        udp = probe.getsockname()[1]
    quillon = start([QUILLON, "--headless", "--port", port, "--udp-port", str(udp), "--capture", path],
                    stderr=subprocess.PIPE, text=True)
    wait_up(quillon, "the capture's service", r"opened ")
    run_command("printf 'ID?\\r' | socat -t 2 - UDP:127.0.0.1:%d" % udp)
    quillon.terminate()
    if quillon.wait(10) != 0:
        fail("the capture's service ended with %d" % quillon.returncode)


def shown_like(sample, printed):
    """Each line the page shows (but "...") is printed, its fields alike but
    for the addresses and ports a reader's run has of its own."""
    rows = [line.split("\t") for line in printed.strip().split("\n")]
    for line in sample:
        if line.strip() in ("", "..."):
            continue
        shown = re.split(r"\s{2,}|\t", line.strip())
        ported = lambda field: re.sub(r":\d+$", ":PORT", field)
        if not any(ported(row[0]) == ported(shown[0]) and row[1] == shown[1] and row[-1] == shown[-1]
                   for row in rows):
            fail("the page shows %r, which nothing printed looks like:\n%s" % (line, printed))


def run_command(text, sample=(), answers=None):
    if re.match(r"^tshark -r ", text):
        captured(text)
    result = subprocess.run(["bash", "-c", as_written(text)], cwd=WORK, env=environment(), capture_output=True,
                            text=True, timeout=60, input=answers if answers is not None else "")
    if result.returncode != 0:
        fail("%r ended with %d:\n%s%s" % (text, result.returncode, result.stdout, result.stderr))
    # A controller's command shown must bring its answer (od prints its
    # offset line even for nothing).
    if "UDP:" in text and len(result.stdout.strip().split("\n")) < (2 if "| od" in text else 1):
        fail("%r brought no answer" % text)
    if text.startswith("tshark "):
        shown_like(sample, result.stdout)
    print("ran: %s\n%s" % (text, result.stdout[:400]), flush=True)


WAITS_FOR_A_PERSON = r"^mosquitto_sub |^socat TCP-LISTEN|miniterm|^socat -,rawer|^openssl s_client|quillon-device-sim"


def typed_and_answered(person, text, process):
    """A line typed into a terminal program reaches the device at the far
    end of the tunnel, and its answer comes back on the screen."""
    os.write(person, b"ID?\r")
    screen = b""
    deadline = time.monotonic() + 10
    while b"!ID?" not in screen:
        if time.monotonic() > deadline:
            fail("%r: a line typed brought no answer; the screen shows %r" % (text, screen))
        if select.select([person], [], [], 0.1)[0]:
            try:
                screen += os.read(person, 4096)
            except OSError:
                fail("%r ended with %s:\n%s%s" % (text, process.wait(5), screen, process.stderr.read()))


def run_step(step, serving):
    kind = step[0]
    if kind == "file":
        path = pathlib.Path(step[1])
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(step[2])
        return
    if kind == "defaults":
        run_defaults(step[1], step[2], serving)
        return
    text = step[1]
    sample = step[2] if len(step) > 2 else []
    plain = re.sub(r"^(\$ )?(sudo )?", "", text.strip())
    for pattern, why in NOT_RUN:
        if re.search(pattern, plain):
            print("not run: %s (%s)" % (plain.split("\n")[0], why), flush=True)
            return
    # What --status and --attach of a service ask: the service, as its unit
    # runs it, when none serves there.
    control = re.search(r"/run/(quillon|quillon-virtual)/([\w@-]+)/control", plain)
    if control and not any(control.group(0) in s.text for s in serving):
        run_defaults("/etc/default/%s@%s" % (control.group(1), control.group(2)), "", serving)
    words = quillon_words(plain)
    if words is not None:
        run_quillon(plain, words, serving)
    elif re.search(WAITS_FOR_A_PERSON, plain):
        # A person's terminal: terminal programs want one.
        person, terminal = os.openpty()
        process = start(["bash", "-c", as_written(plain)], cwd=WORK, env=environment(), stdin=terminal,
                        stdout=terminal, stderr=subprocess.PIPE, text=True)
        os.close(terminal)
        PEOPLE.append(person)
        time.sleep(1)
        if process.poll() not in (None, 0):
            fail("%r ended with %d:\n%s" % (plain, process.returncode, process.stderr.read()))
        if "miniterm" in plain:
            typed_and_answered(person, plain, process)
        serving.append(Served(plain, process, quillon=False))
    elif plain == "apt install avahi-daemon":
        avahi_as_installed()
    elif re.match(r"^stty ", plain):
        run_command(plain)
    elif re.match(r"^(printf|socat|openssl|python3|mosquitto_rr|for) ", plain):
        if re.search(r"UDP:|TCP:|mosquitto_rr|ModbusUdpClient", plain) and not any(s.quillon for s in serving):
            # A controller's command shown before any bridge: the plain one.
            run_quillon("Quillon --headless --port ttyUSB0", ["--headless", "--port", "ttyUSB0"], serving)
        run_command(plain)
    elif re.match(r"^tshark ", plain):
        run_command(plain, sample)
    else:
        fail("the docs show %r, which this test does not know how to run" % plain)


def run_defaults(name, text, serving):
    """An /etc/default/quillon@NAME or quillon-virtual@NAME file as its unit
    runs it."""
    values = dict(re.findall(r'^(\w+)="?(.*?)"?$', text, re.M))
    instance = name.split("@", 1)[1]
    if "/quillon-virtual@" in name:
        control = "/run/quillon-virtual/%s/control" % instance
        pathlib.Path(control).parent.mkdir(parents=True, exist_ok=True)
        command = "Quillon --virtual-port /dev/%s --remote %s --control %s %s" % (
            instance, values["REMOTE"], control, values.get("OPTIONS", ""))
        run_quillon(command, shlex.split(command)[1:], serving)
        return
    values.setdefault("PORT", instance)
    control = "/run/quillon/%s/control" % instance
    pathlib.Path(control).parent.mkdir(parents=True, exist_ok=True)
    command = "Quillon --headless --port %s --control %s %s" % (values["PORT"], control, values.get("OPTIONS", ""))
    run_quillon(command, shlex.split(command)[1:], serving)


def page_path():
    return ROOT / ("packaging/Quillon.1" if PAGE == "manual" else PAGE)


CERTIFICATES = {}


def main():
    machine()
    made = certificates()
    CERTIFICATES.update(made)
    found = [step for block in blocks(page_path()) if looks_like_commands(block) for step in steps(block)]
    if not found:
        print("%s shows no command to run" % PAGE)
        return
    # The recipes' own certificates come first, where a reader would make them.
    for step in found:
        if step[0] == "command" and step[1].startswith(("openssl req", "for name")):
            run_step(step, [])
    provide(made)
    brokers(made)
    serving = []
    for step in found:
        if step[0] == "command" and step[1].startswith(("openssl req", "for name")):
            continue
        run_step(step, serving)
    for served in reversed(serving):
        served.end()
    print("%d steps of %s ran as written" % (len(found), PAGE))


if __name__ == "__main__":
    try:
        main()
    finally:
        for process in reversed(STARTED):
            if process.poll() is None:
                process.kill()
