"""The diagnostics' embedded network tests on a card whose long periods run at a time scale:
they run for their set time (the loopback frames never reach the wire), stop on request, print
the 16-line report, and leave the card serving 9100 and SNMP again; the print-data load's
PostScript job passes Ghostscript and a changed line in it prints the "data corruption" page;
a restart in the middle of the network restore, and one while a loopback test holds 802.1X
paused, find the settings put back."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import netns  # noqa: E402
from harness.card import Card  # noqa: E402
from harness.printer import PRINT_CHANNEL, TCPIP_CHANNEL, jobs  # noqa: E402
from harness.wait import eventually  # noqa: E402

EXECUTE, TASKS, STATE, HOURS, DOT1X, RESTORE = ("0x08490000", "0x08490001", "0x0849000d",
                                                "0x0849000e", "0x8849000f", "0x88490013")
PROTO = "0x8809000d"
WEB_SSL_STATE = "0x8830000d"
TCPIP_BIT = 0x08
LOOPBACK, HTTP, SNMP, BOMB = 2, 4, 8, 0x10
SCALE = 360          # an hour's run in 10 s
SYS_DESCR = "1.3.6.1.2.1.1.1.0"


def dm_get(card, key):
    m = re.search(r"dm: %s\[0\] = (.*)" % key, card.debug("dm get " + key))
    return m.group(1).strip() if m else None


def start(card, tasks, hours):
    for key, value in ((HOURS, hours), (TASKS, 0), (TASKS, tasks), (EXECUTE, 0)):
        assert "ok" in card.debug("dm set %s %s" % (key, value)), (key, value)


def ended(card):
    return [j for j in jobs(card, None) if j["end"] != "running"]


def text_of(job):
    with open(job["path"], "rb") as f:
        return f.read().decode("latin-1")


def ghostscript(path, *args):
    return subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"] + list(args) + [path],
                          capture_output=True, text=True, timeout=120)


class Serving:
    def serves(self, net, card):
        """Whether a 9100 job reaches the printer and the agent answers, from the client side."""
        before = len(ended(card))
        r = net.in_lan("sh", "-c", "printf 'after the test\\n' | nc -N -w 5 %s 9100" % net.CARD4, timeout=20)
        if r.returncode != 0 or not eventually(lambda: len(ended(card)) > before, 20, 0.2):
            return False
        return net.in_lan("snmpget", "-v2c", "-c", "mordex", "-t1", "-r2", net.CARD4, SYS_DESCR,
                          timeout=20).returncode == 0


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
@unittest.skipUnless(shutil.which("gs"), "Ghostscript is not installed")
class EmbeddedTests(unittest.TestCase, Serving):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.net = netns.Pair("diagemb").__enter__()
        cls.addClassCleanup(cls.net.__exit__, None, None, None)
        cls.card = Card(prefix=cls.net.prefix(), args=["--time-scale", str(SCALE)]).__enter__()
        cls.addClassCleanup(cls.card.__exit__, None, None, None)
        assert cls.card.ctl("printer", "wait", "registered", "20").startswith("ok")
        cls.card.wait_for("placeholders in use", timeout=60)
        cls.net.configure_card(cls.card)

    def idle_again(self, within):
        return eventually(lambda: dm_get(self.card, STATE) == "1" and dm_get(self.card, TASKS) == "0", within, 0.2)

    def report(self, before):
        """The embedded test report among the print channel's jobs after the first before."""
        def found():
            texts = [text_of(j) for j in ended(self.card) if j["channel"] == PRINT_CHANNEL][before:]
            return next((t for t in texts if "EMBEDDED NETWORK STATISTICS" in t), None)
        text = eventually(found, 30, 0.2)
        self.assertTrue(text, "no report printed")
        return text

    def test_the_tests_run_for_their_set_time_off_the_wire_and_the_card_serves_again(self):
        self.assertTrue(self.serves(self.net, self.card))
        reports = len([j for j in ended(self.card) if j["channel"] == PRINT_CHANNEL])
        # The HTTPS setting as it stands once the card has its certificate.
        https = eventually(lambda: dm_get(self.card, WEB_SSL_STATE) not in (None, "0") and
                           dm_get(self.card, WEB_SSL_STATE), 120, 0.5)
        self.assertTrue(https, "the card made no certificate")
        capture = self.net.capture("udp port 9100")
        started = time.monotonic()
        start(self.card, LOOPBACK | HTTP | SNMP, 1)
        self.assertTrue(eventually(lambda: dm_get(self.card, STATE) == "2", 20, 0.1))
        self.assertTrue(self.idle_again(120), self.card.log()[-3000:])
        ran = time.monotonic() - started
        self.assertGreaterEqual(ran, 3600 / SCALE)
        self.assertEqual(capture.fields("udp.port == 9100", "frame.time_relative",
                                        "ip.dst", "udp.srcport", "udp.dstport", "udp.length"), [])
        text = self.report(reports)
        lines = [l for l in text.splitlines()]
        self.assertIn("EMBEDDED NETWORK STATISTICS:", lines)
        self.assertIn("EXECUTION TIME(Hrs): 1", lines)
        sent = int(re.search(r"Number of Packets sent: (\d+)", text).group(1))
        quick = int(re.search(r"RTT < 1 second: (\d+)", text).group(1))
        self.assertGreater(sent, 3, text)
        self.assertEqual(quick, sent, text)
        self.assertGreater(int(re.search(r"GET requests issued: (\d+)", text).group(1)), 0, text)
        self.assertGreater(int(re.search(r"GET-NEXT requests issued: (\d+)", text).group(1)), 0, text)
        for label in ("LAN HW TEST:", "HTTP TEST:", "SNMP TEST:", "DATA PATH TEST:",
                      "Number of Integrity Checks failed: 0"):
            self.assertIn(label, text)
        self.assertTrue(eventually(lambda: self.serves(self.net, self.card), 60, 0.5), self.card.log()[-3000:])
        # The HTTP load left the stored HTTPS setting as it was.
        self.assertEqual(dm_get(self.card, WEB_SSL_STATE), https)

    def test_a_stop_ends_the_tests_and_the_print_data_job_checks_itself(self):
        reports = len([j for j in ended(self.card) if j["channel"] == PRINT_CHANNEL])
        bombs = len([j for j in ended(self.card) if j["channel"] == TCPIP_CHANNEL])
        start(self.card, BOMB | LOOPBACK, 24)
        # Running once the first print-data job has reached the printer whole.
        self.assertTrue(eventually(lambda: len([j for j in ended(self.card) if j["channel"] == TCPIP_CHANNEL])
                                   > bombs, 60, 0.2), self.card.log()[-3000:])
        self.assertEqual(dm_get(self.card, STATE), "2")
        self.assertIn("ok", self.card.debug("dm set %s 1" % EXECUTE))
        self.assertTrue(self.idle_again(60), self.card.log()[-3000:])
        self.assertIn("EXECUTION TIME(Hrs): 24", self.report(reports))
        job = [j for j in ended(self.card) if j["channel"] == TCPIP_CHANNEL][bombs]
        self.assertEqual(job["end"], "normal")
        # The printer's view: the job as filed passes, with exactly its good lines.
        with open(job["path"], "rb") as f:
            data = f.read()
        good = b" ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789<>?#@\n"
        self.assertEqual(data.count(good), 100001)
        r = ghostscript(job["path"], "-dNODISPLAY")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("Error", r.stdout + r.stderr)
        self.assertNotIn("DIAGNOSTIC DATA PATH TEST", r.stdout)
        # One changed line: the program prints its page with the bad line.
        changed = os.path.join(self.tmp.name, "changed.ps")
        at = data.index(good, len(data) // 2)
        with open(changed, "wb") as f:
            f.write(data[:at] + good.replace(b"XYZ", b"XQZ") + data[at + len(good):])
        r = ghostscript(changed, "-sDEVICE=txtwrite", "-sOutputFile=-")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("DIAGNOSTIC DATA PATH TEST: data corruption", r.stdout)
        self.assertIn("Error: data corruption", r.stdout)
        self.assertIn("Bad line:  ABCDEFGHIJKLMNOPQRSTUVWXQZ", r.stdout)
        # Cut short: "End of file".
        short = os.path.join(self.tmp.name, "short.ps")
        with open(short, "wb") as f:
            f.write(data[:len(data) // 2])
        r = ghostscript(short, "-sDEVICE=txtwrite", "-sOutputFile=-")
        self.assertIn("Error: End of file", r.stdout)
        self.assertTrue(eventually(lambda: self.serves(self.net, self.card), 60, 0.5), self.card.log()[-3000:])


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class RestartInTheMiddle(unittest.TestCase, Serving):
    def test_a_restart_puts_back_what_the_run_had_switched_off(self):
        with netns.Pair("diagrst") as net:
            card = Card(prefix=net.prefix(), args=["--time-scale", "10"])
            with card:
                self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
                card.wait_for("placeholders in use", timeout=60)
                net.configure_card(card)
                self.assertTrue(eventually(lambda: self.serves(net, card), 60, 0.5))
                # With TCP/IP switched off the tests do not start, and a page says why.
                proto = int(dm_get(card, PROTO), 0)
                self.assertIn("ok", card.debug("dm set %s 0x%x" % (PROTO, proto & ~TCPIP_BIT)))
                pages = len(ended(card))
                start(card, LOOPBACK, 1)
                self.assertTrue(eventually(lambda: any("Unable to execute Diagnostics Embedded Tests." in text_of(j)
                                                       for j in ended(card)[pages:]), 30, 0.2))
                self.assertTrue(eventually(lambda: dm_get(card, EXECUTE) == "1" and dm_get(card, STATE) == "1", 10, 0.1))
                self.assertIn("ok", card.debug("dm set %s 0x%x" % (PROTO, proto)))
                self.assertTrue(eventually(lambda: self.serves(net, card), 60, 0.5))
                # No run time: the loopback test ends at once and the restore begins; the card
                # is cut off while its TCP/IP switch is off.
                start(card, LOOPBACK, 0)
                card.wait_for("diag: TCP/IP off for the restore", timeout=60)
                self.assertFalse(int(dm_get(card, PROTO), 0) & TCPIP_BIT)
                # A loopback test holding 802.1X paused when the power goes.
                self.assertIn("ok", card.debug("dm set %s 1" % DOT1X))
                self.assertIn("synced", card.debug("dm sync", timeout=40))
                starts = card.log().count("placeholders in use")
                card.stop(sig=signal.SIGKILL)
                os.remove(os.path.join(card.state, "ctl.sock"))
                os.remove(os.path.join(card.state, "skdb.sock"))
                card.start()
                self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
                card.wait_for("placeholders in use", count=starts + 1, timeout=60)
                self.assertTrue(eventually(lambda: dm_get(card, STATE) == "1", 30, 0.2))
                self.assertTrue(int(dm_get(card, PROTO), 0) & TCPIP_BIT, dm_get(card, PROTO))
                self.assertEqual((dm_get(card, RESTORE), dm_get(card, DOT1X)), ("0", "10"))
                self.assertTrue(eventually(lambda: self.serves(net, card), 60, 0.5), card.log()[-3000:])


if __name__ == "__main__":
    unittest.main()
