"""A printer link restart in the middle of a raw job: the printer resets the card, and before
it goes the card resets the client's connection at once and logs the job's abort to syslog."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.rsyslog import Rsyslog, rsyslogd  # noqa: E402
from harness.wait import eventually  # noqa: E402

SYSLOG_SERVER = "0xa0011005"

# Connects, sends the start of a job, prints its own port, then sends a little now and then
# until the card ends the connection; prints how it ended and how long after "go" it took.
SLOW_CLIENT = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], 9100), timeout=5)
s.sendall(b"x" * 100000)
print(s.getsockname()[1], flush=True)
sys.stdin.readline()
start = time.monotonic()
s.settimeout(60)
try:
    while time.monotonic() - start < 60:
        s.sendall(b"y" * 1000)
        time.sleep(0.05)
    print("open", 60)
except (ConnectionResetError, BrokenPipeError):
    print("reset", round(time.monotonic() - start, 2))
except OSError as e:
    print(type(e).__name__, round(time.monotonic() - start, 2))
"""


@unittest.skipUnless(netns.available() and rsyslogd(), "needs root and rsyslogd")
class LinkRestart(unittest.TestCase):
    def test_a_job_cut_by_a_link_restart_is_reset_and_logged_as_aborted(self):
        with tempfile.TemporaryDirectory() as tmp, \
                netns.Pair("p9100rst", card_address=False) as net, \
                Card(prefix=net.prefix()) as card:
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
            net.configure_card(card)
            self.assertTrue(eventually(lambda: ":9100" in net.in_card("ss", "-ltnH").stdout, 30))
            log = Rsyslog(net, tmp)
            try:
                self.assertIn("ok", card.debug("dm set %s %s" % (SYSLOG_SERVER, net.LAN4)))
                client = net.lan_popen("python3", "-c", SLOW_CLIENT, net.CARD4, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
                port = client.stdout.readline().strip()
                self.assertTrue(port.isdigit(), port)
                # The job is running at the printer before its link goes.
                self.assertTrue(eventually(lambda: "end running" in card.ctl("printer", "jobs"), 20),
                                card.ctl("printer", "jobs"))
                self.assertTrue(card.ctl("printer", "restart").startswith("ok"))
                client.stdin.write("go\n")
                client.stdin.flush()
                how, seconds = client.communicate(timeout=90)[0].split()
                self.assertEqual(how, "reset")
                # Before the mend the reset came only once the reloaded card answered the
                # client's retransmission, some 14 s later.
                self.assertLess(float(seconds), 5.0)
                line = "connection with %s:%s aborted" % (net.LAN4, port)
                self.assertTrue(eventually(lambda: line in log.text(), 20), log.text())
            finally:
                log.stop()


if __name__ == "__main__":
    unittest.main()
