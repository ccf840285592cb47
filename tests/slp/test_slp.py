"""The SLP responder of a running card, seen from the client namespace: SLPv1 attribute
requests sent unicast and to the discovery group, and the card's unasked announcements on its
schedule (the card runs 40 times faster than real time, so 120-180 s are 3-4.5 s)."""
import os
import re
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
import slp1  # noqa: E402

SCALE = 40
KEYS = {"enable": "0x88012008", "client": "0x88012009", "keepalive": "0x88012020",
        "ttl": "0x8801102d", "host": "0x98011007"}


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class SlpResponder(unittest.TestCase):
    def setUp(self):
        self.net = netns.Pair("slp", card_address=False).__enter__()
        self.addCleanup(self.net.__exit__, None, None, None)
        # Listening before the card has its address: the first announcement comes 3 s
        # (scaled) after the responder starts.
        self.listener = slp1.Listener(self.net)
        self.addCleanup(self.listener.close)
        self.card = Card(prefix=self.net.prefix(), args=["--time-scale", str(SCALE)]).__enter__()
        self.addCleanup(self.card.__exit__, None, None, None)
        self.card.wait_for("placeholders in use", timeout=60)
        self.net.configure_card(self.card)

    def dm(self, verb, what, value=""):
        out = self.card.debug("dm %s %s %s" % (verb, KEYS.get(what, what), value))
        if verb == "set":
            self.assertIn("ok", out, out)
        return out

    def request(self, **kw):
        return slp1.attribute_request(self.net, kw.pop("to", self.net.CARD4), **kw)

    def test_attribute_request_gets_the_cards_attributes(self):
        self.dm("set", "host", "zjslpcard")
        self.assertTrue(eventually(lambda: self.request(timeout=1) is not None, 20), "no reply")
        reply = self.request(xid=0x4242)
        self.assertEqual(reply["function"], 7)
        self.assertEqual(reply["xid"], 0x4242)
        self.assertEqual(reply["error"], 0)
        attrs = reply["attributes"]
        self.assertRegex(attrs, r"^\(x-zk-ver=01\)\(x-zk-prod_id=[^)]*\)\(x-zk-guid=[0-9a-f]{12}\)"
                                r"\(x-zk-mac=[0-9a-f]{12}\)\(x-zk-num_port=01\)"
                                r"\(x-zk-ip=010\.077\.000\.002\)\(x-zk-hn=zjslpcard\)\(x-zk-p1=.*\)$")
        # The station address is the one the card's LAN port has.
        link = self.net.in_card("ip", "-o", "link", "show", "dev", self.net.CARD_IF).stdout
        mac = re.search(r"link/ether ([0-9a-f:]{17})", link).group(1).replace(":", "")
        self.assertIn("(x-zk-mac=%s)" % mac, attrs)
        # The reply went to the port the request came from: the script's own.
        self.assertNotEqual(reply["from_port"], 0)

        # What must stay unanswered.
        self.assertIsNone(self.request(url="service:printer:", timeout=1))
        self.assertIsNone(self.request(scopes="DEFAULT", timeout=1))
        self.assertIsNone(self.request(language=b"de", timeout=1))
        self.assertIsNone(self.request(prev="10.77.0.9,%s" % self.net.CARD4, timeout=1))
        self.assertIsNotNone(self.request(prev="10.77.0.9"))

        # To the discovery group: answered after a random delay, within 2 s of the card's time.
        start = time.monotonic()
        reply = self.request(to=slp1.DISCOVERY_GROUP, xid=7, timeout=3)
        self.assertIsNotNone(reply)
        self.assertEqual(reply["xid"], 7)
        self.assertLess(time.monotonic() - start, 2.0)

    def test_announcements_follow_the_schedule(self):
        # Three to the discovery group: the first soon after the start, then 120-180 s apart.
        self.assertTrue(eventually(lambda: len(self.listener.seen(slp1.DISCOVERY_GROUP)) >= 3, 30),
                        self.listener.seen())
        times = [t for t, _ in self.listener.seen(slp1.DISCOVERY_GROUP)]
        for gap in (times[1] - times[0], times[2] - times[1]):
            self.assertGreaterEqual(gap, 120 / SCALE - 0.3)
            self.assertLessEqual(gap, 180 / SCALE + 0.5)
        for _, attrs in self.listener.seen():
            self.assertIn("(x-zk-ip=010.077.000.002)", attrs)
        # No fourth, and no keep-alive while its interval is 0.
        time.sleep(200 / SCALE)
        self.assertEqual(len(self.listener.seen(slp1.DISCOVERY_GROUP)), 3)
        self.assertEqual(self.listener.seen(slp1.ALL_HOSTS), [])

        # A keep-alive interval of 5 minutes: one to all hosts every 300 s.
        self.dm("set", "keepalive", "5")
        self.assertTrue(eventually(lambda: len(self.listener.seen(slp1.ALL_HOSTS)) >= 2, 30))
        k = [t for t, _ in self.listener.seen(slp1.ALL_HOSTS)]
        self.assertAlmostEqual(k[1] - k[0], 300 / SCALE, delta=0.5)

        # A host-name change is announced within 2 s (of the card's time).
        self.dm("set", "host", "zjrenamed")
        self.assertTrue(eventually(lambda: any("(x-zk-hn=zjrenamed)" in a for _, a in
                                               self.listener.seen(slp1.DISCOVERY_GROUP)), 5))

        # A new address: the IPv4 reconfiguration completes (the responder acknowledges it)
        # and the card announces itself with the new address.
        self.net.configure_card(self.card, "10.77.0.5")
        self.assertTrue(eventually(lambda: any("(x-zk-ip=010.077.000.005)" in a for _, a in
                                               self.listener.seen(slp1.DISCOVERY_GROUP)), 10))

    def test_client_mode_and_the_ttl_switch(self):
        self.assertTrue(eventually(lambda: self.listener.seen(slp1.DISCOVERY_GROUP), 20))
        # Client mode: a restarted responder sends no announcements; requests are answered.
        self.dm("set", "client", "1")
        self.dm("set", "enable", "0")
        self.assertTrue(eventually(lambda: self.request(timeout=0.5) is None, 10))
        self.dm("set", "enable", "1")
        before = len(self.listener.seen(slp1.DISCOVERY_GROUP))
        self.assertTrue(eventually(lambda: self.request(timeout=1) is not None, 10))
        self.dm("set", "host", "zjclient")
        time.sleep(250 / SCALE)
        self.assertEqual(len(self.listener.seen(slp1.DISCOVERY_GROUP)), before)

        # A TTL of -1 stops the responder and leaves both groups.
        groups = lambda: self.net.in_card("ip", "maddr", "show", "dev", self.net.CARD_IF).stdout  # noqa: E731
        self.assertIn("224.0.1.60", groups())
        self.dm("set", "ttl", "4294967295")
        self.assertTrue(eventually(lambda: "224.0.1.60" not in groups(), 10), groups())
        self.assertIsNone(self.request(timeout=1))


if __name__ == "__main__":
    unittest.main()
