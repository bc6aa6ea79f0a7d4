#!/usr/bin/python3
"""WebSocket peer for tests, built on the websockets package.

serve N [CERT KEY]   echo server on 127.0.0.1, prints "port P", serves N connections, then exits.
                     Text commands: "ping?" pings with payload "hv" and answers "pong ok" once the
                     pong is back; "close:CODE:REASON" closes; "drop" ends the TCP connection.
client URL [CA] MSG...  connects and sends each MSG ("t:text" or "b:N" for N bytes 0,1,2..255,0..)
                     then prints what arrives until the connection ends.
Both print "text DATA", "binary N SHA256" per message received and "closed CODE REASON" at the end.
"""
import asyncio
import hashlib
import ssl
import sys

import websockets


def show(msg):
    if isinstance(msg, str):
        print("text " + msg, flush=True)
    else:
        print("binary %d %s" % (len(msg), hashlib.sha256(msg).hexdigest()), flush=True)


def payload(spec):
    if spec.startswith("t:"):
        return spec[2:]
    n = int(spec[2:])
    return bytes(i % 256 for i in range(n))


async def echo(ws, path=None):
    try:
        async for msg in ws:
            if msg == "ping?":
                await (await ws.ping(b"hv"))
                await ws.send("pong ok")
            elif isinstance(msg, str) and msg.startswith("close:"):
                _, code, reason = msg.split(":", 2)
                await ws.close(int(code), reason)
            elif msg == "drop":
                ws.transport.abort()
            else:
                await ws.send(msg)
    except websockets.ConnectionClosed:
        pass
    print("closed %s %s" % (ws.close_code, ws.close_reason), flush=True)


async def serve(count, cert=None, key=None):
    ctx = None
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
    left = asyncio.Semaphore(0)

    async def handler(ws, path=None):
        await echo(ws)
        left.release()

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, max_size=None,
                                compression=None) as server:
        print("port %d" % server.sockets[0].getsockname()[1], flush=True)
        for _ in range(count):
            await left.acquire()


async def client(url, ca, msgs):
    ctx = None
    if url.startswith("wss:"):
        ctx = ssl.create_default_context(cafile=ca)
    try:
        async with websockets.connect(url, ssl=ctx, max_size=None, compression=None) as ws:
            for m in msgs:
                await ws.send(payload(m))
            try:
                async for msg in ws:
                    show(msg)
            except websockets.ConnectionClosed:
                pass
            print("closed %s %s" % (ws.close_code, ws.close_reason), flush=True)
    except websockets.InvalidStatusCode as e:
        print("status %d" % e.status_code, flush=True)


def main():
    if sys.argv[1] == "serve":
        asyncio.run(serve(int(sys.argv[2]), *sys.argv[3:5]))
    else:
        url = sys.argv[2]
        rest = sys.argv[3:]
        ca = None
        if url.startswith("wss:"):
            ca, rest = rest[0], rest[1:]
        asyncio.run(client(url, ca, rest))


main()
