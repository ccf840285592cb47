"""Every frame of the card passes its driver and the register-level model of its controller,
with each board: a client answers IPv4 ping and IPv6 ping to the card's link-local address, a
100 MB job over port 9100 is printed byte-identical, and the card's SNMP interface counter
ifInOctets.1 moves by exactly what the model stored into the receive ring. What the card's
stack sends arrives whole, and on the RTL8139C+ the chip fills in its checksums and cuts its
large segments."""
import hashlib
import filecmp
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns, printer  # noqa: E402
from harness.wait import eventually  # noqa: E402

IF_IN_OCTETS_1 = "1.3.6.1.2.1.2.2.1.10.1"
JOB_MB = 100
# The MIB-II snapshots of the agent are kept for half a second.
SNAPSHOT_AGE = 0.6


def pings(net, *args):
    return net.in_lan("ping", "-c1", "-W1", *args).returncode == 0


def link_local(net):
    out = net.in_card("ip", "-6", "-o", "addr", "show", "dev", net.CARD_IF, "scope", "link").stdout
    m = re.search(r"inet6 (fe80::[0-9a-f:]+)/64", out)
    return m.group(1) if m else None


def model_stat(card, name):
    m = re.search(r"%s (\d+)" % name, card.ctl("nic", "stats"))
    return int(m.group(1))


def model_rx_octets(card):
    return model_stat(card, "rx-octets")


def if_in_octets(net):
    r = net.in_lan("snmpget", "-v2c", "-c", "mordex", "-Oqv", "-t2", "-r1", net.CARD4,
                   IF_IN_OCTETS_1)
    return int(r.stdout.strip()) if r.returncode == 0 else None


def quiet_counters(net, card):
    """The agent's ifInOctets.1 and the model's received octets at one quiet moment: the
    request itself is counted by both, and the agent's snapshot is taken after it arrived."""
    time.sleep(SNAPSHOT_AGE)
    snmp = if_in_octets(net)
    return snmp, model_rx_octets(card)


def first_difference(printed, sent):
    with open(printed, "rb") as a, open(sent, "rb") as b:
        x, y = a.read(), b.read()
    at = next((i for i in range(0, min(len(x), len(y)), 4096) if x[i:i + 4096] != y[i:i + 4096]),
              None)
    return "printed %d bytes, sent %d; first differing block at %s" % (len(x), len(y), at)


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Ethernet(unittest.TestCase):
    def check_board(self, board, job):
        with netns.Pair("eth" + board[:3], card_address=False, board=board) as net, \
                Card(prefix=net.prefix(), board=board) as card:
            card.wait_for("Attached IPv6 interface")
            net.configure_card(card)
            self.assertTrue(eventually(lambda: pings(net, net.CARD4), 30), card.log()[-3000:])
            self.assertIn("board " + board, card.ctl("nic", "board"))
            self.assertTrue(eventually(lambda: link_local(net) is not None))
            ll = link_local(net)
            self.assertTrue(eventually(lambda: pings(net, "-6", "-I", net.BRIDGE, ll), 15),
                            "no answer from %s" % ll)
            self.assertTrue(eventually(lambda: if_in_octets(net) is not None, 15))
            snmp0, model0 = quiet_counters(net, card)

            self.assertTrue(eventually(
                lambda: ":9100 " in net.in_card("ss", "-ltnH").stdout + " ", 30))
            before = len(printer.jobs(card))
            r = net.in_lan("sh", "-c", "nc -N %s 9100 < %s" % (net.CARD4, job), timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(printer.wait_jobs(card, before + 1, 120))
            # The job of the raw port's channel; the card's own PJL probe prints on another.
            printed = printer.jobs(card)[-1]["path"]
            self.assertTrue(filecmp.cmp(printed, job, shallow=False),
                            "the printed job differs from what was sent: %s" %
                            first_difference(printed, job))
            jobs_dir = os.path.dirname(printed)
            for name in os.listdir(jobs_dir):
                os.unlink(os.path.join(jobs_dir, name))

            snmp1, model1 = quiet_counters(net, card)
            self.assertGreater(model1 - model0, JOB_MB * 1000 * 1000)
            self.assertEqual(snmp1 - snmp0, model1 - model0,
                             "ifInOctets.1 moved by %d, the model stored %d" %
                             (snmp1 - snmp0, model1 - model0))
            self.check_sends(net, card, board, job)

    def check_sends(self, net, card, board, job):
        """A transfer from the card's own stack to the client: the bytes arrive whole; the
        controller with offloads finished the checksums and cut the large segments."""
        large0, summed0 = model_stat(card, "tx-large"), model_stat(card, "tx-checksummed")
        with tempfile.TemporaryDirectory() as tmp:
            got = os.path.join(tmp, "got.bin")
            sink = net.lan_popen("socat", "-u", "TCP-LISTEN:5101,reuseaddr", "OPEN:%s,creat" % got)
            try:
                self.assertTrue(eventually(
                    lambda: ":5101 " in net.in_lan("ss", "-ltnH").stdout + " ", 10))
                r = net.in_card("socat", "-u", "OPEN:%s" % job, "TCP:%s:5101" % net.LAN4,
                                timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sink.wait(timeout=60), 0)
            finally:
                if sink.poll() is None:
                    sink.kill()
            with open(got, "rb") as a, open(job, "rb") as b:
                self.assertEqual(hashlib.sha256(a.read()).digest(),
                                 hashlib.sha256(b.read()).digest(),
                                 "what the card sent arrived changed")
        large, summed = model_stat(card, "tx-large") - large0, model_stat(card, "tx-checksummed") - summed0
        if board == "rtl8139cp":
            self.assertGreater(large, 0, "no large send reached the chip")
            self.assertGreater(summed, 0, "no checksum was left to the chip")
        else:
            self.assertEqual((large, summed), (0, 0))

    def test_each_board(self):
        with tempfile.TemporaryDirectory() as tmp:
            job = os.path.join(tmp, "job.bin")
            with open(job, "wb") as f:
                for i in range(JOB_MB):
                    f.write(os.urandom(1 << 20))
            for board in netns.BOARDS:
                with self.subTest(board=board):
                    self.check_board(board, job)


if __name__ == "__main__":
    unittest.main()
