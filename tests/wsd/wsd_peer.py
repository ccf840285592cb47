"""A small WS-Discovery client (the April 2005 edition): Probes and Resolves sent to the group
239.255.255.250 or to an address on port 3702, and a listener of the Hello and Bye messages to
the group.

    wsd_peer.py probe --via LOCAL [--to ADDR] [--types T] [--resolve EPR] [--timeout S] [--six IF]
        one JSON line per answer received within the time-out (its action, RelatesTo,
        AppSequence, endpoint, types, metadata version and vendor fields)
    wsd_peer.py listen --via LOCAL       one JSON line per message to the group
    wsd_peer.py junk --via LOCAL --to ADDR --count N    N malformed datagrams

The tests run it inside the client namespace; the functions below do that."""
import argparse
import json
import os
import random
import socket
import sys
import time
import uuid
import xml.etree.ElementTree as ET

GROUP, PORT = "239.255.255.250", 3702
NS = {"s": "http://www.w3.org/2003/05/soap-envelope",
      "a": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
      "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
      "wsdp": "http://schemas.xmlsoap.org/ws/2006/02/devprof"}
DISCOVERY_TO = "urn:schemas-xmlsoap-org:ws:2005:04:discovery"


def message(action, body, message_id):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<s:Envelope xmlns:s="%s" xmlns:a="%s" xmlns:d="%s" xmlns:wsdp="%s">'
            '<s:Header><a:To>%s</a:To><a:Action>%s/%s</a:Action><a:MessageID>%s</a:MessageID>'
            '</s:Header><s:Body>%s</s:Body></s:Envelope>'
            % (NS["s"], NS["a"], NS["d"], NS["wsdp"], DISCOVERY_TO, NS["d"], action, message_id,
               body)).encode()


def probe(types, message_id):
    inner = "" if types is None else "<d:Types>%s</d:Types>" % types
    return message("Probe", "<d:Probe>%s</d:Probe>" % inner, message_id)


def resolve(endpoint, message_id):
    return message("Resolve", "<d:Resolve><a:EndpointReference><a:Address>%s</a:Address>"
                   "</a:EndpointReference></d:Resolve>" % endpoint, message_id)


def parse(data):
    """The fields of a discovery message the tests look at, or None for what is no SOAP."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None
    header, body = root.find("s:Header", NS), root.find("s:Body", NS)
    if header is None or body is None:
        return None
    seq = header.find("d:AppSequence", NS)
    out = {"action": (header.findtext("a:Action", "", NS) or "").rpartition("/")[2],
           "relates_to": header.findtext("a:RelatesTo", None, NS),
           "message_id": header.findtext("a:MessageID", None, NS),
           "to": header.findtext("a:To", None, NS),
           "instance": int(seq.get("InstanceId")) if seq is not None else None,
           "number": int(seq.get("MessageNumber")) if seq is not None else None}
    for item in body.iter():
        name = item.tag.rpartition("}")[2]
        if name == "Address":
            out["endpoint"] = item.text
        elif name in ("Types", "MetadataVersion", "IPv4Address", "Hostname", "HardwareAddress",
                      "DeviceId", "UUID", "XAddrs"):
            out[name] = item.text
    return out


def receive(s, until):
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return
        s.settimeout(left)
        try:
            data, source = s.recvfrom(65536)
        except socket.timeout:
            return
        m = parse(data)
        if m is not None:
            m["from"] = source[0]
            m["time"] = time.monotonic()
            print(json.dumps(m), flush=True)


def sender(via):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((via, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(via))
    return s


def sender6(interface):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    index = socket.if_nametoindex(interface)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    s.bind(("::", 0, 0, index))
    return s, index


def cmd_probe(a):
    if a.six:
        s, index = sender6(a.six)
        to = (a.to if a.to != GROUP else "ff02::c", PORT, 0, index)
    else:
        s, to = sender(a.via), (a.to, PORT)
    message_id = "urn:uuid:%s" % uuid.uuid4()
    types = None if a.types == "-" else a.types
    data = resolve(a.resolve, message_id) if a.resolve else probe(types, message_id)
    print(json.dumps({"sent": message_id, "time": time.monotonic()}), flush=True)
    s.sendto(data, to)
    receive(s, time.monotonic() + a.timeout)


def cmd_listen(a):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(GROUP) + socket.inet_aton(a.via))
    print(json.dumps({"ready": True}), flush=True)
    receive(s, time.monotonic() + 3600)


def junk(rng, i):
    """Malformed or hostile documents of many kinds."""
    good = probe("wsdp:Device", "urn:uuid:junk-%d" % i)
    kind = i % 8
    if kind == 0:
        return good[:rng.randrange(1, len(good))]
    if kind == 1:
        b = bytearray(good)
        for _ in range(8):
            b[rng.randrange(len(b))] = rng.randrange(256)
        return bytes(b)
    if kind == 2:
        return (b'<?xml version="1.0"?><!DOCTYPE s [<!ENTITY a "aaaaaaaaaa">'
                b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
                b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><s>&c;&c;&c;</s>')
    if kind == 3:
        return b"<a>" * 200 + b"</a>" * 200
    if kind == 4:
        return good.replace(b"<d:Probe>", b"<d:Probe>" + b"<x:y xmlns:x='urn:x'/>" * 300)
    if kind == 5:
        return good.replace(b"Probe</a:Action>", b"Probe" + b"x" * 2900 + b"</a:Action>")
    if kind == 6:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000)))
    return good.replace(b"wsdp:Device", b"undeclared:Device &nope;")


def cmd_junk(a):
    s = sender(a.via)
    rng = random.Random(a.seed)
    for i in range(a.count):
        s.sendto(junk(rng, i), (a.to, PORT))
        if i % 50 == 49:
            time.sleep(0.01)   # the card's receive buffer is not the thing under test
    print(json.dumps({"sent": a.count}), flush=True)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    pr = sub.add_parser("probe")
    pr.add_argument("--via", required=True)
    pr.add_argument("--to", default=GROUP)
    pr.add_argument("--types", default="wsdp:Device user:PrintDeviceType")
    pr.add_argument("--resolve", default="")
    pr.add_argument("--timeout", type=float, default=2.0)
    pr.add_argument("--six", default="", help="send over IPv6 out of this interface (to FF02::C by default)")
    li = sub.add_parser("listen")
    li.add_argument("--via", required=True)
    ju = sub.add_parser("junk")
    ju.add_argument("--via", required=True)
    ju.add_argument("--to", required=True)
    ju.add_argument("--count", type=int, default=1000)
    ju.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    {"probe": cmd_probe, "listen": cmd_listen, "junk": cmd_junk}[a.command](a)


# ---- for the tests: the peer inside the client namespace ----

def run_probe(net, types="wsdp:Device user:PrintDeviceType", to=GROUP, resolve_epr="", timeout=2.0, six=""):
    """(the MessageID sent, its time, the answers received) for one Probe or Resolve; over IPv6
    out of the interface SIX when given."""
    args = [sys.executable, os.path.abspath(__file__), "probe", "--via", net.LAN4, "--to", to,
            "--types", types, "--timeout", str(timeout), "--six", six]
    if resolve_epr:
        args += ["--resolve", resolve_epr]
    lines = [json.loads(l) for l in net.in_lan(*args, timeout=timeout + 30).stdout.splitlines() if l.strip()]
    sent = lines[0] if lines else {}
    return sent.get("sent"), sent.get("time"), lines[1:]


def send_junk(net, count, seed=1):
    out = net.in_lan(sys.executable, os.path.abspath(__file__), "junk", "--via", net.LAN4, "--to",
                     net.CARD4, "--count", str(count), "--seed", str(seed), timeout=120).stdout
    return json.loads(out.strip().splitlines()[-1])["sent"]


def Listener(net):
    """The messages to the group seen in the client namespace."""
    from harness.childlog import JsonListener   # the listener's own process runs without the harness

    class Seen(JsonListener):
        def seen(self, action=None):
            return [m for m in self.lines() if "action" in m and (action is None or m["action"] == action)]
    return Seen(net, __file__, "WS-Discovery")


if __name__ == "__main__":
    main()
