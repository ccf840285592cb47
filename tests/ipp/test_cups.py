"""CUPS prints to the card as a user's queue would: cupsd runs in the client namespace with a
private configuration, a raw queue "card" gets the device URI ipp://CARD/ipp/port1, and a
file printed to that queue reaches the printer's IPP channel byte-identical inside the card's
PJL wrapper. The queue is added and the file submitted with the IPP requests lpadmin and lp
send (CUPS-Add-Modify-Printer, Print-Job), through ipptool: the Debian packages of lpadmin and
lp conflict with LPRng, which the LPD tests use."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.printer import jobs, wait_jobs  # noqa: E402
from harness import cups, netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

IPP_CHANNEL = "8"
CUPS_PORT = 8632

PRINT = """{
	NAME "Print the file (lp -d card FILE)"
	OPERATION Print-Job
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR name requesting-user-name root
	ATTR name job-name cups-file
	FILE $filename
	STATUS successful-ok
}
"""


@unittest.skipUnless(netns.available() and shutil.which("cupsd", path="/usr/sbin"), "needs root and cupsd")
class Cups(unittest.TestCase):
    def test_a_file_printed_through_cups_arrives_byte_identical(self):
        with tempfile.TemporaryDirectory() as tmp, netns.Pair("cups") as net, Card(prefix=net.prefix()) as card:
            assert card.ctl("printer", "wait", "registered", "20").startswith("ok")
            card.wait_for("placeholders in use", timeout=60)
            net.configure_card(card)
            root = os.path.join(tmp, "cups")
            cupsd = cups.start(net.lan, root, CUPS_PORT, level="debug")
            try:
                self.assertTrue(eventually(lambda: ":%d " % CUPS_PORT in net.in_lan("ss", "-ltnH").stdout, 20, 0.2),
                                "cupsd does not listen")
                queue = "ipp://127.0.0.1:%d/printers/card" % CUPS_PORT
                add = cups.add_queue_test(os.path.join(tmp, "add.test"), "card", "ipp://%s/ipp/port1" % net.CARD4)
                r = net.in_lan("ipptool", "-tv", queue, add, timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                doc = os.path.join(tmp, "file.bin")
                with open(doc, "wb") as f:
                    f.write(os.urandom(300 * 1024))
                prn = os.path.join(tmp, "print.test")
                with open(prn, "w") as f:
                    f.write(PRINT)
                before = len(jobs(card, IPP_CHANNEL))
                r = net.in_lan("ipptool", "-tv", "-f", doc, queue, prn, timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                if not wait_jobs(card, before + 1, 60, IPP_CHANNEL):
                    with open(os.path.join(root, "error_log"), errors="replace") as f:
                        self.fail("no job reached the printer; cupsd's log:\n" + f.read()[-4000:])
                job = jobs(card, IPP_CHANNEL)[before]
                self.assertEqual(job["end"], "normal")
                with open(job["path"], "rb") as f:
                    printed = f.read()
                with open(doc, "rb") as f:
                    self.assertIn(f.read(), printed)
            finally:
                cupsd.terminate()
                cupsd.wait(timeout=20)


if __name__ == "__main__":
    unittest.main()
