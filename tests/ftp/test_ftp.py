"""The FTP print server on port 21 against curl and lftp from the client namespace: STOR prints
byte-identical over every kind of data connection, the fixed directory tree answers LIST, CWD
and PWD, a fifth session is turned away, and a passive port takes no connection from another
host, and a download needs the session's own administrator login."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import netns  # noqa: E402
from harness.printer import jobs  # noqa: E402
from harness.print_service import PrintService  # noqa: E402

# The start of the clients below: a control connection and its reply reader.
CONTROL = r"""
import socket, sys
c = socket.create_connection((sys.argv[1], 21), timeout=10)
f = c.makefile("rb")
def reply():
    line = f.readline().decode()
    while not (line[:3].isdigit() and line[3:4] == " "):
        line = f.readline().decode()
    return line.strip()
reply()
"""

# Logs in, asks for a passive port and prints it; waits for a line, then stores the bytes of
# its second line through the port and prints the replies.
PASSIVE_CLIENT = CONTROL + r"""c.sendall(b"USER guest\r\n"); reply()
c.sendall(b"PASS x\r\n"); reply()
c.sendall(b"EPSV\r\n")
port = int(reply().split("|||")[1].split("|")[0])
print(port, flush=True)
sys.stdin.readline()
c.sendall(b"STOR job\r\n")
d = socket.create_connection((sys.argv[1], port), timeout=10)
print(reply(), flush=True)
d.sendall(sys.stdin.readline().encode())
d.close()
print(reply(), flush=True)
"""

# Logs in as guest, waits for a line on its input, then tries to store into the download
# directory and prints the reply.
LATE_STOR = CONTROL + r"""c.sendall(b"USER guest\r\n"); reply()
c.sendall(b"PASS wrong\r\n"); reply()
print("in", flush=True)
sys.stdin.readline()
c.sendall(b"STOR /DOWNLOAD/fw.bin\r\n")
print(reply(), flush=True)
"""

# Connects to a port and prints whether the card took the connection and kept it.
INTRUDER = r"""
import socket, sys
try:
    s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5)
    s.sendall(b"intruder data\n")
    s.settimeout(3)
    print("kept" if s.recv(1) != b"" else "closed")
except (ConnectionResetError, BrokenPipeError):
    print("reset")
except OSError as e:
    print("refused", e)
"""


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class FtpPrinting(PrintService):
    NAME, PORT = "ftp", 21

    def link_local(self):
        """The card's IPv6 link-local address, with the client side's zone."""
        out = self.net.in_card("ip", "-6", "-o", "addr", "show", "dev", self.net.CARD_IF, "scope", "link").stdout
        m = re.search(r"inet6 (fe80::[0-9a-f:]+)/", out)
        self.assertIsNotNone(m, out)
        return m.group(1) + "%" + self.net.BRIDGE

    def test_stor_prints_byte_identical_over_every_data_connection(self):
        src = self.file("job.bin", os.urandom(8 * 1024 * 1024))
        with open(src, "rb") as f:
            data = f.read()
        # PASV and PORT carry IPv4 addresses only: over IPv6 the extended commands serve.
        v6 = "[%s]" % self.link_local().replace("%", "%25")
        cases = [
            ("EPSV", self.net.CARD4, [], "> EPSV"),
            ("PASV", self.net.CARD4, ["--disable-epsv"], "> PASV"),
            ("EPRT", self.net.CARD4, ["--ftp-port", "-"], "> EPRT |1|"),
            ("PORT", self.net.CARD4, ["--ftp-port", "-", "--disable-eprt"], "> PORT "),
            ("EPSV over IPv6", v6, [], "> EPSV"),
            ("EPRT over IPv6", v6, ["--ftp-port", self.net.BRIDGE], "> EPRT |2|fe80::"),
        ]
        for name, host, args, sent in cases:
            with self.subTest(name):
                before = self.done()
                r = self.net.in_lan("curl", "-sS", "-v", "-T", src, "ftp://%s/PORT1/" % host, "-u", "guest:x",
                                    *args, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr[-3000:])
                self.assertIn(sent, r.stderr)
                self.assertIn("< 226 Transfer complete.", r.stderr)
                self.assertEqual(self.printed(before), data)

    def test_lftp_walks_the_fixed_tree_and_prints(self):
        text = b"hello from lftp\n"
        src = self.file("hello.txt", text)
        before = self.done()
        r = self.net.in_lan("lftp", "-u", "guest,x", "-e",
                            "set ftp:passive-mode on; ls; cd PORT; pwd; put %s; cd /DOWNLOAD; bye" % src,
                            self.net.CARD4, timeout=60)
        self.assertIn("PORT", r.stdout)
        self.assertIn("/PORT", r.stdout + r.stderr)
        self.assertNotIn("/DOWNLOAD", r.stdout + r.stderr)   # no download directory without the login
        self.assertEqual(self.printed(before), b"\x1b%-12345X\x1b&k2G" + text)
        r = self.net.in_lan("curl", "-sS", "ftp://%s/" % self.net.CARD4, "-u", "guest:x")
        self.assertTrue(r.stdout.startswith("d-w--w--w-") and r.stdout.rstrip().endswith("PORT"), r.stdout)
        # The same over IPv6, passive and active.
        for mode in ("on", "off"):
            with self.subTest("IPv6, passive " + mode):
                before = self.done()
                r = self.net.in_lan("lftp", "-u", "guest,x", "-e",
                                    "set ftp:passive-mode %s; cd PORT1; put %s; bye" % (mode, src),
                                    "ftp://[%s]" % self.link_local(), timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(self.printed(before), b"\x1b%-12345X\x1b&k2G" + text)

    def test_a_download_needs_the_sessions_own_administrator_login(self):
        fw = self.file("fw.bin", os.urandom(64 * 1024))
        out = self.card.debug("dm set 0x98011020 s3cret")
        self.assertNotIn("failed", out)
        try:
            r = self.net.in_lan("curl", "-sS", "-v", "-T", fw, "ftp://%s/DOWNLOAD/" % self.net.CARD4,
                                "-u", "guest:wrong", timeout=60)
            self.assertIn("< 550 No such file or directory.", r.stderr)
            # An administrator who logs in after another session gives that session no right.
            guest = self.net.lan_popen("python3", "-c", LATE_STOR, self.net.CARD4, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
            self.assertEqual(guest.stdout.readline().strip(), "in")
            admin = self.net.in_lan("lftp", "-u", "admin,s3cret", "-e", "cd /DOWNLOAD; pwd; bye", self.net.CARD4)
            self.assertIn("/DOWNLOAD", admin.stdout + admin.stderr)
            out, _ = guest.communicate("go\n", timeout=30)
            self.assertEqual(out.strip(), "550 No such file or directory.")
            # With the login the file goes to the download device, which finds it is no
            # download file.
            r = self.net.in_lan("curl", "-sS", "-v", "-T", fw, "ftp://%s/DOWNLOAD/" % self.net.CARD4,
                                "-u", "admin:s3cret", timeout=60)
            self.assertIn("< 150-CAUTION: Do not disconnect power during the Tessalink", r.stderr)
            self.assertIn("< 426 Download failed, corrupt file.", r.stderr)
        finally:
            self.card.debug("dm set 0x98011020 ")

    def test_a_fifth_session_gets_421(self):
        socks = []
        try:
            for _ in range(4):
                socks.append(self.net.lan_popen("python3", "-c",
                                                "import socket,sys;s=socket.create_connection((sys.argv[1],21));"
                                                "print(s.recv(100).decode().strip(),flush=True);sys.stdin.readline()",
                                                self.net.CARD4, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                text=True))
            for p in socks:
                self.assertEqual(p.stdout.readline().strip(), "220 FTP Server Ready")
            r = self.net.in_lan("python3", "-c", "import socket,sys;s=socket.create_connection((sys.argv[1],21));"
                                "print(s.recv(100).decode().strip())", self.net.CARD4)
            self.assertEqual(r.stdout.strip(), "421 Too many users logged in, closing control connection.")
        finally:
            for p in socks:
                p.communicate("\n", timeout=10)

    def test_a_passive_port_takes_no_connection_from_another_host(self):
        # The other host: a second address of the client namespace's bridge.
        other = "10.77.0.9"
        self.net.in_lan("ip", "addr", "add", other + "/24", "dev", self.net.BRIDGE)
        client = self.net.lan_popen("python3", "-c", PASSIVE_CLIENT, self.net.CARD4,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
        try:
            port = client.stdout.readline().strip()
            self.assertTrue(port.isdigit(), port + client.stderr.read() if not port else port)
            r = self.net.in_lan("python3", "-c", INTRUDER.replace("socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5)",
                                "socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5, source_address=('%s', 0))" % other),
                                self.net.CARD4, port)
            before = self.done()
            client.stdin.write("go\n")
            client.stdin.flush()
            self.assertIn(client.stdout.readline().strip()[:3], ("150",))
            self.assertNotEqual(r.stdout.strip(), "kept", r.stdout)
            client.stdin.write("the client's own data\n")
            client.stdin.flush()
            self.assertEqual(client.stdout.readline().strip(), "226 Transfer complete.")
            self.assertNotIn(b"intruder", self.printed(before))
        finally:
            client.kill()
            client.wait()


if __name__ == "__main__":
    unittest.main()
