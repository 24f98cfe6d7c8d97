"""The cost of the broker to the bridge, and the broker's own round trip,
measured by turns in the same run (bench/compare_bridges.py --fleet-only):

- Quillon headless with --mqtt publishing every answer, against the same
  instance without it: CPU per round trip and median (goals: within 25 % at QoS 1, 10 % at QoS 0);
- a command sent over the broker with MQTT 5 request and response, against
  the same command over UDP; and the broker's own hop, a paho requester and
  a paho responder with nothing between them, as the floor;
- 20 instances on this machine publishing to one broker at full rate:
  answers per second through the broker, and none lost at QoS 1."""

import json
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

import compare_bridges as bench

ROUNDS = 7
REQUESTS = 5000
BROKER_REQUESTS = 1000
INSTANCES = 20
INSTANCE_REQUESTS = 2000


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker(bench.Process):
    """mosquitto on a loopback port of its own, nothing kept on disk."""

    def __init__(self, workdir):
        self.port = free_port()
        config = pathlib.Path(workdir) / ("mosquitto-%d.conf" % self.port)
        # Without set_tcp_nodelay each small packet may wait for the ack of
        # the one before: tens of milliseconds of the kernel's, not ours.
        config.write_text("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                          "max_queued_messages 0\nmax_inflight_messages 0\nset_tcp_nodelay true\nuser root\n"
                          % self.port)
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", str(config)], stderr=subprocess.DEVNULL)
        bench.wait_until(lambda: bench.tcp_port_listening(self.port), what="mosquitto's port")

    @property
    def url(self):
        return "mqtt://127.0.0.1:%d" % self.port


def quillon_on(build, device, udp_port, options=()):
    """The real executable headless at `udp_port`."""
    process = subprocess.Popen(
        [str(build / "shell" / "Quillon"), "--headless", "--port", device.path, "--udp-port", str(udp_port),
         *options], stderr=subprocess.DEVNULL)
    bench.wait_until(lambda: bench.udp_port_bound(udp_port), what="Quillon's UDP port")
    return process


def paho_client(broker):
    """A paho MQTT 5 client on the broker, its small packets sent at once."""
    client = mqtt.Client(client_id="", protocol=mqtt.MQTTv5)
    client.connect("127.0.0.1", broker.port)
    client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return client


def connected(process_options, broker):
    """Waits until the instance named in the options has its status on the
    broker: it is connected."""
    name = process_options[process_options.index("--name") + 1]
    seen = threading.Event()
    client = paho_client(broker)
    client.on_message = lambda *_: seen.set()
    client.subscribe("quillon/%s/status" % name, qos=1)
    client.loop_start()
    ok = seen.wait(15)
    client.loop_stop()
    client.disconnect()
    if not ok:
        raise RuntimeError("%s never published its status" % name)


def run_instance(build, workdir, options, requests, broker=None):
    """One fresh device and instance, one load run over UDP: CPU per round
    trip (every thread of the instance) and the latencies."""
    device = bench.Device(build, "once")
    process = quillon_on(build, device, bench.QUILLON_PORT, options)
    try:
        if broker:
            connected(list(options), broker)
        cpu_before = bench.cpu_ns(process.pid)
        run = bench.load(build, bench.QUILLON_PORT, requests, 1)
        run["cpu_us_per_round_trip"] = round((bench.cpu_ns(process.pid) - cpu_before) / 1000
                                             / (requests + bench.WARM_UP), 2)
        return run
    finally:
        process.terminate()
        process.wait()
        device.stop()


def publish_cost(build, workdir, broker):
    pairs = []
    for number in range(ROUNDS):
        print("publishing cost, round %d of %d" % (number + 1, ROUNDS), file=sys.stderr)
        plain = run_instance(build, workdir, ("--name", "plain"), REQUESTS)
        published = run_instance(build, workdir, ("--name", "published", "--mqtt", broker.url), REQUESTS, broker)
        at_most_once = run_instance(build, workdir, ("--name", "qos0", "--mqtt", broker.url, "--mqtt-qos", "0"),
                                    REQUESTS, broker)
        pairs.append({"cpu": published["cpu_us_per_round_trip"] / plain["cpu_us_per_round_trip"],
                      "median": published["median_us"] / plain["median_us"],
                      "cpu_qos0": at_most_once["cpu_us_per_round_trip"] / plain["cpu_us_per_round_trip"],
                      "median_qos0": at_most_once["median_us"] / plain["median_us"],
                      "cpu_us": [plain["cpu_us_per_round_trip"], published["cpu_us_per_round_trip"],
                                 at_most_once["cpu_us_per_round_trip"]],
                      "median_us": [plain["median_us"], published["median_us"], at_most_once["median_us"]],
                      "lost": plain["lost"] + published["lost"] + at_most_once["lost"]})
    return {"pairs": pairs, **{key + "_ratio": statistics.median(p[key] for p in pairs)
                               for key in ("cpu", "median", "cpu_qos0", "median_qos0")},
            "cpu_us": [statistics.median(p["cpu_us"][i] for p in pairs) for i in range(3)],
            "lost": sum(p["lost"] for p in pairs)}


def requests_over(broker, topic, count):
    """Round trips in microseconds of `count` requests made one after the
    other over the broker, each waiting for its response."""
    answered = threading.Event()
    client = paho_client(broker)
    client.on_message = lambda *_: answered.set()
    subscribed = threading.Event()
    client.on_subscribe = lambda *_: subscribed.set()
    client.loop_start()
    client.subscribe("bench/reply", qos=1)
    subscribed.wait(10)
    times = []
    for k in range(count):
        properties = Properties(PacketTypes.PUBLISH)
        properties.ResponseTopic = "bench/reply"
        properties.CorrelationData = b"%d" % k
        answered.clear()
        started = time.perf_counter()
        client.publish(topic, b"REQ%d\r" % k, qos=1, properties=properties)
        if answered.wait(2):
            times.append((time.perf_counter() - started) * 1e6)
    client.loop_stop()
    client.disconnect()
    return times


def echo_responder(broker, topic):
    """A paho client that answers each request at once: the broker's own hop."""
    client = paho_client(broker)

    def on_message(c, _userdata, message):
        properties = Properties(PacketTypes.PUBLISH)
        properties.CorrelationData = message.properties.CorrelationData
        c.publish(message.properties.ResponseTopic, b"!" + message.payload + b"\r", qos=1, properties=properties)

    client.on_message = on_message
    client.subscribe(topic, qos=1)
    client.loop_start()
    time.sleep(0.5)  # the subscription's acknowledgement; a benchmark, not a test
    return client


def broker_round_trip(build, workdir, broker):
    rounds = []
    for number in range(ROUNDS):
        print("broker round trip, round %d of %d" % (number + 1, ROUNDS), file=sys.stderr)
        device = bench.Device(build, "once")
        options = ["--name", "rr", "--mqtt", broker.url]
        process = quillon_on(build, device, bench.QUILLON_PORT, options)
        try:
            connected(options, broker)
            udp = bench.load(build, bench.QUILLON_PORT, BROKER_REQUESTS, 1)["median_us"]
            over_broker = statistics.median(requests_over(broker, "quillon/rr/command", BROKER_REQUESTS))
        finally:
            process.terminate()
            process.wait()
            device.stop()
        responder = echo_responder(broker, "bench/echo")
        floor = statistics.median(requests_over(broker, "bench/echo", BROKER_REQUESTS))
        responder.loop_stop()
        responder.disconnect()
        rounds.append({"udp_us": udp, "broker_us": over_broker, "floor_us": floor})
    return {"rounds": rounds, **{key: statistics.median(r[key] for r in rounds)
                                 for key in ("udp_us", "broker_us", "floor_us")}}


def many_instances(build, workdir, broker):
    """INSTANCES instances at full rate at once, one subscriber on all their
    answers at QoS 1. Forty programs share this machine's cores: an answer
    counts as lost over UDP only after 5 s."""
    devices = [bench.Device(build, "once") for _ in range(INSTANCES)]
    ports = [free_port(socket.SOCK_DGRAM) for _ in range(INSTANCES)]
    processes = []
    expected = INSTANCES * (INSTANCE_REQUESTS + bench.WARM_UP)
    subscriber = subprocess.Popen(["mosquitto_sub", "-p", str(broker.port), "-V", "mqttv5", "-q", "1", "-t",
                                   "quillon/+/answer", "-F", "%t", "-C", str(expected), "-W", "120"],
                                  stdout=subprocess.PIPE)
    try:
        for i, (device, port) in enumerate(zip(devices, ports)):
            options = ["--name", "many-%d" % i, "--mqtt", broker.url]
            processes.append(quillon_on(build, device, port, options))
            connected(options, broker)
        started = time.monotonic()
        loads = [subprocess.Popen([str(build / "bench" / "quillon-bridge-load"), "--port", str(port),
                                   "--controllers", "1", "--requests", str(INSTANCE_REQUESTS), "--warm-up",
                                   str(bench.WARM_UP), "--timeout-ms", "5000"], stdout=subprocess.PIPE, text=True)
                 for port in ports]
        lost = sum(json.loads(run.communicate()[0])["lost"] for run in loads)
        received = subscriber.stdout.read().count(b"\n")
        seconds = time.monotonic() - started
        subscriber.wait()
    finally:
        for process in processes:
            process.terminate()
            process.wait()
        for device in devices:
            device.stop()
    return {"instances": INSTANCES, "answers": expected, "received": received, "lost_over_udp": lost,
            "seconds": round(seconds, 2), "answers_per_second": round(received / seconds)}


def measure_fleet(build):
    with tempfile.TemporaryDirectory() as workdir:
        broker = Broker(workdir)
        try:
            return {"publish_cost": publish_cost(build, workdir, broker),
                    "round_trip": broker_round_trip(build, workdir, broker),
                    "many": many_instances(build, workdir, broker)}
        finally:
            broker.stop()


def print_fleet(figures):
    cost = figures["publish_cost"]
    print("\n--mqtt publishing every answer / the same instance without it, %d rounds by turns, %d round trips "
          "each: at QoS 1 CPU per round trip %.2f (goal <= 1.25), median %.2f; at QoS 0 CPU %.2f (goal <= 1.10), "
          "median %.2f; CPU us per round trip %.1f, %.1f, %.1f; %d lost; the rounds' QoS 1 CPU ratios: %s" % (
              len(cost["pairs"]), REQUESTS, cost["cpu_ratio"], cost["median_ratio"], cost["cpu_qos0_ratio"],
              cost["median_qos0_ratio"], *cost["cpu_us"], cost["lost"],
              " ".join("%.2f" % p["cpu"] for p in cost["pairs"])))
    trip = figures["round_trip"]
    print("a command over the broker with request and response: median %.0f us; over UDP %.0f us; the broker's "
          "own hop (paho to paho) %.0f us (medians of %d rounds)" % (
              trip["broker_us"], trip["udp_us"], trip["floor_us"], len(trip["rounds"])))
    many = figures["many"]
    print("%d instances at full rate on one broker: %d of %d answers reached the subscriber at QoS 1, "
          "%d answers/s through the broker, %d lost over UDP" % (
              many["instances"], many["received"], many["answers"], many["answers_per_second"],
              many["lost_over_udp"]))
