"""What a user sets on a running card is still there after the card goes down and comes back
on the same state: by `cardctl stop` and a new start, by Ctrl-C (SIGINT) and a new start, and by
`cardctl reset`. Each setting is checked the way a peer meets it: the SNMP communities by
snmpset and snmpget, the host name as sysName, the raw-print window on a new connection, the
administrator password by a telnet login, the address method at the console and by ping."""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "telnet"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "print9100"))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from test_telnet import Telnet  # noqa: E402
from test_receive_window import HOLDING_CLIENT  # noqa: E402  (a client holding its connection)

READY = "placeholders in use"   # the end of the start-up sequence
SYS_UPTIME, SYS_NAME, SYS_LOCATION = "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0"
GET_COMMUNITY_KEY, METHOD_KEY = "0x980a0001", "0x88011026"
SET_COMMUNITY, GET_COMMUNITY = "kept-set-1", "kept-get-1"
HOST_NAME, WINDOW, PASSWORD = "kept-host", 8000, "Kept-Pass1"
AUTOIP = 0x80
LAN_LINK_LOCAL = "169.254.200.1"


def cardctl_stop(card):
    assert "ok stopping" in card.ctl("stop"), card.log()[-2000:]
    assert card.proc.wait(30) == 0


def ctrl_c(card):
    card.proc.send_signal(signal.SIGINT)
    assert card.proc.wait(30) == 0


def cardctl_reset(card):
    assert "ok resetting" in card.ctl("reset"), card.log()[-2000:]


TRANSITIONS = (("cardctl stop", cardctl_stop), ("Ctrl-C", ctrl_c), ("cardctl reset", cardctl_reset))


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class SettingsKept(unittest.TestCase):
    def snmp(self, tool, community, *args):
        return self.net.in_lan(tool, "-v2c", "-c", community, "-On", "-t2", "-r1", self.net.CARD4, *args)

    def go_down_and_up(self, go):
        """The transition, then the card's start-up to its end."""
        started = self.card.log().count(READY)
        go(self.card)
        if self.card.proc.poll() is not None:
            self.card.start()
        self.card.wait_for(READY, count=started + 1, timeout=90)

    def wait_answering(self):
        """Until the agent answers at the card's address (with either read community)."""
        answers = lambda: any(self.snmp("snmpget", c, SYS_UPTIME).returncode == 0 for c in (GET_COMMUNITY, "mordex"))
        self.assertTrue(eventually(answers, 60), self.card.debug("ipv4") + self.card.log()[-2000:])

    def telnet_login(self, password):
        """Whether the card asked a telnet client for a password, and whether password opened
        a session (a card without a password opens one at once); a session before ends a
        moment after its client went."""
        for _ in range(40):
            c = Telnet(self.net, self.net.CARD4)
            try:
                first = c.expect(r"Enter username: |Password is not set|Another telnet session", 20)
                if "Another telnet session" in first:
                    time.sleep(0.5)
                    continue
                if "Password is not set" in first:
                    return False, True
                c.send("admin")
                c.expect("Enter password: ")
                c.send(password)
                return True, "\n> " in c.expect(r"\n> |Password incorrect\.", 10)
            finally:
                c.close()
        self.fail("the telnet session before never ended")

    def set_password(self):
        c = Telnet(self.net, self.net.CARD4)
        try:
            c.expect(r"Password is not set", 20)
            c.expect(r"\n> ", 10)
            c.command("passwd: %s %s" % (PASSWORD, PASSWORD))
            c.send("save")
            self.assertTrue(c.closed(), c.seen)
        finally:
            c.close()

    def receive_buffer(self):
        """The receive buffer of a new raw-print connection (Linux shows twice the window)."""
        client = self.net.lan_popen("python3", "-c", HOLDING_CLIENT, self.net.CARD4, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(client.stdout.readline().strip(), "connected")
            found = []

            def buffer():
                out = self.net.in_card("ss", "-tmnH", "state", "established", "( sport = :9100 )").stdout
                found[:] = [int(b) for b in re.findall(r"\brb(\d+)", out)]
                return found
            eventually(buffer, 10)
            return found[0] if found else None
        finally:
            client.stdin.close()
            client.wait(10)
            client.stdout.close()

    def user_settings(self):
        out = self.card.debug("snmp set-community " + SET_COMMUNITY, "dm set %s %s" % (GET_COMMUNITY_KEY, GET_COMMUNITY),
                              "p9100 window %d" % WINDOW)
        self.assertIn("set community set", out)
        self.assertIn("dm: set %s ok" % GET_COMMUNITY_KEY, out)
        self.assertIn("p9100: window %d from the next connection on" % WINDOW, out)
        r = self.snmp("snmpset", SET_COMMUNITY, SYS_NAME, "s", HOST_NAME)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.set_password()
        self.assertIn("dm: synced", self.card.debug("dm sync", timeout=90))

    def check_user_settings(self, when):
        rows = {
            "set community": lambda: self.snmp("snmpset", SET_COMMUNITY, SYS_LOCATION, "s", when).returncode == 0,
            # The word the key reads is no community.
            "no community SET": lambda: self.snmp("snmpset", "SET", SYS_LOCATION, "s", "x").returncode != 0,
            "get community": lambda: '"%s"' % when in self.snmp("snmpget", GET_COMMUNITY, SYS_LOCATION).stdout,
            # Read with either community, so that this row does not hang on the one above.
            "host name": lambda: any('"%s"' % HOST_NAME in self.snmp("snmpget", c, SYS_NAME).stdout
                                     for c in (GET_COMMUNITY, SET_COMMUNITY, "mordex")),
            "p9100 window": lambda: self.receive_buffer() == 2 * WINDOW,
            "password": lambda: self.telnet_login(PASSWORD) == (True, True),
        }
        for name, check in rows.items():
            with self.subTest(when=when, setting=name):
                self.assertTrue(check(), name)

    def method(self):
        m = re.search(r"ipv4: method (0x[0-9a-f]+) state \d+ address (\S+)", self.card.debug("ipv4"))
        return (int(m.group(1), 16), m.group(2)) if m else (None, None)

    def check_autoip(self, when):
        with self.subTest(when=when, setting="method AutoIP"):
            linked = lambda: self.method()[0] == AUTOIP and self.method()[1].startswith("169.254.")
            self.assertTrue(eventually(linked, 40), self.card.debug("ipv4"))
            address = self.method()[1]
            self.assertTrue(eventually(lambda: address in self.net.card_ipv4(), 20), self.net.card_ipv4())
            r = self.net.in_lan("ping", "-c", "1", "-W", "2", address)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_settings_survive_every_way_down(self):
        for name, go in TRANSITIONS:
            with self.subTest(transition=name):
                self.net = netns.Pair("kept", card_address=False).__enter__()
                self.card = Card(prefix=self.net.prefix())
                try:
                    self.card.start()
                    self.net.configure_card(self.card)
                    self.user_settings()
                    self.wait_answering()
                    self.check_user_settings("before " + name)
                    for period in (1, 2):
                        self.go_down_and_up(go)
                        self.wait_answering()
                        self.check_user_settings("after %s %d" % (name, period))
                    # From a manual address to AutoIP, across two more of the same.
                    out = self.card.debug("dm set %s %d" % (METHOD_KEY, AUTOIP), "dm sync", timeout=90)
                    self.assertIn("dm: set %s ok" % METHOD_KEY, out)
                    self.net.in_lan("ip", "addr", "add", LAN_LINK_LOCAL + "/16", "dev", self.net.BRIDGE)
                    for period in (1, 2):
                        self.go_down_and_up(go)
                        self.check_autoip("after %s %d" % (name, period))
                finally:
                    self.card.close()
                    self.net.__exit__(None, None, None)


if __name__ == "__main__":
    unittest.main()
