"""What the Python tests of the built program share: the processes a test
started, all ended when one of its steps fails, and steps that fail in one
line saying what did not hold."""

import sys
import time

STARTED = []


def fail(why):
    print("FAILED: " + why, file=sys.stderr, flush=True)
    for process in reversed(STARTED):
        if process.poll() is None:
            process.kill()
    sys.exit(1)


def check(condition, what):
    if not condition:
        fail(what)


def wait_until(condition, what, seconds=20, passing=()):
    """Fails unless `condition` holds within `seconds`; the exceptions in
    `passing` count as not yet. `what` may be a call, made at the failure,
    for what is known only then."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if condition():
                return
        except passing:
            pass
        time.sleep(0.02)
    fail("within %s s: %s" % (seconds, what() if callable(what) else what))
