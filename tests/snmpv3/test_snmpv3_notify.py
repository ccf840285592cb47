"""SNMPv3 notifications of a running card at net-snmp's snmptrapd, with the target, notify filter
and user rows made by snmpset -v3: the printer's alerts and events, the printer traps passed
through to a registered SNMPv3 destination, an IPv6 target, and a filter profile that keeps one
kind of notification from its targets."""
import ipaddress
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import wait_for  # noqa: E402
from snmpv3.test_snmpv3 import account, implied, text  # noqa: E402

ARC = "1.3.6.1.4.1.64999"
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
ENGINE_ID = "1.3.6.1.6.3.10.2.1.1.0"
TARGET_ADDR = "1.3.6.1.6.3.12.1.2.1"
TARGET_PARAMS = "1.3.6.1.6.3.12.1.3.1"
PROFILE = "1.3.6.1.6.3.13.1.2.1"
FILTER = "1.3.6.1.6.3.13.1.3.1"
UDP6_DOMAIN = "1.3.6.1.2.1.100.1.2"
PRINTER_ALERT = ".1.3.6.1.2.1.43.18.2.0.1"
PRINTER_EVENT = "." + ARC + ".2.4.3.0.3"
PASSED_THROUGH = "." + ARC + ".2.4.3.0.1"
TRAP_PORT = 16162
BUILTIN_PML = os.path.join(os.path.dirname(__file__), "..", "..", "host", "printer", "profiles", "pml-objects.txt")
# The printer's alert record (PML 1.6.2) and event mask (PML 1.4.1.2.1), absent from the default
# table: the alert's fields sit at fixed offsets of the trap message.
ALERT_FIELDS = [(2, 2, 5), (6, 2, 3), (10, 2, 8), (12, 4, 1), (18, 2, 40), (22, 2, 1101)]
FORMAT = "EVT %P|%b|%v\n"


def alert_value(fields):
    value = bytearray(24)
    for at, size, v in fields:
        value[at:at + size] = v.to_bytes(size, "big")
    return "".join("\\x%02x" % b for b in value)


def wait_until(check, what, timeout=20):
    return wait_for(check, "timed out waiting for " + what, timeout)


def octets(address, port):
    return "".join("%02X" % b for b in address) + "%04X" % port


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class V3Notifications(unittest.TestCase):
    user, auth, auth_pass, priv, priv_pass = "alice", "SHA", "alice-auth-1", "AES", "alice-priv-1"

    @classmethod
    def setUpClass(cls):
        cls.net = netns.Pair("v3ntf").__enter__()
        cls.state = tempfile.mkdtemp(prefix="card-v3ntf-")
        os.makedirs(os.path.join(cls.state, "printer"))
        with open(BUILTIN_PML) as f, open(os.path.join(cls.state, "printer", "pml-objects"), "w") as out:
            out.write(f.read() + "1.4.1.2.1 binary rw max=4 \\x00\\x00\\x00\\x00\n"
                      "1.6.2 binary rw max=32 %s\n" % alert_value([(0, 1, 0)]))
        cls.card = Card(state=cls.state, prefix=cls.net.prefix(),
                        args=account(cls.user, cls.auth, cls.auth_pass, cls.priv, cls.priv_pass)).__enter__()
        wait_until(lambda: cls.v3("snmpget", SYS_UPTIME).returncode == 0, "an SNMPv3 answer", timeout=40)
        out = cls.v3("snmpget", ENGINE_ID).stdout
        engine = "0x" + re.search(r"Hex-STRING: ([0-9A-F ]+)", out).group(1).replace(" ", "")
        cls.tmp = tempfile.mkdtemp(prefix="snmptrapd-v3-")
        conf = os.path.join(cls.tmp, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("createUser -e %s %s %s %s %s %s\n" % (engine, cls.user, cls.auth, cls.auth_pass, cls.priv,
                                                            cls.priv_pass))
            f.write("authUser log %s priv\n" % cls.user)
        cls.log = os.path.join(cls.tmp, "traps.log")
        listen = "udp:%s:162,udp:%s:%d,udp6:[%s]:%d" % (cls.net.LAN4, cls.net.LAN4, TRAP_PORT, cls.net.LAN6, TRAP_PORT)
        cls.trapd = cls.net.lan_popen("snmptrapd", "-f", "-C", "-c", conf, "-On", "-F", FORMAT, "-Lf", cls.log, listen,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      env=dict(os.environ, SNMP_PERSISTENT_DIR=cls.tmp))
        wait_until(lambda: "NET-SNMP version" in text(cls.log), "snmptrapd to start")
        # One set of parameters (the shipped user, authPriv) for every target.
        params = "%s.%%d.%s" % (TARGET_PARAMS, implied("p1"))
        cls.set(params % 2, "i", "3", params % 3, "i", "3", params % 4, "s", cls.user, params % 5, "i", "3",
                params % 7, "i", "4")

    @classmethod
    def tearDownClass(cls):
        cls.trapd.terminate()
        cls.trapd.wait(10)
        cls.card.__exit__(None, None, None)
        cls.net.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)
        shutil.rmtree(cls.state, ignore_errors=True)

    @classmethod
    def v3(cls, tool, *args):
        return cls.net.in_lan(tool, "-v3", "-l", "authPriv", "-u", cls.user, "-a", cls.auth, "-A", cls.auth_pass,
                              "-x", cls.priv, "-X", cls.priv_pass, "-n", "Tessalink", "-On", "-t2", "-r1",
                              cls.net.CARD4, *args)

    @classmethod
    def set(cls, *args):
        r = cls.v3("snmpset", *args)
        assert r.returncode == 0, r.stdout + r.stderr
        return r.stdout

    def target(self, name, tags, address, port, domain=None):
        col = "%s.%%d.%s" % (TARGET_ADDR, implied(name))
        self.set(col % 9, "i", "6")
        args = [col % 2, "o", domain] if domain else []
        self.set(*(args + [col % 3, "x", octets(address, port), col % 6, "s", tags, col % 7, "s", "p1",
                           col % 9, "i", "4"]))

    def events(self, trap_oid):
        return [l for l in text(self.log).splitlines()
                if l.startswith("EVT ") and "= OID: %s" % trap_oid in l.split("|", 2)[2]]

    def raise_printer(self, oid, value=None):
        """The printer raises the trap of the object; returns once the card acknowledged it."""
        if value is not None:
            self.assertEqual(self.card.ctl("printer", "pml", "set", oid, "binary", value).strip(), "ok")
        acked = lambda: int(re.search(r"traps-acked (\d+)", self.card.ctl("printer", "pml", "info")).group(1))
        before = acked()
        # After a start the card registers its traps a while after SNMP answers.
        wait_until(lambda: oid in self.card.ctl("printer", "pml", "traps").split(), "the card's registration of " + oid)
        self.assertEqual(self.card.ctl("printer", "pml", "trap", oid).strip(), "ok")
        wait_until(lambda: acked() > before, "the card's acknowledgement of the printer's trap")

    def alert(self):
        before = len(self.events(PRINTER_ALERT))
        self.raise_printer("1.6.2", alert_value(ALERT_FIELDS))
        return wait_until(lambda: self.events(PRINTER_ALERT)[before:], "the printer alert")

    def event(self, mask):
        self.raise_printer("1.4.1.2.1", "".join("\\x%02x" % b for b in mask.to_bytes(4, "big")))

    def test_1_printer_alerts_and_events_reach_ipv4_and_ipv6_targets(self):
        self.assertIn("1.6.2", self.card.ctl("printer", "pml", "traps"))
        lan4 = [int(x) for x in self.net.LAN4.split(".")]
        self.target("t4", "spm-t nrdpe-t", lan4, TRAP_PORT)
        self.target("t6", "nrdpe-t", ipaddress.IPv6Address(self.net.LAN6).packed, TRAP_PORT, domain=UDP6_DOMAIN)
        self.assertIn("OID: ." + UDP6_DOMAIN, self.v3("snmpget", "%s.2.%s" % (TARGET_ADDR, implied("t6"))).stdout)

        line = self.alert()[0]
        self.assertIn("TRAP2, SNMP v3, user alice, context Tessalink", line)
        # prtAlertSeverityLevel, Group, GroupIndex, Location and Code of device 1, alert 5.
        for column, value in zip((2, 4, 5, 6, 7), (3, 8, 1, 40, 1101)):
            self.assertIn(".1.3.6.1.2.1.43.18.1.1.%d.1.5 = INTEGER: %d" % (column, value), line)

        # Event bit 14 is paper out: at the IPv4 target and, over IPv6, at the IPv6 one.
        self.event(1 << 14)
        both = wait_until(lambda: len(self.events(PRINTER_EVENT)) >= 2 and self.events(PRINTER_EVENT),
                          "the printer event at both targets")
        self.assertEqual(len(both), 2, both)
        self.assertEqual(sorted("UDP/IPv6" in l for l in both), [False, True], both)
        for l in both:
            self.assertIn(ARC + ".2.3.9.4.2.1.4.1.2.1.0 = INTEGER: 41002", l)

    def restart(self):
        # The printer link takes two trap acknowledgements per start (see the report): each
        # test that raises printer traps starts the card afresh.
        self.card.stop()
        self.card.start()
        wait_until(lambda: self.v3("snmpget", SYS_UPTIME).returncode == 0, "an SNMPv3 answer", timeout=40)

    def test_2_a_stored_filter_profile_keeps_the_events_from_its_targets(self):
        lan4 = [int(x) for x in self.net.LAN4.split(".")]
        self.target("t4", "spm-t nrdpe-t", lan4, TRAP_PORT)
        # Everything under 1.3.6.1 but the printer-event notification, stored (the default).
        event_oid = PRINTER_EVENT.lstrip(".")
        self.set("%s.5.2.102.49.1.3.6.1" % FILTER, "i", "4")
        self.set("%s.3.2.102.49.%s" % (FILTER, event_oid), "i", "2", "%s.5.2.102.49.%s" % (FILTER, event_oid), "i", "4")
        self.set("%s.1.%s" % (PROFILE, implied("p1")), "s", "f1", "%s.3.%s" % (PROFILE, implied("p1")), "i", "4")
        # A volatile filter row does not outlive the start.
        self.set("%s.4.2.102.49.1.3.6.2" % FILTER, "i", "2", "%s.5.2.102.49.1.3.6.2" % FILTER, "i", "4")
        self.restart()
        walk = self.v3("snmpwalk", "1.3.6.1.6.3.13.1").stdout
        self.assertIn("%s.3.2.102.49.%s = INTEGER: 2" % (FILTER, event_oid), walk)
        self.assertIn("%s.3.2.102.49.1.3.6.1 = INTEGER: 1" % FILTER, walk)
        self.assertIn('%s.1.%s = STRING: "f1"' % (PROFILE, implied("p1")), walk)
        self.assertNotIn("102.49.1.3.6.2 ", walk)
        events = len(self.events(PRINTER_EVENT))
        self.event(1 << 0)   # door open
        self.alert()         # sent after it, and let through
        self.assertEqual(len(self.events(PRINTER_EVENT)), events)

    def test_3_printer_traps_pass_through_to_the_registered_v3_destination_only(self):
        self.restart()
        lan4 = [int(x) for x in self.net.LAN4.split(".")]
        # Registering over SNMPv3 makes the requester's row (port 162) an SNMPv3 destination.
        enable = ARC + ".2.3.9.4.1.1.0"
        name = ARC + ".2.3.9.4.2.1.1.2.12.0"   # the printer's object PML 1.1.2.12
        self.set(enable, "o", name)
        self.assertIn("1.1.2.12", self.card.ctl("printer", "pml", "traps"))
        # Two targets take pass-through traps; only the one at the destination's address and port
        # gets this one.
        self.target("tp", "spml-t", lan4, 162)
        self.target("t4", "spml-t spm-t nrdpe-t", lan4, TRAP_PORT)
        self.raise_printer("1.1.2.12")
        got = wait_until(lambda: self.events(PASSED_THROUGH), "the passed-through trap")
        self.assertIn(".%s = INTEGER: 0" % name, got[0])
        self.alert()
        got = self.events(PASSED_THROUGH)
        self.assertEqual(len(got), 1, got)
        self.assertIn(":162", got[0].split("|")[1])


if __name__ == "__main__":
    unittest.main()
