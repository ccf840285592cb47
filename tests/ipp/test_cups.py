"""CUPS prints to the card as a user's queue would: cupsd runs in the client namespace with a
private configuration, `lpadmin -p card -E -v ipp://CARD/ipp/port1 -m raw` adds the queue and
`lp -d card FILE` prints a file, which reaches the printer's IPP channel byte-identical inside
the card's PJL wrapper. CUPS's lpadmin and lp come unpacked from their package (scripts/setup.sh):
installed, they would displace LPRng, which the LPD tests use."""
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

CLIENT = "/opt/cups-client"
LPADMIN, LP = CLIENT + "/usr/sbin/lpadmin", CLIENT + "/usr/bin/lp"


@unittest.skipUnless(netns.available() and shutil.which("cupsd", path="/usr/sbin") and os.access(LPADMIN, os.X_OK),
                     "needs root, cupsd and the unpacked cups-client")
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
                env = dict(os.environ, CUPS_SERVER="127.0.0.1:%d" % CUPS_PORT)
                r = net.in_lan(LPADMIN, "-p", "card", "-E", "-v", "ipp://%s/ipp/port1" % net.CARD4, "-m", "raw",
                               env=env, timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                doc = os.path.join(tmp, "file.bin")
                with open(doc, "wb") as f:
                    f.write(os.urandom(300 * 1024))
                os.chmod(tmp, 0o755)
                os.chmod(doc, 0o644)
                before = len(jobs(card, IPP_CHANNEL))
                r = net.in_lan(LP, "-d", "card", doc, env=env, timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertRegex(r.stdout, r"request id is card-\d+")
                if not wait_jobs(card, before + 1, 60, IPP_CHANNEL):
                    with open(os.path.join(root, "error_log"), errors="replace") as f:
                        self.fail("no job reached the printer; cupsd's log:\n" + f.read()[-4000:])
                job = jobs(card, IPP_CHANNEL)[before]
                self.assertEqual(job["end"], "normal")
                with open(job["path"], "rb") as f:
                    printed = f.read()
                with open(doc, "rb") as f:
                    document = f.read()
                self.assertIn(document, printed)
                # Only the card's PJL wrapper lies around the document.
                head, tail = printed.split(document)
                self.assertTrue(head.startswith(b"\x1b%-12345X@PJL"), head[:80])
                self.assertLess(len(head) + len(tail), 400)
            finally:
                cupsd.terminate()
                cupsd.wait(timeout=20)


if __name__ == "__main__":
    unittest.main()
