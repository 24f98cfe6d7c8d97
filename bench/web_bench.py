"""What a browser on the console costs the service: the real executable
with --web and no browser, against the same with Debian's headless Chromium
on the traffic tab, by turns, WEB_PAIRS times; the figures are the medians
of the pairs' ratios. CPU is the service's own: the browser's is the
operator's machine's, not the bridge's. Goal: at most 1.15."""

import os
import socket
import statistics
import subprocess
import tempfile
import time

WEB_PAIRS = 9
REQUESTS = 10000


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def web_classes(headless, port, wait_until):
    """The two services to measure, on the comparison's own class of the
    real executable without a window."""

    class QuillonWeb(headless):
        name = "Quillon headless, --web"
        device_options = ()

        def __init__(self, build, device, _workdir):
            self.port = port
            self.web = free_port()
            super().__init__(build, device, ["--web", str(self.web)])
            wait_until(lambda: socket.socket().connect_ex(("127.0.0.1", self.web)) == 0, what="the console")

    class QuillonWatched(QuillonWeb):
        name = "Quillon headless, --web, a browser on the traffic tab"

        def __init__(self, build, device, workdir):
            super().__init__(build, device, workdir)
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
            options = webdriver.ChromeOptions()
            for argument in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + tempfile.mkdtemp(dir=workdir)):
                options.add_argument(argument)
            if os.geteuid() == 0:
                options.add_argument("--no-sandbox")
            options.binary_location = "/usr/bin/chromium"
            self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            self.driver.get("http://127.0.0.1:%d/#traffic" % self.web)
            wait_until(lambda: self.driver.find_element("id", "link").text == "live", what="the page live")

        def stop(self):
            self.driver.quit()
            super().stop()

    return QuillonWeb, QuillonWatched


def measure_web(build, workdir, run_load, headless, port, wait_until):
    plain_class, watched_class = web_classes(headless, port, wait_until)
    pairs = []
    for _ in range(WEB_PAIRS):
        plain = run_load(build, plain_class, "once", workdir, 1, REQUESTS)
        watched = run_load(build, watched_class, "once", workdir, 1, REQUESTS)
        pairs.append({"cpu": round(watched["cpu_us_per_round_trip"] / plain["cpu_us_per_round_trip"], 3),
                      "median": round(watched["median_us"] / plain["median_us"], 3),
                      "cpu_us": [plain["cpu_us_per_round_trip"], watched["cpu_us_per_round_trip"]],
                      "lost": plain["lost"] + watched["lost"]})
    return {"pairs": pairs,
            "cpu_ratio": statistics.median(pair["cpu"] for pair in pairs),
            "median_ratio": statistics.median(pair["median"] for pair in pairs),
            "cpu_us": [statistics.median(pair["cpu_us"][i] for pair in pairs) for i in (0, 1)],
            "lost": sum(pair["lost"] for pair in pairs)}


def print_web(cost):
    print("a browser on the console's traffic tab / --web without one, %d pairs by turns, %d round trips each: "
          "CPU per round trip %.2f (goal <= 1.15), median %.2f; CPU us per round trip %.1f, %.1f; %d lost; "
          "the pairs' CPU ratios: %s" % (
              len(cost["pairs"]), REQUESTS, cost["cpu_ratio"], cost["median_ratio"], *cost["cpu_us"], cost["lost"],
              " ".join("%.2f" % pair["cpu"] for pair in cost["pairs"])))
