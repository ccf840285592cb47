"""The PJL probe: after every return of the printer link the card sends its phantom job on the
print channel and sets the end-of-job support key from the printer's answer, or to 0 when a
printer without end-of-job support stays silent past the answer time."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.wait import eventually  # noqa: E402

EOJ_SUPPORT = "0x08350001"
PRINT_CHANNEL = "6"


def dm_value(card, key):
    m = re.search(r"dm: %s\[0\] = (\S+)" % key, card.debug("dm get " + key))
    return m.group(1) if m else None


def phantom_jobs(card):
    return [line for line in card.ctl("printer", "jobs").splitlines()
            if line.startswith("job ") and " channel %s " % PRINT_CHANNEL in line]


class PjlProbe(unittest.TestCase):
    def test_the_probe_follows_the_printer_after_each_return_of_the_link(self):
        with Card() as card:
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
            self.assertTrue(eventually(lambda: dm_value(card, EOJ_SUPPORT) == "1", 30, 0.2),
                            "key %s: %s" % (EOJ_SUPPORT, dm_value(card, EOJ_SUPPORT)))
            self.assertEqual(len(phantom_jobs(card)), 1)
            self.assertEqual(card.ctl("printer", "violations"), "none\n")
            with open(card.state + "/printer/jobs/job-000001.prn", "rb") as f:
                job = f.read()
            self.assertTrue(job.startswith(b"\x1b%-12345X@PJL USTATUS JOB=ON\r\n@PJL JOB NAME=\"PJL APP\""), job)
            self.assertIn(b"@PJL USTATUS JOB=OFF", job)

            # A printer without end-of-job support: the next probe ends at its answer time.
            self.assertTrue(card.ctl("printer", "set", "pjl-ustatus = no").startswith("ok"))
            self.assertTrue(card.ctl("printer", "restart").startswith("ok"))
            # The card restarts with its printer; the answer time is 30 s.
            self.assertTrue(eventually(lambda: dm_value(card, EOJ_SUPPORT) == "0", 60, 0.5),
                            "key %s: %s" % (EOJ_SUPPORT, dm_value(card, EOJ_SUPPORT)))
            self.assertTrue(phantom_jobs(card), card.ctl("printer", "jobs"))

            self.assertTrue(card.ctl("printer", "set", "pjl-ustatus = yes").startswith("ok"))
            self.assertTrue(card.ctl("printer", "restart").startswith("ok"))
            self.assertTrue(eventually(lambda: dm_value(card, EOJ_SUPPORT) == "1", 30, 0.2))
            self.assertTrue(phantom_jobs(card), card.ctl("printer", "jobs"))


if __name__ == "__main__":
    unittest.main()
