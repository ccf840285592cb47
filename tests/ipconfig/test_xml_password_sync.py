"""The administrator password and a printer that keeps its own through its web server's XML
password service (on the card's loopback, without the PML password object): a session's new
password reaches it over that service; the printer's own change posted to "/pwd_sync.htm" from
127.0.0.1 changes the card's, and nothing else may post one; a busy or absent server gets the
change once it is back. The password never shows in clear."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "telnet"))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from test_telnet import Telnet  # noqa: E402
from test_password_sync import fnv  # noqa: E402

WEB_PORT = 8080
PML_OBJECT = "1.3.9.1.1"


def web_info(card):
    text = card.ctl("printer", "web")
    return {name: re.search(r"\b%s (\S+)" % name, text).group(1)
            for name in ("mode", "length", "fnv", "checks", "posts", "changes", "refused", "declined")}


def document(old, new):
    return '<synchronize><password user="admin" old="%s" new="%s"/></synchronize>' % (old, new)


@unittest.skipUnless(netns.available() and shutil.which("curl"), "needs root and curl")
class XmlPasswordSync(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="xmlpwd-")
        profile = os.path.join(cls.dir, "profile")
        with open(profile, "w") as f:
            f.write("web-port = %d\nxml-password = yes\n" % WEB_PORT)
        cls.net = netns.Pair("xpw", card_address=False).__enter__()
        cls.card = Card(prefix=cls.net.prefix(), args=["--printer-profile", profile]).__enter__()
        cls.net.configure_card(cls.card)
        cls.password = ""   # the card's and the printer's, as the tests leave them
        # The printer's service is known once the card has asked for it.
        assert eventually(lambda: int(web_info(cls.card)["checks"]) >= 1, 30), cls.card.ctl("printer", "web")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.card.__exit__(None, None, None)
        finally:
            cls.net.__exit__(None, None, None)
            shutil.rmtree(cls.dir, ignore_errors=True)

    def tearDown(self):
        self.card.ctl("printer", "web", "up")

    def set_in_session(self, password):
        c = Telnet(self.net, self.net.CARD4)
        try:
            if self.password:
                c.expect("Enter username: ", 20)
                c.send("admin")
                c.expect("Enter password: ")
                c.send(self.password)
            else:
                c.expect(r"Password is not set", 20)
            c.expect(r"\n> ", 10)
            c.command("passwd: %s %s" % (password, password))
            c.send("save")
            self.assertTrue(c.closed(), c.seen)
        finally:
            c.close()

    def printer_has(self, password):
        info = web_info(self.card)
        return info["length"] == str(len(password)) and info["fnv"] == fnv(password)

    def card_takes(self, password):
        """Whether the card's web realm takes password (any user name)."""
        out = self.net.in_lan("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "10", "-u",
                              "admin:" + password, "http://%s/authredirect.html" % self.net.CARD4)
        return out.stdout.strip() == "200"

    def post_pwd_sync(self, body, where="127.0.0.1"):
        cmd = ["curl", "-s", "-m", "10", "-w", "\n%{http_code}", "-H", "Content-Type: text/xml",
               "--data-binary", body, "http://%s/pwd_sync.htm" % where]
        out = self.net.in_card(*cmd) if where == "127.0.0.1" else self.net.in_lan(*cmd)
        text, _, code = out.stdout.rpartition("\n")
        return code, text

    def check_not_shown(self, password):
        for text in (self.card.ctl("printer", "web"), self.card.ctl("printer", "pml", "dump"),
                     self.card.log(), self.card.stderr()):
            self.assertNotIn(password, text)
            self.assertNotIn(password.encode().hex(), text)

    def test_1_a_session_password_reaches_the_printer_over_its_xml_service(self):
        before = web_info(self.card)
        self.set_in_session("Xml&Pass<1>")
        self.assertTrue(eventually(lambda: self.printer_has("Xml&Pass<1>"), 30), self.card.ctl("printer", "web"))
        XmlPasswordSync.password = "Xml&Pass<1>"
        self.assertEqual(int(web_info(self.card)["changes"]), int(before["changes"]) + 1)
        # The PML path is not used: the printer has no PML password object to take it.
        self.assertNotIn("secret", self.card.ctl("printer", "pml", "get", PML_OBJECT))
        self.assertEqual(self.card.ctl("printer", "violations").strip(), "none")
        self.check_not_shown("Xml&Pass<1>")

    def test_2_the_printer_changes_the_cards_password_from_loopback_only(self):
        old = self.password
        cases = [
            # (body, posted from, HTTP status, answer status, the card's password after)
            (document(old.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"), "wr0ng"),
             self.net.CARD4, "404", None, old),
            (document("not-the-old-one", "wr0ng"), "127.0.0.1", "200", "ERROR_AUTH", old),
            ("<synchronize>" + "x" * 273 + "</synchronize>", "127.0.0.1", "200", "ERROR_ERROR", old),
            (document(old.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"), "seventeen-chars-x"),
             "127.0.0.1", "200", "ERROR_INVALID_PWD", old),
            (document(old.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"), "Fr0mPrinter"),
             "127.0.0.1", "200", "SUCCESS", "Fr0mPrinter"),
        ]
        for body, where, code, status, after in cases:
            with self.subTest(status=status, where=where):
                if status == "SUCCESS":   # the printer's own change, which it tells the card
                    self.assertEqual(self.card.ctl("printer", "web", "password", after).strip(), "ok")
                got_code, text = self.post_pwd_sync(body, where)
                self.assertEqual(got_code, code, text)
                if status:
                    self.assertIn('<responseinfo status="%s" name="password" key="admin"/>' % status, text)
                self.assertTrue(eventually(lambda: self.card_takes(after), 10), after)
                XmlPasswordSync.password = after
        self.assertEqual(len(cases[2][0]), 300)
        self.assertFalse(self.card_takes(old))
        self.check_not_shown("Fr0mPrinter")

    def test_3_a_busy_or_absent_server_gets_the_change_later(self):
        for mode, new in (("busy", "Wh3nBusy"), ("absent", "Wh3nAbsent")):
            with self.subTest(mode=mode):
                declined = int(web_info(self.card)["declined"])
                self.assertEqual(self.card.ctl("printer", "web", mode).strip(), "ok")
                self.set_in_session(new)
                XmlPasswordSync.password = new
                if mode == "busy":
                    self.assertTrue(eventually(lambda: int(web_info(self.card)["declined"]) > declined, 15))
                else:
                    # The task list shows ten characters of a name.
                    self.assertTrue(eventually(lambda: "tWaitForXM" in self.card.debug("i"), 15))
                self.assertFalse(self.printer_has(new))
                self.card.ctl("printer", "web", "up")
                self.assertTrue(eventually(lambda: self.printer_has(new), 30), self.card.ctl("printer", "web"))
        self.assertEqual(self.card.ctl("printer", "violations").strip(), "none")
        self.check_not_shown("Wh3nBusy")


if __name__ == "__main__":
    unittest.main()
