"""Printing and SNMP over IPv6 on a running card that took its stateless address from radvd:
a 9100 job sent with nc over IPv6 reaches the printer byte-identical, and snmpget over udp6:
answers on the same address."""
import filecmp
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.printer import jobs, wait_jobs  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from ipv6_peers import Radvd, address_table  # noqa: E402


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Ipv6Services(unittest.TestCase):
    def test_print_and_snmp_over_ipv6(self):
        with netns.Pair("ip6sv", card_address=False) as net, tempfile.TemporaryDirectory() as tmp:
            # The client side is on the advertised network too.
            net.in_lan("ip", "addr", "add", "fd00:7a::1/64", "dev", net.BRIDGE, "nodad")
            radvd = Radvd(net, "fd00:7a::/64")
            self.addCleanup(radvd.close)
            with Card(prefix=net.prefix()) as card:
                self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
                stateless = lambda: [r[0] for r in address_table(card)
                                     if r[3] == "stateless" and r[2] == 1]
                self.assertTrue(eventually(stateless, 40), card.log()[-3000:])
                address = stateless()[0]
                self.assertTrue(eventually(lambda: ":9100" in net.in_card("ss", "-ltnH").stdout, 30),
                                card.log()[-3000:])
                src = os.path.join(tmp, "job.bin")
                with open(src, "wb") as f:
                    f.write(os.urandom(3 * 1024 * 1024))
                r = net.in_lan("sh", "-c", "nc -6 -N %s 9100 < %s" % (address, src), timeout=60)
                self.assertEqual(r.returncode, 0, "%s\n%s\n%s" % (r.stderr, net.in_card("ss", "-ltnH").stdout,
                                                                   net.in_card("ip", "-6", "addr").stdout))
                self.assertTrue(wait_jobs(card, 1, 60))
                job = jobs(card)[0]
                self.assertEqual(job["end"], "normal")
                self.assertTrue(filecmp.cmp(src, job["path"], shallow=False))
                r = net.in_lan("snmpget", "-v2c", "-c", "mordex", "-On", "-t2", "-r1",
                               "udp6:[%s]" % address, "1.3.6.1.2.1.1.3.0")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Timeticks", r.stdout)


if __name__ == "__main__":
    unittest.main()
