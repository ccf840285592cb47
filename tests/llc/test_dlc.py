"""DLC/LLC printing on a running card, against our LLC host (dlc_peer.py, over AF_PACKET on the
client side of the card's wire) with tshark's LLC and XID dissectors as the independent check of
every frame: the card answers XID and TEST on its print SAP and the null SAP and nothing on a
SAP it does not serve; a 1 MB job over a type-2 connection lands byte for byte with I frames
dropped, duplicated and the host busy now and then (the card's REJ and its final answers to
polls seen on the wire), a second host is refused with DM while the job runs, the job's keys
follow it, and switching strict compliance aborts a running job and sets the retry limit; the private MIB's
LLC group reads the keys; a silent host is polled and released; a reset in mid-job is survived."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.printer import jobs  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually, wait_for  # noqa: E402

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dlc_peer.py")
LANMAN_CHANNEL = "2"
HOST, SECOND_HOST = "02:00:00:11:22:33", "02:00:00:44:55:66"
CONNECTION_STATE, N2_VALUE, SERVER_ADDRESS, BAD_PACKETS, STRICT = (
    "0x08040000", "0x08040001", "0x10040002", "0x08040003", "0x88040004")
# Frames tshark finds broken, or decodes with an error.
BROKEN = "_ws.malformed || _ws.expert.severity == \"Error\""


def read_key(card, key):
    """A 32-bit key's value, or a record key's hex text; None while unreadable."""
    m = re.search(r"\] = (\w+)", card.debug("dm get " + key))
    if not m:
        return None
    return m.group(1) if key.startswith("0x1") else int(m.group(1))


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Dlc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.net = netns.Pair("dlc").__enter__()
        cls.addClassCleanup(cls.net.__exit__, None, None, None)
        cls.card = Card(prefix=cls.net.prefix()).__enter__()
        cls.addClassCleanup(cls.card.__exit__, None, None, None)
        assert cls.card.ctl("printer", "wait", "registered", "20").startswith("ok")
        cls.card.wait_for("placeholders in use", timeout=60)
        m = re.search(r"= ([0-9a-f]{12})", cls.card.debug("dm get 0x900c0000"))
        cls.mac = ":".join(m.group(1)[i:i + 2] for i in range(0, 12, 2))
        # The application listens once the printer channel is open.
        wait_for(lambda: cls.key(CONNECTION_STATE) == 2, "DLC not listening", 30)

    @classmethod
    def key(cls, key):
        return read_key(cls.card, key)

    def peer(self, *args, mac=HOST, timeout=120):
        return self.net.in_lan("python3", PEER, self.net.PORT, self.mac, "--mac", mac, *args, timeout=timeout)

    def peer_popen(self, *args, mac=HOST):
        return self.net.lan_popen("python3", PEER, self.net.PORT, self.mac, "--mac", mac, *args,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def job_file(self, size):
        path = os.path.join(self.tmp.name, "job-%d.bin" % size)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def ended(self):
        return [j for j in jobs(self.card, LANMAN_CHANNEL) if j["end"] != "running"]

    def test_bad_frames_are_counted_not_answered(self):
        """A frame shorter than its length field and an XID of another format: no answer, and
        the station's bad-frame counter (the key) counts both."""
        before = self.key(BAD_PACKETS)
        r = self.peer("bad")
        self.assertEqual(r.stdout.strip(), "no answer", r.stderr)
        self.assertTrue(eventually(lambda: self.key(BAD_PACKETS) == before + 2, 5, 0.1),
                        (before, self.key(BAD_PACKETS)))

    def test_type1_answers_on_served_saps_only(self):
        cap = self.net.capture("llc")
        cases = [("xid", "0xb4", 0, "xid fmt=0x81 class=0x03 win=1 f=1"),
                 ("xid", "0x00", 0, "xid fmt=0x81 class=0x03 win=1 f=1"),
                 ("test", "0xb4", 0, "test echoed"),
                 ("test", "0x00", 0, "test echoed"),
                 ("test", "0x10", 1, "no answer for SAP 0x10"),
                 ("xid", "0x10", 1, "no answer for SAP 0x10")]
        for command, sap, rc, line in cases:
            with self.subTest(command=command, sap=sap):
                r = self.peer(command, sap)
                self.assertEqual((r.returncode, r.stdout.strip()), (rc, line), r.stderr)
        rows = cap.fields("llc", "eth.src", "llc.control", "llc.ssap.cr", "basicxid.llc.xid.wsize",
                          "_ws.malformed", "_ws.expert.severity")
        # The card's XID (0xAF) and TEST (0xE3) frames, P/F aside: two responses of each.
        type1 = [r for r in rows if r[0] == self.mac and int(r[1], 16) & 0xEF in (0xAF, 0xE3)]
        self.assertEqual(sorted(int(r[1], 16) & 0xEF for r in type1), [0xAF, 0xAF, 0xE3, 0xE3], rows)
        self.assertEqual({r[2] for r in type1}, {"1"})
        self.assertEqual([r[3] for r in type1 if r[3]], ["1", "1"])
        self.assertEqual([r for r in rows if len(r) > 4 and any(r[4:])], [])

    def test_job_with_faults_second_host_and_keys(self):
        path = self.job_file(1 << 20)
        before = len(self.ended())
        # A printer slower than the wire keeps the card's receive side busy now and then, and
        # still prints when the host has sent everything.
        self.assertTrue(self.card.ctl("printer", "rate", "300000").startswith("ok"))
        self.addCleanup(self.card.ctl, "printer", "rate", "0")
        cap = self.net.capture("llc")
        job = self.peer_popen("print", path, "--drop-every", "7", "--dup-every", "11",
                              "--rnr-every", "50", "--poll-every", "16", "--hold", "2")
        try:
            wait_for(lambda: self.key(CONNECTION_STATE) == 3, "not connected", 30)
            self.assertEqual(self.key(SERVER_ADDRESS), HOST.replace(":", ""))
            second = self.peer("expect-dm", mac=SECOND_HOST, timeout=30)
            self.assertEqual((second.returncode, second.stdout.strip()), (0, "dm"), second.stderr)
            # The states the key goes through until the card listens again after the job.
            seen = [3]
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and not (job.poll() is not None and seen[-1] == 2):
                state = self.key(CONNECTION_STATE)
                if state != seen[-1]:
                    seen.append(state)
            out, err = job.communicate(timeout=120)
        finally:
            if job.poll() is None:
                job.kill()
                job.communicate()
        self.assertEqual(job.returncode, 0, out + err)
        finals = int(re.search(r"(\d+) finals", out).group(1))
        self.assertGreater(finals, 0, out)
        self.assertTrue(eventually(lambda: len(self.ended()) > before, 60, 0.1), jobs(self.card, None))
        printed = self.ended()[before]
        self.assertEqual(printed["end"], "normal")
        with open(printed["path"], "rb") as f, open(path, "rb") as g:
            self.assertEqual(f.read(), g.read())
        # Connected until the host's DISC, then (waiting for the printer, idle: moments the key
        # may not show) listening again.
        self.assertEqual((seen[0], seen[-1]), (3, 2), seen)
        self.assertLessEqual(set(seen), {1, 2, 3, 6}, seen)
        self.assertEqual(self.key(SERVER_ADDRESS), "000000000000")
        rows = cap.fields("llc", "eth.src", "eth.dst", "llc.control.ftype", "llc.control.s_ftype",
                          "llc.ssap.cr", "llc.control.f", "llc.control.u_modifier_resp", "_ws.malformed",
                          "_ws.expert.severity")
        card_frames = [r for r in rows if r[0] == self.mac]
        rej = [r for r in card_frames if r[3] == "0x0002"]
        finals_seen = [r for r in card_frames if r[4] == "1" and r[5] == "1"]
        dm_to_second = [r for r in card_frames if r[1] == SECOND_HOST]
        self.assertTrue(rej, "no REJ from the card")
        self.assertTrue(finals_seen, "no final answer from the card")
        self.assertTrue(dm_to_second, "nothing to the second host")
        self.assertEqual([r for r in rows if len(r) > 7 and any(r[7:])], [])

    def test_host_closing_before_the_printer_finishes(self):
        """A host that has sent its job and disconnected while the printer still prints
        leaves the connection state at 6 until the printer has finished the job."""
        path = self.job_file(64 * 1024)
        before = len(self.ended())
        self.assertTrue(self.card.ctl("printer", "rate", "16000").startswith("ok"))
        self.addCleanup(self.card.ctl, "printer", "rate", "0")
        r = self.peer("print", path)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The card takes the host's close a moment after the UA the host has seen.
        self.assertTrue(eventually(lambda: self.key(CONNECTION_STATE) == 6, 5, 0.05))
        self.assertEqual(self.key(SERVER_ADDRESS), HOST.replace(":", ""))   # until the job ends
        self.assertEqual(self.ended()[before:], [])
        self.assertTrue(eventually(lambda: len(self.ended()) > before, 60, 0.1))
        self.assertTrue(eventually(lambda: self.key(CONNECTION_STATE) == 2, 10, 0.1))
        self.assertEqual(self.key(SERVER_ADDRESS), "000000000000")
        printed = self.ended()[before]
        self.assertEqual(printed["end"], "normal")
        with open(printed["path"], "rb") as f, open(path, "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_silent_host_is_polled_then_released(self):
        """Strict compliance (N2 = 3): a host that stops answering gets the keep-alive poll
        after the idle time (10 s), three more polls a P-timer period (1 s) apart, then the
        card gives the connection up (DISC) and listens again."""
        self.card.debug("dm set %s 1" % STRICT)
        self.addCleanup(self.card.debug, "dm set %s 0" % STRICT)
        self.assertTrue(eventually(lambda: self.key(N2_VALUE) == 3, 10, 0.1))
        wait_for(lambda: self.key(CONNECTION_STATE) == 2, "DLC not listening", 30)
        r = self.peer("silent", "40", timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        frames = [line.split(None, 1) for line in r.stdout.splitlines()]
        polls = [float(t) for t, kind in frames if kind == "RR P"]
        self.assertEqual(len(polls), 4, r.stdout)
        self.assertAlmostEqual(polls[0], 10, delta=1.5)
        for a, b in zip(polls, polls[1:]):
            self.assertAlmostEqual(b - a, 1, delta=0.6)
        self.assertEqual(frames[-1][1], "DISC P", r.stdout)
        self.assertAlmostEqual(float(frames[-1][0]) - polls[-1], 1, delta=0.6)
        self.assertTrue(eventually(lambda: self.key(CONNECTION_STATE) == 2, 30, 0.1))

    def test_llc_group_over_snmp(self):
        """The private MIB's LLC group shows the keys: N2, the connection state, the host."""
        group = "1.3.6.1.4.1.64999.2.4.3.12."
        out = [""]

        def read():
            r = self.net.in_lan("snmpget", "-v2c", "-c", "mordex", "-On", "-t3", "-r0", self.net.CARD4,
                                group + "1.0", group + "7.0", group + "8.0")
            out[0] = r.stdout
            return r.returncode == 0 and "INTEGER: 2" in r.stdout
        wait_for(read, "no LLC group over SNMP", 60, 0.5, detail=lambda: out[0])
        self.assertRegex(out[0], r"\.12\.1\.0 = INTEGER: 30\n")
        self.assertRegex(out[0], r"\.12\.7\.0 = INTEGER: 2\n")
        self.assertRegex(out[0], r"\.12\.8\.0 = Hex-STRING: 00 00 00 00 00 00")

    def test_strict_compliance_aborts_a_job_and_sets_n2(self):
        self.assertEqual(self.key(N2_VALUE), 30)
        path = self.job_file(200000)
        before = len(self.ended())
        job = self.peer_popen("print", path, "--hold", "20")
        try:
            wait_for(lambda: self.key(CONNECTION_STATE) == 3, "not connected", 30)
            self.card.debug("dm set %s 1" % STRICT)
            out, err = job.communicate(timeout=60)
            self.assertTrue(eventually(lambda: self.key(N2_VALUE) == 3, 10, 0.1))
        finally:
            if job.poll() is None:
                job.kill()
                job.communicate()
            self.card.debug("dm set %s 0" % STRICT)
        self.assertEqual(job.returncode, 2, out + err)
        self.assertIn("card sent DISC", out)
        self.assertTrue(eventually(lambda: len(self.ended()) > before, 30, 0.1), jobs(self.card, None))
        self.assertNotEqual(self.ended()[before]["end"], "normal")
        self.assertTrue(eventually(lambda: self.key(N2_VALUE) == 30, 10, 0.1))
        self.assertTrue(eventually(lambda: self.key(CONNECTION_STATE) == 2, 30, 0.1))


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class DlcAcrossReset(unittest.TestCase):
    def test_reset_mid_job_then_print_again(self):
        """A reset of the card in the middle of a DLC job: the job is filed as ended by the
        reset, and the card that comes back answers XID and prints the next job whole."""
        with tempfile.TemporaryDirectory() as tmp, netns.Pair("dlcrst") as net, \
                Card(prefix=net.prefix()) as card:
            card.wait_for("placeholders in use", timeout=60)
            m = re.search(r"= ([0-9a-f]{12})", card.debug("dm get 0x900c0000"))
            mac = ":".join(m.group(1)[i:i + 2] for i in range(0, 12, 2))
            paths = []
            for size in (2 << 20, 100000):
                paths.append(os.path.join(tmp, "job-%d.bin" % size))
                with open(paths[-1], "wb") as f:
                    f.write(os.urandom(size))
            wait_for(lambda: read_key(card, CONNECTION_STATE) == 2, "DLC not listening", 60)
            self.assertTrue(card.ctl("printer", "rate", "300000").startswith("ok"))
            job = net.lan_popen("python3", PEER, net.PORT, mac, "print", paths[0],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                wait_for(lambda: any(j["end"] == "running" and int(j["bytes"]) > 0
                                     for j in jobs(card, LANMAN_CHANNEL)), "no job running", 30)
                self.assertIn("ok resetting", card.ctl("reset"))
                card.wait_for("cardhost: reset", timeout=30)
                job.communicate(timeout=120)
            finally:
                if job.poll() is None:
                    job.kill()
                    job.communicate()
            card.wait_for("placeholders in use", count=2, timeout=90)
            # The printer that comes back lists its own jobs; the interrupted one is on file.
            jobs_dir = os.path.join(card.state, "printer", "jobs")
            records = sorted(n for n in os.listdir(jobs_dir) if n.endswith(".json"))
            ends = []
            for n in records:
                with open(os.path.join(jobs_dir, n)) as f:
                    ends.append(json.load(f).get("end"))
            self.assertIn("reset", ends, ends)
            wait_for(lambda: read_key(card, CONNECTION_STATE) == 2, "DLC not listening after the reset", 60)
            r = net.in_lan("python3", PEER, net.PORT, mac, "xid", "0xb4")
            self.assertEqual(r.stdout.strip(), "xid fmt=0x81 class=0x03 win=1 f=1", r.stderr)
            r = net.in_lan("python3", PEER, net.PORT, mac, "print", paths[1], timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertTrue(eventually(lambda: [j for j in jobs(card, LANMAN_CHANNEL) if j["end"] != "running"],
                                       60, 0.1))
            printed = jobs(card, LANMAN_CHANNEL)[-1]
            self.assertEqual(printed["end"], "normal")
            with open(printed["path"], "rb") as f, open(paths[1], "rb") as g:
                self.assertEqual(f.read(), g.read())


if __name__ == "__main__":
    unittest.main()
