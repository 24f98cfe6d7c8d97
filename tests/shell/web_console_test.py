#!/usr/bin/python3
"""The console for browsers (--web), driven in Debian's headless Chromium
through chromedriver and python3-selenium, against the real program on a
device simulator's pseudo-terminal. What a browser cannot easily do (a
foreign Origin, a slow or silent client) is done with plain sockets.

    web_console_test.py BUILD_DIR CASE

Only loopback is ever a destination."""

import base64
import hashlib
import http.client
import json
import os
import pathlib
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import test_steps  # noqa: E402
from test_steps import STARTED, check, fail  # noqa: E402

BUILD = pathlib.Path(sys.argv[1])
CASE = sys.argv[2]
QUILLON = str(BUILD / "shell" / "Quillon")
DEVICE_SIM = str(BUILD / "tools" / "quillon-device-sim")
SHOTS = os.environ.get("QUILLON_WEB_SHOTS")
DEADLINE_S = 20
WORK = tempfile.TemporaryDirectory()


def wait_until(condition, what, seconds=DEADLINE_S):
    # A page between loads answers the driver with an exception: not yet.
    test_steps.wait_until(condition, what, seconds, passing=(WebDriverException,))


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Device:
    """The simulator on a pseudo-terminal, reached through a link of the
    test's own, so that a line lost can come back at the same path."""

    def __init__(self):
        self.link = os.path.join(WORK.name, "ttyS9")
        self.start()

    def start(self):
        self.process = subprocess.Popen([DEVICE_SIM], stdout=subprocess.PIPE, text=True)
        STARTED.append(self.process)
        path = self.process.stdout.readline().strip()
        threading.Thread(target=lambda out=self.process.stdout: out.read(), daemon=True).start()
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(path, self.link)

    def stop(self):
        self.process.kill()
        self.process.wait()


class Bridge:
    """Quillon headless with --web on a port of its own, its standard error
    kept line by line."""

    def __init__(self, device, *options, web_address="127.0.0.1"):
        self.udp = free_port(socket.SOCK_DGRAM)
        self.web = free_port()
        self.control = os.path.join(WORK.name, "control")
        environment = dict(os.environ, QUILLON_REOPEN_INTERVAL_MS="100")
        self.process = subprocess.Popen(
            [QUILLON, "--headless", "--port", device.link, "--listen", "127.0.0.1", "--udp-port", str(self.udp),
             "--control", self.control, "--web", "%s:%d" % (web_address, self.web), *options],
            stderr=subprocess.PIPE, text=True, env=environment)
        STARTED.append(self.process)
        self.lines = []
        threading.Thread(target=self.read, daemon=True).start()
        wait_until(lambda: any("opened" in line for line in self.lines), "the bridge opens its line")
        wait_until(lambda: self.serving(), "the console listens on %d" % self.web)

    def read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))

    def serving(self):
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", self.web)) == 0

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.web, path)

    def round_trip(self, text):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as controller:
            controller.settimeout(DEADLINE_S)
            controller.sendto(text.encode() + b"\r", ("127.0.0.1", self.udp))
            answer = controller.recv(65536)
        # The simulator answers "!", the command with its carriage return, and one more.
        check(answer == b"!" + text.encode() + b"\r\r", "the answer to %s, not %r" % (text, answer))

    def status(self):
        return json.loads(subprocess.run([QUILLON, "--status", self.control, "--json"], check=True,
                                         capture_output=True, text=True).stdout)

    def end(self):
        self.process.terminate()
        check(self.process.wait(timeout=DEADLINE_S) == 0, "the bridge ends with 0; it said:\n" + "\n".join(self.lines))


def users_file(*users):
    """A users file made by the program's own --hash-password."""
    lines = []
    for name, role, password in users:
        made = subprocess.run([QUILLON, "--hash-password"], input="%s\n%s\n%s\n%s\n" % (name, role, password, password),
                              capture_output=True, text=True)
        check(made.returncode == 0, "--hash-password ends with 0: " + made.stderr)
        line = made.stdout.strip()
        check(re.fullmatch(r"%s %s \$y\$\S+" % (name, role), line), "a yescrypt line for %s, not %r" % (name, line))
        lines.append(line)
    path = os.path.join(WORK.name, "web-users")
    pathlib.Path(path).write_text("# the console's users\n" + "\n".join(lines) + "\n")
    return path


def browser(home=None):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + tempfile.mkdtemp(dir=WORK.name)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    # A home of its own holds the certificates it trusts and shows.
    environment = dict(os.environ, HOME=home) if home else None
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=environment), options=options)
    driver.set_window_size(1100, 760)
    return driver


def sign_in(driver, bridge, name, password):
    driver.get(bridge.url("/login"))
    driver.find_element(By.ID, "name").send_keys(name)
    driver.find_element(By.ID, "password").send_keys(password)
    driver.find_element(By.ID, "sign-in").click()


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def live(driver):
    wait_until(lambda: text_of(driver, "link") == "live", "the page's WebSocket is up")


def shot(driver, name):
    if SHOTS:
        driver.save_screenshot(os.path.join(SHOTS, name))


def requests_made(driver):
    """Every URL the page asked for, from the browser's performance log."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            urls.append(message["params"].get("request", {}).get("url") or message["params"].get("url"))
    return urls


def table_rows(driver):
    # One call for the whole table: a call a row would take longer than
    # the second the table is given.
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#events tr'), (row) => row.innerText.replaceAll('\\t', ' '))")


def post(bridge, path, body, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", bridge.web, timeout=DEADLINE_S)
    connection.request("POST", path, body=body, headers=headers or {})
    response = connection.getresponse()
    answer = (response.status, dict(response.getheaders()), response.read().decode())
    connection.close()
    return answer


def login(bridge, name, password):
    form = urllib.parse.urlencode({"name": name, "password": password})
    return post(bridge, "/login", form, {"Origin": "http://127.0.0.1:%d" % bridge.web,
                                         "Content-Type": "application/x-www-form-urlencoded"})


def session_cookie(bridge, name, password):
    status, headers, _ = login(bridge, name, password)
    check(status == 303 and headers.get("Location") == "/", "%s signs in, not %d %s" % (name, status, headers))
    cookie = headers["Set-Cookie"].split(";")[0]
    for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
        check(attribute in headers["Set-Cookie"], "the session's cookie is " + attribute)
    return cookie


def websocket_handshake(port, origin, cookie="", keep=None):
    """The status line of a WebSocket handshake to /api/live; the
    connection goes to `keep` if given, else it is closed."""
    key = base64.b64encode(os.urandom(16)).decode()
    connection = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
    request = ("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: %s\r\n%s\r\n"
               % (port, key, origin, ("Cookie: %s\r\n" % cookie) if cookie else ""))
    connection.sendall(request.encode())
    head = b""
    while b"\r\n\r\n" not in head:
        piece = connection.recv(4096)
        if not piece:
            break
        head += piece
    if keep is None:
        connection.close()
    else:
        keep.append(connection)
    status = head.split(b"\r\n")[0].decode()
    if " 101 " in status:
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        check(b"Sec-WebSocket-Accept: " + accept + b"\r\n" in head, "the handshake's accept key is %s: %r" % (accept, head))
    return status


def overview():
    """The overview loads without an error and asks nothing of anywhere
    else; its counts are --status's after 50 round trips; the plot's data
    follow the round trips; a round trip and a line lost and back show in
    the traffic table within a second."""
    device = Device()
    bridge = Bridge(device, "--name", "bench-3")
    driver = browser()
    try:
        # What the browser's own first page asked for is not the console's.
        driver.get("about:blank")
        driver.get_log("performance")
        driver.get(bridge.url("/"))
        live(driver)
        for i in range(50):
            bridge.round_trip("Q%d" % i)
        status = bridge.status()
        wait_until(lambda: driver.find_element(By.CSS_SELECTOR, '#totals tr[data-count="answers_sent"]').text
                   == "answers sent 50", "the overview counts 50 answers")
        for key, value in status["counts"].items():
            shown = driver.find_element(By.CSS_SELECTOR, '#totals tr[data-count="%s"]' % key).text
            check(shown == "%s %d" % (key.replace("_", " "), value),
                  "the overview's %s is --status's %d, not %r" % (key, value, shown))
        check(text_of(driver, "name") == "bench-3", "the page names the instance")
        state = driver.find_element(By.CSS_SELECTOR, '#facts tr[data-fact="State"]').text
        check(state.startswith("State open since"), "the line is open, not %r" % state)
        shot(driver, "web-console-overview.png")
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        check(not errors, "no error in the browser's console: %s" % errors)
        elsewhere = [url for url in requests_made(driver)
                     if not re.match(r"(https?|wss?)://127\.0\.0\.1:%d/" % bridge.web, url)]
        check(not elsewhere, "the page asks nothing of anywhere else: %s" % elsewhere)

        driver.find_element(By.ID, "tab-round-trips").click()
        plotted = lambda: driver.execute_script(
            "return window.quillonPlot ? window.quillonPlot.data.datasets[0].data : null")
        wait_until(lambda: plotted() and sum(plotted()) == 50, "the plot holds the 50 round trips")
        for i in range(20):
            bridge.round_trip("R%d" % i)
        wait_until(lambda: sum(plotted()) == 70, "the plot follows to 70 round trips")
        shot(driver, "web-console-round-trips.png")

        driver.find_element(By.ID, "tab-traffic").click()
        bridge.round_trip("SEEN")
        asked = time.monotonic()
        wait_until(lambda: any("!SEEN" in row for row in table_rows(driver)), "the round trip is in the table", 1)
        check(time.monotonic() - asked < 1, "the round trip showed within a second")
        device.stop()
        wait_until(lambda: any(re.search(r"\bline\b.*(lost|closed)", row) for row in table_rows(driver)),
                   "the lost line is in the table", 1)
        device.start()
        wait_until(lambda: any(re.search(r"\bline\b.*opened", row) for row in table_rows(driver)),
                   "the line back is in the table", 1)
        driver.find_element(By.ID, "filter-kind").send_keys("answer out")
        wait_until(lambda: table_rows(driver) and all("answer out" in row for row in table_rows(driver)),
                   "the filter keeps only answers")
        shot(driver, "web-console-traffic.png")
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        check(not errors, "no error in the browser's console after the plot and the table, none from the page's "
                          "policy: %s" % errors)
    finally:
        driver.quit()
    bridge.end()


def console():
    """An operator's command reaches the device and its answer the table; a
    viewer has no console, and the server refuses one that tries."""
    device = Device()
    users = users_file(("ada", "operator", "correct horse"), ("vic", "viewer", "battery staple"))
    log = os.path.join(WORK.name, "traffic.log")
    bridge = Bridge(device, "--web-users", users, "--log", log)
    driver = browser()
    try:
        sign_in(driver, bridge, "ada", "correct horse")
        live(driver)
        check(text_of(driver, "who") == "ada (operator)", "the page names its operator")
        driver.find_element(By.ID, "tab-console").click()
        driver.find_element(By.ID, "console-line").send_keys("ID?")
        shot(driver, "web-console-console.png")
        driver.find_element(By.ID, "console-send").click()
        driver.find_element(By.ID, "tab-traffic").click()
        wait_until(lambda: any("answer out" in row and "console" in row and "!ID?" in row
                               for row in table_rows(driver)), "the console's answer is in the table")
        # Saved as text, the table is the traffic log's own lines.
        saved = driver.execute_script("return window.quillonSavedText()").splitlines()
        wait_until(lambda: "answer out" in pathlib.Path(log).read_text(), "the log has the answer")
        logged = pathlib.Path(log).read_text().splitlines()
        check(saved and all(line in logged for line in saved),
              "every saved line is the log's own:\n%s\nthe log:\n%s" % ("\n".join(saved), "\n".join(logged)))
        driver.find_element(By.ID, "sign-out").click()
        wait_until(lambda: driver.current_url.endswith("/login"), "signing out leads to the sign-in page")

        sign_in(driver, bridge, "vic", "battery staple")
        live(driver)
        check(text_of(driver, "who") == "vic (viewer)", "the page names its viewer")
        check(not driver.find_element(By.ID, "tab-console").is_displayed(), "a viewer has no console")
    finally:
        driver.quit()
    cookie = session_cookie(bridge, "vic", "battery staple")
    origin = "http://127.0.0.1:%d" % bridge.web
    status, _, text = post(bridge, "/api/console", json.dumps({"text": "ID?", "cr": True}),
                           {"Cookie": cookie, "Origin": origin, "Content-Type": "application/json"})
    check(status == 403 and "viewer" in text, "a viewer's command is refused, not %d %s" % (status, text))
    cookie = session_cookie(bridge, "ada", "correct horse")
    status, _, text = post(bridge, "/api/console", json.dumps({"text": "ID?", "cr": True}),
                           {"Cookie": cookie, "Origin": "http://elsewhere.example", "Content-Type": "application/json"})
    check(status == 403, "a command from another site's page is refused, not %d %s" % (status, text))
    status, _, text = post(bridge, "/api/console", json.dumps({"text": "\\xZZ"}),
                           {"Cookie": cookie, "Origin": origin, "Content-Type": "application/json"})
    check(status == 400, "a command with a broken escape is refused with why, not %d %s" % (status, text))
    status, _, text = post(bridge, "/api/console", json.dumps({"text": "\\0ID?", "cr": True}),
                           {"Cookie": cookie, "Origin": origin, "Content-Type": "application/json"})
    check(status == 400 and "Nothing of this would reach the line" in text,
          "a command the protocol cuts to nothing is told so, not %d %s" % (status, text))
    check(bridge.status()["counts"]["commands_written"] == 1, "only the operator's one command reached the line")
    # Signing out ends what the session watches elsewhere too.
    watching = []
    check(" 101 " in websocket_handshake(bridge.web, origin, cookie, keep=watching), "ada watches")
    status, _, _ = post(bridge, "/logout", "", {"Cookie": cookie, "Origin": origin})
    check(status == 303, "ada signs out")
    # At once, not at the minute's check of expired sessions.
    watching[0].settimeout(1)
    ended = False
    deadline = time.monotonic() + 5
    while not ended and time.monotonic() < deadline:
        try:
            ended = watching[0].recv(65536) == b""
        except ConnectionResetError:
            ended = True
        except socket.timeout:
            pass
    check(ended, "the signed-out session's WebSocket is closed")
    watching[0].close()
    bridge.end()


def sign_in_case():
    """A wrong password is refused; after five wrong tries in a row the
    address waits, the right password included, and the tenth waits."""
    device = Device()
    users = users_file(("ada", "operator", "correct horse"))
    bridge = Bridge(device, "--web-users", users)
    driver = browser()
    try:
        driver.get(bridge.url("/"))
        wait_until(lambda: driver.current_url.endswith("/login"), "the console asks to sign in first")
        sign_in(driver, bridge, "ada", "wrong")
        wait_until(lambda: "do not match" in text_of(driver, "problem"), "the page says the password is wrong")
        shot(driver, "web-console-sign-in.png")
    finally:
        driver.quit()
    locations = []
    for _ in range(9):
        status, headers, _ = login(bridge, "ada", "wrong")
        check(status == 303, "a wrong try is answered")
        locations.append(headers["Location"])
    check(locations[:4] == ["/login?wrong=1"] * 4, "the first tries are told wrong: %s" % locations)
    status, headers, _ = login(bridge, "ada", "correct horse")
    check(headers["Location"].startswith("/login?wait=") and "Set-Cookie" not in headers,
          "the tenth try waits, even with the right password: %s" % headers)
    check(int(headers["Retry-After"]) >= 1, "the wait is told in Retry-After")
    status, headers, text = post(bridge, "/login", "name=ada&password=x", {"Origin": "http://elsewhere.example"})
    check(status == 403, "a form from another site is refused, not %d" % status)
    status, _, _ = post(bridge, "/api/console", "{}", {"Origin": "http://127.0.0.1:%d" % bridge.web})
    check(status == 401, "a command without a session is refused, not %d" % status)
    bridge.end()


def origin():
    """A WebSocket from another site's page is refused; one from the
    console's own, with a session, opens."""
    device = Device()
    users = users_file(("ada", "operator", "correct horse"))
    bridge = Bridge(device, "--web-users", users)
    cookie = session_cookie(bridge, "ada", "correct horse")
    own = "http://127.0.0.1:%d" % bridge.web
    for name, origin_sent, cookie_sent, expected in (
            ("a foreign Origin", "http://elsewhere.example", cookie, " 403 "),
            ("a look-alike Origin", own + ".elsewhere.example", cookie, " 403 "),
            ("no session", own, "", " 401 "),
            ("a made-up session", own, "quillon_session=made-up", " 401 "),
            ("the console's own page", own, cookie, " 101 ")):
        status = websocket_handshake(bridge.web, origin_sent, cookie_sent)
        check(expected in status, "%s: %s, not %r" % (name, expected.strip(), status))
    bridge.end()


def bad_input():
    """Oversized heads, a client sending a byte a second, a thousand
    connections opened and dropped, and a WebSocket that never reads: each
    costs its own connection, and a new browser is served after them."""
    device = Device()
    bridge = Bridge(device)
    with socket.create_connection(("127.0.0.1", bridge.web), timeout=DEADLINE_S) as big:
        big.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"a" * 20000 + b"\r\n\r\n")
        check(big.recv(4096).startswith(b"HTTP/1.1 431 "), "an oversized head is refused with 431")
    # Alone, so that no bound but its deadline can cut it off: a byte a
    # second would take minutes to make its request.
    slow = socket.create_connection(("127.0.0.1", bridge.web), timeout=30)

    def trickle():
        try:
            for byte in b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" * 10:
                slow.send(bytes([byte]))
                time.sleep(1)
        except OSError:
            pass
    threading.Thread(target=trickle, daemon=True).start()
    try:
        cut = slow.recv(4096) == b""
    except ConnectionResetError:
        cut = True
    except socket.timeout:
        cut = False
    check(cut, "the trickling client is cut off at its request's deadline")
    slow.close()
    for _ in range(1000):
        with socket.create_connection(("127.0.0.1", bridge.web), timeout=DEADLINE_S) as dropped:
            dropped.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    silent = socket.create_connection(("127.0.0.1", bridge.web), timeout=DEADLINE_S)
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    key = base64.b64encode(os.urandom(16)).decode()
    silent.sendall(("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n\r\n"
                    % (bridge.web, key, bridge.web)).encode())
    for i in range(3000):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as controller:
            controller.sendto(b"FLOOD%d\r" % i, ("127.0.0.1", bridge.udp))
    driver = browser()
    try:
        driver.get(bridge.url("/#traffic"))
        live(driver)
        bridge.round_trip("AFTER")
        wait_until(lambda: any("!AFTER" in row for row in table_rows(driver)), "a new browser is served")
    finally:
        driver.quit()
    silent.close()
    bridge.round_trip("STILL")
    check(bridge.process.poll() is None, "the bridge runs on")
    bridge.end()


def beyond_loopback():
    """Serving beyond this machine without users or client certificates is
    refused in one line; --web-users without --web too."""
    for options, expected in (
            (["--web", "0.0.0.0:%d" % free_port()], r"--web 0\.0\.0\.0:\d+ serves the console beyond this machine"),
            (["--web-users", "/nonexistent"], r"--web-users names who may use the console: give --web too"),
            (["--web", "99999"], r'--web: "99999" is not PORT or ADDRESS:PORT'),
            (["--web", "8080", "--web-users", os.path.join(WORK.name, "missing")], r"--web-users: .*missing"),
            (["--web", "7001", "--tcp-port", "7001"], r"--web 7001: that port is the bridge's own already")):
        run = subprocess.run([QUILLON, "--headless", "--port", "/dev/null", *options], capture_output=True,
                             text=True, timeout=DEADLINE_S)
        lines = run.stderr.strip().splitlines()
        check(run.returncode == 2 and len(lines) == 1 and re.search(expected, lines[0]),
              "%s is refused in one line /%s/, not %d %r" % (options, expected, run.returncode, run.stderr))
    for answers, expected in (("ada\noperator\none\ntwo\n", "the two passwords differ"),
                              ("ada\nadmin\n", "the role is viewer or operator"),
                              ("ad a\n", "is not a name for the users file"),
                              ("ada\noperator\n\n", "no password was given")):
        made = subprocess.run([QUILLON, "--hash-password"], input=answers, capture_output=True, text=True,
                              timeout=DEADLINE_S)
        check(made.returncode == 2 and made.stdout == "" and expected in made.stderr,
              "--hash-password with %r prints nothing and says %r, not %d %r %r"
              % (answers, expected, made.returncode, made.stdout, made.stderr))


def flood():
    """20,000 commands while the page on the traffic tab is held up: every
    one is answered over UDP, the page is told how many events it lost,
    and it answers a click within a second."""
    device = Device()
    bridge = Bridge(device)
    driver = browser()
    answered = []

    def controller():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.settimeout(DEADLINE_S)
            udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
            # A window of commands under way, as a busy controller keeps.
            sent = 0
            while len(answered) < 20000:
                while sent < 20000 and sent - len(answered) < 32:
                    udp.sendto(b"F%d\r" % sent, ("127.0.0.1", bridge.udp))
                    sent += 1
                answered.append(udp.recv(65536))
    try:
        driver.get(bridge.url("/#traffic"))
        live(driver)
        flooding = threading.Thread(target=controller, daemon=True)
        flooding.start()
        # The page's thread busy for 3 s, as a slow machine's would be.
        driver.execute_script("const end = Date.now() + 3000; while (Date.now() < end) {}")
        flooding.join(120)
        check(len(answered) == 20000 and len(set(answered)) == 20000, "all 20,000 commands are answered, each once")
        wait_until(lambda: re.match(r"\d+ events dropped", text_of(driver, "dropped")),
                   "the page says how many events it lost")
        # What is lost is the oldest: the page catches up to the latest.
        wait_until(lambda: any("!F19999" in row for row in table_rows(driver)), "the last answer is in the table")
        clicked = time.monotonic()
        driver.find_element(By.ID, "pause").click()
        check(driver.execute_script("return document.getElementById('pause').checked"), "the click took")
        check(time.monotonic() - clicked < 1, "the page answered the click within a second")
        shot(driver, "web-console-flood.png")
    finally:
        driver.quit()
    counts = bridge.status()["counts"]
    check(counts["answers_sent"] == 20000 and counts["refused"] == 0, "the bridge answered all: %s" % counts)
    bridge.end()


def make_certificates():
    """The test's own CA, the bridge's certificate for 127.0.0.1 and a
    client certificate named ada, as PEM files, and the client's as PKCS #12."""
    folder = pathlib.Path(WORK.name)

    def openssl(*words):
        subprocess.run(["openssl", *words], check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Quillon test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, extension in (("bridge", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth"),
                            ("ada", "extendedKeyUsage=clientAuth")):
        (folder / (name + ".ext")).write_text(extension.replace("\\n", "\n") + "\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + name)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
    openssl("pkcs12", "-export", "-in", "ada.pem", "-inkey", "ada.key", "-out", "ada.p12", "-passout", "pass:")
    return folder


def browser_home_trusting(folder, port):
    """A home whose NSS database trusts the test's CA and holds ada's
    certificate, and a policy, in this test's own mount namespace, that has
    Chromium show it to the bridge without asking."""
    home = folder / "home"
    database = "sql:" + str(home / ".pki" / "nssdb")
    (home / ".pki" / "nssdb").mkdir(parents=True)
    subprocess.run(["certutil", "-N", "--empty-password", "-d", database], check=True)
    subprocess.run(["certutil", "-A", "-n", "Quillon test CA", "-t", "C,,", "-i", str(folder / "ca.pem"),
                    "-d", database], check=True)
    subprocess.run(["pk12util", "-i", str(folder / "ada.p12"), "-W", "", "-d", database], check=True,
                   capture_output=True)
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    kept = pathlib.Path("/etc/chromium/master_preferences")
    preferences = kept.read_bytes() if kept.exists() else None
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/etc/chromium"], check=True)
    if preferences is not None:
        kept.write_bytes(preferences)
    policies = pathlib.Path("/etc/chromium/policies/managed")
    policies.mkdir(parents=True)
    (policies / "client-certificate.json").write_text(json.dumps({"AutoSelectCertificateForUrls": [
        json.dumps({"pattern": "https://127.0.0.1:%d" % port, "filter": {}})]}))
    return str(home)


def https():
    """HTTPS with the test's own CA: Chromium trusts it and shows a client
    certificate, whose name is the user; a client without one is refused;
    a name the users file lists has its role there."""
    folder = make_certificates()
    tls = ["--tls-cert", str(folder / "bridge.pem"), "--tls-key", str(folder / "bridge.key"),
           "--tls-client-ca", str(folder / "ca.pem")]
    device = Device()
    bridge = Bridge(device, *tls)
    driver = browser(browser_home_trusting(folder, bridge.web))
    try:
        driver.get("https://127.0.0.1:%d/" % bridge.web)
        wait_until(lambda: text_of(driver, "link") == "live", "the page's WebSocket is up over TLS")
        check(text_of(driver, "who") == "ada (operator)", "the certificate's name is the user, not %r"
              % text_of(driver, "who"))
        shot(driver, "web-console-https.png")
    finally:
        driver.quit()

    def status_as(certificate):
        context = ssl.create_default_context(cafile=str(folder / "ca.pem"))
        if certificate:
            context.load_cert_chain(str(folder / (certificate + ".pem")), str(folder / (certificate + ".key")))
        connection = http.client.HTTPSConnection("127.0.0.1", bridge.web, context=context, timeout=DEADLINE_S)
        connection.request("GET", "/api/status")
        answer = json.loads(connection.getresponse().read())
        connection.close()
        return answer
    check(status_as("ada")["user"] == "ada", "ada's certificate names her")

    def served_certificate():
        context = ssl.create_default_context(cafile=str(folder / "ca.pem"))
        context.load_cert_chain(str(folder / "ada.pem"), str(folder / "ada.key"))
        with socket.create_connection(("127.0.0.1", bridge.web), timeout=DEADLINE_S) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls_socket:
                return tls_socket.getpeercert(binary_form=True)
    before = served_certificate()
    renewed = subprocess.run(["openssl", "x509", "-req", "-in", "bridge.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                              "-CAcreateserial", "-out", "bridge.pem", "-days", "3", "-extfile", "bridge.ext"],
                             cwd=folder, capture_output=True)
    check(renewed.returncode == 0, "the bridge's certificate is renewed")
    bridge.process.send_signal(signal.SIGHUP)
    wait_until(lambda: served_certificate() != before, "after SIGHUP new browsers get the renewed certificate")
    try:
        status_as(None)
        fail("a client without a certificate is served")
    except (ssl.SSLError, ConnectionError, http.client.HTTPException):
        pass
    bridge.end()
    users = users_file(("ada", "viewer", "unused"))
    bridge = Bridge(device, *tls, "--web-users", users, web_address="0.0.0.0")
    check(status_as("ada")["role"] == "viewer", "the users file gives ada's certificate its role")
    context = ssl.create_default_context(cafile=str(folder / "ca.pem"))
    context.load_cert_chain(str(folder / "ada.pem"), str(folder / "ada.key"))
    connection = http.client.HTTPSConnection("127.0.0.1", bridge.web, context=context, timeout=DEADLINE_S)
    connection.request("POST", "/login", body="name=ada&password=unused",
                       headers={"Origin": "https://127.0.0.1:%d" % bridge.web,
                                "Content-Type": "application/x-www-form-urlencoded"})
    cookie = connection.getresponse().getheader("Set-Cookie", "")
    connection.close()
    check("; Secure" in cookie and "HttpOnly" in cookie, "under HTTPS the session's cookie is Secure: %r" % cookie)
    bridge.end()


def fleet():
    """The fleet tab lists three instances on a real mosquitto, each with
    its own console where it serves one, and marks one killed as offline."""
    port = free_port()
    config = pathlib.Path(WORK.name) / "mosquitto.conf"
    config.write_text("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
    broker = subprocess.Popen([os.environ.get("QUILLON_MOSQUITTO", "/usr/sbin/mosquitto"), "-c", str(config)],
                              stderr=subprocess.DEVNULL)
    STARTED.append(broker)
    wait_until(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0, "mosquitto listens")
    url = "mqtt://127.0.0.1:%d" % port
    devices = [Device() for _ in range(3)]
    for i, device in enumerate(devices):
        device.link = os.path.join(WORK.name, "ttyF%d" % i)
        device.start()
    watched = Bridge(devices[0], "--name", "alpha", "--mqtt", url)
    others = [subprocess.Popen([QUILLON, "--headless", "--port", device.link, "--udp-port", "off", "--name", name,
                                "--mqtt", url], stderr=subprocess.DEVNULL)
              for device, name in ((devices[1], "beta"), (devices[2], "gamma"))]
    STARTED.extend(others)
    driver = browser()

    def states():
        return driver.execute_script(
            "return Object.fromEntries(Array.from(document.querySelectorAll('#fleet-instances tr'),"
            " (row) => [row.dataset.instance, row.className]))")
    try:
        driver.get(watched.url("/#fleet"))
        live(driver)
        wait_until(lambda: driver.find_element(By.ID, "tab-fleet").is_displayed(), "the fleet tab shows with --mqtt")
        driver.find_element(By.ID, "tab-fleet").click()
        wait_until(lambda: states() == {"alpha": "online", "beta": "online", "gamma": "online"},
                   "the three instances are listed online; the tab shows %s" % states())
        link = driver.find_element(By.CSS_SELECTOR, '#fleet-instances tr[data-instance="alpha"] a')
        check(link.get_attribute("href") == watched.url("/"), "alpha links to its own console, not %s"
              % link.get_attribute("href"))
        check(not driver.find_elements(By.CSS_SELECTOR, '#fleet-instances tr[data-instance="beta"] a'),
              "an instance without a console has no link")
        others[0].kill()
        others[0].wait()
        wait_until(lambda: states().get("beta") == "offline", "the killed instance is marked offline")
        check(states().get("gamma") == "online", "the others stay online")
        shot(driver, "web-console-fleet.png")
        # A status whose host would make the link lead elsewhere gets none.
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-r", "-t", "quillon/mallory/status",
                        "-m", json.dumps({"name": "mallory", "host": "x@elsewhere.example",
                                          "web": {"address": "::", "port": 80, "tls": False}})], check=True)
        wait_until(lambda: "mallory" in states(), "the made-up status is listed")
        check(not driver.find_elements(By.CSS_SELECTOR, '#fleet-instances tr[data-instance="mallory"] a'),
              "a host that would lead elsewhere is not linked")
    finally:
        driver.quit()
    watched.end()


def held():
    """While a remote serial port's client holds the line the console
    refuses commands, naming the holder, and the overview shows who holds
    it and the settings in force; once given back, commands go again."""
    import serial
    device = Device()
    tcp = free_port()
    bridge = Bridge(device, "--tcp-port", str(tcp), "--rfc2217")
    origin = {"Origin": "http://127.0.0.1:%d" % bridge.web, "Content-Type": "application/json"}
    driver = browser()
    try:
        driver.get(bridge.url("/"))
        live(driver)
        holder = serial.serial_for_url("rfc2217://127.0.0.1:%d" % tcp, baudrate=19200, timeout=2)
        wait_until(lambda: "line_held_by" in bridge.status(), "the client holds the line")
        status, _, text = post(bridge, "/api/console", json.dumps({"text": "ID?", "cr": True}), origin)
        check(status == 409 and "held by" in text and "RFC 2217" in text,
              "a command while the line is held is refused naming the holder, not %d %s" % (status, text))
        wait_until(lambda: driver.find_element(By.CSS_SELECTOR, '#facts tr[data-fact="Held by"]').text.endswith(
            "(RFC 2217)"), "the overview shows who holds the line")
        wait_until(lambda: "19200" in driver.find_element(By.CSS_SELECTOR, '#facts tr[data-fact="Line"]').text,
                   "the overview shows the settings in force")
        holder.close()
        wait_until(lambda: "line_held_by" not in bridge.status(), "the line is given back")
        status, _, text = post(bridge, "/api/console", json.dumps({"text": "ID?", "cr": True}), origin)
        check(status == 200, "a command once the line is back goes, not %d %s" % (status, text))
    finally:
        driver.quit()
    bridge.end()


def many():
    """32 browsers watch at once; the next page is told so, and its
    WebSocket refused; once one leaves, a browser is served again."""
    device = Device()
    bridge = Bridge(device)
    own = "http://127.0.0.1:%d" % bridge.web
    watching = []
    for i in range(32):
        status = websocket_handshake(bridge.web, own, keep=watching)
        check(" 101 " in status, "browser %d of 32 watches, not %r" % (i + 1, status))
    check(" 503 " in websocket_handshake(bridge.web, own), "the 33rd WebSocket is refused")
    driver = browser()
    try:
        driver.get(bridge.url("/"))
        check("32 browsers are watching" in text_of(driver, "full"), "the 33rd page says why")
        shot(driver, "web-console-full.png")
        watching.pop().close()
        wait_until(lambda: " 101 " in websocket_handshake(bridge.web, own, keep=watching),
                   "once one leaves, another is served")
    finally:
        driver.quit()
    for connection in watching:
        connection.close()
    bridge.end()


CASES = {"overview": overview, "console": console, "sign-in": sign_in_case, "origin": origin,
         "bad-input": bad_input, "beyond-loopback": beyond_loopback, "flood": flood,
         "https": https, "fleet": fleet,
         "held": held, "many": many}

try:
    CASES[CASE]()
finally:
    for process in STARTED:
        if process.poll() is None:
            process.kill()
print("1 passed, 0 failed")
