#!/usr/bin/env python3
"""files_serve from the outside: real TCP, the independent client, raw and malformed frames.

  files_serve_test.py BIN_DIR
"""
import json
import os
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fcclient  # noqa: E402

BIN_DIR = None


def frame(ftype, payload=b""):
    return struct.pack(">BI", ftype, len(payload)) + payload


class Server:
    """One files_serve process; its stderr is collected."""

    def __init__(self, env, args=None):
        self.proc = subprocess.Popen(
            [os.path.join(BIN_DIR, "files_serve")] + (args or [
                "--root", "home", "--listen", "127.0.0.1:0", "--ops-listen", "127.0.0.1:0"]),
            env=env, stderr=subprocess.PIPE)
        self.log = b""
        self.channels = self.ops = None
        deadline = time.time() + 10
        while time.time() < deadline and not (self.channels and self.ops):
            if not self._read(deadline - time.time()):
                break
            for line in self.log.decode().splitlines():
                if "files_serve: channels on " in line:
                    self.channels = line.rsplit(" ", 1)[1]
                if "files_serve: ops on " in line:
                    self.ops = line.rsplit(" ", 1)[1]

    def _read(self, timeout):
        ready, _, _ = select.select([self.proc.stderr], [], [], max(timeout, 0))
        if not ready:
            return False
        chunk = os.read(self.proc.stderr.fileno(), 65536)
        self.log += chunk
        return bool(chunk)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.stderr.closed:
            return self.proc.returncode
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            status = self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        while self._read(0):
            pass
        self.proc.stderr.close()
        return status


class FilesServeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hv-files-serve-")
        self.home = os.path.realpath(os.path.join(self.tmp, "home"))
        self.drive = os.path.join(self.tmp, "drive")
        self.outside = os.path.join(self.tmp, "outside")
        for d in (self.home, self.drive, self.outside):
            os.makedirs(d)
        with open(os.path.join(self.outside, "canary.txt"), "w") as f:
            f.write("CANARY")
        self.env = dict(PATH="/usr/bin:/bin", HOME=self.home, HARVELIN_DRIVES="C=" + self.drive)
        self.server = Server(self.env)
        self.assertTrue(self.server.channels and self.server.ops, self.server.log)

    def tearDown(self):
        self.server.stop()
        with open(os.path.join(self.outside, "canary.txt")) as f:
            self.assertEqual(f.read(), "CANARY")
        self.assertEqual(os.listdir(self.outside), ["canary.txt"])
        shutil.rmtree(self.tmp)

    def channel(self, server=None):
        ch = fcclient.Channel((server or self.server).channels)
        self.addCleanup(ch.close)
        return ch

    def test_round_trips_and_refusals(self):
        data = random.Random(1).randbytes(3 * 1024 * 1024 + 17)
        src = os.path.join(self.tmp, "src.bin")
        with open(src, "wb") as f:
            f.write(data)
        ch = self.channel()
        with open(src, "rb") as f:
            self.assertEqual(ch.put("home", "", "up.bin", f, len(data)), len(data))
        meta, content = ch.get("home", "up.bin", op_id=2)
        self.assertEqual(content, data)
        self.assertEqual(meta["size"], len(data))
        self.assertEqual(ch.stat("computer", "C:", op_id=3)["name"], "C:")
        with self.assertRaises(fcclient.HostError) as e:
            ch.get("home", "../../etc/passwd", op_id=4)
        self.assertEqual(str(e.exception), "denied: path escapes the root")
        os.symlink(os.path.join(self.outside, "canary.txt"), os.path.join(self.home, "link"))
        with self.assertRaises(fcclient.HostError) as e:
            ch.get("home", "link", op_id=5)
        self.assertEqual(str(e.exception), "denied: path escapes the root")

    def test_malformed_frames_end_the_channel_without_a_byte(self):
        cases = [
            frame(0x10),
            frame(0x10, b" " * 4097),
            frame(0x12, b"abc"),
            frame(0x12, b"x" * 65541),
            frame(0x11, b"{}"),
            frame(0x13, b"{}"),
            frame(0x14, b"{}"),
            frame(0xFF, b"{}"),
            b"\x10\x00\x00",
        ]
        for raw in cases:
            ch = self.channel()
            try:
                ch.send(raw)
                ch.sock.shutdown(socket.SHUT_WR)
            except OSError:  # the host may have closed on the frame's header already
                pass
            self.assertEqual(ch.raw_until_close(), b"", raw[:5])

    def test_bad_requests_are_answered_and_the_channel_goes_on(self):
        ch = self.channel()
        for bad in (b"{", b'{"op":"read","id":"5"}', b'{"op":"read","id":-1}'):
            ch.send_frame(fcclient.REQUEST, bad)
            ftype, payload = ch.frame()
            self.assertEqual((ftype, json.loads(payload)),
                             (fcclient.END, dict(id=0, ok=False, error="bad_req: malformed request")))
        ch.request(op="rename", id=9)
        ftype, payload = ch.frame()
        self.assertEqual(json.loads(payload), dict(id=9, ok=False, error="bad_req: unknown op"))
        self.assertTrue(ch.stat("home", "", op_id=10)["dir"])

    def test_folder_operations(self):
        ops = fcclient.Ops(self.server.ops)
        self.addCleanup(ops.close)
        made = ops.call("fs-mkdir", root="home", rel="", name="new")
        self.assertEqual((made["path"], made["parent"]), (self.home + "/new", self.home))
        listing = ops.call("fs-list", root="home", rel="")
        self.assertEqual([e["name"] for e in listing["entries"]], ["new"])
        self.assertEqual(ops.call("fs-stat", root="home", rel="new")["dir"], True)
        # Lines that are not one of the operations get no answer; the next one still does.
        ops.send_line(b"not json")
        ops.send_line(b'{"type":"files-roots","reqId":"x","payload":{}}')
        self.assertEqual(ops.call("fs-rename", root="home", rel="new", name="old")["path"],
                         self.home)
        self.assertEqual(ops.call("fs-delete", root="home", rel="old")["entries"], [])
        self.assertEqual(ops.call("fs-list", root="home", rel="../.."),
                         dict(error="denied: path escapes the root"))
        self.assertEqual(ops.call("fs-list", root="computer", rel="")["entries"],
                         [dict(name="C:", dir=True)])

    def test_sigterm_ends_uploads_without_leftovers(self):
        ch = self.channel()
        ch.request(op="write", id=1, root="home", rel="", name="big.bin", size=1 << 30)
        self.assertEqual(ch.frame()[0], fcclient.META)
        ch.send_data(1, b"x" * 1000)
        ch.request(op="stat", id=2, root="home", rel="")
        while ch.frame()[0] != fcclient.END:
            pass
        self.assertEqual(len([n for n in os.listdir(self.home) if n.endswith(".hvpart")]), 1)
        self.assertEqual(self.server.stop(), 0)
        self.assertIn(b"files_serve: shutting down", self.server.log)
        self.assertEqual(os.listdir(self.home), [])

    def test_only_loopback_is_served(self):
        bad = Server(self.env, ["--listen", "0.0.0.0:0"])
        self.assertEqual(bad.stop(), 1)
        self.assertIn(b"only loopback addresses are served", bad.log)

    def test_the_whole_system_as_drive_c(self):
        env = dict(self.env)
        del env["HARVELIN_DRIVES"]
        server = Server(env)
        try:
            ch = self.channel(server)
            _, content = ch.get("computer", "C:/etc/hostname")
            with open("/etc/hostname", "rb") as f:
                self.assertEqual(content, f.read())
            os.symlink("/etc/hostname", os.path.join(self.home, "hostname"))
            with self.assertRaises(fcclient.HostError) as e:
                ch.get("home", "hostname", op_id=2)
            self.assertEqual(str(e.exception), "denied: path escapes the root")
        finally:
            server.stop()


if __name__ == "__main__":
    BIN_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
