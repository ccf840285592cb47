"""The syslog client against rsyslog: the card in a network namespace of its own, rsyslogd
with its own configuration in the client namespace. Printer events come from the simulated
printer; every row is checked in what rsyslog wrote."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.rsyslog import Rsyslog as SyslogServer, rsyslogd  # noqa: E402
from harness.wait import eventually, wait_for  # noqa: E402

SERVER_KEY = "0xa0011005"
FACILITY_KEY = "0x88011006"
RATE_KEY = "0x88012004"
THRESHOLD_KEY = "0x88012005"
LATEST_KEY = "0x18012015"
IPV4_STATE_KEY = "0x08011024"
PORTS_KEY = "0x080b0000"
PAPER_JAM_BYTE, TONER_LOW_BYTE = 8, 9      # printer status bytes of 0x080b000b and 0x080b000c

TEMPLATE = "%fromhost-ip%;%pri%;%syslogfacility-text%;%syslogseverity%;%rawmsg%\\n"


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
@unittest.skipUnless(rsyslogd(), "rsyslog is not installed")
class Rsyslog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zj-rsyslog-")
        cls.net = netns.Pair("syslog", card_address=False).__enter__()
        try:
            cls.start_rsyslog()
            cls.card = Card(prefix=cls.net.prefix()).__enter__()
            cls.card.wait_for("placeholders in use", timeout=60)
            linked = cls.card.ctl("printer", "wait", "registered", "20")
            if not linked.startswith("ok"):
                raise AssertionError("printer link not registered: " + linked)
            cls.dm_set(SERVER_KEY, cls.net.LAN4)
            # The card takes its address as a user sets it; the IPv4 side coming up runs the
            # make-up of the client's start.
            cls.net.configure_card(cls.card)
            cls.wait_raw("<54> printer: ready to print")
        except BaseException:
            cls.stop_everything()
            raise

    @classmethod
    def start_rsyslog(cls):
        cls.rsyslog = SyslogServer(cls.net, cls.dir, template=TEMPLATE)

    @classmethod
    def stop_everything(cls):
        if getattr(cls, "card", None):
            cls.card.__exit__(None, None, None)
        if getattr(cls, "rsyslog", None):
            cls.rsyslog.stop()
        cls.net.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls.stop_everything()

    # --- the card ---------------------------------------------------------------------------
    @classmethod
    def dm_set(cls, key, text):
        out = cls.card.debug("dm set %s %s" % (key, text))
        if "dm: set %s ok" % key not in out:
            raise AssertionError("dm set %s %s: %s" % (key, text, out))

    @classmethod
    def dm_get(cls, key):
        out = cls.card.debug("dm get " + key)
        for line in out.splitlines():
            if line.startswith("dm: %s[0] = " % key):
                return line.split(" = ", 1)[1]
        raise AssertionError(out)

    def send(self, *lines):
        """Messages through the client's console command, all in one session."""
        out = self.card.debug(*("syslog " + l for l in lines))
        self.assertEqual(out.count("syslog: sent"), len(lines), out)
        return out

    def wait_missed(self, count, timeout=10):
        eventually(lambda: self.show()["missed"] == count, timeout, 0.05)
        self.assertEqual(self.show()["missed"], count)

    def printer_status(self, index, value, line=None, counter=None):
        """Sets a status byte of the printer; waits until rsyslog has the line, or until the
        client's counter grows, since the card takes the status in a task of its own."""
        before = self.show()[counter] if counter else 0
        out = self.card.ctl("printer", "status-byte", str(index), str(value))
        self.assertTrue(out.startswith("ok"), out)
        if line:
            self.wait_raw(line, self.start)
        if counter:
            self.assertTrue(eventually(lambda: self.show()[counter] != before, 10, 0.05), "no %s counted" % counter)

    def show(self):
        out = self.card.debug("syslog")
        line = [l for l in out.splitlines() if l.startswith("syslog: state")][0].split()[1:]
        return {line[i]: int(line[i + 1]) for i in range(0, len(line) - 1, 2)}

    # --- what rsyslog wrote -----------------------------------------------------------------
    @classmethod
    def log_text(cls):
        return cls.rsyslog.text()

    @staticmethod
    def raw(line):
        return line.split(";", 4)[4]

    @classmethod
    def wait_raw(cls, raw, since=0, timeout=20):
        def got():
            lines = cls.log_text()[since:].splitlines()
            return lines if any(cls.raw(l).endswith(raw) for l in lines if l.count(";") >= 4) else None
        return wait_for(got, "rsyslog never got %r; it has" % raw, timeout, 0.05,
                        detail=lambda: cls.log_text()[since:])

    def setUp(self):
        out = self.card.debug(*("dm set %s %s" % kv for kv in (
            (SERVER_KEY, self.net.LAN4), (FACILITY_KEY, 6), (THRESHOLD_KEY, 7), (RATE_KEY, 0),
            (IPV4_STATE_KEY, 1))))
        self.assertEqual(out.count(" ok"), 5, out)
        self.start = len(self.log_text())
        self.marks = 0

    def lines(self):
        """The card's lines since the test began, up to a marker sent after everything else."""
        self.marks += 1
        text = "marker %s %d" % (self._testMethodName, self.marks)
        self.card.debug("syslog send 0 0 " + text)
        lines = self.wait_raw("server: " + text, self.start)
        end = [i for i, l in enumerate(lines) if l.endswith("server: " + text)][0]
        got = [l for l in lines[:end] if not l.endswith("probe")]
        self.start = len(self.log_text())
        return [l for l in got if "marker " not in l]

    # --- the rows ---------------------------------------------------------------------------
    def test_paper_jam_and_cleared_from_the_printer(self):
        self.printer_status(PAPER_JAM_BYTE, 1, line="<51> printer: paper jam")
        # Still jammed: the same text is not sent again.
        self.printer_status(PAPER_JAM_BYTE, 2, counter="duplicates")
        self.printer_status(PAPER_JAM_BYTE, 0, line="<54> printer: error cleared")
        self.assertEqual(self.lines(), [
            "%s;51;lpr;3;<51> printer: paper jam" % self.net.CARD4,
            "%s;54;lpr;6;<54> printer: error cleared" % self.net.CARD4])
        # The "ready to print" that follows is never sent, but is the latest message.
        self.assertEqual(self.dm_get(LATEST_KEY), "ready to print")

        self.assertEqual(self.show()["ports"], 1)

    def test_port_prefix_on_a_card_with_three_ports(self):
        self.dm_set(PORTS_KEY, 3)
        try:
            self.assertEqual(self.card.debug("syslog restart").count("ports 3 "), 1)
            self.lines()
            self.printer_status(PAPER_JAM_BYTE, 1, line="Port [1]: printer: paper jam")
            self.send("send 1 16", "send 2 16")
            self.printer_status(PAPER_JAM_BYTE, 0, line="Port [1]: printer: error cleared")
            got = [self.raw(l) for l in self.lines()]
            self.assertEqual(got, ["<51> Port [1]: printer: paper jam",
                                   "<51> Port [2]: printer: paper jam",
                                   "<51> Port [3]: printer: paper jam",
                                   "<54> Port [1]: printer: error cleared"])
        finally:
            self.dm_set(PORTS_KEY, 1)
            self.card.debug("syslog restart")
            self.lines()

    def test_free_text_through_the_device_and_duplicates(self):
        self.send("write hello", "send 0 39 twice", "send 0 39 twice", "send 0 39 once")
        self.assertEqual([self.raw(l) for l in self.lines()],
                         ["<55> server: hello", "<52> printer: twice", "<52> printer: once"])
        self.assertGreaterEqual(self.show()["duplicates"], 1)

    def test_rate_limit_of_a_minute(self):
        for attempt in range(3):
            # A start begins the count of the minute; with no server nothing counts in it.
            self.dm_set(SERVER_KEY, "0.0.0.0")
            self.card.debug("syslog restart")
            self.dm_set(SERVER_KEY, self.net.LAN4)
            self.dm_set(RATE_KEY, 10)
            state = self.show()
            self.assertEqual(state["inminute"], 0)
            minute = state["minute"]
            self.send(*("send 0 39 rate %d.%d" % (attempt, i) for i in range(11)))
            same_minute = self.show()["minute"] == minute
            self.dm_set(RATE_KEY, 0)
            sent = [l for l in self.lines() if "rate %d." % attempt in l]
            if same_minute:
                break
        self.assertTrue(same_minute, "every burst crossed a minute")
        self.assertEqual(len(sent), 10)
        self.assertNotIn("rate %d.10" % attempt, "".join(sent))
        self.send(*("send 0 39 free %d" % i for i in range(11)))
        self.assertEqual(len([l for l in self.lines() if "free " in l]), 11)

    def test_threshold(self):
        self.dm_set(THRESHOLD_KEY, 3)
        self.printer_status(TONER_LOW_BYTE, 1, counter="severity")    # toner low: severity 4
        self.send("send 0 15")                                        # paper out: severity 3
        self.dm_set(THRESHOLD_KEY, 7)
        self.printer_status(TONER_LOW_BYTE, 0, line="<54> printer: error cleared")
        self.assertEqual([self.raw(l) for l in self.lines()],
                         ["<51> printer: paper out", "<54> printer: error cleared"])

    def test_no_server_sends_and_keeps_nothing(self):
        before = self.show()
        self.dm_set(SERVER_KEY, "0.0.0.0")
        self.send("send 0 39 nobody hears", "send 0 16")
        after = self.show()
        self.assertEqual((after["sent"], after["missed"]), (before["sent"], before["missed"]))
        self.dm_set(SERVER_KEY, self.net.LAN4)
        self.assertEqual(self.lines(), [])

    def test_missed_messages_made_up_once_when_the_network_returns(self):
        self.dm_set(IPV4_STATE_KEY, 0)
        self.printer_status(PAPER_JAM_BYTE, 1)
        self.wait_missed(1)
        self.send("send 0 39 missed one", "send 0 39 missed two", "send 0 39 missed one")
        self.wait_missed(3)
        self.dm_set(IPV4_STATE_KEY, 1)
        # The make-up runs in the client's task once it sees IPv4 up; the marker that ends
        # lines() must not overtake it.
        self.wait_missed(0, timeout=30)
        self.assertEqual([self.raw(l) for l in self.lines()], [
            "<55> printer: syslog started", "<52> printer: powered up",
            "<54> printer: ready to print", "<51> printer: paper jam",
            "<52> printer: missed one", "<52> printer: missed two"])
        self.assertEqual(self.show()["missed"], 0)
        self.printer_status(PAPER_JAM_BYTE, 0, line="<54> printer: error cleared")
        self.assertEqual([self.raw(l) for l in self.lines()], ["<54> printer: error cleared"])

    def test_local_facility(self):
        self.dm_set(FACILITY_KEY, 16)
        self.assertIn("failed", self.card.debug("dm set %s 24" % FACILITY_KEY))
        self.printer_status(PAPER_JAM_BYTE, 1, line="<131> printer: paper jam")
        self.printer_status(PAPER_JAM_BYTE, 0, line="<134> printer: error cleared")
        self.assertEqual(self.lines(), [
            "%s;131;local0;3;<131> printer: paper jam" % self.net.CARD4,
            "%s;134;local0;6;<134> printer: error cleared" % self.net.CARD4])

    def test_control_bytes_replaced_and_at_most_512_bytes(self):
        self.send("send 0 39 bell\x07tab\tend\x1bx", "fill 0 39 600 z", "fill 0 0 600 y")
        got = [self.raw(l) for l in self.lines()]
        self.assertEqual(len(got), 3, got)
        self.assertEqual(got[0], "<52> printer: bell|tab|end|x")
        blank = " " * 30 + "..."
        self.assertEqual(got[1], "<52> printer: %s " + "z" * 30 + "... " + " ".join([blank] * 3))
        self.assertEqual(got[2], "<55> server: (Error: String too long) " + "y" * 30 + "...")
        for raw in got:
            self.assertLessEqual(len(raw.encode()), 512)

    def test_never_sent_messages_are_the_latest(self):
        self.send("send 0 10 ready state", "send 0 55 scan")
        self.assertEqual(self.lines(), [])
        self.assertEqual(self.dm_get(LATEST_KEY), "ready to scan")


if __name__ == "__main__":
    unittest.main()
