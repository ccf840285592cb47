"""The print services' status keys follow a raw job from a client: connections counted, the
client's address as the last accepted and the last closed one, the bytes it sent."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

STARTED, ACCEPTED, FROM_CLIENTS, LAST_IN = "0x084d0023", "0x084d0027", "0x084d0020", "0x084d0018"
ACCEPTED_ADDR, CURRENT_ADDR, LAST_ADDR = "0x204d0013", "0x204d0017", "0x204d0006"


def value(card, key):
    m = re.search(re.escape("dm: %s[0] = " % key) + r"(\S+)", card.debug("dm get " + key))
    assert m, card.debug("dm get " + key)
    return m.group(1)


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class StatusKeys(unittest.TestCase):
    def test_a_raw_job_is_counted_with_its_client(self):
        job = "status keys job\r\n" * 200
        with netns.Pair("stat", card_address=False) as net, Card(prefix=net.prefix()) as card:
            net.configure_card(card)
            before = {k: int(value(card, k)) for k in (STARTED, ACCEPTED, FROM_CLIENTS)}
            r = net.in_lan("nc", "-N", "-w", "10", net.CARD4, "9100", input=job)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(eventually(lambda: value(card, CURRENT_ADDR) == "0.0.0.0"
                                       and value(card, LAST_ADDR) == net.LAN4, 20))
            self.assertEqual(int(value(card, STARTED)), before[STARTED] + 1)
            self.assertEqual(int(value(card, ACCEPTED)), before[ACCEPTED] + 1)
            self.assertEqual(int(value(card, FROM_CLIENTS)), before[FROM_CLIENTS] + len(job))
            self.assertEqual(int(value(card, LAST_IN)), len(job))
            self.assertEqual(value(card, ACCEPTED_ADDR), net.LAN4)


if __name__ == "__main__":
    unittest.main()
