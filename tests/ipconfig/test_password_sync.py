"""A new administrator password set in a telnet session reaches the printer's password object
(the printer keeps it, and shows only its digest); the printer's own password is the one a
session reads, unless it is empty."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "telnet"))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from test_telnet import Telnet  # noqa: E402

OBJECT = "1.3.9.1.1"


def fnv(text):
    h = 2166136261
    for b in text.encode():
        h = ((h ^ b) * 16777619) & 0xffffffff
    return "%08x" % h


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class PasswordSync(unittest.TestCase):
    def test_a_session_password_reaches_the_printer(self):
        password = "Pr1nter-Pass"
        with netns.Pair("pwd", card_address=False) as net, Card(prefix=net.prefix()) as card:
            net.configure_card(card)
            c = Telnet(net, net.CARD4)
            try:
                c.expect(r"Password is not set", 20)
                c.expect(r"\n> ", 10)
                c.command("passwd: %s %s" % (password, password))
                c.send("save")
                self.assertTrue(c.closed(), c.seen)
            finally:
                c.close()
            want = "secret header 0115 length %d fnv %s" % (len(password), fnv(password))
            self.assertTrue(eventually(lambda: want in card.ctl("printer", "pml", "get", OBJECT), 30),
                            card.ctl("printer", "pml", "get", OBJECT))
            dump = card.ctl("printer", "pml", "dump")
            self.assertNotIn(password, dump)
            self.assertNotIn(password.encode().hex(), dump)

    def test_the_printers_password_is_the_one_a_login_reads(self):
        with netns.Pair("pwdr", card_address=False) as net, Card(prefix=net.prefix()) as card:
            net.configure_card(card)
            out = card.ctl("printer", "pml", "set", OBJECT, "binary", "\\x01\\x15Printer-Side1")
            self.assertTrue(out.startswith("ok"), out)

            def login(password):
                # The session before ends a moment after its client went: until then a new
                # client is told another session is in progress.
                for _ in range(40):
                    c = Telnet(net, net.CARD4)
                    try:
                        first = c.expect(r"Enter username: |Password is not set|Another telnet session", 20)
                        if "Another telnet session" in first:
                            time.sleep(0.5)
                            continue
                        self.assertIn("Enter username", first)
                        c.send("admin")
                        c.expect("Enter password: ")
                        c.send(password)
                        c.expect(r"\n> ", 10)
                        return
                    finally:
                        c.close()
                self.fail("the telnet session before never ended")
            login("Printer-Side1")
            # A printer whose password is gone does not open the card's login: it keeps the last.
            out = card.ctl("printer", "pml", "set", OBJECT, "binary", "\\x01\\x15")
            self.assertTrue(out.startswith("ok"), out)
            login("Printer-Side1")
            self.assertNotIn("Printer-Side1", card.log())


if __name__ == "__main__":
    unittest.main()
