"""The LPD server on port 515 against LPRng's clients from the client namespace: raw jobs print
byte-identical, text queues get their prefix and user strings, unknown queues print through
the default queue, lpq lists the active and waiting connections, lprm removes a waiting job
and a ninth connection finds the queue full."""
import filecmp
import os
import re
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import netns  # noqa: E402
from harness.printer import jobs  # noqa: E402
from harness.print_service import PrintService  # noqa: E402
from harness.wait import eventually  # noqa: E402

UEL = b"\x1b%-12345X"

# Holds N receive-job connections to RAW: prints what the card answers each (ack, nak or
# nothing), then waits for a line on its input before closing them all.
HOLDER = r"""
import socket, sys, select
conns = []
for i in range(int(sys.argv[2])):
    s = socket.create_connection((sys.argv[1], 515), timeout=5)
    s.sendall(b"\x02RAW\n")
    conns.append(s)
    r, _, _ = select.select([s], [], [], 1.0)
    if not r:
        print("wait", flush=True)
        continue
    b = s.recv(1)
    print("ack" if b == b"\x00" else "nak" if b == b"\xff" else "closed", flush=True)
sys.stdin.readline()
"""

QUERY = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], 515), timeout=5)
s.sendall(b"\x03RAW\n")
out = b""
while True:
    b = s.recv(4096)
    if not b:
        break
    out += b
print(out.decode())
"""

REMOVE = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], 515), timeout=5, source_address=(sys.argv[2], 0))
s.sendall(b"\x05RAW root\n")
print("ack" if s.recv(1) == b"\x00" else "nak")
"""


# Sends one job to RAW over RFC 1179 (LPRng's lpr cannot reach an IPv6 literal): the control
# file, then the data file read from the path given; prints each acknowledgement.
SENDER = r"""
import socket, sys
host, path = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
s = socket.create_connection((host, 515), timeout=30)
def ack():
    b = s.recv(1)
    print("ack" if b == b"\x00" else repr(b), flush=True)
s.sendall(b"\x02RAW\n"); ack()
control = b"Hclient\nProot\nldfA001client\n"
s.sendall(b"\x02%d cfA001client\n" % len(control)); ack()
s.sendall(control + b"\x00"); ack()
s.sendall(b"\x03%d dfA001client\n" % len(data)); ack()
s.sendall(data + b"\x00"); ack()
"""


# SENDER in two halves: the data file's first half, "half", then on a line of input the rest.
PAUSED_SENDER = r"""
import socket, sys
host, data = sys.argv[1], bytes.fromhex(sys.argv[2])
s = socket.create_connection((host, 515), timeout=30)
def ack():
    b = s.recv(1)
    return "ack" if b == b"\x00" else repr(b)
s.sendall(b"\x02RAW\n"); ack()
control = b"Hclient\nProot\nldfA002client\n"
s.sendall(b"\x02%d cfA002client\n" % len(control)); ack()
s.sendall(control + b"\x00"); ack()
s.sendall(b"\x03%d dfA002client\n" % len(data)); ack()
s.sendall(data[:len(data) // 2])
print("half", flush=True)
sys.stdin.readline()
s.sendall(data[len(data) // 2:] + b"\x00")
print(ack())
"""


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class LpdPrinting(PrintService):
    NAME, PORT = "lpd", 515

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # LPRng's clients want a printcap: an empty one of the test's own, in a mount
        # namespace of the client alone.
        cls.conf = os.path.join(cls.tmp.name, "lprng")
        os.mkdir(cls.conf)
        with open(os.path.join(cls.conf, "printcap"), "w"):
            pass
        with open(os.path.join(cls.conf, "lpd.conf"), "w") as f:
            f.write("printcap_path=%s/printcap\n" % cls.conf)

    def lprng(self, *cmd, timeout=120):
        return self.net.in_lan("unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/lprng && exec "$@"',
                               self.conf, *cmd, timeout=timeout)

    def lpr(self, queue, path):
        r = self.lprng("lpr", "-h", "-P", "%s@%s" % (queue, self.net.CARD4), path)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def queue_state(self):
        r = self.net.in_lan("python3", "-c", QUERY, self.net.CARD4)
        return r.stdout

    def text_prefix(self):
        personality = re.search(r"= (\d+)", self.card.debug("dm get 0x080b0001"))
        reset = personality and personality.group(1) in ("2", "6")
        return (b"\x1bE" if reset else UEL) + b"\x1b&k2G"

    def test_a_raw_job_prints_byte_identical(self):
        before = self.done()
        src = self.file("raw.bin", os.urandom(20 * 1024 * 1024))
        self.lpr("RAW", src)
        with open(src, "rb") as f:
            self.assertEqual(self.printed(before), f.read())

    def test_a_raw_job_over_ipv6_prints_byte_identical(self):
        # The listener takes its family from the IPv6 manager's state: the job waits for it.
        self.assertTrue(self.card.wait_ipv6_state(1))
        out = self.net.in_card("ip", "-6", "-o", "addr", "show", "dev", self.net.CARD_IF, "scope", "link").stdout
        m = re.search(r"inet6 (fe80::[0-9a-f:]+)/", out)
        self.assertIsNotNone(m, out)
        before = self.done()
        src = self.file("raw6.bin", os.urandom(2 * 1024 * 1024))
        r = self.net.in_lan("python3", "-c", SENDER, m.group(1) + "%" + self.net.BRIDGE, src, timeout=120)
        self.assertEqual(r.stdout.split(), ["ack"] * 5, r.stdout + r.stderr)
        with open(src, "rb") as f:
            self.assertEqual(self.printed(before), f.read())

    def test_a_job_over_ipv4_outlives_ipv6_switched_off_and_on(self):
        self.assertTrue(self.card.wait_ipv6_state(1))
        before = self.done()
        data = b"an LPD job across the switch\n" * 400
        s = self.net.lan_popen("python3", "-c", PAUSED_SENDER, self.net.CARD4, data.hex(),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(s.stdout.readline().strip(), "half")
            self.card.switch_ipv6_off_and_on()
            s.stdin.write("go\n")
            s.stdin.flush()
            self.assertEqual(s.communicate(timeout=30)[0].strip(), "ack")
        finally:
            if s.poll() is None:
                s.kill()
        self.assertEqual(self.printed(before), data)
        # The listener took the switch: a job over IPv6 prints again.
        self.assertTrue(eventually(lambda: ":515" in self.net.in_card("ss", "-ltnH").stdout, 20, 0.1))

    def test_a_text_queue_adds_its_prefix_and_user_strings(self):
        for line in (r"lpd string 0 PRE \1BE", "lpd string 1 POST END", "lpd queue 4 MYTEXT 1 PRE POST"):
            self.assertIn("lpd: set", self.card.debug(line))
        try:
            before = self.done()
            text = b"line one\nline two\n"
            self.lpr("MYTEXT", self.file("t.txt", text))
            self.assertEqual(self.printed(before), self.text_prefix() + b"\x1bE" + text + b"END")
        finally:
            self.card.debug("lpd queue 4 -")

    def test_an_unknown_queue_prints_through_the_default_queue(self):
        self.assertIn("lpd: set", self.card.debug("lpd default TEXT"))
        try:
            before = self.done()
            text = b"to nowhere\n"
            self.lpr("NOSUCHQUEUE", self.file("n.txt", text))
            self.assertEqual(self.printed(before), self.text_prefix() + text)
        finally:
            self.card.debug("lpd default AUTO")
        # The built-in queues and the default queue stay.
        self.assertIn("refused -109", self.card.debug("lpd queue 2 -"))
        self.assertIn("lpd: set", self.card.debug("lpd queue 5 MINE 0"))
        self.assertIn("lpd: set", self.card.debug("lpd default MINE"))
        self.assertIn("refused -107", self.card.debug("lpd queue 5 -"))
        self.card.debug("lpd default AUTO")
        self.assertIn("lpd: set", self.card.debug("lpd queue 5 -"))

    def test_lpq_lists_connections_lprm_removes_one_and_a_ninth_is_refused(self):
        holder = self.net.lan_popen("python3", "-c", HOLDER, self.net.CARD4, "8",
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            answers = [holder.stdout.readline().strip() for _ in range(8)]
            self.assertEqual(answers, ["ack"] + ["wait"] * 7)
            r = self.lprng("lpq", "-P", "RAW@" + self.net.CARD4)
            self.assertIn("Active connection from  %s lpd Service" % self.net.LAN4, r.stdout)
            self.assertIn("Waiting connection from  %s lpd Service" % self.net.LAN4, r.stdout)
            # lpq shows repeated lines once: the count comes from the card's own text.
            self.assertEqual(self.queue_state().count("Waiting connection from"), 7)
            # A ninth connection finds all 8 places taken.
            nine = self.net.in_lan("python3", "-c", HOLDER.replace("sys.stdin.readline()", ""),
                                   self.net.CARD4, "1")
            self.assertEqual(nine.stdout.strip(), "nak", nine.stdout + nine.stderr)
            # Another host removes none of them; the client itself removes one.
            other = "10.77.0.9"
            self.net.in_lan("ip", "addr", "add", other + "/24", "dev", self.net.BRIDGE)
            r = self.net.in_lan("python3", "-c", REMOVE, self.net.CARD4, other)
            self.assertEqual(r.stdout.strip(), "ack", r.stdout + r.stderr)
            self.assertEqual(self.queue_state().count("Waiting connection from"), 7)
            r = self.lprng("lprm", "-P", "RAW@" + self.net.CARD4)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(self.queue_state().count("Waiting connection from"), 6)
        finally:
            holder.communicate("go\n", timeout=20)
        self.assertTrue(eventually(lambda: "no jobs queued on the port Raw" in
                                   self.lprng("lpq", "-P", "RAW@" + self.net.CARD4).stdout, 20, 0.2))


if __name__ == "__main__":
    unittest.main()
