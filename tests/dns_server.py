#!/usr/bin/python3
"""An authoritative DNS server for the tests, on 127.0.0.1, UDP and TCP on one
free port. It serves the made-up zones of a JSON file:

  {"records": {"name": {"TXT": ["text", ["string 1", "string 2"]], "A": [...],
               "AAAA": [...], "MX": [[10, "host"]], "CNAME": "target"}},
   "timeout": ["name", ...],    never answered
   "servfail": ["name", ...]}   answered SERVFAIL

Every other name under a zone it serves is NXDOMAIN (or NODATA when a name
below it exists). --delay-ms holds each answer back; each question is
written to --log as "TYPE name". It prints its port and ends when its input
closes or after --lifetime seconds."""
import argparse
import json
import socket
import socketserver
import sys
import threading
import time

from dnslib import CNAME, DNSHeader, DNSRecord, MX, QTYPE, RCODE, RR, TXT, A, AAAA

parser = argparse.ArgumentParser()
parser.add_argument("--zones", required=True)
parser.add_argument("--delay-ms", type=int, default=0)
parser.add_argument("--log", default="")
parser.add_argument("--port-file", default="")
parser.add_argument("--lifetime", type=int, default=1800)
args = parser.parse_args()

with open(args.zones, encoding="utf-8") as f:
    zones = json.load(f)
records = {k.lower().rstrip("."): v for k, v in zones.get("records", {}).items()}
timeouts = {n.lower() for n in zones.get("timeout", [])}
servfails = {n.lower() for n in zones.get("servfail", [])}
log_lock = threading.Lock()
log = open(args.log, "a", encoding="utf-8") if args.log else None


def txt_rdata(value):
    parts = value if isinstance(value, list) else [value]
    return TXT([p.encode("utf-8", "surrogateescape") for p in parts])


def answer(request):
    q = request.q
    name = str(q.qname).rstrip(".").lower()
    qtype = QTYPE[q.qtype]
    if log:
        with log_lock:
            log.write(f"{qtype} {name}\n")
            log.flush()
    if name in timeouts:
        return None
    reply = request.reply()
    reply.header.aa = 1
    if name in servfails:
        reply.header.rcode = RCODE.SERVFAIL
        return reply
    seen = set()
    while True:
        entry = records.get(name)
        if entry is None:
            below = any(k.endswith("." + name) for k in records)
            if not below and not seen:
                reply.header.rcode = RCODE.NXDOMAIN
            return reply
        if "CNAME" in entry and qtype != "CNAME" and name not in seen:
            seen.add(name)
            target = entry["CNAME"].lower().rstrip(".")
            reply.add_answer(RR(name, QTYPE.CNAME, rdata=CNAME(target), ttl=60))
            name = target
            continue
        for value in entry.get(qtype, []):
            if qtype == "TXT":
                rdata = txt_rdata(value)
            elif qtype == "A":
                rdata = A(value)
            elif qtype == "AAAA":
                rdata = AAAA(value)
            elif qtype == "MX":
                rdata = MX(value[1], value[0])
            else:
                continue
            reply.add_answer(RR(name, getattr(QTYPE, qtype), rdata=rdata, ttl=60))
        return reply


def respond(data):
    try:
        request = DNSRecord.parse(data)
    except Exception:
        return None
    reply = answer(request)
    if args.delay_ms:
        time.sleep(args.delay_ms / 1000)
    return reply


class Udp(socketserver.BaseRequestHandler):
    def handle(self):
        data, sock = self.request
        reply = respond(data)
        if reply is None:
            return
        packed = reply.pack()
        limit = 512
        for rr in DNSRecord.parse(data).ar:
            if rr.rtype == QTYPE.OPT:
                limit = max(512, rr.rclass)
        if len(packed) > limit:
            # The question stays: a resolver drops an answer to another question.
            short = DNSRecord(DNSHeader(id=reply.header.id, bitmap=reply.header.bitmap, tc=1), q=reply.q)
            packed = short.pack()
        sock.sendto(packed, self.client_address)


class Tcp(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(10)
        try:
            while True:
                head = sock.recv(2)
                if len(head) < 2:
                    return
                size = int.from_bytes(head, "big")
                data = b""
                while len(data) < size:
                    chunk = sock.recv(size - len(data))
                    if not chunk:
                        return
                    data += chunk
                reply = respond(data)
                if reply is None:
                    continue
                packed = reply.pack()
                sock.sendall(len(packed).to_bytes(2, "big") + packed)
        except OSError:
            return


class UdpServer(socketserver.ThreadingMixIn, socketserver.UDPServer):
    daemon_threads = True


class TcpServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


for attempt in range(50):
    udp = UdpServer(("127.0.0.1", 0), Udp)
    port = udp.server_address[1]
    try:
        tcp = TcpServer(("127.0.0.1", port), Tcp)
        break
    except OSError:
        udp.server_close()
else:
    sys.exit("no free port for UDP and TCP")

for server in (udp, tcp):
    threading.Thread(target=server.serve_forever, daemon=True).start()
if args.port_file:
    with open(args.port_file + ".tmp", "w") as f:
        f.write(f"{port}\n")
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
print(port, flush=True)


def until_input_closes():
    try:
        sys.stdin.read()
    except Exception:
        time.sleep(args.lifetime)
        return
    if not args.port_file:
        os._exit(0)


import os
watcher = threading.Thread(target=until_input_closes, daemon=True)
watcher.start()
time.sleep(args.lifetime) if args.port_file else watcher.join(args.lifetime)
os._exit(0)
