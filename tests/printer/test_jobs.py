"""Print jobs sent from the card's debug console through a job stream on "/dev/hlio/tcpip.0"
reach the printer's job files under printer/jobs/, whole and with their back channel."""
import filecmp
import json
import os
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.printer import jobs, wait_jobs  # noqa: E402
from harness.wait import wait_for  # noqa: E402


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

    def test_back_channel_left_unread_at_the_close_breaks_no_rule(self):
        # A slow printer answers a job whose sender never reads its back channel: the close
        # throws the answer away, as the link's rules ask, before the job's end reaches it.
        with Card() as card, tempfile.TemporaryDirectory() as tmp:
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
            card.wait_for("placeholders in use", timeout=60)
            # One buffer lent at a time, each taking half a second: the end of job waits for the
            # next buffer while the close is done.
            self.assertTrue(card.ctl("printer", "set", "stream-reads=1").startswith("ok"))
            self.assertTrue(card.ctl("printer", "rate", "65536").startswith("ok"))
            src = os.path.join(tmp, "job.bin")
            with open(src, "wb") as f:
                f.write(os.urandom(256 * 1024))
            result = []
            sender = threading.Thread(target=lambda: result.append(card.debug("jobsend " + src, timeout=60)))
            sender.start()
            try:
                wait_for(lambda: [j for j in jobs(card) if j["end"] == "running" and j["bytes"] != "0"],
                         "the job never started", 30, 0.05)
                [job] = jobs(card)
                # The channel reads ahead one packet for its reader; the rest wait for one.
                for _ in range(3):
                    out = card.ctl("printer", "backchannel", "3", job["id"], "0", r"@PJL INFO STATUS\r\n")
                    self.assertTrue(out.startswith("ok"), out)
            finally:
                sender.join(90)
            self.assertIn("status 0x0", result[0])
            self.assertTrue(wait_jobs(card, 1, 30))
            self.assertEqual(card.ctl("printer", "violations"), "none\n")


if __name__ == "__main__":
    unittest.main()
