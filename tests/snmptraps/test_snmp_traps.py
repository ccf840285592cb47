"""Notifications of a running card at net-snmp's snmptrapd: a manager registers by SNMP, the
simulated printer's paper runs out, authentication failures come in a burst, the card restarts;
informs are answered, or retransmitted and dropped when nobody answers."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually, wait_for  # noqa: E402

ARC = "1.3.6.1.4.1.64999"
TRAP_GROUP = ARC + ".2.13.1"
INET_GROUP = ARC + ".2.4.3.22.1"
ENTERPRISE = ARC + ".2.3.9.1"
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
ENABLE_AUTHEN_TRAPS = "1.3.6.1.2.1.11.30.0"
SECRET = "trapsecret"
# One line per notification: its kind, the enterprise, the generic and specific codes, the
# agent address of an SNMPv1 trap, the bindings.
FORMAT = "EVT %P|%N|%w|%q|%a|%v\n"
# A receiver that never answers: prints each datagram's request identifier (informs).
SILENT = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", int(sys.argv[1])))
print("ready", flush=True)
s.settimeout(float(sys.argv[2]))
try:
    while True:
        d = s.recv(4096)
        print(d.hex(), flush=True)
except socket.timeout:
    pass
"""

# A receiver at one address: prints each datagram in hex.
LISTEN = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
print("ready", flush=True)
s.settimeout(float(sys.argv[3]))
try:
    while True:
        print(s.recv(4096).hex(), flush=True)
except socket.timeout:
    pass
"""
NAMED = "10.77.0.3"   # the address the name server gives the destinations' host name
PRIMARY_DNS = "0xa0011018"


def wait_until(check, timeout=20, what="condition"):
    return wait_for(check, "timed out waiting for " + what, timeout)


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Notifications(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = netns.Pair("traps").__enter__()
        cls.state = tempfile.mkdtemp(prefix="card-traps-")
        cls.card = Card(state=cls.state, prefix=cls.net.prefix()).__enter__()
        # The card's own address (its traps name it as their agent), kept across its restarts.
        cls.net.configure_card(cls.card)
        cls.wait_for_agent()
        cls.tmp = tempfile.mkdtemp(prefix="snmptrapd-")
        conf = os.path.join(cls.tmp, "trapd.conf")
        with open(conf, "w") as f:
            f.write("authCommunity log mordex\n")
        cls.log = os.path.join(cls.tmp, "trapd.log")
        env = dict(os.environ, SNMP_PERSISTENT_DIR=cls.tmp)
        cls.trapd = subprocess.Popen(
            ["ip", "netns", "exec", cls.net.lan, "snmptrapd", "-f", "-C", "-c", conf, "-On", "-F", FORMAT,
             "-Lf", cls.log, "udp:%s:162" % cls.net.LAN4], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(cls.log) and "NET-SNMP version" in open(cls.log).read(),
                   what="snmptrapd to start")

    @classmethod
    def tearDownClass(cls):
        cls.trapd.terminate()
        cls.trapd.wait(10)
        cls.card.__exit__(None, None, None)
        cls.net.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)
        shutil.rmtree(cls.state, ignore_errors=True)

    @classmethod
    def wait_for_agent(cls):
        wait_until(lambda: cls.net.in_lan("snmpget", "-v2c", "-cmordex", "-t1", "-r0", cls.net.CARD4,
                                          SYS_UPTIME).returncode == 0, timeout=40, what="the agent")
        out = cls.card.debug("snmp set-community " + SECRET)
        assert "set community set" in out, out

    def snmp(self, tool, *args, version="2c", community=SECRET):
        r = self.net.in_lan(tool, "-v" + version, "-c", community, "-On", "-t2", "-r1", self.net.CARD4, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def events(self):
        with open(self.log) as f:
            return [l[4:].strip() for l in f if l.startswith("EVT ")]

    def v1(self, generic, specific):
        # snmptrapd writes an enterprise-specific code as ".N".
        return [e for e in self.events() if e.startswith("TRAP, SNMP v1") and
                [f.lstrip(".") for f in e.split("|")[1:4]] == [ENTERPRISE, str(generic), str(specific)]]

    def marker(self, code):
        """A test trap to the trap destination table; everything the card sent before it has
        arrived once it has."""
        self.snmp("snmpset", TRAP_GROUP + ".3.0", "i", str(code))
        wait_until(lambda: self.v1(6, code), what="test trap %d among %s" % (code, self.events()))

    def registered(self):
        self.snmp("snmpset", TRAP_GROUP + ".2", "i", "1", version="1")

    def test_1_registration_paper_out_and_restart(self):
        out = self.snmp("snmpset", TRAP_GROUP + ".2", "i", "1", version="1")
        self.assertIn(TRAP_GROUP + ".2.1.1 = INTEGER: 1", out)
        out = self.snmp("snmpwalk", TRAP_GROUP + ".2")
        self.assertIn(TRAP_GROUP + ".2.1.2.1 = IpAddress: " + self.net.LAN4, out)
        self.assertIn(TRAP_GROUP + ".2.1.3.1 = INTEGER: 162", out)
        self.assertIn(TRAP_GROUP + ".1.0 = INTEGER: 1", self.snmp("snmpget", TRAP_GROUP + ".1.0"))
        # Asking again (value 2) answers 1 and changes nothing.
        self.assertIn("INTEGER: 1", self.snmp("snmpset", TRAP_GROUP + ".2", "i", "2", version="1"))

        self.card.ctl("printer", "status-byte", "2", "1")
        wait_until(lambda: self.v1(6, 41002), what="the paper-out trap")
        self.marker(7)
        self.assertEqual(len(self.v1(6, 41002)), 1, self.events())

        self.card.stop()
        self.card.start()
        self.wait_for_agent()
        wait_until(lambda: self.v1(0, 0), timeout=40, what="coldStart after the restart")
        # Every SNMPv1 trap names the card as its agent.
        for trap in self.v1(6, 41002) + self.v1(6, 7) + self.v1(0, 0):
            self.assertEqual(trap.split("|")[4], self.net.CARD4, trap)

    def test_2_authentication_failures_within_the_filter_delay(self):
        self.registered()
        self.snmp("snmpset", ENABLE_AUTHEN_TRAPS, "i", "1")
        # A filter delay of 5 s (500 ticks) in both delay keys.
        self.snmp("snmpset", TRAP_GROUP + ".5.0", "i", "500", INET_GROUP + ".4.0", "i", "500")
        before = len(self.v1(4, 0))
        wrong = ("snmpget", "-v2c", "-c", "wrong", "-t0.3", "-r0", self.net.CARD4, SYS_UPTIME)
        self.net.in_lan(*wrong)
        wait_until(lambda: len(self.v1(4, 0)) == before + 1, what="the authenticationFailure trap")
        # The second failure is a change of its own, well inside the delay.
        self.net.in_lan(*wrong)
        self.marker(8)
        self.assertEqual(len(self.v1(4, 0)), before + 1, self.events())

    def inet_row(self, row, address, port, version):
        c = lambda col: "%s.2.1.%d.%d" % (INET_GROUP, col, row)
        self.snmp("snmpset", c(3), "i", "1", c(4), "s", address, c(5), "i", str(port), c(7), "i", str(version))
        self.snmp("snmpset", c(2), "i", "1")
        self.assertIn("INTEGER: 0", self.snmp("snmpget", c(10)))

    def counters(self):
        out = self.card.debug("snmp show")
        m = re.search(r"informs pending (\d+) sends (\d+) dropped (\d+)", out)
        self.assertIsNotNone(m, out)
        return tuple(int(x) for x in m.groups())

    def test_3_informs(self):
        self.inet_row(1, self.net.LAN4, 162, 3)
        # An inform test trap to the inet table: logged once, and nothing stays pending.
        self.snmp("snmpset", INET_GROUP + ".3.0", "i", "9")
        informs = lambda: [e for e in self.events() if e.startswith("INFORM, SNMP v2c")]
        wait_until(informs, what="the inform at snmptrapd")
        wait_until(lambda: self.counters()[0] == 0, what="an empty pending list")
        self.snmp("snmpset", INET_GROUP + ".3.0", "i", "10")
        wait_until(lambda: len(informs()) == 2, what="the second inform")
        wait_until(lambda: self.counters()[0] == 0, what="an empty pending list")
        self.assertEqual(len(informs()), 2, self.events())

        # Nobody answers: 1 + 3 sends a second apart (1, 2, 3 s), then dropped.
        self.snmp("snmpset", "%s.2.1.2.1" % INET_GROUP, "i", "6")
        self.snmp("snmpset", INET_GROUP + ".5.0", "i", "1", INET_GROUP + ".6.0", "i", "3")
        silent = self.net.lan_popen(sys.executable, "-c", SILENT, "1162", "12",
                                    stdout=subprocess.PIPE, text=True)
        self.assertEqual(silent.stdout.readline().strip(), "ready")
        self.inet_row(2, self.net.LAN4, 1162, 3)
        _, sends, dropped = self.counters()
        self.snmp("snmpset", INET_GROUP + ".3.0", "i", "11")
        wait_until(lambda: self.counters()[2] == dropped + 1, timeout=30, what="the unanswered inform dropped")
        self.assertEqual(self.counters()[0], 0)
        silent.terminate()
        datagrams = silent.stdout.read().split()
        silent.wait(10)
        self.assertEqual(len(datagrams), 4, datagrams)
        self.assertEqual(len(set(datagrams)), 1, "the retransmissions repeat the inform")

    def test_4_printer_traps_registered_by_a_manager(self):
        enable, disable = ARC + ".2.3.9.4.1.1.0", ARC + ".2.3.9.4.1.2.0"
        name = ARC + ".2.3.9.4.2.1.1.2.12.0"   # the printer's object PML 1.1.2.12
        self.snmp("snmpset", enable, "o", name, version="1")
        self.assertIn("1.1.2.12", self.card.ctl("printer", "pml", "traps"))
        self.assertIn("OID: .1.1.2.12", self.snmp("snmpwalk", TRAP_GROUP + ".2.1.9"))
        self.assertEqual(self.card.ctl("printer", "pml", "trap", "1.1.2.12").strip(), "ok")
        wait_until(lambda: [e for e in self.v1(6, 1) if "." + name + " = INTEGER: 0" in e],
                   what="the printer's trap among %s" % self.events())
        wait_until(lambda: "traps-acked 1" in self.card.ctl("printer", "pml", "info"), what="the acknowledgement")
        # An object the printer does not have is refused; withdrawing stops the printer's trap.
        r = self.net.in_lan("snmpset", "-v1", "-c", SECRET, "-t2", "-r1", self.net.CARD4, enable, "o",
                            ARC + ".2.3.9.4.2.1.9.9.9.0")
        self.assertIn("badValue", r.stderr)
        self.snmp("snmpset", disable, "o", name, version="1")
        self.assertNotIn("1.1.2.12", self.card.ctl("printer", "pml", "traps"))
        # A manager that withdraws a trap the card itself always wants (the printer's event
        # trap) leaves the printer raising it.
        event = ARC + ".2.3.9.4.2.1.4.1.2.1.0"
        self.snmp("snmpset", enable, "o", event, version="1")
        self.snmp("snmpset", disable, "o", event, version="1")
        self.assertIn("1.4.1.2.1", self.card.ctl("printer", "pml", "traps"))

    def test_5_printer_event_traps_on_status_changes(self):
        # The card asks the printer for its event trap at start; the printer raises it when
        # its paper runs out, and the card turns it into its printer-event notification.
        self.assertIn("1.4.1.2.1", self.card.ctl("printer", "pml", "traps"))
        self.inet_row(3, self.net.LAN4, 162, 1)
        acked = int(re.search(r"traps-acked (\d+)", self.card.ctl("printer", "pml", "info")).group(1))
        self.card.ctl("printer", "status-byte", "2", "0")
        self.card.ctl("printer", "status-byte", "2", "1")
        event = "." + ARC + ".2.3.9.4.2.1.3.6.1.2.1 = INTEGER: 41002"
        found = lambda: [e for e in self.events() if e.startswith("TRAP2, SNMP v2c") and
                         "." + ARC + ".2.4.3.0.3" in e and event in e]
        wait_until(found, what="the printer-event notification among %s" % self.events())
        wait_until(lambda: "traps-acked %d" % (acked + 1) in self.card.ctl("printer", "pml", "info"),
                   what="the acknowledgement of the event trap")
        self.registered()
        self.marker(12)
        self.assertEqual(len(found()), 1, self.events())

    def test_6_host_names_of_destinations(self):
        self.registered()
        self.net.in_lan("ip", "addr", "add", NAMED + "/24", "dev", self.net.BRIDGE)
        listener = self.net.lan_popen(sys.executable, "-c", LISTEN, NAMED, "162", "20",
                                      stdout=subprocess.PIPE, text=True)
        self.assertEqual(listener.stdout.readline().strip(), "ready")
        # An inet row with a host name while no name server is set: error 80, nothing sent.
        c = lambda col: "%s.2.1.%d.4" % (INET_GROUP, col)
        self.snmp("snmpset", c(3), "i", "16", c(4), "s", "traps.test", c(5), "i", "162", c(7), "i", "1")
        self.snmp("snmpset", c(2), "i", "1")
        self.snmp("snmpset", INET_GROUP + ".3.0", "i", "20")
        wait_until(lambda: "INTEGER: 80" in self.snmp("snmpget", c(10)), what="error 80 on the named row")

        log = open(os.path.join(self.tmp, "dns.log"), "w")
        dns = self.net.lan_popen("dnsmasq", "-k", "-C", "/dev/null", "--no-resolv", "--no-hosts",
                                 "--bind-interfaces", "--listen-address=" + self.net.LAN4, "--port=53",
                                 "--host-record=traps.test," + NAMED, "--log-queries", "--log-facility=-", "--pid-file=",
                                 stdout=log, stderr=log)
        try:
            # The resolver takes its IPv4 servers once the card's IPv4 configuration is done.
            self.net.configure_card(self.card)
            self.assertIn("ok", self.card.debug("dm set %s %s" % (PRIMARY_DNS, self.net.LAN4)))
            resolved = lambda: "traps.test: %s " % NAMED in self.card.debug("ipstack resolve traps.test")
            if not eventually(resolved, 20, 0.2):
                raise AssertionError("the card's resolver does not use the name server: %s\n%s" % (
                    self.card.debug("ipstack resolve traps.test"), open(log.name).read()))
            # A host name for the registered destination: its traps go to the name's address.
            fqdn = TRAP_GROUP + ".7.%d." + self.net.LAN4
            self.snmp("snmpset", fqdn % 2, "s", "traps.test")
            self.assertIn("IpAddress: " + self.net.LAN4, self.snmp("snmpget", fqdn % 1))
            self.assertIn('"traps.test"', self.snmp("snmpget", fqdn % 2))
            self.assertIn("INTEGER: 1", self.snmp("snmpget", TRAP_GROUP + ".6.0"))
            # Only a destination of the trap destination table may have a name.
            r = self.net.in_lan("snmpset", "-v2c", "-c", SECRET, "-t2", "-r1", self.net.CARD4,
                                TRAP_GROUP + ".7.2.10.77.0.99", "s", "other.test")
            self.assertIn("badValue", r.stderr)
            self.snmp("snmpset", TRAP_GROUP + ".3.0", "i", "21")
            # The named inet row receives the inet table's test trap (SNMPv2c) at the address.
            self.snmp("snmpset", INET_GROUP + ".3.0", "i", "23")
            lines = []
            wait_until(lambda: lines.append(listener.stdout.readline().strip()) or len(lines) >= 2,
                       what="two notifications at the name's address")
            # The SNMPv1 test trap and the inet row's SNMPv2c one: the community "mordex", then
            # the PDU's tag.
            tags = sorted(l[l.index("6d6f72646578") + 12:][:2] for l in lines if "6d6f72646578" in l)
            self.assertEqual(tags, ["a4", "a7"], lines)
            self.assertIn("INTEGER: 0", self.snmp("snmpget", c(10)))
            # Without the name the stored address receives the traps again.
            self.snmp("snmpset", fqdn % 2, "s", "")
            self.assertIn("INTEGER: 0", self.snmp("snmpget", TRAP_GROUP + ".6.0"))
            self.marker(22)
            self.assertEqual(self.v1(6, 21), [], self.events())
        finally:
            self.snmp("snmpset", c(2), "i", "6")
            self.card.debug("dm set %s 0.0.0.0" % PRIMARY_DNS)
            dns.terminate()
            dns.wait(10)
            log.close()
            listener.kill()
            listener.wait(10)

    def test_7_a_reader_of_the_trap_distribution_device(self):
        acked = lambda: int(re.search(r"traps-acked (\d+)", self.card.ctl("printer", "pml", "info")).group(1))
        self.assertIn("trapman: registered 1.1.2.12", self.card.debug("trapman open 1.1.2.12"))
        self.assertIn("1.1.2.12", self.card.ctl("printer", "pml", "traps"))
        before = acked()
        self.assertEqual(self.card.ctl("printer", "pml", "trap", "1.1.2.12").strip(), "ok")
        # The reader gets the trap and acknowledges it: the printer hears one acknowledgement,
        # the reader's, and "trapd" does not answer for it.
        wait_until(lambda: "trapman: trap 1.1.2.12 port 0" in self.card.debug("trapman read"),
                   what="the trap at the reader")
        wait_until(lambda: acked() == before + 1, what="the reader's acknowledgement")
        self.assertEqual(acked(), before + 1)
        # Closing the device withdraws the registration from the printer.
        self.assertIn("trapman: closed", self.card.debug("trapman close"))
        self.assertNotIn("1.1.2.12", self.card.ctl("printer", "pml", "traps"))

    def test_8_trap_after_trap_each_answered(self):
        # Every printer trap is answered with its outcome, and the card keeps taking them: the
        # answers travel in the traps' own packets, so none waits and the channel stays open.
        acked = lambda: int(re.search(r"traps-acked (\d+)", self.card.ctl("printer", "pml", "info")).group(1))
        self.assertIn("1.4.1.2.1", self.card.ctl("printer", "pml", "traps"))
        for _ in range(5):
            before = acked()
            self.card.ctl("printer", "status-byte", "2", "0")
            self.card.ctl("printer", "status-byte", "2", "1")
            wait_until(lambda: acked() == before + 1, what="the answer to trap %d" % (before + 1))
        self.card.ctl("printer", "status-byte", "2", "0")


if __name__ == "__main__":
    unittest.main()
