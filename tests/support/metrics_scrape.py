#!/usr/bin/python3
"""Scrapes a /metrics page and reads it with prometheus_client's own
text parser, as Prometheus would take it: prints one JSON object of
"name{label=value,...}": value for every sample, or fails on text the
parser refuses."""
import json
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

with urllib.request.urlopen(sys.argv[1], timeout=10) as response:
    if response.status != 200:
        sys.exit("status %d" % response.status)
    text = response.read().decode()
samples = {}
for family in text_string_to_metric_families(text):
    for sample in family.samples:
        labels = ",".join("%s=%s" % item for item in sorted(sample.labels.items()) if item[0] != "name")
        samples["%s{%s}" % (sample.name, labels)] = sample.value
        samples.setdefault("name", sample.labels.get("name"))
print(json.dumps(samples, sort_keys=True))
