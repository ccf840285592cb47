"""The card's station address as the client side's wire sees it: only the card answers ARP for
its address (the card's namespace stays off the wire), a new locally administered address is
announced with a gratuitous ARP so that a job sent right after the driver's restart arrives at
once, and going back to the factory address follows the manufacturing record the card has; the
configuration page shows an LAA only while one is set."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card, tool  # noqa: E402
from harness import netns  # noqa: E402
from harness import printer  # noqa: E402
from harness.wait import eventually  # noqa: E402

# The delayed restart's thirty seconds pass in a moment.
FAST = ["--time-scale", "100"]
LAA = "02:00:5e:aa:bb:cc"
NO_LAA = "ff:ff:ff:ff:ff:ff"


def station(card):
    m = re.search(r"lan: station ([0-9a-f:]{17}) factory ([0-9a-f:]{17})", card.debug("lan"))
    return m.groups() if m else (None, None)


def page_laa(card):
    """The value of the printed configuration page's "LAA" line (the left half of its line)."""
    for line in card.ctl("printer", "config-page", "1", timeout=60).splitlines():
        if line.startswith("LAA:"):
            return line[len("LAA:"):40].strip()
    return None


def page_shows(card, value):
    return eventually(lambda: page_laa(card) == value, 30)


def neighbour(net, address):
    m = re.search(r"lladdr ([0-9a-f:]{17})", net.in_lan("ip", "neigh", "show", address).stdout)
    return m.group(1) if m else None


def send_job(net, data, seconds):
    """Sends one job to port 9100 from the client side; whether nc finished within seconds."""
    try:
        r = net.in_lan("nc", "-N", "-w", str(seconds), net.CARD4, "9100", input=data,
                       timeout=seconds)
    except subprocess.TimeoutExpired:
        return False
    return r.returncode == 0


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class StationArp(unittest.TestCase):
    def test_only_the_card_answers_arp_once_per_request(self):
        with netns.Pair("arp1", card_address=False) as net, Card(prefix=net.prefix()) as card:
            card.wait_for("placeholders in use", timeout=60)
            net.configure_card(card)
            mine = station(card)[0]
            cap = net.capture("arp")
            # arping counts every reply: one per request.
            r = net.in_lan("arping", "-c", "3", "-I", net.BRIDGE, net.CARD4, timeout=30)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("Sent 3 probes", r.stdout)
            self.assertIn("Received 3 response(s)", r.stdout)
            # Each of them is the card's own, through its controller.
            replies = cap.fields("arp.opcode == 2 && arp.src.proto_ipv4 == %s" % net.CARD4, "arp.src.hw_mac")
            self.assertTrue(replies)
            self.assertEqual({f[0] for f in replies}, {mine}, replies)

    def test_new_station_is_announced_and_a_job_arrives_at_once(self):
        with netns.Pair("arp2", card_address=False) as net, Card(prefix=net.prefix(), args=FAST) as card:
            card.wait_for("placeholders in use", timeout=60)
            net.configure_card(card)
            factory = station(card)[0]
            self.assertTrue(eventually(lambda: net.in_lan("ping", "-c1", "-W1", net.CARD4).returncode == 0, 30))
            self.assertEqual(neighbour(net, net.CARD4), factory)
            self.assertIn("lan: laa set", card.debug("lan laa " + LAA))
            # The driver restarted on the new station and the address is back on the interface.
            self.assertTrue(eventually(lambda: "fpLAARestart: scount(29)" in card.log(), 60), card.log()[-3000:])
            self.assertTrue(eventually(lambda: station(card)[0] == LAA and net.CARD4 in net.card_ipv4(), 60),
                            card.debug("lan", "ipv4"))
            # The client, which sent nothing, learnt the new station from the card's announcement
            # (its entry would hold the factory address until it ages), and a job arrives at once.
            self.assertTrue(eventually(lambda: neighbour(net, net.CARD4) == LAA, 20),
                            net.in_lan("ip", "neigh").stdout)
            self.assertTrue(send_job(net, "after the new station\n", 15), "no prompt job after the LAA")
            self.assertTrue(printer.wait_jobs(card, 1, 30))

    def test_no_laa_follows_a_new_manufacturing_record(self):
        state = tempfile.mkdtemp(prefix="zj-laa-state-")
        try:
            with netns.Pair("arp3", card_address=False) as net:
                with Card(state=state, keep_state=True, prefix=net.prefix(), args=FAST) as card:
                    card.wait_for("placeholders in use", timeout=60)
                    # No LAA: the page says so instead of showing the factory address.
                    self.assertTrue(page_shows(card, "Not Specified"), page_laa(card))
                    self.assertIn("lan: laa set", card.debug("lan laa " + LAA))
                    self.assertTrue(eventually(lambda: station(card)[0] == LAA, 60), card.debug("lan"))
                    self.assertTrue(page_shows(card, LAA.replace(":", "").upper()), page_laa(card))
                    self.assertIn("lan: laa set", card.debug("lan laa " + NO_LAA))
                    self.assertTrue(eventually(lambda: station(card)[0] == station(card)[1], 60),
                                    card.debug("lan"))
                    self.assertTrue(page_shows(card, "Not Specified"), page_laa(card))
                    self.assertIn("dm: synced", card.debug("dm sync", timeout=60))
                # The card gets a new manufacturing record: with no LAA it runs on the new address.
                new = "02:00:5e:42:43:44"
                subprocess.run([tool("mkmfg"), "--out", os.path.join(state, "card", "nvram_prot.bin"),
                                "--mac", new], check=True)
                with Card(state=state, keep_state=True, prefix=net.prefix(), args=FAST) as card:
                    self.assertTrue(eventually(lambda: station(card)[1] == new, 60), card.debug("lan"))
                    self.assertEqual(station(card), (new, new))
                    self.assertTrue(page_shows(card, "Not Specified"), page_laa(card))
        finally:
            subprocess.run(["rm", "-rf", state])


if __name__ == "__main__":
    unittest.main()
