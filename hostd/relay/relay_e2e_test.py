#!/usr/bin/python3
"""End to end: hvhostd in relay-only mode with the real hvsession, reached through the fake relay
of hvfake by the websockets client, as a relay client would.

Usage: relay_e2e_test.py BIN_DIR
"""
import asyncio
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ws_e2e_test import TIMEOUT, check, closed, info, read_until, run_scenario, stop_host  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RelayHost:
    def __init__(self, bin_dir):
        self.root = tempfile.mkdtemp(prefix="hv-relay-e2e-")
        for d in ("bin", "home", "cfg", "run"):
            os.mkdir(os.path.join(self.root, d), 0o700)
        for prog in ("hvhostd", "hvsession"):
            shutil.copy2(os.path.join(bin_dir, prog), os.path.join(self.root, "bin", prog))
        self.fake = subprocess.Popen(
            [os.path.join(bin_dir, "hvfake"), "-relay-addr", "127.0.0.1:0", "-relay-secret",
             "s &=/"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.relay = None
        for line in self.fake.stdout:
            if line.startswith("relay "):
                self.relay = line.split()[1]
                break
        check(self.relay is not None, "hvfake serves a relay")
        self.token = "tok-" + os.urandom(16).hex()
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.path.join(self.root, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "cfg"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "HARVELIN_TOKEN": self.token,
            "HARVELIN_AGENT_SECRET": "s &=/",
        }
        self.log_path = os.path.join(self.root, "bin", "host.log")
        self.proc = subprocess.Popen(
            [os.path.join(self.root, "bin", "hvhostd"), "-controld", "", "-relay", self.relay + "/",
             "-host-id", "h1", "-sessiond", "127.0.0.1:%d" % free_port(), "-addr",
             "127.0.0.1:0"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_log("relay agent connected to", "the relay agent is up")

    def wait_log(self, text, what):
        deadline = time.time() + TIMEOUT
        while text not in self.log() and time.time() < deadline:
            time.sleep(0.05)
        check(text in self.log(), what)

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def url(self, query):
        return "%s/h/h1/ws?%s" % (self.relay, query)

    def stop(self):
        stop_host([self.proc, self.fake], self.log, self.root)


async def scenario(h):
    auth = "token=" + h.token
    async with websockets.connect(h.url("cols=80&rows=24&shell=bash&" + auth),
                                  max_size=None) as ws:
        m = await info(ws)
        check(m["type"] == "session" and m["resumed"] is False, "a new session through the relay")
        sid = m["id"]
        await ws.send(b"echo hi\r")
        await read_until(ws, b"hi\r\n")
        check(True, "echo hi comes back through the relay")
    h.wait_log("session detach   relay/", "the pairing's detach is logged with its label")

    async with websockets.connect(h.url("session=%s&%s" % (sid, auth)), max_size=None) as ws:
        m = await info(ws)
        check(m["id"] == sid and m["resumed"] is True, "resumed through the relay")
        await read_until(ws, b"hi\r\n")
        check(True, "the replay holds the earlier output")

    async with websockets.connect(h.url("shell=bash&token=wrong")) as ws:
        code, reason = await closed(ws)
        check((code, reason) == (1008, "unauthorized"), "a wrong token is closed 1008 unauthorized")

    # Relay-only hosts never join, so they have no end-to-end identity.
    async with websockets.connect(h.url("e2e=1")) as ws:
        await ws.send(b"HVE2E1\n")
        got = []
        try:
            while True:
                got.append(await asyncio.wait_for(ws.recv(), TIMEOUT))
        except websockets.ConnectionClosed:
            pass
        check(got == [], "an end-to-end client is closed without a reply")
    check("s &=/" not in h.log() and "s+%26%3D%2F" not in h.log(), "the secret is never logged")


def main():
    run_scenario(RelayHost(sys.argv[1]), scenario)


if __name__ == "__main__":
    main()
