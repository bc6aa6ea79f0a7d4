"""Steps shared by the Python tests of real windows: a check that prints what held, a wait for a
condition, and where windows and the host agent's tray icon are. `run(*argv)` is the test's way
to run a command on its display, returning what it printed."""

import re
import time

# The background of the host agent's tray menu.
MENU_BG = (240, 240, 240)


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


def geometry(run, window):
    """The window's absolute left, top, width and height."""
    info = run("xwininfo", "-id", window)
    val = lambda k: int(re.search(k + r":\s+(-?\d+)", info).group(1))
    return (val("Absolute upper-left X"), val("Absolute upper-left Y"), val("Width"),
            val("Height"))


def tray_icon_centre(run):
    """The centre of the host agent's icon (its plug window in the tray), in screen pixels, or
    None while it has none."""
    m = re.search(r'(0x[0-9a-f]+) "Harvelin": \("harvelin" "harvelin"\)',
                  run("xwininfo", "-root", "-tree"))
    if not m:
        return None
    left, top, width, height = geometry(run, m.group(1))
    return left + width // 2, top + height // 2
