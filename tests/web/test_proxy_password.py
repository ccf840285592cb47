"""The web proxy password on a running card: front ends read it back, it lives only enciphered
in its block key, and it survives a restart."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402

READY = "placeholders in use"
FAST = ["--time-scale", "100"]
PASSWORD_KEY, BLOCK_KEY = "0x98300014", "0x90300024"
SECRET = "Pr0xy-s3cret"


def dm_value(card, key):
    out = card.debug("dm get " + key)
    m = re.search(r"dm: %s\[0\] = (.*)" % key, out)
    return m.group(1).strip() if m else out


class ProxyPassword(unittest.TestCase):
    def test_kept_enciphered_and_read_back_after_a_restart(self):
        with Card(args=FAST) as card:
            card.wait_for(READY, timeout=60)
            self.assertEqual(dm_value(card, BLOCK_KEY), "00" * 32)   # none set
            self.assertIn("dm: set %s ok" % PASSWORD_KEY, card.debug("dm set %s %s" % (PASSWORD_KEY, SECRET)))
            self.assertEqual(dm_value(card, PASSWORD_KEY), SECRET)
            block = dm_value(card, BLOCK_KEY)
            self.assertRegex(block, r"^[0-9a-f]{64}$")
            self.assertNotEqual(block, "00" * 32)
            self.assertNotIn(SECRET.encode().hex(), block)
            # Longer than the block holds: refused, the old value stays.
            self.assertIn("failed", card.debug("dm set %s %s" % (PASSWORD_KEY, "x" * 33)))
            self.assertIn("dm: synced", card.debug("dm sync"))
            self.assertIn("ok resetting", card.ctl("reset"))
            card.wait_for(READY, count=2, timeout=60)
            self.assertEqual(dm_value(card, PASSWORD_KEY), SECRET)
            self.assertEqual(dm_value(card, BLOCK_KEY), block)


if __name__ == "__main__":
    unittest.main()
