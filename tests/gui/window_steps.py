"""Steps shared by the Python tests of real windows: a check that prints what held, and a wait
for a condition."""

import time


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok  " + what, flush=True)


def wait_for(pred, what, timeout=15):
    """pred's first true value, polled every 50 ms; AssertionError after `timeout` seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError("timed out: " + what)
