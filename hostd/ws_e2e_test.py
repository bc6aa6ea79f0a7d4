#!/usr/bin/python3
"""End to end: hvhostd in local mode with the real hvsession beside it, in a temporary HOME,
driven over /ws by the websockets package and over /kill by plain HTTP.

Usage: ws_e2e_test.py BIN_DIR
"""
import asyncio
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

import websockets

TIMEOUT = 10


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok  " + what, flush=True)


class Host:
    def __init__(self, bin_dir):
        self.root = tempfile.mkdtemp(prefix="hv-ws-e2e-")
        for d in ("bin", "home", "cfg", "run", "web"):
            os.mkdir(os.path.join(self.root, d), 0o700)
        for prog in ("hvhostd", "hvsession"):
            shutil.copy2(os.path.join(bin_dir, prog), os.path.join(self.root, "bin", prog))
        self.token = "tok-" + os.urandom(16).hex()
        self.home = os.path.join(self.root, "home")
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.root, "cfg"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "HARVELIN_TOKEN": self.token,
        }
        self.log_path = os.path.join(self.root, "bin", "host.log")
        self.proc = subprocess.Popen(
            [os.path.join(self.root, "bin", "hvhostd"), "-controld", "", "-sessiond",
             "127.0.0.1:%d" % free_port(), "-addr", "127.0.0.1:0", "-web",
             os.path.join(self.root, "web")],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + TIMEOUT
        self.port = None
        while self.port is None and time.time() < deadline:
            m = re.search(r"\(front\) listening on http://0\.0\.0\.0:(\d+)", self.log())
            if m:
                self.port = int(m.group(1))
            time.sleep(0.05)
        check(self.port is not None, "hvhostd listens")

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def ws_url(self, query):
        return "ws://127.0.0.1:%d/ws?%s" % (self.port, query)

    def http(self, target):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, target),
                                        timeout=TIMEOUT) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def stop(self):
        stop_host([self.proc], self.log, self.root)


def stop_host(procs, log, root):
    """Ends procs (SIGTERM, SIGKILL after TIMEOUT), then the daemon the host spawned, then root."""
    for p in procs:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
    m = re.search(r"spawned sessiond pid=(\d+)", log())
    if m:
        try:
            os.kill(int(m.group(1)), signal.SIGKILL)
        except ProcessLookupError:
            pass
    shutil.rmtree(root, ignore_errors=True)


async def info(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))


async def read_until(ws, needle):
    out = b""
    try:
        while needle not in out:
            m = await asyncio.wait_for(ws.recv(), TIMEOUT)
            if isinstance(m, bytes):
                out += m
    except BaseException:
        print("waiting for %r, got %r" % (needle, out), file=sys.stderr)
        raise
    return out


async def closed(ws):
    try:
        while True:
            await asyncio.wait_for(ws.recv(), TIMEOUT)
    except websockets.ConnectionClosed:
        pass
    return ws.close_code, ws.close_reason


async def scenario(h):
    auth = "token=" + h.token

    status, body = h.http("/ws?token=wrong")
    check(status == 401 and body == "unauthorized\n", "a bad token gets 401 before the upgrade")
    try:
        async with websockets.connect(h.ws_url("token=wrong&shell=bash")):
            pass
        check(False, "upgrade refused")
    except websockets.InvalidStatusCode as e:
        check(e.status_code == 401, "the websocket client sees 401")

    async with websockets.connect(h.ws_url(auth + "&shell=bash&cols=100&rows=30")) as ws:
        first = await info(ws)
        check(first["type"] == "session" and first["id"] and first["resumed"] is False,
              "a new bash session: " + json.dumps(first))
        sid = first["id"]
        # The quotes keep the echoed command line from matching the output.
        await ws.send(b'echo h""i\r')
        await read_until(ws, b"hi\r\n")
        check(True, "typing echo hi shows hi")
        await ws.send(json.dumps({"type": "resize", "cols": 120, "rows": 40}))
        await ws.send(json.dumps({"type": "input", "data": "stty size\r"}))
        await read_until(ws, b"40 120")
        check(True, "a resize reaches the terminal")

    async with websockets.connect(h.ws_url(auth + "&session=" + sid)) as ws:
        again = await info(ws)
        check(again == {"type": "session", "id": sid, "resumed": True},
              "reconnecting resumes: " + json.dumps(again))
        await read_until(ws, b"hi\r\n")
        check(True, "the replay holds the earlier output")
        async with websockets.connect(h.ws_url(auth + "&session=" + sid)) as thief:
            await info(thief)
            kicked = await asyncio.wait_for(ws.recv(), TIMEOUT)
            while isinstance(kicked, bytes):
                kicked = await asyncio.wait_for(ws.recv(), TIMEOUT)
            check(kicked == '{"type":"kicked"}', "the first client is told it was taken over")
            check(await closed(ws) == (4001, "taken over"), "then closed with 4001")

    status, body = h.http("/kill?session=%s&%s" % (sid, auth))
    check((status, body) == (200, "killed"), "/kill ends the session")
    async with websockets.connect(h.ws_url(auth + "&session=" + sid)) as ws:
        gone = await info(ws)
        check(gone == {"type": "gone", "id": "", "resumed": False}, "a killed session is gone")
        check(await closed(ws) == (1000, "session gone"), "closed with 1000 session gone")

    # A shell that exits leaves its saved configuration; resuming it starts it again.
    config = json.dumps({"cwd": "~", "bootstrap": "export A=1"})
    async with websockets.connect(h.ws_url(auth + "&shell=sh&config=" +
                                           urllib.parse.quote(config))) as ws:
        sid2 = (await info(ws))["id"]
        await ws.send(b"echo A=$A; exit\r")
        code, _ = await closed(ws)
        check(code == 1006, "the shell's exit closes the socket without a close message")
    store = os.path.join(h.home, ".harvelin", "session_config.json")
    check(stat.S_IMODE(os.stat(store).st_mode) == 0o600, "the configuration store is private")
    with open(store) as f:
        saved = json.load(f)
    check(saved.get(sid2, {}).get("cwd") == h.home, "the saved configuration holds the folder")
    async with websockets.connect(h.ws_url(auth + "&session=" + sid2)) as ws:
        rerun = await info(ws)
        check(rerun["type"] == "session" and rerun["id"] not in ("", sid2) and
              rerun["resumed"] is False, "a gone session reruns: " + json.dumps(rerun))
        await ws.send(b"echo A=$A\r")
        await read_until(ws, b"A=1\r\n")
        check(True, "the rerun ran the saved bootstrap")
    log = h.log()
    check("session rerun    sh old=%s new=%s" % (sid2, rerun["id"]) in log, "rerun logged")


def run_scenario(h, scenario):
    """Runs the scenario against host h; on failure the host's log goes to stderr."""
    try:
        asyncio.run(scenario(h))
    except BaseException:
        print(h.log(), file=sys.stderr)
        raise
    finally:
        h.stop()


def main():
    run_scenario(Host(sys.argv[1]), scenario)


if __name__ == "__main__":
    main()
