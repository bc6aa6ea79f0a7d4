"""Steps shared by the Python tests of real windows: a check that prints what held, and a wait
for a condition."""

import time


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok  " + what, flush=True)


def poll(pred, timeout):
    """pred's first true value, polled every 50 ms for `timeout` seconds, or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    return None


def wait_for(pred, what, timeout=15):
    """pred's first true value, polled every 50 ms; AssertionError after `timeout` seconds."""
    v = poll(pred, timeout)
    if not v:
        raise AssertionError("timed out: " + what)
    return v
