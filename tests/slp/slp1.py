"""A small SLPv1 peer (RFC 2165): attribute requests and a listener of the announcements to the
discovery group (224.0.1.60) and all hosts (224.0.0.1), both on port 427.

    slp1.py attr --to ADDR [--via LOCAL] [--url U] [--scopes S] [--language LL] [--prev LIST]
                 [--xid N] [--timeout S]      one JSON line: the reply, or null
    slp1.py listen --via LOCAL               one JSON line per datagram received

The test runs it inside the client namespace; the functions below do that."""
import argparse
import json
import os
import socket
import struct
import sys
import time

DISCOVERY_GROUP, ALL_HOSTS = "224.0.1.60", "224.0.0.1"
URL = "service:x-zknp-discover:"
PORT = 427
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)   # Linux


def counted(text):
    data = text.encode() if isinstance(text, str) else text
    return struct.pack(">H", len(data)) + data


def attr_request(url=URL, scopes="", language=b"en", prev="", xid=1):
    body = counted(prev) + counted(url) + counted(scopes) + counted("")
    length = 12 + len(body)
    return struct.pack(">BBHBB2sHH", 1, 6, length, 0, 0, language, 3, xid) + body


def parse_reply(data):
    version, function, length, flags, dialect, language, encoding, xid, error, count = \
        struct.unpack(">BBHBB2sHHHH", data[:16])
    return {"version": version, "function": function, "length": length, "size": len(data),
            "language": language.decode(), "encoding": encoding, "xid": xid, "error": error,
            "attributes": data[16:16 + count].decode(errors="replace")}


def cmd_attr(a):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((a.via, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(a.via))
    s.sendto(attr_request(a.url, a.scopes, a.language.encode(), a.prev, a.xid), (a.to, PORT))
    s.settimeout(a.timeout)
    try:
        data, source = s.recvfrom(2048)
    except socket.timeout:
        print("null")
        return
    reply = parse_reply(data)
    reply["from"], reply["from_port"] = source[0], s.getsockname()[1]
    print(json.dumps(reply), flush=True)


def cmd_listen(a):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.bind(("", PORT))
    for group in (DISCOVERY_GROUP, ALL_HOSTS):
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(group) + socket.inet_aton(a.via))
    print(json.dumps({"ready": True}), flush=True)
    while True:
        data, ancillary, _, source = s.recvmsg(2048, 256)
        destination = None
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                destination = socket.inet_ntoa(value[8:12])
        if source[0] == a.via or len(data) < 16:
            continue
        reply = parse_reply(data)
        reply.update({"time": time.monotonic(), "to": destination, "from": source[0]})
        print(json.dumps(reply), flush=True)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    attr = sub.add_parser("attr")
    attr.add_argument("--to", required=True)
    attr.add_argument("--via", required=True)
    attr.add_argument("--url", default=URL)
    attr.add_argument("--scopes", default="")
    attr.add_argument("--language", default="en")
    attr.add_argument("--prev", default="")
    attr.add_argument("--xid", type=int, default=1)
    attr.add_argument("--timeout", type=float, default=2.0)
    listen = sub.add_parser("listen")
    listen.add_argument("--via", required=True)
    a = p.parse_args()
    (cmd_attr if a.command == "attr" else cmd_listen)(a)


# ---- for the tests: the peer inside the client namespace ----

def attribute_request(net, to, url=URL, scopes="", language=b"en", prev="", xid=1, timeout=2.0):
    """The reply (a dict) to one attribute request sent from the client namespace, or None."""
    args = [sys.executable, os.path.abspath(__file__), "attr", "--to", to, "--via", net.LAN4,
            "--url", url, "--scopes", scopes, "--language", language.decode(), "--prev", prev,
            "--xid", str(xid), "--timeout", str(timeout)]
    out = net.in_lan(*args, timeout=timeout + 20).stdout.strip()
    return json.loads(out) if out else None


def Listener(net):
    """The announcements seen in the client namespace, with the listener's monotonic times."""
    from harness.childlog import JsonListener   # the listener's own process runs without the harness

    class Seen(JsonListener):
        def seen(self, group=None):
            """(time, attribute list) of each announcement, to group or to any."""
            return [(m["time"], m["attributes"]) for m in self.lines()
                    if "time" in m and m["function"] == 7 and (group is None or m["to"] == group)]
    return Seen(net, __file__, "SLP")


if __name__ == "__main__":
    main()
