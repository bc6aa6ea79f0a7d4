#!/usr/bin/python3
"""End to end: console mirroring of a real tmux pane. hvhostd in relay-only mode, reached through
the fake relay of hvfake by the websockets client, starts its attach worker on a bash pane of a
tmux server in this user's default socket folder, as a person would have opened it.

Usage: attach_e2e_test.py BIN_DIR
"""
import asyncio
import os
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "relay"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from relay_e2e_test import RelayHost  # noqa: E402
from ws_e2e_test import TIMEOUT, check, closed, info, read_until, run_scenario  # noqa: E402


class Tmux:
    """A server of its own name in the default folder, one 60x10 bash pane with the prompt "$ "."""

    def __init__(self):
        self.name = "hv-attach-e2e-" + os.urandom(6).hex()
        self.env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_TMPDIR")}
        self.run("-f", "/dev/null", "new-session", "-d", "-x", "60", "-y", "10", "env", "PS1=$ ",
                 "bash", "--norc", "--noprofile")
        self.run("set-option", "-g", "status", "off")
        self.pid = int(self.out("display-message", "-p", "#{pane_pid}"))
        self.wait(lambda s: s == "$", "the pane shows its prompt")

    def run(self, *args):
        subprocess.run(["tmux", "-L", self.name] + list(args), env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def out(self, *args):
        return subprocess.run(["tmux", "-L", self.name] + list(args), env=self.env, check=True,
                              capture_output=True, text=True).stdout.rstrip("\n")

    def capture(self):
        return self.out("capture-pane", "-p")

    def wait(self, pred, what):
        for _ in range(int(TIMEOUT / 0.02)):
            if pred(self.capture()):
                break
            time.sleep(0.02)
        check(pred(self.capture()), what)

    def control_clients(self):
        """Live tmux clients in control mode on this server (the workers' own)."""
        socket = self.out("display-message", "-p", "#{socket_path}").encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
                with open("/proc/%s/stat" % pid) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if socket in args and b"-C" in args and state != "Z":
                found.append(int(pid))
        return found

    def kill(self):
        subprocess.run(["tmux", "-L", self.name, "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def row(text):
    """A mirrored row in the default colours."""
    return b"\x1b[0m\x1b[0;37;40m" + text + b"\x1b[0m"


async def scenario(h, t):
    auth = "token=" + h.token
    target = str(t.pid)
    async with websockets.connect(h.url("shell=attach&target=%s&%s" % (target, auth)),
                                  max_size=None) as ws:
        m = await info(ws)
        check(m == {"type": "session", "id": "attach-" + target, "resumed": False},
              "a new mirroring session through the relay")
        seed = await read_until(ws, row(b"$") + b"\x1b[3G")
        check(seed.startswith(b"\x1b[2J\x1b[H"), "the seed clears the screen and shows the prompt")
        await ws.send(b"echo hi")
        await ws.send(b"\r")
        await read_until(ws, row(b"$ echo hi") + b"\r\n" + row(b"hi") + b"\r\n" + row(b"$"))
        check(True, "the remote sees hi under its command")
        t.wait(lambda s: s == "$ echo hi\nhi\n$", "tmux shows the same")
    h.wait_log("attach detach   console pid=%s" % target, "closing the client ends the worker")
    for _ in range(int(TIMEOUT / 0.02)):
        if not t.control_clients():
            break
        time.sleep(0.02)
    check(t.control_clients() == [], "the killed worker's tmux client ends with it")

    async with websockets.connect(h.url("session=attach-%s&%s" % (target, auth)),
                                  max_size=None) as ws:
        m = await info(ws)
        check(m == {"type": "session", "id": "attach-" + target, "resumed": True},
              "the mirroring session resumes by id")
        await read_until(ws, row(b"hi"))
        t.kill()
        await closed(ws)
        check(True, "the tmux server's end closes the socket")

    for bad in ("abc", "-1", target):  # the pane's shell is gone now
        async with websockets.connect(h.url("shell=attach&target=%s&%s" % (bad, auth))) as ws:
            m = await info(ws)
            check(m == {"type": "gone", "id": "", "resumed": False}, "target %s is gone" % bad)
            check(await closed(ws) == (1000, "console gone"), "closed 1000 console gone")


def worker_refusals(bin_dir):
    """The worker alone: its exit statuses and exact messages for targets it cannot mirror."""
    for arg, code, err in (("abc", 2, "attach-console: bad pid\n"),
                           ("0", 2, "attach-console: bad pid\n"),
                           ("+5", 2, "attach-console: bad pid\n"),
                           ("999999999", 1, "attach-console: AttachConsole(999999999) failed: ")):
        p = subprocess.run([os.path.join(bin_dir, "hvhostd"), "attach-console", arg],
                           capture_output=True, text=True, timeout=TIMEOUT)
        check(p.returncode == code and p.stderr.startswith(err) and p.stdout == "",
              "attach-console %s: status %d, %r" % (arg, code, err))


def main():
    worker_refusals(sys.argv[1])
    t = Tmux()
    try:
        h = RelayHost(sys.argv[1])
        run_scenario(h, lambda host: scenario(host, t))
    finally:
        t.kill()


if __name__ == "__main__":
    main()
