"""The printer of a running card: its profile from the state directory, its commands over the
control socket and through cardctl, and settings that outlive a restart of the host."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card, tool  # noqa: E402


def info(card):
    return dict(line.split(" ", 1) for line in card.ctl("printer", "info").splitlines())


class PrinterControl(unittest.TestCase):
    def test_printer_waits_for_the_card_and_answers_commands(self):
        with Card() as card:
            card.wait_for("ezjStartup: Completed, exit")
            state = info(card)
            # The card has not offered its register block yet: the printer waits for it.
            self.assertEqual(state["phase"], "offset")
            self.assertEqual(state["identified"], "0")
            self.assertTrue(card.ctl("printer", "guards").startswith("ok intact"))
            self.assertTrue(card.ctl("printer", "status-byte", "2", "1").startswith("ok"))
            self.assertTrue(card.ctl("printer", "fly").startswith("error"))
            self.assertIn("printer info", card.ctl("printer", "help"))
            out = subprocess.run([tool("cardctl"), "--state", card.state, "printer", "violations"],
                                 capture_output=True, text=True, timeout=10)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout, "none\n")
            bad = subprocess.run([tool("cardctl"), "--state", card.state, "printer", "set", "x=1"],
                                 capture_output=True, text=True, timeout=10)
            self.assertEqual(bad.returncode, 1)

    def test_profile_and_settings_survive_a_restart(self):
        with tempfile.TemporaryDirectory() as state:
            os.makedirs(os.path.join(state, "printer"))
            with open(os.path.join(state, "printer", "profile"), "w") as f:
                f.write("model = InkJet 12\nring-entries = 8\n")
            with Card(state=state) as card:
                card.wait_for("ezjStartup: Completed, exit")
                self.assertEqual(info(card)["ring-entries"], "8")
                self.assertTrue(card.ctl("printer", "set", "status.9", "=", "1").startswith("ok"))
            with open(os.path.join(state, "printer", "overrides")) as f:
                self.assertIn("status.9 = 1", f.read())
            with Card(state=state) as card:
                card.wait_for("ezjStartup: Completed, exit")
                self.assertEqual(info(card)["phase"], "offset")

    def test_a_bad_profile_stops_the_host(self):
        with tempfile.TemporaryDirectory() as state:
            profile = os.path.join(state, "bad.profile")
            with open(profile, "w") as f:
                f.write("model = X\nmenu-colour = blue\n")
            out = subprocess.run([tool("cardhost"), "--state", state, "--no-stdin", "--quiet",
                                  "--printer-profile", profile],
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 2)
            self.assertIn("line 2", out.stderr)


if __name__ == "__main__":
    unittest.main()
