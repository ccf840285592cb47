"""Print jobs sent from the card's debug console through a job stream on "/dev/hlio/tcpip.0"
reach the printer's job files under printer/jobs/, whole and with their back channel."""
import filecmp
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.printer import jobs, wait_jobs  # noqa: E402


class PrintJobs(unittest.TestCase):
    def test_a_file_sent_from_the_console_arrives_byte_identical(self):
        with Card() as card, tempfile.TemporaryDirectory() as tmp:
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
            card.wait_for("placeholders in use", timeout=60)
            src = os.path.join(tmp, "job.bin")
            with open(src, "wb") as f:
                f.write(os.urandom(20 * 1024 * 1024))
            out = card.debug("jobsend " + src, timeout=60)
            self.assertIn("jobsend: 20971520 bytes, status 0x0", out)
            self.assertTrue(wait_jobs(card, 1, 30))
            [job] = jobs(card)
            self.assertEqual(job["end"], "normal")
            self.assertEqual(job["channel"], "3")
            self.assertTrue(job["path"].startswith(os.path.join(card.state, "printer", "jobs")))
            self.assertTrue(filecmp.cmp(src, job["path"], shallow=False))
            with open(job["path"][:-4] + ".json") as f:
                record = json.load(f)
            self.assertEqual(record["bytes"], 20971520)
            self.assertEqual(record["end"], "normal")
            self.assertLessEqual(record["started"], record["ended"])

            # The printer answers the next end of job with a status line on the back channel.
            reply = r"@PJL USTATUS JOB\r\nEND\r\n"
            self.assertTrue(card.ctl("printer", "backchannel-on-eoj", reply).startswith("ok"))
            small = os.path.join(tmp, "small.pcl")
            with open(small, "wb") as f:
                f.write(b"\x1bE hello \x1bE")
            out = card.debug("jobsend " + small + " readback", timeout=30)
            self.assertIn("status 0x0", out)
            self.assertIn("back channel: @PJL USTATUS JOB", out)
            self.assertTrue(wait_jobs(card, 2, 30))
            self.assertEqual(card.ctl("printer", "violations"), "none\n")


if __name__ == "__main__":
    unittest.main()
