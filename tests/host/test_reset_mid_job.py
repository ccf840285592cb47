"""A reset while a client's job is being printed: the host that comes back holds no descriptor
of the jobs before it, and each interrupted job is filed as ended by the reset."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.printer import jobs  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

# Sends a first part of a job and keeps the connection open without ending the job.
HALF_JOB = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], 9100), timeout=5)
s.sendall(b"%d " % int(sys.argv[2]) * 2000)
time.sleep(60)
"""

RESETS = 4


def descriptors(pid):
    """What each open descriptor of the process points at (a socket or pipe with its inode)."""
    out = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            out.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except FileNotFoundError:
            pass
    return out


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class ResetMidJob(unittest.TestCase):
    def test_resets_mid_job_leave_no_descriptor_and_end_each_job(self):
        with netns.Pair("rst") as net, Card(prefix=net.prefix()) as card:
            jobs_dir = os.path.join(card.state, "printer", "jobs")
            before = set()
            for round_ in range(1, RESETS + 1):
                card.wait_for("ezjStartup: Completed, exit", count=round_, timeout=90)
                self.assertTrue(eventually(
                    lambda: ":9100" in net.in_card("ss", "-ltnH").stdout, 60, 0.1))
                client = net.lan_popen("python3", "-c", HALF_JOB, net.CARD4, str(round_))
                try:
                    self.assertTrue(eventually(lambda: any(
                        j["end"] == "running" and int(j["bytes"]) > 0 for j in jobs(card)), 30, 0.1))
                    open_jobs = [d for d in descriptors(card.proc.pid) if d.startswith(jobs_dir)]
                    self.assertEqual(len(open_jobs), 1, open_jobs)
                    # A socket, pipe or job file still open from before the last reset is one
                    # the reloaded host inherited.
                    now = {d for d in descriptors(card.proc.pid)
                           if d.startswith(("socket:", "pipe:", jobs_dir))}
                    self.assertFalse(now & before, "inherited across the reset")
                    before = now
                    self.assertIn("ok resetting", card.ctl("reset"))
                    card.wait_for("cardhost: reset", count=round_, timeout=30)
                finally:
                    client.kill()
                    client.wait()
            card.wait_for("ezjStartup: Completed, exit", count=RESETS + 1, timeout=90)
            self.assertFalse(set(descriptors(card.proc.pid)) & before, "inherited across the reset")
            records = sorted(n for n in os.listdir(jobs_dir) if n.endswith(".json"))
            self.assertEqual(len(records), RESETS, os.listdir(jobs_dir))
            for name in records:
                with open(os.path.join(jobs_dir, name)) as f:
                    record = json.load(f)
                self.assertEqual(record["end"], "reset", name)
                self.assertEqual(record["bytes"], os.path.getsize(os.path.join(jobs_dir, name[:-5] + ".prn")))
                self.assertGreater(record["bytes"], 0)


if __name__ == "__main__":
    unittest.main()
