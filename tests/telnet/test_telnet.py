"""The telnet server on port 23 against Debian's telnet client, driven through a
pseudo-terminal from the client namespace: the login, commands that are saved and read back
over SNMP, the listings with their secrets masked, the menus, the one-writer rule against an
SNMP SET, the session limit, the idle time-out and the host access list."""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.rsyslog import Rsyslog, rsyslogd  # noqa: E402
from harness.wait import eventually, wait_for  # noqa: E402

SYS_CONTACT = "1.3.6.1.2.1.1.4.0"
SYS_NAME = "1.3.6.1.2.1.1.5.0"
SYS_LOCATION = "1.3.6.1.2.1.1.6.0"
HOST_NAME_KEY = "0x98011007"
PASSWORD = "q58kt"
USER_TIMEOUT_KEY = "0x88011033"
DENIED_KEY = "0x084d0002"
SYSLOG_KEY, RATE_KEY = "0xa0011005", "0x88012004"
TRAP_GROUP = "1.3.6.1.4.1.64999.2.13.1"



# Option negotiation at the byte level: each request and the bytes the server answers within
# a second (the server's own offer of ECHO and SUPPRESS-GO-AHEAD comes first).
NEGOTIATION = r"""
import socket, sys, time
IAC, DONT, DO, WONT, WILL, AYT = 255, 254, 253, 252, 251, 246
s = socket.create_connection((sys.argv[1], 23), timeout=5)
def answer():
    s.settimeout(1)
    got = b""
    try:
        while True:
            part = s.recv(100)
            if not part:
                break
            got += part
    except socket.timeout:
        pass
    return got
print("offer", answer().hex())
for name, request in (("do-echo", [DO, 1]), ("do-24", [DO, 24]), ("will-31", [WILL, 31]),
                      ("wont-99", [WONT, 99]), ("dont-99", [DONT, 99]), ("dont-echo", [DONT, 1]),
                      ("dont-echo-again", [DONT, 1]), ("ayt", [AYT])):
    s.sendall(bytes([IAC] + request))
    print(name, answer().hex())
"""

# A client with a small receive buffer that logs in and then sends listing requests without
# reading anything; prints "stalled" once it cannot send any more, then waits.
STALLER = r"""
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
s.connect((sys.argv[1], 23))
s.settimeout(5)
seen = b""
while b"Enter username: " not in seen and b"> " not in seen:
    seen += s.recv(4096)
if b"Enter username: " in seen:
    s.sendall(b"admin\r\n")
    while b"Enter password: " not in seen:
        seen += s.recv(4096)
    s.sendall(sys.argv[2].encode() + b"\r\n")
    while b"\n> " not in seen:
        seen += s.recv(4096)
s.setblocking(False)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    try:
        s.send(b"?\r\n" + b"\r\n" * 10)
    except OSError:   # full, or closed by the card
        break
    time.sleep(0.01)
print("stalled", flush=True)
time.sleep(60)
"""

class Telnet:
    """One telnet client on a pseudo-terminal: what it printed so far, and waits for text."""

    def __init__(self, net, address):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp("ip", ["ip", "netns", "exec", net.lan, "telnet", address])
        self.seen = ""
        self.at = 0   # what expect has consumed

    def read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b""
        if not data:
            raise EOFError(self.seen)
        self.seen += data.decode("latin-1")
        return True

    def expect(self, pattern, timeout=10):
        """Waits for the pattern after what was consumed; returns the text up to its end."""
        rx = re.compile(pattern)

        def found():
            m = rx.search(self.seen, self.at)
            if not m:
                self.read(0.5)
                m = rx.search(self.seen, self.at)
            if not m:
                return None
            text = self.seen[self.at:m.end()]
            self.at = m.end()
            return [text]
        [text] = wait_for(found, "no %r in" % pattern, timeout, 0, detail=lambda: self.seen[self.at:][-3000:])
        return text

    def closed(self, timeout=15):
        """True once the client saw the connection end."""
        def ended():
            try:
                self.read(0.5)
            except EOFError:
                return True
            return "Connection closed by foreign host" in self.seen
        return eventually(ended, timeout, 0)

    def send(self, line):
        os.write(self.fd, line.encode() + b"\r")

    def command(self, line, until=r"\n> ", timeout=10):
        self.send(line)
        return self.expect(until, timeout)

    def close(self):
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
@unittest.skipUnless(shutil.which("telnet") and rsyslogd(), "telnet or rsyslog is not installed")
class TelnetServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zj-telnet-")
        os.chmod(cls.dir, 0o755)
        cls.net = netns.Pair("telnet", card_address=False).__enter__()
        cls.rsyslog = cls.card = None
        cls.clients = []
        try:
            cls.start_rsyslog()
            cls.card = Card(prefix=cls.net.prefix()).__enter__()
            cls.card.wait_for("placeholders in use", timeout=60)
            for key, value in ((SYSLOG_KEY, cls.net.LAN4), (RATE_KEY, "0")):
                assert "ok" in cls.card.debug("dm set %s %s" % (key, value))
            cls.net.configure_card(cls.card)
            if not eventually(lambda: ":23 " in cls.net.in_card("ss", "-ltnH").stdout, 30, 0.1):
                raise AssertionError("nothing listens on 23:\n" + cls.card.log()[-3000:])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_rsyslog(cls):
        cls.rsyslog = Rsyslog(cls.net, cls.dir)

    @classmethod
    def syslog_text(cls):
        return cls.rsyslog.text()

    def wait_syslog(self, text, timeout=10):
        ok = eventually(lambda: text in self.syslog_text(), timeout, 0.05)
        self.assertTrue(ok, "no %r in syslog:\n%s" % (text, self.syslog_text()[-3000:]))

    @classmethod
    def tearDownClass(cls):
        if cls.card:
            cls.card.__exit__(None, None, None)
        if cls.rsyslog:
            cls.rsyslog.stop()
        cls.net.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.clients.clear()
        # The next test starts when the card has closed every connection (a login cut short
        # ends after the failed-login pause).
        def settled():
            out = self.net.in_card("ss", "-tanH", "sport", "=", ":23").stdout
            return "ESTAB" not in out and "CLOSE-WAIT" not in out
        self.assertTrue(eventually(settled, 20, 0.1))

    def connect(self, address=None):
        c = Telnet(self.net, address or self.net.CARD4)
        self.clients.append(c)
        return c

    def greeted(self, address=None):
        """A client that the card greeted, and the greeting: a session cut short before still
        ends (a login cut short after the failed-login pause), which a new client is told."""
        return self.served(address, 20, 0.2, "the card still has another telnet session")

    def served(self, address, timeout, interval, what):
        """A client the card greets as its session, and the greeting; the clients the card tells
        that another session runs are closed, until timeout seconds have passed."""
        def greeting():
            c = self.connect(address)
            first = c.expect(r"Password is not set|Enter username: |Another telnet session", 20)
            if "Another telnet session" not in first:
                return c, first
            c.close()
            self.clients.remove(c)
            return None
        return wait_for(greeting, what, timeout, interval)

    def login(self, address=None, password=PASSWORD):
        """A logged-in client at the prompt (with or without the administrator password)."""
        c, first = self.greeted(address)
        if "Enter username" in first:
            c.send("admin")
            c.expect("Enter password: ")
            c.send(password)
        c.expect(r"\n> ", 10)
        return c

    def snmp(self, tool, *args, community="mordex"):
        return self.net.in_lan(tool, "-v2c", "-c", community, "-t1", "-r0", self.net.CARD4, *args)

    def dm(self, key):
        out = self.card.debug("dm get " + key)
        m = re.search(r"\] = (.*)", out)
        self.assertIsNotNone(m, out)
        return m.group(1).strip()

    def test_1_login_set_save_read_back_over_snmp(self):
        # Factory state: no password, straight to the prompt.
        c = self.login()
        self.assertIn("ZK Tessalink", c.seen)
        c.command("sys-contact  Lab Admin, room 3 ")
        c.command("passwd: %s %s" % (PASSWORD, PASSWORD))
        c.command("set-cmnty-name secret")
        c.send("save")
        self.assertTrue(c.closed(), c.seen)
        self.assertIn("Settings will be saved.", c.seen)
        self.wait_syslog("configuration change " + self.net.LAN4)
        self.wait_syslog("Security Configuration modified through the use of telnet by " + self.net.LAN4)
        r = self.snmp("snmpget", SYS_CONTACT)
        self.assertIn('"Lab Admin, room 3"', r.stdout, r.stderr)

        # The right password logs in (from IPv6 as well); the password is never echoed.
        out = self.net.in_card("ip", "-6", "-o", "addr", "show", "dev", self.net.CARD_IF, "scope", "link").stdout
        link_local = re.search(r"inet6 (fe80::[0-9a-f:]+)/", out).group(1) + "%" + self.net.BRIDGE
        for address in (self.net.CARD4, link_local):
            c = self.login(address)
            self.assertNotIn(PASSWORD, c.seen)
            c.send("exit")
            self.assertTrue(c.closed(), c.seen)

        # Any other name, or a wrong password, fails; the third failure ends the connection
        # after a pause, and is logged.
        c, _ = self.greeted()
        started = None
        for i, (name, password) in enumerate((("admin", "wrong"), ("guest", PASSWORD), ("root", "q58k"))):
            if i:
                c.expect("Enter username: ", 15)
            c.send(name)
            c.expect("Enter password: ")
            c.send(password)
            c.expect(r"Password incorrect\.")
            started = time.monotonic()
        self.assertTrue(c.closed(20), c.seen)
        self.assertGreaterEqual(time.monotonic() - started, 4.5)
        self.assertNotIn(">", c.seen.split("Password incorrect.")[-1].replace("->", ""))
        self.wait_syslog("password attempt failed from " + self.net.LAN4)
        # An alias of the administrator gets in.
        c, _ = self.greeted()
        c.send("supervisor")
        c.expect("Enter password: ")
        c.send(PASSWORD)
        c.expect(r"\n> ")

    def paged(self, c, command):
        """A listing's whole text, paging on with RETURN (the pause comes every 23 lines)."""
        text = c.command(command, until=r"\n> |Press RETURN to continue:")
        pauses = 0
        while text.endswith("Press RETURN to continue:"):
            pauses += 1
            self.assertLess(pauses, 40)
            text += c.command("", until=r"\n> |Press RETURN to continue:")
        self.assertGreater(pauses, 0)
        # The pauses and the erasing of their prompt are no part of the listing.
        return re.sub(r"Press RETURN to continue:(\x08 \x08)*", "", text)

    def test_2_listings_mask_secrets(self):
        c = self.login()
        listing = self.paged(c, "/")
        for label, value in (("Admin Password", "Specified"), ("Set Cmnty Name", "Specified"),
                             ("Get Cmnty Name", "Not Specified"),
                             ("System Contact", "Lab Admin, room 3"),
                             ("IP Address", self.net.CARD4)):
            self.assertRegex(listing, r"\n      %s\s*: %s" % (re.escape(label), re.escape(value)))
        for heading in ("GENERAL___", "TCP/IP MAIN___", "TCP/IP ACCESS CONTROL___", "SNMP___"):
            self.assertIn(heading, listing)
        export = self.paged(c, "export")
        self.assertIn("# save\r\n# Y\r\n", export)
        self.assertRegex(export, r"\n# passwd\s+Specified")
        self.assertRegex(export, r"\n# set-cmnty-name\s+Specified")
        self.assertRegex(export, r"\nsys-contact\s+Lab Admin, room 3")
        for text in (listing, export):
            self.assertNotIn(PASSWORD, text)
            self.assertNotIn("secret", text)
        # A line longer than the line buffer is refused whole: cut, it would be another command
        # (the location "cut" with the blanks trimmed).
        out = c.command("sys-location cut" + " " * 280 + "and the rest")
        self.assertIn("Invalid command, please try again", out)
        # Nothing was staged: a save has nothing to commit and the session goes on.
        self.assertIn("Failed to save parameters, make sure interdependencies are resolved",
                      c.command("save"))
        self.assertNotIn('"cut"', self.snmp("snmpget", SYS_LOCATION).stdout)

    def test_3_menus_walk(self):
        c = self.login()
        c.send("menu")
        main = c.expect("Enter Selection => ")
        self.assertIn("MAIN MENU", main)
        items = re.findall(r"\n  ([1-9])\. (.+?)\r", main)
        # The protocol pages are there while their stacks are switched on.
        shown = ["General Settings", "TCP/IP Menu", "SNMP Menu"]
        for key, text in (("0x08090001", "IPX/SPX Settings"), ("0x08090004", "AppleTalk Settings"),
                          ("0x08090002", "DLC/LLC Settings")):
            if int(self.dm(key), 0):
                shown.append(text)
        shown += ["Other Settings", "Support Settings"]
        self.assertEqual([t for _, t in items], shown)
        self.assertEqual([n for n, _ in items], [str(i + 1) for i in range(len(shown))])
        self.assertIn("0. Exit Telnet", main)
        c.send("2")
        tcp = c.expect("Enter Selection => ")
        self.assertIn("TCP/IP MENU", tcp)
        self.assertIn("4. TCP/IP - Access Control", tcp)
        c.send("1")
        page = c.expect(r"Change Settings \?\(Y/\[N\]\): ")
        self.assertIn("TCP/IP - MAIN SETTINGS", page)
        self.assertRegex(page, r"IP Address\s*: " + re.escape(self.net.CARD4))
        # Editing: the host name is the first field; a new value, then Escape ends editing.
        c.send("y")
        c.expect(r"Host Name\s*: \S*")
        c.send("\b" * 40 + "menuhost")
        c.expect(r"IP Config Method\s*: \S+")
        os.write(c.fd, b"\x1b")
        page = c.expect(r"Change Settings \?\(Y/\[N\]\): ")
        self.assertRegex(page, r"Host Name\s*: menuhost")
        c.send("")
        c.expect("Enter Selection => ")   # back in the TCP/IP menu
        c.send("0")
        c.expect("(?s)MAIN MENU.*Enter Selection => ")
        c.send("3")
        snmp = c.expect("Enter Selection => ")
        self.assertIn("SNMP MENU", snmp)
        c.send("0")
        c.expect("Enter Selection => ")
        # "e" goes back to the prompt keeping the change; "save" there stores it.
        c.send("e")
        c.expect(r"\n> ")
        c.send("save")
        self.assertTrue(c.closed(), c.seen)
        self.assertEqual(self.dm(HOST_NAME_KEY), "menuhost")
        # The access list is edited as a table; "0" leaves the telnet session through the save
        # question, whose default (no) discards the entry.
        c = self.login()
        c.send("menu")
        c.expect("Enter Selection => ")
        c.send("2")
        c.expect("Enter Selection => ")
        c.send("4")
        c.expect(r"Change Settings \?\(Y/\[N\]\): ")
        c.send("y")
        table = c.expect(r"\|  Allow\[1\]   \| ")
        self.assertIn("To delete table enter 0 for IP address", table)
        c.send("10.77.0.1")
        c.expect(r"\| ")
        c.send("255.255.255.0")
        table = c.expect(r"\|  Allow\[2\]   \| ")
        self.assertRegex(table, r"\|  Allow\[1\]\s*\| 10\.77\.0\.1\s*\| 255\.255\.255\.0\s*\|")
        c.send("")
        page = c.expect(r"Change Settings \?\(Y/\[N\]\): ")
        self.assertRegex(page, r"Allow\[1\]\s*: 10\.77\.0\.1 255\.255\.255\.0")
        c.send("n")
        c.expect("Enter Selection => ")
        c.send("0")
        c.expect("(?s)MAIN MENU.*Enter Selection => ")
        c.send("0")
        c.expect(r"Save settings\?\(Y/\[N\]\): ")
        c.send("")
        self.assertTrue(c.closed(), c.seen)
        self.assertEqual(self.dm("0x88011009"), "0")

    def test_4_one_writer_rule_against_snmp(self):
        self.assertIn("ok", self.card.debug("dm set 0x980A0000 secret"))
        c = self.login()
        out = c.command("host-name from-telnet")
        self.assertNotIn("Invalid", out)
        # The telnet session holds the writing session: an SNMP SET of the host name is
        # refused with an error and changes nothing.
        r = self.snmp("snmpset", SYS_NAME, "s", "from-snmp", community="secret")
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertIn("genError", r.stderr + r.stdout)
        self.assertNotEqual(self.dm(HOST_NAME_KEY), "from-snmp")
        c.send("exit")
        c.expect(r"Save settings\?\(\[Y\]/N\): ")
        c.send("n")
        self.assertTrue(c.closed(), c.seen)
        self.assertIn("Settings will be discarded.", c.seen)
        self.assertNotEqual(self.dm(HOST_NAME_KEY), "from-telnet")
        # With the telnet session gone the same SET succeeds.
        r = self.snmp("snmpset", SYS_NAME, "s", "from-snmp", community="secret")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.dm(HOST_NAME_KEY), "from-snmp")

    def trap_rows(self):
        """The trap destination table over SNMP: (address, community, port) of the used rows."""
        out = self.snmp("snmpwalk", "-On", TRAP_GROUP + ".2").stdout
        cells = dict(re.findall(r"\.2\.1\.(\d+\.\d+) = \w+: \"?([^\"\r\n]*)", out))
        rows = []
        for r in (1, 2, 3):
            if cells.get("1.%d" % r, "0") != "0":
                rows.append((cells["2.%d" % r], cells["4.%d" % r], cells["3.%d" % r]))
        count = self.snmp("snmpget", "-Oqv", TRAP_GROUP + ".1.0").stdout.strip()
        self.assertEqual(count, str(len(rows)), out)
        return rows

    def test_4b_trap_destinations(self):
        # A command line adds a destination with its community and port, "/" lists it, and
        # after the save SNMP reads it back.
        c = self.login()
        self.assertNotIn("Invalid", c.command("trap-dest: 10.77.0.5 labtraps 1162"))
        self.assertIn("Invalid value", c.command("trap-dest 10.77.0.300"))
        self.assertIn("Invalid value", c.command("trap-dest 10.77.0.6 labtraps 70000"))
        listing = self.paged(c, "/")
        self.assertIn("SNMP TRAPS___", listing)
        self.assertRegex(listing, r"\n      Trap Destination\[1\]\s*: 10\.77\.0\.5 labtraps 1162\r")
        c.send("save")
        self.assertTrue(c.closed(), c.seen)
        self.assertEqual(self.trap_rows(), [("10.77.0.5", "labtraps", "1162")])

        # The SNMP traps page edits the table: address, community (empty is the default) and
        # port (empty is 162), one destination after the other.
        c = self.login()
        c.send("menu")
        c.expect("Enter Selection => ")
        c.send("3")
        c.expect("Enter Selection => ")
        c.send("2")
        page = c.expect(r"Change Settings \?\(Y/\[N\]\): ")
        self.assertIn("SNMP - TRAPS", page)
        self.assertRegex(page, r"Trap Destination\[1\]\s*: 10\.77\.0\.5 labtraps 1162")
        c.send("y")
        c.expect(r"Auth Trap\s*: \S*")
        c.send("")
        c.expect(r"\| 2  \| ")
        c.send("10.77.0.6")
        c.expect(r"\| ")
        c.send("")
        c.expect(r"\| ")
        c.send("")
        c.expect(r"\| 3  \| ")
        c.send("")
        page = c.expect(r"Change Settings \?\(Y/\[N\]\): ")
        self.assertRegex(page, r"Trap Destination\[2\]\s*: 10\.77\.0\.6 mordex 162")
        c.send("n")
        c.expect("Enter Selection => ")
        c.send("0")
        c.expect("(?s)MAIN MENU.*Enter Selection => ")
        c.send("0")
        c.expect(r"Save settings\?\(Y/\[N\]\): ")
        c.send("y")
        self.assertTrue(c.closed(), c.seen)
        self.assertEqual(self.trap_rows(), [("10.77.0.5", "labtraps", "1162"), ("10.77.0.6", "mordex", "162")])

        # Three destinations fill the table; "0" withdraws them all.
        c = self.login()
        self.assertNotIn("Invalid", c.command("trap-dest 10.77.0.7"))
        self.assertIn("Exceeded allowable number of entries", c.command("trap-dest 10.77.0.8"))
        self.assertNotIn("Invalid", c.command("trap-dest 0.0.0.0"))
        c.send("save")
        self.assertTrue(c.closed(), c.seen)
        self.assertEqual(self.trap_rows(), [])

    def test_5_one_session_at_a_time(self):
        first = self.login()
        second = self.connect()
        second.expect("Another telnet session is in progress.")
        self.assertTrue(second.closed(), second.seen)
        first.command("/", until=r"Press RETURN to continue:")   # the first goes on
        # Killing the client lets the next one in.
        first.close()
        self.clients.remove(first)
        self.assertTrue(eventually(lambda: self._logs_in(), 20, 0.5))

    def _logs_in(self):
        c = self.connect()
        try:
            text = c.expect(r"Enter username: |Another telnet session", 10)
            return "Enter username" in text
        finally:
            c.close()
            self.clients.remove(c)

    def test_6_idle_timeout(self):
        self.assertIn("ok", self.card.debug("dm set %s 2" % USER_TIMEOUT_KEY))
        try:
            # A client that never logs in is closed after the time-out.
            c, _ = self.greeted()
            started = time.monotonic()
            c.expect(r" \.\.\.timeout\.\.\.", 10)
            self.assertTrue(c.closed(), c.seen)
            self.assertGreaterEqual(time.monotonic() - started, 1.5)
            # So is a logged-in session left idle at the prompt.
            c = self.login()
            c.expect(r" \.\.\.timeout\.\.\.", 10)
            self.assertTrue(c.closed(), c.seen)
            # Without a user time-out a logged-in session may idle, but the login still has
            # its limit (the default 90 s), so that a client that never logs in cannot keep
            # everyone else out.
            self.assertIn("ok", self.card.debug("dm set %s 0" % USER_TIMEOUT_KEY))
            c, _ = self.greeted()
            started = time.monotonic()
            c.expect(r" \.\.\.timeout\.\.\.", 100)
            self.assertGreaterEqual(time.monotonic() - started, 85)
            self.assertTrue(c.closed(), c.seen)
        finally:
            self.assertIn("ok", self.card.debug("dm set %s 90" % USER_TIMEOUT_KEY))

    def test_7_option_negotiation(self):
        def run():
            r = self.net.in_lan("python3", "-c", NEGOTIATION, self.net.CARD4, timeout=30)
            got = dict(l.split(" ", 1) if " " in l else (l, "") for l in r.stdout.splitlines())
            return r, got
        # A session of an earlier test may still be ending: the card tells a client so.
        last = []

        def offered():
            last[:] = run()
            return last[1].get("offer", "").startswith("fffb01fffb03")
        eventually(offered, 20, 0)
        r, got = last
        self.assertTrue(got["offer"].startswith("fffb01fffb03"), r.stdout + r.stderr)
        expected = {
            "do-echo": "",             # confirms what is in force: no answer
            "do-24": "fffc18",         # an unknown option is refused
            "will-31": "fffe1f",
            "wont-99": "", "dont-99": "",   # already off: never acknowledged
            "dont-echo": "fffc01", "dont-echo-again": "",
            "ayt": "0d0a5b7965735d0d0a",
        }
        for name, answer in expected.items():
            self.assertEqual(got.get(name), answer, (name, r.stdout))

    def test_8_follows_the_enable_switch_and_the_address(self):
        self.assertIn("ok", self.card.debug("dm set 0x88012007 0"))
        self.assertTrue(eventually(lambda: ":23 " not in self.net.in_card("ss", "-ltnH").stdout, 10, 0.1))
        self.assertIn("ok", self.card.debug("dm set 0x88012007 1"))
        self.assertTrue(eventually(lambda: ":23 " in self.net.in_card("ss", "-ltnH").stdout, 10, 0.1))
        # A new address: the server acknowledges the change (the manager does not wait out its
        # time) and serves on the new address.
        started = time.monotonic()
        self.net.configure_card(self.card, address="10.77.0.9")
        self.assertLess(time.monotonic() - started, 4.5)
        try:
            c = self.login("10.77.0.9")
            c.send("exit")
            self.assertTrue(c.closed(), c.seen)
        finally:
            self.net.configure_card(self.card)

    def test_9_access_list_refuses_other_hosts(self):
        before = int(self.dm(DENIED_KEY), 0)
        c = self.login()
        c.command("allow: 10.77.0.99")
        c.send("save")
        self.assertTrue(c.closed(), c.seen)
        c = self.connect()
        self.assertTrue(c.closed(), c.seen)
        self.assertNotIn("Enter username", c.seen)
        self.assertNotIn("Another telnet session", c.seen)
        self.assertEqual(int(self.dm(DENIED_KEY), 0), before + 1)
        self.wait_syslog("authentication failed from " + self.net.LAN4)

    def test_10_a_client_that_stops_reading_loses_the_session(self):
        self.assertIn("ok", self.card.debug("dm set %s 3" % USER_TIMEOUT_KEY))
        try:
            # Logs in, then asks for listing after listing and reads none of them.
            stall = self.net.lan_popen(sys.executable, "-c", STALLER, self.net.CARD4, PASSWORD,
                                       stdout=subprocess.PIPE, text=True)
            self.assertEqual(stall.stdout.readline().strip(), "stalled")
            # The card gives up on it after the user time-out, and the next client is served.
            self.served(None, 30, 0.5, "the stalled client keeps the session")
            stall.kill()
            stall.wait(10)
        finally:
            self.assertIn("ok", self.card.debug("dm set %s 90" % USER_TIMEOUT_KEY))


if __name__ == "__main__":
    unittest.main()
