"""Wrong administrator passwords slow down, the same way for every login that takes the
password (the web realm through curl, the FTP download folder through curl, telnet through a
socket client): from one address each wrong password makes the next one wait longer, while the
right password from another address gets in at once, and from the guessing address once its
wait is over."""
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

PASSWORD_KEY, PASSWORD = "0x98011020", "s3cret"
OTHER = "10.77.0.9"   # a second address of the client side
FIRST_WAIT = 1.0      # the wait after the first wrong password, doubling after each further one

# One telnet login over a socket from a source address: the attempts of argv[3:] (name and
# password pairs) on one connection; prints each outcome and how long its answer took.
TELNET = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], 23), timeout=60, source_address=(sys.argv[2], 0))
seen = b""
def until(*marks):
    global seen
    while not any(m in seen for m in marks):
        part = s.recv(4096)
        if not part:
            raise SystemExit("closed: %r" % seen[-300:])
        seen += part
    found = min((seen.index(m), m) for m in marks if m in seen)
    seen = seen[found[0] + len(found[1]):]
    return found[1]
words = sys.argv[3:]
for name, password in zip(words[::2], words[1::2]):
    until(b"Enter username: ")
    s.sendall(name.encode() + b"\r\n")
    until(b"Enter password: ")
    start = time.monotonic()
    s.sendall(password.encode() + b"\r\n")
    got = until(b"Password incorrect.", b"\n> ")
    print("ok" if got == b"\n> " else "refused", round(time.monotonic() - start, 2), flush=True)
    if got == b"\n> ":
        s.sendall(b"exit\r\n")
        break
"""


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class LoginSlowdown(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = netns.Pair("login", card_address=False).__enter__()
        cls.addClassCleanup(cls.net.__exit__, None, None, None)
        netns.run("ip", "-n", cls.net.lan, "addr", "add", OTHER + "/24", "dev", cls.net.BRIDGE)
        cls.card = Card(prefix=cls.net.prefix()).__enter__()
        cls.addClassCleanup(cls.card.__exit__, None, None, None)
        cls.card.wait_for("placeholders in use", timeout=60)
        cls.net.configure_card(cls.card)
        assert "ok" in cls.card.debug("dm set %s %s" % (PASSWORD_KEY, PASSWORD))
        for port in (21, 23, 80):
            if not eventually(lambda: ":%d " % port in cls.net.in_card("ss", "-ltnH").stdout, 30, 0.1):
                raise AssertionError("nothing listens on %d:\n%s" % (port, cls.card.log()[-3000:]))

    def web(self, source, password):
        r = self.net.in_lan("curl", "-sS", "--max-time", "60", "--interface", source, "-o", "/dev/null",
                            "-w", "%{http_code}", "-u", "admin:" + password,
                            "http://%s/authredirect.html" % self.net.CARD4, timeout=90)
        return {"200": "ok", "401": "refused"}.get(r.stdout.strip(), r.stdout + r.stderr)

    def ftp(self, source, password):
        # The download folder takes only the administrator password; curl changes into it first.
        r = self.net.in_lan("curl", "-sS", "--max-time", "60", "--interface", source, "-u", "admin:" + password,
                            "ftp://%s/DOWNLOAD/" % self.net.CARD4, timeout=90)
        return "ok" if r.returncode == 0 else "refused" if "550" in r.stderr or r.returncode == 9 else r.stderr

    def telnet(self, source, *attempts):
        words = [w for password in attempts for w in ("admin", password)]
        r = self.net.in_lan("python3", "-c", TELNET, self.net.CARD4, source, *words, timeout=120)
        return [line.split() for line in r.stdout.splitlines()] or [[r.stderr]]

    def timed(self, login, source, password):
        start = time.monotonic()
        got = login(source, password)
        return got, time.monotonic() - start

    def test_wrong_guesses_wait_longer_each_time_and_the_administrator_still_gets_in(self):
        for name, login in (("ftp", self.ftp), ("telnet", None)):
            with self.subTest(name):
                if login is None:
                    # One connection: the second password is compared after the first wait,
                    # the right third one after twice that, and gets in.
                    rows = self.telnet(self.net.LAN4, "wrong1", "wrong2", PASSWORD)
                    self.assertEqual([r[0] for r in rows], ["refused", "refused", "ok"], rows)
                    self.assertLess(float(rows[0][1]), FIRST_WAIT, rows)
                    self.assertGreaterEqual(float(rows[1][1]), FIRST_WAIT - 0.1, rows)
                    self.assertGreaterEqual(float(rows[2][1]), 2 * FIRST_WAIT - 0.1, rows)
                    # The right password ended the run: the next login is compared at once
                    # (once the session of the last one has ended).
                    seen = []
                    self.assertTrue(eventually(lambda: seen.append(self.telnet(self.net.LAN4, PASSWORD)[0])
                                               or seen[-1][0] == "ok", 20, 0.5), seen)
                    self.assertLess(float(seen[-1][1]), FIRST_WAIT, seen)
                    continue
                times = []
                for guess in ("wrong1", "wrong2", "wrong3"):
                    got, took = self.timed(login, self.net.LAN4, guess)
                    self.assertEqual(got, "refused")
                    times.append(took)
                self.assertGreaterEqual(sum(times[1:]), 3 * FIRST_WAIT - 0.1, times)
                # The guesser now waits 4 s; the administrator elsewhere does not.
                got, took = self.timed(login, OTHER, PASSWORD)
                self.assertEqual(got, "ok")
                self.assertLess(took, 3 * FIRST_WAIT, "another address waited")
                got, took = self.timed(login, self.net.LAN4, PASSWORD)
                self.assertEqual(got, "ok")
                self.assertGreaterEqual(took, 2 * FIRST_WAIT, "the guesser's wait was skipped")
                # The right password ended the run: the next wrong one is compared at once.
                got, took = self.timed(login, self.net.LAN4, "wrong4")
                self.assertEqual(got, "refused")
                self.assertLess(took, 3 * FIRST_WAIT)

    def test_the_web_realm_does_not_compare_passwords_during_the_wait(self):
        # The web task serves everyone, so it does not wait: a password that comes too soon
        # after a wrong one is refused unseen, even the right one.
        self.assertEqual(self.web(self.net.LAN4, "wrong"), "refused")
        wrong_at = time.monotonic()
        self.assertEqual(self.web(self.net.LAN4, PASSWORD), "refused")
        self.assertEqual(self.web(OTHER, PASSWORD), "ok")
        self.assertTrue(eventually(lambda: self.web(self.net.LAN4, PASSWORD) == "ok", 10, 0.1))
        self.assertGreaterEqual(time.monotonic() - wrong_at, FIRST_WAIT - 0.1)
        # Four seconds of wrong passwords as fast as curl sends them: one is compared at once,
        # the next after 1 s, the next after 2 s more, which leaves a wait of 4 s from the
        # third second on, so the right password gets in only some 3 s after the run.
        deadline = time.monotonic() + 4 * FIRST_WAIT
        while time.monotonic() < deadline:
            self.web(self.net.LAN4, "wrong")
        start = time.monotonic()
        self.assertTrue(eventually(lambda: self.web(self.net.LAN4, PASSWORD) == "ok", 20, 0.1))
        self.assertGreaterEqual(time.monotonic() - start, 2.5 * FIRST_WAIT)
        self.assertEqual(self.web(OTHER, PASSWORD), "ok")


if __name__ == "__main__":
    unittest.main()
