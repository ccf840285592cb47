"""The printer of a running card: its profile from the state directory, its commands over the
control socket and through cardctl, and settings that outlive a restart of the host."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card, tool  # noqa: E402
from harness.wait import eventually  # noqa: E402


def info(card):
    return dict(line.split(" ", 1) for line in card.ctl("printer", "info").splitlines())


class PrinterControl(unittest.TestCase):
    def test_link_comes_up_and_the_printer_answers_commands(self):
        with Card() as card:
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
            log = card.wait_for("ezjStartup: Completed, exit")
            self.assertIn("Instantiating the QIO transport", log)
            state = info(card)
            self.assertEqual(state["phase"], "running")
            self.assertEqual(state["identified"], "1")
            # The second registration comes from a task of its own, which a slow build may
            # not have run yet.
            self.assertTrue(eventually(
                lambda: info(card)["config-page-registrations"] == "2", 20), info(card))
            # Start-up went on past its wait for the link.
            card.wait_for("placeholders in use", timeout=60)
            refused = card.ctl("printer", "inject", "6", "length=4000", "fill=32")
            self.assertTrue(refused.startswith("ok"), refused)
            self.assertIn(" status 1 ", refused)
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

    def test_restarting_the_link_resets_the_card(self):
        with Card() as card:
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
            self.assertTrue(card.ctl("printer", "restart").startswith("ok"))
            card.wait_for("cardhost: reset", timeout=20)
            card.wait_for("Instantiating the QIO transport", count=2, timeout=20)
            self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))

    def test_profile_and_settings_survive_a_restart(self):
        with tempfile.TemporaryDirectory() as state:
            os.makedirs(os.path.join(state, "printer"))
            with open(os.path.join(state, "printer", "profile"), "w") as f:
                f.write("model = InkJet 12\nring-entries = 8\n")
            with Card(state=state) as card:
                card.wait_for("ezjStartup: Completed, exit")
                self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
                self.assertEqual(info(card)["ring-entries"], "8")
                self.assertTrue(card.ctl("printer", "set", "status.9", "=", "1").startswith("ok"))
            with open(os.path.join(state, "printer", "overrides")) as f:
                self.assertIn("status.9 = 1", f.read())
            with Card(state=state) as card:
                self.assertTrue(card.ctl("printer", "wait", "registered", "20").startswith("ok"))
                self.assertIn("(async-status)", card.ctl("printer", "sent"))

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
