#!/usr/bin/python3
"""Router stand-ins for what the real router daemon cannot be made to do.

  fake_router.py <lan ip> [--igd SERVICE] [--wan TEXT | --no-wan] [--desc broken]
                 [--soap slow] [--pcp ok|error|short] [--natpmp ok|short]

--igd answers SSDP searches for urn:schemas-upnp-org:service:SERVICE (for example
WANPPPConnection:1) and serves its description and SOAP control on <lan ip>. --pcp and --natpmp
answer on UDP <lan ip>:5351 (PCP is version 2, NAT-PMP version 0); a protocol left out gets no
answer. Every request is printed as one line ("SOAP <action> <service type> <arguments>",
"PCP lifetime=<s> port=<p>", "NATPMP op=<n> ...") for the rig to check; "READY" once all listen.
"""
import argparse
import http.server
import re
import socket
import struct
import sys
import threading
import time

SSDP_GROUP = "239.255.255.250"
UUID = "uuid:6a3e4f0e-0a1b-4c2d-9e8f-000000000001"


def say(line):
    print(line, flush=True)


def description(service_type):
    kind = "WANPPPConnectionDevice" if "PPP" in service_type else "WANConnectionDevice"
    return f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>rig router</friendlyName><UDN>{UUID}</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><UDN>{UUID}-wan</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:{kind}:1</deviceType><UDN>{UUID}-conn</UDN>
<serviceList><service>
<serviceType>{service_type}</serviceType>
<serviceId>urn:upnp-org:serviceId:WANConn1</serviceId>
<controlURL>/ctl</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
"""


def soap_body(inner):
    return (
        '<?xml version="1.0"?>\r\n'
        '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        f"{inner}</s:Body></s:Envelope>\r\n"
    ).encode()


def serve_igd(args, lan):
    service_type = "urn:schemas-upnp-org:service:" + args.igd

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def reply(self, status, body, content_type="text/xml"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if args.desc == "broken":
                self.reply(200, b"this is <<< not a description", "text/plain")
            else:
                self.reply(200, description(service_type).encode())

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
            action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
            fields = dict(re.findall(r"<(New\w+)>([^<]*)</New\w+>", body))
            say(f"SOAP {action} {service_type} " +
                " ".join(f"{k}={v}" for k, v in sorted(fields.items())))
            if args.soap == "slow":
                # Headers at once, then the body a byte at a time: the caller keeps waiting.
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                for _ in range(30):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(1)
                return
            if action == "GetExternalIPAddress" and args.wan is None:
                fault = ("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                         "</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
                         "<errorCode>501</errorCode><errorDescription>Action Failed"
                         "</errorDescription></UPnPError></detail></s:Fault>")
                self.reply(500, soap_body(fault))
                return
            out = f"<NewExternalIPAddress>{args.wan}</NewExternalIPAddress>" \
                if action == "GetExternalIPAddress" else ""
            self.reply(200, soap_body(f'<u:{action}Response xmlns:u="{service_type}">{out}'
                                      f"</u:{action}Response>"))

    httpd = http.server.ThreadingHTTPServer((lan, 0), Handler)
    httpd.daemon_threads = True
    location = f"http://{lan}:{httpd.server_address[1]}/rootDesc.xml"
    threading.Thread(target=httpd.serve_forever, daemon=True).start()

    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", 1900))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(SSDP_GROUP) + socket.inet_aton(lan))

    def answer_searches():
        while True:
            data, peer = ssdp.recvfrom(2048)
            text = data.decode(errors="replace")
            if not text.startswith("M-SEARCH"):
                continue
            st = re.search(r"(?im)^ST:\s*(\S+)", text)
            if not st or st.group(1) != service_type:
                continue
            ssdp.sendto((f"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: {service_type}\r\n"
                         f"USN: {UUID}::{service_type}\r\nEXT:\r\nSERVER: rig/1 UPnP/1.1\r\n"
                         f"LOCATION: {location}\r\n\r\n").encode(), peer)

    threading.Thread(target=answer_searches, daemon=True).start()


def pcp_answer(req, mode, wan):
    if mode == "short":
        return bytes([2, 0x81, 0, 0]) + req[4:40]
    a = bytearray(req[:60])
    a[1] = 0x81
    a[3] = 0 if mode == "ok" else 8  # NO_RESOURCES
    a[8:12] = struct.pack(">I", 1)  # epoch
    a[12:24] = bytes(12)
    a[44:60] = bytes(10) + b"\xff\xff" + socket.inet_aton(wan)
    return bytes(a)


def natpmp_answer(req, mode, wan):
    if mode == "short":
        return bytes([0, 0x80 | req[1]])
    if req[1] == 0:
        return struct.pack(">BBHI4s", 0, 0x80, 0, 1, socket.inet_aton(wan))
    private, public, lifetime = struct.unpack(">HHI", req[4:12])
    return struct.pack(">BBHIHHI", 0, 0x80 | req[1], 0, 1, private, public, lifetime)


def serve_5351(args, lan):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((lan, 5351))
    wan = args.wan or "20.0.0.11"

    def loop():
        while True:
            req, peer = sock.recvfrom(1100)
            if len(req) >= 60 and req[0] == 2:
                lifetime, = struct.unpack(">I", req[4:8])
                port, = struct.unpack(">H", req[40:42])
                say(f"PCP lifetime={lifetime} port={port}")
                if args.pcp:
                    sock.sendto(pcp_answer(req, args.pcp, wan), peer)
            elif len(req) >= 2 and req[0] == 0:
                if req[1] == 0:
                    say("NATPMP op=0")
                else:
                    private, public, lifetime = struct.unpack(">HHI", req[4:12])
                    say(f"NATPMP op={req[1]} private={private} public={public} lifetime={lifetime}")
                if args.natpmp:
                    sock.sendto(natpmp_answer(req, args.natpmp, wan), peer)

    threading.Thread(target=loop, daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("lan")
    p.add_argument("--igd")
    p.add_argument("--wan")
    p.add_argument("--no-wan", action="store_true")
    p.add_argument("--desc")
    p.add_argument("--soap")
    p.add_argument("--pcp", choices=["ok", "error", "short"])
    p.add_argument("--natpmp", choices=["ok", "short"])
    args = p.parse_args()
    if args.igd:
        if args.no_wan:
            args.wan = None
        elif args.wan is None:
            args.wan = "20.0.0.11"
        serve_igd(args, args.lan)
    serve_5351(args, args.lan)
    say("READY")
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
