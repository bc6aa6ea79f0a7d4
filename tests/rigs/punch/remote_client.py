#!/usr/bin/python3
"""A desktop client for the rigs: hvdesk-harness (the desktop App without a window) opens a remote
session to a host and checks that a shell answers on it, as the web interface would drive it.

Usage: remote_client.py HARNESS CONTROL_URL RELAY_URL ACCOUNT_KEY HOST_ID TOKEN PUBKEY MODE [DIR]
                        [SOURCE FORWARD_PORT PAGE]
  MODE "direct": the session must come up on the direct link.
  MODE "upgrade": it must come up on the relay; then DIR/relay-up is written, and the session
  must move to the direct link (same session, no reconnect) within 60 s.
  MODE "files": no session; the host's file SOURCE (in its home folder) is downloaded into DIR,
  DIR/cut-now is written at the first progress event (the rig then cuts the client's relay
  socket), and the copy must equal SOURCE; then a forward to the host's loopback port
  FORWARD_PORT must serve the file PAGE to curl.
Prints "LINK <kind> E2E <0|1>", "SHELL OK", and for "upgrade" "UPGRADED <seconds>"; for "files"
"DOWNLOAD OK <mode>" and "FORWARD OK"; exits 0 when everything held, 1 otherwise.
"""
import hashlib
import base64
import json
import os
import subprocess
import sys
import threading
import time

TIMEOUT = 120


class Harness:
    def __init__(self, path):
        self.proc = subprocess.Popen(path, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=sys.stderr, text=True, bufsize=1)
        self.cv = threading.Condition()
        self.replies = {}
        self.events = []
        self.next_id = 0
        first = self.proc.stdout.readline()
        if "ready" not in first:
            raise SystemExit("FAILED: the harness did not start: " + first)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self.cv:
                if "event" in msg:
                    self.events.append((time.monotonic(), msg["event"], msg["value"]))
                elif "id" in msg:
                    self.replies[msg["id"]] = msg
                self.cv.notify_all()

    def call(self, method, *args, timeout=TIMEOUT):
        with self.cv:
            self.next_id += 1
            call_id = self.next_id
        self.proc.stdin.write(json.dumps({"id": call_id, "method": method, "args": args}) + "\n")
        self.proc.stdin.flush()
        with self.cv:
            if not self.cv.wait_for(lambda: call_id in self.replies, timeout):
                raise SystemExit("FAILED: no answer to " + method)
            reply = self.replies.pop(call_id)
        if not reply["ok"]:
            raise SystemExit("FAILED: %s: %s" % (method, reply["error"]))
        return reply.get("value")

    def choose(self, path):
        """File dialogs answer `path` from now on."""
        self.proc.stdin.write(json.dumps({"choose": path}) + "\n")
        self.proc.stdin.flush()

    def wait(self, what, timeout=TIMEOUT):
        """Waits until what(events) holds; its value, or None after the time-out."""
        with self.cv:
            found = [None]

            def check():
                found[0] = what(self.events)
                return found[0] is not None

            self.cv.wait_for(check, timeout)
            return found[0]

    def output(self, sid):
        with self.cv:
            return b"".join(base64.b64decode(v) for _, name, v in self.events
                            if name == "term:out:" + sid).decode(errors="replace")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def last_value(events, name):
    values = [(t, v) for t, n, v in events if n == name]
    return values[-1] if values else None


def shell_answers(h, sid, word):
    h.call("SendRemoteInput", sid, base64.b64encode(
        ("echo %s$((6*7))\r" % word).encode()).decode())
    return h.wait(lambda _: True if (word + "42") in h.output(sid) else None, 30)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def files_case(h, host_id, key, marker_dir, source, forward_port, page):
    h.call("SaveSharedAccountKey", key)
    copy = os.path.join(marker_dir, "copy.bin")
    h.choose(copy)
    answer = {}

    def download():
        answer["text"] = h.call("FilesRead", host_id, "home", os.path.basename(source),
                                "download", "dl1", timeout=240)

    worker = threading.Thread(target=download)
    worker.start()
    started = h.wait(lambda ev: True if any(n == "files:progress:dl1" and v["bytes"] > 0
                                            for _, n, v in ev) else None, 120)
    if not started:
        print("FAILED: no progress")
    with open(os.path.join(marker_dir, "cut-now"), "w"):
        pass
    worker.join(250)
    result = json.loads(answer.get("text") or "{}")
    ok = bool(started) and result.get("ok") is True and digest(copy) == digest(source)
    if ok:
        print("DOWNLOAD OK %s" % result.get("mode"), flush=True)
    else:
        print("FAILED: download %r" % result)
    addr = h.call("StartPortForward", host_id, "", "127.0.0.1:%s" % forward_port)
    got = subprocess.run(["curl", "-s", "--max-time", "90",
                          "http://%s/%s" % (addr, os.path.basename(page))],
                         capture_output=True).stdout
    with open(page, "rb") as f:
        want = f.read()
    if got == want:
        print("FORWARD OK", flush=True)
    else:
        print("FAILED: forward answered %r" % got[:200])
        ok = False
    h.call("StopPortForward", addr)
    h.close()
    return 0 if ok else 1


def main():
    harness, control, relay, key, host_id, token, pubkey, mode = sys.argv[1:9]
    marker_dir = sys.argv[9] if len(sys.argv) > 9 else ""
    h = Harness([harness, "-controld", control])
    h.call("SetRegion", relay, "")
    if mode == "files":
        return files_case(h, host_id, key, marker_dir, *sys.argv[10:13])
    sid = h.call("OpenRemoteSession", "rig-key", control, key,
                 {"hostId": host_id, "token": token, "pubKey": pubkey}, "sh", 80, 24, "", "",
                 "", "", timeout=100)
    link = "direct" if h.call("RemoteIsDirect", sid) else "relay"
    e2e = "1" if h.call("RemoteIsE2E", sid) else "0"
    print("LINK %s E2E %s" % (link, e2e), flush=True)
    ok = link == ("direct" if mode == "direct" else "relay")
    if not shell_answers(h, sid, "rig"):
        print("FAILED: no answer from the shell:", repr(h.output(sid)[-200:]))
        return 1
    print("SHELL OK", flush=True)
    if mode == "upgrade" and ok:
        start = time.monotonic()
        with open(os.path.join(marker_dir, "relay-up"), "w"):
            pass
        moved = h.wait(lambda ev: True if (last_value(ev, "term:link:" + sid) or (0, ""))[1]
                       == "direct" else None, 60)
        if not moved:
            print("FAILED: the session stayed on the relay")
            return 1
        print("UPGRADED %.1f" % (time.monotonic() - start), flush=True)
        reconnects = [n for _, n, _ in h.events if n == "term:reconn:" + sid]
        ok = not reconnects and h.call("RemoteIsDirect", sid) and shell_answers(h, sid, "up")
        if reconnects:
            print("FAILED: the session reconnected instead of moving")
    h.call("CloseRemoteSession", sid)
    h.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
