"""TFTP configuration files on a running card: in.tftpd (tftpd-hpa) serves the file in the client
namespace, rsyslogd there receives the card's syslog. A valid file is applied in one commit and
sends nothing to syslog; a file with errors raises the status codes and syslog texts with their
line numbers and applies its good lines; a missing file and a stopped server change nothing. The
follow-ups send a parameter file and a printer upgrade to the simulated printer."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns, printer  # noqa: E402
from test_tftp_client import start_tftpd, stop, tftpd  # noqa: E402
from harness.rsyslog import PROBE, Rsyslog, rsyslogd  # noqa: E402
from harness.wait import eventually, wait_for  # noqa: E402

SERVER_KEY, FILE_KEY, SYSLOG_KEY = "0xa0011010", "0x9801100f", "0xa0011005"
HOST_NAME, IDLE, LOCATION, GET_COMMUNITY = "0x98011007", "0x8801102b", "0x980a0003", "0x980a0001"
SET_COMMUNITY, ACL_COUNT = "0x980a0000", "0x88011009"
IN_PROGRESS = "0x08012013"
RATE_KEY = "0x88012004"      # syslog messages a minute, 0: no limit
SYS_NAME_OID = "1.3.6.1.2.1.1.5.0"


VALID = """# the card's settings
host-name: prn-tftp1

idle-timeout 120
allow: 10.77.0.0 255.255.255.0
location:   Room 4,  second floor   
get-cmnty-name: reader7
"""

SECRET = "s3cr3t-" + "x" * 290
# CR LF line ends; every kind of refusal once, between good lines.
ERRORS = "\r\n".join([
    "host-name prn-err",                       # 1 applied
    "# comment",                               # 2
    "bogus-keyword 1",                         # 3 unknown keyword
    "idle-timeout",                            # 4 missing parameter
    "idle-timeout soon",                       # 5 invalid parameter
    "passwd hunter2 hunter3",                  # 6 password refused
    "usb-mode AUTO",                           # 7 not on this product
    "set-cmnty-name " + SECRET,                # 8 too long, a secret
    "location Lab 9",                          # 9 applied
    "ip 10.1.2.3",                             # 10 not settable from a file
    "",                                        # 11
]) + "\r\n"


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
@unittest.skipUnless(tftpd() and rsyslogd(), "tftpd-hpa or rsyslog is not installed")
class TftpConfigFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zj-tftpcfg-")
        cls.root = os.path.join(cls.dir, "srv")
        os.makedirs(cls.root)
        os.chmod(cls.dir, 0o755)
        os.chmod(cls.root, 0o755)
        cls.net = netns.Pair("tftpcfg", card_address=False).__enter__()
        cls.server = cls.rsyslog = cls.card = None
        try:
            cls.start_rsyslog()
            cls.server = start_tftpd(cls.net, cls.root)
            cls.card = Card(prefix=cls.net.prefix()).__enter__()
            cls.card.wait_for("placeholders in use", timeout=60)
            cls.dm_set(SYSLOG_KEY, cls.net.LAN4)
            cls.dm_set(RATE_KEY, "0")
            cls.dm_set(SERVER_KEY, cls.net.LAN4)
            cls.net.configure_card(cls.card)
            cls.wait_syslog("probe")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_rsyslog(cls):
        cls.rsyslog = Rsyslog(cls.net, cls.dir, template="%pri%;%rawmsg%\\n")

    @classmethod
    def tearDownClass(cls):
        if cls.card:
            cls.card.__exit__(None, None, None)
        stop(cls.server)
        if cls.rsyslog:
            cls.rsyslog.stop()
        cls.net.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)

    # --- the card ------------------------------------------------------------------------------
    @classmethod
    def dm_set(cls, key, text):
        out = cls.card.debug("dm set %s %s" % (key, text))
        if "dm: set %s ok" % key not in out:
            raise AssertionError("dm set %s %s: %s" % (key, text, out))

    @classmethod
    def dm_get(cls, key, index=0):
        out = cls.card.debug("dm get %s %d" % (key, index) if index else "dm get " + key)
        for line in out.splitlines():
            if line.startswith("dm: %s[%d] = " % (key, index)):
                return line.split(" = ", 1)[1]
        raise AssertionError(out)

    def acl(self):
        out = self.card.debug("acl")
        return re.findall(r"acl: (\d+) (\S+) (\S+)", out)

    def run_file(self, name, text=None):
        if text is not None:
            path = os.path.join(self.root, name)
            with open(path, "w", newline="") as f:
                f.write(text)
            os.chmod(path, 0o644)
        self.dm_set(FILE_KEY, name)
        out = self.card.debug("tftpcfg", timeout=60)
        result = int(re.search(r"tftpcfg: result (-?\d+)", out).group(1))
        warnings = dict((int(c, 16), t) for c, t in
                        re.findall(r'tftpcfg: warning 0x([0-9a-f]+) "(.*)"', out))
        return result, warnings

    def settings(self):
        return {k: self.dm_get(k) for k in (HOST_NAME, IDLE, LOCATION, GET_COMMUNITY, SET_COMMUNITY,
                                             ACL_COUNT)}

    # --- what rsyslog wrote -------------------------------------------------------------------
    @classmethod
    def syslog_text(cls):
        return cls.rsyslog.text()

    @classmethod
    def wait_syslog(cls, text, timeout=10):
        wait_for(lambda: text in cls.syslog_text(), "no %r in syslog" % text, timeout, 0.05,
                 detail=lambda: cls.syslog_text()[-3000:])

    def mark(self):
        """A line in rsyslog's file that the card's lines after it follow."""
        tag = "mark-%f" % time.monotonic()
        self.net.in_lan("python3", "-c", PROBE.replace("probe", tag), self.net.LAN4)
        self.wait_syslog(tag)
        return tag

    def card_lines_after(self, tag):
        text = self.syslog_text()
        return [l for l in text[text.index(tag):].splitlines()[1:] if "mark-" not in l]

    # --- the files ----------------------------------------------------------------------------
    def test_a_valid_file_is_applied_whole_and_tells_syslog_nothing(self):
        tag = self.mark()
        result, warnings = self.run_file("valid.cfg", VALID)
        self.assertEqual(result, 0)
        self.assertEqual(warnings, {})
        self.assertEqual(self.dm_get(HOST_NAME), "prn-tftp1")
        self.assertEqual(self.dm_get(IDLE), "120")
        self.assertEqual(self.dm_get(LOCATION), "Room 4,  second floor")
        # The community is not shown back; the agent answers with it.
        got = self.net.in_lan("snmpget", "-v2c", "-c", "reader7", "-Ovq", "-t", "2", "-r", "2",
                              self.net.CARD4, SYS_NAME_OID)
        self.assertEqual(got.stdout.strip().strip('"'), "prn-tftp1", got.stderr)
        self.assertIn(("0", "10.77.0.0", "255.255.255.0"), self.acl())
        self.assertEqual(self.dm_get(IN_PROGRESS), "0")
        self.mark()
        # The file itself sends nothing (the SNMP agent announces its new community).
        from_file = [l for l in self.card_lines_after(tag)
                     if "TFTP" in l or "Line #" in l or "Feature" in l or "reader7" in l]
        self.assertEqual(from_file, [])

    def test_errors_raise_their_codes_and_texts_and_the_good_lines_apply(self):
        tag = self.mark()
        result, warnings = self.run_file("errors.cfg", ERRORS)
        self.assertEqual(result, 0)
        self.assertEqual(warnings.get(0x4b), "4: idle-timeout")      # missing parameter, last
        self.assertEqual(warnings.get(0x4c), "10: ip 10.1.2.3")
        self.assertEqual(warnings.get(0x49), "8: set-cmnty-name")
        self.assertIn(0x62, warnings)
        # Facility 6; warnings at severity 4, the feature notice at 5.
        expected = [
            "<52> printer: TFTP Error Unknown Keyword - Line #3: bogus-keyword 1",
            "<52> printer: TFTP Error Missing Parameter - Line #4: idle-timeout",
            "<52> printer: TFTP Error Invalid Parameter - Line #5: idle-timeout soon",
            "<52> printer: Invalid Password",
            "<53> printer: Feature not available - Line #7: usb-mode AUTO",
            "<52> printer: 8: set-cmnty-name",
            "<52> printer: TFTP Error Invalid Parameter - Line #10: ip 10.1.2.3",
        ]
        for line in expected:
            self.wait_syslog(line)
        lines = self.card_lines_after(tag)
        for secret in ("hunter2", "hunter3", "s3cr3t"):
            self.assertNotIn(secret, "\n".join(lines))
            self.assertNotIn(secret, repr(warnings))
        # The good lines are applied; the refused ones are not.
        self.assertEqual(self.dm_get(HOST_NAME), "prn-err")
        self.assertEqual(self.dm_get(LOCATION), "Lab 9")
        self.assertNotIn("s3cr3t", self.dm_get(SET_COMMUNITY))

    def test_an_eleventh_access_entry_is_refused_as_too_long(self):
        lines = ["allow 0"] + ["allow 10.9.%d.0 255.255.255.0" % i for i in range(11)]
        result, warnings = self.run_file("acl.cfg", "\n".join(lines) + "\n")
        self.assertEqual(result, 0)
        label = "12: allow 10.9.10.0 255.255.255.0"[:30]
        self.assertEqual(warnings.get(0x4d), label)
        self.assertEqual(self.dm_get(ACL_COUNT), "10")
        self.wait_syslog("TFTP Error Access To Long - Line #" + label)
        self.run_file("acl-reset.cfg", "allow 0\n")

    def test_a_missing_file_changes_nothing(self):
        before = self.settings()
        result, warnings = self.run_file("no-such.cfg")
        self.assertEqual(result, -1)
        self.assertEqual(warnings.get(0x4f), "1: File not found")
        self.wait_syslog("<52> printer: 1: File not found")
        self.assertEqual(self.settings(), before)
        self.assertEqual(self.dm_get(IN_PROGRESS), "0")

    def jobs(self):
        """The jobs of the printer's own channel, where the configuration files print."""
        return printer.jobs(self.card, printer.PRINT_CHANNEL)

    def wait_printed(self, before, length, timeout=30):
        """The job of that length printed after the first `before` jobs: the card's own PJL
        probe prints on the same channel, at times in between."""
        for count in range(before + 1, before + 4):
            self.assertTrue(printer.wait_jobs(self.card, count, timeout, printer.PRINT_CHANNEL),
                            "printer has %d jobs, not %d" % (len(self.jobs()), count))
            for job in self.jobs()[before:count]:
                if int(job["bytes"]) == length:
                    return job
        self.fail("no job of %d bytes: %s" % (length, self.jobs()[before:]))

    def wait_idle(self, timeout=40):
        """The printer upgrade task gives the TFTP object back when it ends."""
        self.assertTrue(eventually(lambda: self.dm_get(IN_PROGRESS) == "0", timeout, 0.1),
                        "the upgrade task never ended")

    def serve(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)

    def test_the_parameter_file_goes_to_the_printer(self):
        pjl = b"\x1b%-12345X@PJL SET COPIES=2\r\n" * 40 + b"\x1b%-12345X"
        self.serve("pjl.txt", pjl)
        before = len(self.jobs())
        result, _ = self.run_file("parm.cfg", "parm-file: pjl.txt\n")
        self.assertEqual(result, 0)
        job = self.wait_printed(before, len(pjl))
        with open(job["path"], "rb") as f:
            self.assertEqual(f.read(), pjl)
        self.run_file("parm-off.cfg", "parm-file:\n")

    def test_the_printer_upgrade_sends_its_file_unless_another_model_is_asked(self):
        image = os.urandom(3000)
        self.serve("printer.fw", image)
        before = len(self.jobs())
        # Another model: nothing is sent.
        result, _ = self.run_file("up-other.cfg",
                                  'peripheral-upgrade "No Such Model 9" "" "printer.fw"\n')
        self.assertEqual(result, 0)
        self.wait_idle()
        # Any model, any version: the file goes to the printer byte for byte.
        result, _ = self.run_file("up-any.cfg", 'peripheral-upgrade "" "" "printer.fw"\n')
        self.assertEqual(result, 0)
        job = self.wait_printed(before, len(image))
        with open(job["path"], "rb") as f:
            self.assertEqual(f.read(), image)
        self.assertEqual([j["bytes"] for j in self.jobs()[before:]].count(str(len(image))), 1,
                         "the file of the other model was sent")
        self.wait_idle()
        self.run_file("up-off.cfg", 'peripheral-upgrade "" "" ""\n')

    def test_z_a_stopped_server_changes_nothing_and_holds_off_a_second_run(self):
        path = os.path.join(self.root, "late.cfg")
        with open(path, "w") as f:
            f.write("host-name never-applied\n")
        os.chmod(path, 0o644)
        before = self.settings()
        self.server.send_signal(signal.SIGSTOP)
        outcome = {}
        try:
            first = threading.Thread(target=lambda: outcome.setdefault("first",
                                                                       self.run_file("late.cfg")))
            first.start()
            self.assertTrue(eventually(lambda: self.dm_get(IN_PROGRESS) == "1", 10, 0.05),
                            "the first run never started")
            # A second run while the first holds the object is refused at once.
            self.assertEqual(self.run_file("late.cfg")[0], 5)
            first.join(60)
        finally:
            self.server.send_signal(signal.SIGCONT)
        result, warnings = outcome["first"]
        self.assertEqual(result, -22)
        self.assertEqual(warnings.get(0x50), "Timed out")
        self.wait_syslog("<52> printer: Timed out")
        self.assertEqual(self.settings(), before)


if __name__ == "__main__":
    unittest.main()
