"""WS-Discovery of a running card, seen from the client namespace: Probes and Resolves over UDP
from a small peer of our own and from wsdd, Probes posted to the card's discovery URL with curl
(checked by xmllint), Hello and Bye as the service is switched, and a flood of malformed
documents. The card runs 10 times faster than real time: the Hello 3 s after a change comes
after 0.3 s, and the answers' random wait of up to a second within 0.1 s."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from harness.childlog import ChildLog  # noqa: E402
import wsd_peer  # noqa: E402

SCALE = 10
ENABLE, INSTANCE, METADATA, HOST = "0x88530000", "0x89530002", "0x88530001", "0x98011007"
URL_PATH = "/StableWSDiscoveryEndpoint/schemas-xmlsoap-org_ws_2005_04_discovery"
HERE = os.path.dirname(os.path.abspath(__file__))


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class WsDiscovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = netns.Pair("wsd", card_address=False).__enter__()
        cls.addClassCleanup(cls.net.__exit__, None, None, None)
        cls.listener = wsd_peer.Listener(cls.net)
        cls.addClassCleanup(cls.listener.close)
        cls.card = Card(prefix=cls.net.prefix(), args=["--time-scale", str(SCALE)]).__enter__()
        cls.addClassCleanup(cls.card.__exit__, None, None, None)
        cls.card.wait_for("placeholders in use", timeout=60)
        cls.net.configure_card(cls.card)
        cls.dm(cls, "set", HOST, "zjwsdcard")
        if not eventually(lambda: cls.probe(cls)[2], 30, 0.5):
            raise AssertionError("the card never answered a Probe")
        cls.url = "http://%s%s" % (cls.net.CARD4, URL_PATH)

    def dm(self, verb, key, value=""):
        out = self.card.debug("dm %s %s %s" % (verb, key, value))
        if verb == "set":
            assert "ok" in out, out
        return out

    def dm_int(self, key):
        return int(re.search(r"%s\[0\] = (\d+)" % key, self.dm("get", key)).group(1))

    def probe(self, **kw):
        return wsd_peer.run_probe(self.net, **kw)

    def post(self, body, *extra):
        with tempfile.NamedTemporaryFile("wb", suffix=".xml") as f:
            f.write(body)
            f.flush()
            return self.net.in_lan("curl", "-sS", "-o", "-", "-w", "\n%{http_code}", "-H",
                                   "Content-Type: application/soap+xml", "--data-binary", "@" + f.name,
                                   *extra, self.url, timeout=30).stdout.rpartition("\n")

    def xpath(self, document, expression):
        r = subprocess.run(["xmllint", "--xpath", expression, "-"], input=document, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr + document)
        return r.stdout.strip()

    def test_probe_gets_one_match_for_the_cards_types(self):
        for to in (wsd_peer.GROUP, self.net.CARD4):
            sent, _, answers = self.probe(to=to)
            self.assertEqual(len(answers), 1, answers)
            m = answers[0]
            self.assertEqual(m["action"], "ProbeMatches")
            self.assertEqual(m["relates_to"], sent)
            self.assertEqual(m["from"], self.net.CARD4)
            self.assertRegex(m["endpoint"], r"^uuid:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
            self.assertEqual(m["Types"], "zkd:zkDevice")
            self.assertIsNotNone(m["instance"])
            self.assertNotIn("IPv4Address", m)
        # Asked for the card's own type, the match carries the card's addresses and name.
        _, _, answers = self.probe(types="zkd:zkDevice")
        self.assertEqual(len(answers), 1, answers)
        self.assertEqual(answers[0]["IPv4Address"], self.net.CARD4)
        self.assertEqual(answers[0]["Hostname"], "zjwsdcard")
        link = self.net.in_card("ip", "-o", "link", "show", "dev", self.net.CARD_IF).stdout
        mac = re.search(r"link/ether ([0-9a-f:]{17})", link).group(1).replace(":", "")
        self.assertEqual(answers[0]["HardwareAddress"], mac)
        self.assertTrue(answers[0]["endpoint"].endswith(mac.upper()))
        endpoint = answers[0]["endpoint"]

        # Another type, no types, or a Resolve for another endpoint: nothing.
        for kw in ({"types": "wsdp:Device scan:ScanDeviceType"}, {"types": "-"},
                   {"resolve_epr": "uuid:00000000-1111-2222-3333-444455556666"}):
            self.assertEqual(self.probe(timeout=1.5, **kw)[2], [], kw)
        # A Resolve for the card's endpoint is answered.
        sent, _, answers = self.probe(resolve_epr=endpoint)
        self.assertEqual([(a["action"], a["relates_to"], a["endpoint"]) for a in answers],
                         [("ResolveMatches", sent, endpoint)])

    def test_probe_over_ipv6(self):
        # The group of the link: answered from the card's link-local address, to the sender.
        self.assertTrue(eventually(lambda: self.probe(six=self.net.BRIDGE)[2], 20, 0.5))
        sent, _, answers = self.probe(six=self.net.BRIDGE, types="zkd:zkDevice")
        self.assertEqual(len(answers), 1, answers)
        self.assertEqual(answers[0]["action"], "ProbeMatches")
        self.assertEqual(answers[0]["relates_to"], sent)
        self.assertTrue(answers[0]["from"].startswith("fe80:"), answers[0])
        self.assertEqual(answers[0]["IPv4Address"], self.net.CARD4)
        # Another type gets nothing; a Resolve over IPv6 neither.
        self.assertEqual(self.probe(six=self.net.BRIDGE, types="other:Thing", timeout=1.5)[2], [])
        endpoint = answers[0]["endpoint"]
        self.assertEqual(self.probe(six=self.net.BRIDGE, resolve_epr=endpoint, timeout=1.5)[2], [])

    def test_probe_posted_to_the_discovery_url(self):
        sent = "urn:uuid:http-probe-1"
        body, _, code = self.post(wsd_peer.probe("wsdp:Device", sent))
        self.assertEqual(code, "200", body)
        self.assertEqual(self.xpath(body, 'count(//*[local-name()="ProbeMatch"])'), "1")
        self.assertEqual(self.xpath(body, 'string(//*[local-name()="RelatesTo"])'), sent)
        # A GET is refused; malformed and hostile documents get a SOAP fault.
        got = self.net.in_lan("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", self.url).stdout
        self.assertEqual(got, "405")
        # A POST without a body gets a fault, and leaves the endpoint free for the next one.
        body, _, code = self.post(b"")
        self.assertEqual(self.xpath(body, 'count(//*[local-name()="Fault"])'), "1", body)
        body, _, code = self.post(wsd_peer.probe("wsdp:Device", sent))
        self.assertEqual(code, "200", body)
        for bad in (b"<not-closed>", b'<!DOCTYPE a [<!ENTITY x "y">]><a>&x;</a>', b"<a>" * 100 + b"</a>" * 100,
                    wsd_peer.message("Unknown", "<d:Unknown/>", "urn:uuid:x")):
            body, _, code = self.post(bad)
            self.assertEqual(code, "200", body)
            self.assertEqual(self.xpath(body, 'count(//*[local-name()="Fault"])'), "1", bad)

    def test_a_second_post_while_one_is_open_is_refused(self):
        # The held request comes from the client namespace: a small script keeps it open.
        holder = self.net.lan_popen(sys.executable, "-c", HOLD % (self.net.CARD4, URL_PATH),
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        self.assertTrue(eventually(lambda: self.post(wsd_peer.probe("wsdp:Device", "urn:uuid:2"))[2] == "503", 10))
        holder.kill()
        holder.wait(10)
        self.assertTrue(eventually(lambda: self.post(wsd_peer.probe("wsdp:Device", "urn:uuid:3"))[2] == "200", 10))

    def test_switching_off_says_bye_and_on_again_hello(self):
        _, _, answers = self.probe()
        endpoint = answers[0]["endpoint"]
        before = len(self.listener.seen("Bye"))
        hellos = len(self.listener.seen("Hello"))
        self.dm("set", ENABLE, "0")
        self.assertTrue(eventually(lambda: len(self.listener.seen("Bye")) > before, 10))
        bye = self.listener.seen("Bye")[-1]
        self.assertEqual(bye["endpoint"], endpoint)
        self.assertEqual(self.probe(timeout=1.5)[2], [])
        self.assertEqual(len(self.listener.seen("Bye")), before + 1)
        self.assertEqual(len(self.listener.seen("Hello")), hellos)

        self.dm("set", ENABLE, "1")
        self.assertTrue(eventually(lambda: len(self.listener.seen("Hello")) > hellos, 10))
        hello = self.listener.seen("Hello")[-1]
        self.assertEqual(hello["instance"], bye["instance"] + 1)
        self.assertEqual(hello["endpoint"], endpoint)
        self.assertEqual(int(hello["MetadataVersion"]), self.dm_int(METADATA))
        self.assertTrue(eventually(lambda: self.probe()[2], 10))

    def test_a_burst_of_changes_gives_one_hello(self):
        self.assertTrue(eventually(lambda: self.listener.seen("Hello"), 10))
        hellos = len(self.listener.seen("Hello"))
        version = self.dm_int(METADATA)
        self.dm("set", HOST, "zjrenamed")
        self.dm("set", HOST, "zjwsdcard")
        self.assertTrue(eventually(lambda: len(self.listener.seen("Hello")) > hellos, 10))
        time.sleep(1.0)   # 10 s of the card's time: a second Hello would have come
        self.assertEqual(len(self.listener.seen("Hello")), hellos + 1)
        self.assertEqual(self.dm_int(METADATA), version + 2)
        self.assertEqual(self.listener.seen("Hello")[-1]["Hostname"], "zjwsdcard")

    def test_reset_starts_a_new_sequence(self):
        _, _, answers = self.probe()
        endpoint = answers[0]["endpoint"]
        instance = self.dm_int(INSTANCE)
        hellos = len(self.listener.seen("Hello"))
        self.assertIn("ok resetting", self.card.ctl("reset"))
        # The card comes back with a new endpoint and the next instance of its sequence.
        self.assertTrue(eventually(lambda: len(self.listener.seen("Hello")) > hellos, 90, 0.5))
        hello = self.listener.seen("Hello")[-1]
        self.assertNotEqual(hello["endpoint"], endpoint)
        self.assertEqual(hello["instance"], instance + 1)
        self.assertEqual(hello["IPv4Address"], self.net.CARD4)
        self.assertTrue(eventually(lambda: self.probe()[2], 30, 0.5))

    def test_wsdd_sees_the_card(self):
        log = ChildLog()
        wsdd = self.net.lan_popen("wsdd", "-D", "-o", "-4", "-t", "-i", self.net.BRIDGE, "-v", "-v",
                                  stdout=log.writer, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(log.close)
        self.addCleanup(wsdd.wait, 10)
        self.addCleanup(wsdd.terminate)

        def lines():
            return log.read()
        card = re.escape(self.net.CARD4)
        # wsdd probes for wsdp:Device, gets the card's match without addresses to fetch
        # metadata from, and resolves the card's endpoint.
        self.assertTrue(eventually(lambda: re.search(card + r':3702\(\S+\) - - "ProbeMatches ', lines()), 20),
                        lines())
        self.assertTrue(eventually(lambda: re.search(card + r':3702\(\S+\) - - "ResolveMatches ', lines()), 20),
                        lines())
        # wsdd sends each datagram up to four times under one id: the card answers each id once
        # (its answers come within 0.1 s; wsdd's repeats end within a second).
        time.sleep(1.5)
        answered = re.findall(r"RelatesTo>([^<]+)</wsa:RelatesTo>", lines())
        self.assertTrue(answered)
        self.assertEqual(len(answered), len(set(answered)), answered)
        self.assertEqual(len(re.findall(card + r':3702\(\S+\) - - "ProbeMatches ', lines())), 1)

    def test_malformed_documents_leave_the_card_serving(self):
        self.assertEqual(wsd_peer.send_junk(self.net, 1000), 1000)
        self.assertTrue(eventually(lambda: self.probe()[2], 10))
        # The same documents posted to the web server: each is answered, and the card serves on.
        codes = self.net.in_lan(sys.executable, "-c", HTTP_JUNK % (HERE, self.net.CARD4, URL_PATH, 300),
                                timeout=170).stdout.split()
        self.assertEqual(len(codes), 300, codes[-5:])
        self.assertTrue(all(c == "200" for c in codes), set(codes))
        body, _, code = self.post(wsd_peer.probe("wsdp:Device", "urn:uuid:after"))
        self.assertEqual(self.xpath(body, 'count(//*[local-name()="ProbeMatch"])'), "1")
        self.assertEqual(self.card.proc.poll(), None)


HOLD = """
import socket, sys, time
s = socket.create_connection((%r, 80), timeout=30)
s.sendall(b"POST %s HTTP/1.1\\r\\nHost: card\\r\\nContent-Type: application/soap+xml\\r\\n"
          b"Content-Length: 5000\\r\\n\\r\\n<s:Envelope")
time.sleep(0.5)
print("held", flush=True)
time.sleep(60)
"""

HTTP_JUNK = """
import http.client, random, sys
sys.path.insert(0, %r)
import wsd_peer
rng = random.Random(2)
host, path, count = %r, %r, %d
for i in range(count):
    c = http.client.HTTPConnection(host, 80, timeout=20)
    c.request("POST", path, wsd_peer.junk(rng, i), {"Content-Type": "application/soap+xml"})
    print(c.getresponse().status, flush=True)
    c.close()
"""


if __name__ == "__main__":
    unittest.main()
