"""A busy raw port: many clients that connect at once each wait their turn and every job
reaches the printer whole, also while the card's IPv6 address comes up and the port moves
its listener to the new family."""
import os
import random
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.printer import jobs, wait_jobs  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

CLIENTS = 64
JOB_BYTES = 10 * 1024 * 1024

# Writes job N of the given size to its output: a first line naming the job, then bytes of
# its own seed, so the test can make the same job again to compare.
JOB = r"""
import random, sys
n, size = int(sys.argv[1]), int(sys.argv[2])
head = b"job %02d\n" % n
sys.stdout.buffer.write(head + random.Random(n).randbytes(size - len(head)))
"""


def job_bytes(n, size=JOB_BYTES):
    head = b"job %02d\n" % n
    return head + random.Random(n).randbytes(size - len(head))


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class BusyPort(unittest.TestCase):
    def test_every_client_of_a_burst_prints_its_job_whole(self):
        with netns.Pair("busy9100", card_address=False) as net, \
                Card(prefix=net.prefix()) as card:
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
            net.configure_card(card)
            self.assertTrue(eventually(lambda: ":9100" in net.in_card("ss", "-ltnH").stdout, 30, 0.05),
                            card.log()[-3000:])
            # The clients come at once, as soon as the port listens: the listen queue is full
            # at once, and the card's IPv6 address usually passes its checks while they wait.
            clients = [net.lan_popen("sh", "-c", "python3 -c '%s' %d %d | nc -N %s 9100"
                                     % (JOB, n, JOB_BYTES, net.CARD4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                       for n in range(CLIENTS)]
            deadline = time.monotonic() + 240
            for n, c in enumerate(clients):
                try:
                    _, err = c.communicate(timeout=max(1, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    for k in clients:
                        k.kill()
                    self.fail("client %d still sending after 240 s" % n)
                self.assertEqual(c.returncode, 0, "client %d: %s" % (n, err.decode()))
            self.assertTrue(wait_jobs(card, CLIENTS, 120),
                            "%d of %d jobs printed" % (len(jobs(card)), CLIENTS))
            printed = {}
            for job in jobs(card):
                with open(job["path"], "rb") as f:
                    data = f.read()
                printed[int(data[4:6]) if data[:4] == b"job " else -1] = (job, data)
            self.assertEqual(sorted(printed), list(range(CLIENTS)))
            for n, (job, data) in sorted(printed.items()):
                with self.subTest(client=n):
                    self.assertEqual(job["end"], "normal")
                    self.assertTrue(data == job_bytes(n), "job %d differs from what its client sent" % n)
            # The port took the family of the card's addresses once nobody waited.
            self.assertTrue(eventually(lambda: "[::]:9100" in net.in_card("ss", "-ltnH").stdout
                                       or "*:9100" in net.in_card("ss", "-ltnH").stdout, 30),
                            net.in_card("ss", "-ltnH").stdout)


if __name__ == "__main__":
    unittest.main()
