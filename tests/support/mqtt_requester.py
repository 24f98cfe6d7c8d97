#!/usr/bin/python3
"""Requesters over an MQTT broker with paho (MQTT 5): each sends its
commands to one topic with a response topic and correlation data of its
own, all at once, and checks that every answer comes back to it with the
right correlation and text. Prints one JSON object of counts; exits 0 when
every requester got every answer of its own and nothing else."""
import argparse
import json
import ssl
import sys
import threading
import time

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--topic", required=True)
parser.add_argument("--requesters", type=int, default=1)
parser.add_argument("--count", type=int, default=10)
parser.add_argument("--end", default="\r")
parser.add_argument("--timeout", type=float, default=30)
parser.add_argument("--ca")
args = parser.parse_args()

lock = threading.Lock()
counts = {"sent": 0, "answered": 0, "wrong": 0, "repeated": 0, "failures": 0}
seen = set()


def requester(index):
    done = threading.Event()
    subscribed = threading.Event()
    reply = "reply/%d" % index

    def on_message(client, userdata, message):
        correlation = getattr(message.properties, "CorrelationData", b"").decode()
        properties = dict(getattr(message.properties, "UserProperty", []))
        with lock:
            expected = ("!%s\r\r" % correlation).encode()
            if "failure" in properties:
                counts["failures"] += 1
            elif not correlation.startswith("R%d-" % index) or message.payload != expected:
                counts["wrong"] += 1
                print("wrong: %r for %r" % (message.payload, correlation), file=sys.stderr)
            elif correlation in seen:
                counts["repeated"] += 1
            else:
                seen.add(correlation)
                counts["answered"] += 1
            mine = sum(1 for c in seen if c.startswith("R%d-" % index))
        if mine == args.count:
            done.set()

    client = mqtt.Client(client_id="", protocol=mqtt.MQTTv5)
    if args.ca:
        client.tls_set(ca_certs=args.ca)
    client.on_message = on_message
    client.on_subscribe = lambda *a: subscribed.set()
    client.connect("127.0.0.1", args.port)
    client.loop_start()
    client.subscribe(reply, qos=1)
    subscribed.wait(10)
    for k in range(args.count):
        properties = Properties(PacketTypes.PUBLISH)
        properties.ResponseTopic = reply
        properties.CorrelationData = ("R%d-%d" % (index, k)).encode()
        payload = ("R%d-%d" % (index, k) + args.end).encode()
        client.publish(args.topic, payload, qos=1, properties=properties)
        with lock:
            counts["sent"] += 1
    done.wait(args.timeout)
    client.loop_stop()
    client.disconnect()


started = time.monotonic()
threads = [threading.Thread(target=requester, args=(i,)) for i in range(args.requesters)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
counts["seconds"] = round(time.monotonic() - started, 3)
print(json.dumps(counts))
ok = counts["answered"] == args.requesters * args.count and counts["wrong"] == 0
sys.exit(0 if ok else 1)
