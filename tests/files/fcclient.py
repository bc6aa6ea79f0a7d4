#!/usr/bin/env python3
"""A file-channel client written from the wire format alone (standard library only).

Frames: type (1 byte), length (4 bytes, big-endian), payload. The client sends 0x10 requests
(JSON) and 0x12 data (4-byte op id, then content); the host answers with 0x11 meta, 0x12 data,
0x13 end and 0x14 credit. Folder operations go to the ops port as JSON lines.

  fcclient.py get ADDR ROOT REL OUT        read a file into OUT
  fcclient.py put ADDR ROOT REL LOCAL [--name N] [--overwrite]
  fcclient.py stat ADDR ROOT REL
  fcclient.py op ADDR TYPE ROOT REL [NAME] one folder operation (fs-list, fs-stat, ...)
  fcclient.py raw ADDR HEX                 send raw bytes, print every frame until the close

Errors are printed as the host's text; the exit status is then 1.
"""
import json
import os
import socket
import struct
import sys

REQUEST, META, DATA, END, CREDIT = 0x10, 0x11, 0x12, 0x13, 0x14
CHUNK = 65536


def split_addr(addr):
    host, _, port = addr.rpartition(":")
    return host.strip("[]"), int(port)


class HostError(Exception):
    """The host ended an op with an error text."""


class Channel:
    def __init__(self, addr, timeout=10.0):
        self.sock = socket.create_connection(split_addr(addr), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def close(self):
        self.sock.close()

    def send(self, raw):
        self.sock.sendall(raw)

    def send_frame(self, ftype, payload=b""):
        self.send(struct.pack(">BI", ftype, len(payload)) + payload)

    def request(self, **req):
        self.send_frame(REQUEST, json.dumps(req).encode())

    def send_data(self, op_id, content):
        self.send_frame(DATA, struct.pack(">I", op_id) + content)

    def _fill(self, n):
        while len(self.buf) < n:
            got = self.sock.recv(1 << 20)
            if not got:
                return False
            self.buf += got
        return True

    def frame(self):
        """The next frame as (type, payload), or None when the host closed the channel."""
        if not self._fill(5):
            return None
        ftype, length = struct.unpack(">BI", self.buf[:5])
        if not self._fill(5 + length):
            return None
        payload, self.buf = self.buf[5:5 + length], self.buf[5 + length:]
        return ftype, payload

    def raw_until_close(self):
        """Every byte the host sends until it closes the channel (or resets it: a host that
        closes with unread bytes from us does)."""
        out = self.buf
        self.buf = b""
        while True:
            try:
                got = self.sock.recv(1 << 16)
            except ConnectionResetError:
                return out
            if not got:
                return out
            out += got

    def get(self, root, rel, op_id=1, offset=0, length=0, window=32, sink=None):
        """Reads a file; returns (meta, content). Grants 16 frames after every 16 received."""
        req = dict(op="read", id=op_id, root=root, rel=rel, window=window)
        if offset:
            req["offset"] = offset
        if length:
            req["len"] = length
        self.request(**req)
        parts, received = [], 0

        def data(payload):
            nonlocal received
            (sink.write if sink else parts.append)(payload[4:])
            received += 1
            if received % 16 == 0:
                self.request(op="credit", id=op_id, n=16)

        meta = self.until_end(on_data=data)
        return meta, b"".join(parts)

    def until_end(self, on_data=None, on_credit=None):
        """Frames until the op's end; returns the last meta record. An error end raises."""
        meta = None
        while True:
            f = self.frame()
            if f is None:
                raise HostError("channel closed")
            ftype, payload = f
            if ftype == META:
                meta = json.loads(payload)
            elif ftype == DATA and on_data:
                on_data(payload)
            elif ftype == CREDIT and on_credit:
                on_credit(json.loads(payload)["n"])
            elif ftype == END:
                end = json.loads(payload)
                if not end["ok"]:
                    raise HostError(end["error"])
                return meta

    def put(self, root, rel, name, source, size, op_id=1, overwrite=False):
        """Uploads `size` bytes read from the file object `source`, sent as credit allows."""
        req = dict(op="write", id=op_id, root=root, rel=rel, name=name, size=size)
        if overwrite:
            req["overwrite"] = True
        self.request(**req)
        credit, sent = 0, 0

        def granted(n):
            nonlocal credit, sent
            credit += n
            while credit > 0 and sent < size:
                content = source.read(min(CHUNK, size - sent))
                self.send_data(op_id, content)
                sent += len(content)
                credit -= 1

        self.until_end(on_credit=granted)
        return sent

    def stat(self, root, rel, op_id=1):
        self.request(op="stat", id=op_id, root=root, rel=rel)
        return self.until_end()


class Ops:
    """A connection to the folder-operations port."""

    def __init__(self, addr, timeout=10.0):
        self.sock = socket.create_connection(split_addr(addr), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.next_id = 0

    def close(self):
        self.file.close()
        self.sock.close()

    def send_line(self, line):
        self.sock.sendall(line + b"\n")

    def answer(self):
        line = self.file.readline()
        return json.loads(line) if line else None

    def call(self, op_type, **payload):
        self.next_id += 1
        req_id = str(self.next_id)
        self.send_line(json.dumps(dict(type=op_type, reqId=req_id, payload=payload)).encode())
        ans = self.answer()
        if ans is None or ans["type"] != "answer" or ans["reqId"] != req_id:
            raise HostError("no answer")
        return ans["payload"]


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    cmd, addr, rest = argv[1], argv[2], argv[3:]
    try:
        if cmd == "get":
            ch = Channel(addr)
            with open(rest[2], "wb") as out:
                meta, _ = ch.get(rest[0], rest[1], sink=out)
            print(json.dumps(meta))
        elif cmd == "put":
            name = os.path.basename(rest[2])
            if "--name" in rest:
                name = rest[rest.index("--name") + 1]
            with open(rest[2], "rb") as src:
                size = os.fstat(src.fileno()).st_size
                sent = Channel(addr).put(rest[0], rest[1], name, src, size,
                                         overwrite="--overwrite" in rest)
            print(f"sent {sent} bytes")
        elif cmd == "stat":
            print(json.dumps(Channel(addr).stat(rest[0], rest[1])))
        elif cmd == "op":
            payload = dict(root=rest[1], rel=rest[2])
            if len(rest) > 3:
                payload["name"] = rest[3]
            answer = Ops(addr).call(rest[0], **payload)
            print(json.dumps(answer))
            if isinstance(answer, dict) and "error" in answer:
                return 1
        elif cmd == "raw":
            ch = Channel(addr)
            ch.send(bytes.fromhex(rest[0]))
            while (f := ch.frame()) is not None:
                print(f"0x{f[0]:02x} {f[1][:200]!r}")
        else:
            sys.stderr.write(__doc__)
            return 2
    except HostError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
