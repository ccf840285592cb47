"""The card's two control paths, ctl.sock (cardctl) and the debug console (skdb.sock), serve
several clients at once: a client that connects and then says nothing holds up no other.
cardctl lists its commands without a card, and runs debug-console lines by name, printing
their answers alone."""
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card, tool  # noqa: E402
from harness import netns  # noqa: E402


def cardctl(*args, timeout=20):
    return subprocess.run([tool("cardctl")] + list(args), capture_output=True, text=True,
                          timeout=timeout)


class CardctlHelp(unittest.TestCase):
    def test_help_and_no_command_list_the_commands_without_a_card(self):
        nowhere = tempfile.mkdtemp(prefix="no-card-")
        for args, rc, stream in ((["--help"], 0, "stdout"), (["help"], 0, "stdout"),
                                 ([], 2, "stderr"), (["--state", nowhere], 2, "stderr"),
                                 (["--state", nowhere, "--help"], 0, "stdout")):
            with self.subTest(args=args):
                r = cardctl(*args)
                self.assertEqual(r.returncode, rc)
                listed = getattr(r, stream)
                for command in ("status", "stop", "reset", "printer help", "console LINE"):
                    self.assertIn(command, listed)
        os.rmdir(nowhere)


class SeveralClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.card = Card().__enter__()
        cls.card.wait_for("placeholders in use", timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.card.__exit__(None, None, None)

    def silent_client(self, name):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(os.path.join(self.card.state, name))
        self.addCleanup(s.close)
        return s

    def test_a_silent_client_holds_up_no_other(self):
        for name in ("ctl.sock", "skdb.sock"):
            with self.subTest(socket=name):
                silent = [self.silent_client(name) for _ in range(3)]
                start = time.monotonic()
                self.assertIn("state running", cardctl("--state", self.card.state, "status",
                                                       timeout=10).stdout)
                self.assertIn("ipv4", self.card.debug("help", timeout=10))
                self.assertLess(time.monotonic() - start, 8)
                for s in silent:
                    s.close()

    def test_cardctl_runs_console_lines(self):
        r = cardctl("--state", self.card.state, "console", "help")
        self.assertEqual(r.returncode, 0, r.stderr)
        for command in ("p9100", "snmp", "ipv4", "selectfault"):
            self.assertIn(command, r.stdout)
        r = cardctl("--state", self.card.state, "console", "p9100", "window")
        # The answer alone: no prompt and no note of the console's session around it.
        self.assertEqual(r.stdout, "p9100: window 32120\n")

    @unittest.skipUnless(netns.available(), "needs a network namespace for the card")
    def test_a_console_address_answers_once_the_interface_holds_it(self):
        for address in ("10.77.0.9", "10.77.1.9"):
            with self.subTest(address=address):
                r = cardctl("--state", self.card.state, "console", "ipv4", address + "/24",
                            timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("ipv4: applied, address %s mask 255.255.255.0" % address, r.stdout)
                held = subprocess.run(self.card.prefix + ["ip", "-o", "-4", "addr"],
                                      capture_output=True, text=True, timeout=10).stdout
                self.assertIn("inet %s/24" % address, held)
                self.assertIn(" state 1 ", cardctl("--state", self.card.state, "console",
                                                   "ipv4").stdout)


if __name__ == "__main__":
    unittest.main()
