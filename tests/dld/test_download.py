"""Firmware download on a running card: files made by tools/fwsign with a key made for this
run, checked on their own by openssl; bad files sent over TCP leave both images as they were
and report their status (tests/ftp sends one over FTP); a good file over TCP and over TFTP
(in.tftpd in the client namespace) restarts the card into the module it carried."""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card, tool  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from dld import fwfiles  # noqa: E402

STATUS, TEXT = "0x080e000d", "0x180e000c"
BLOCK = fwfiles.BLOCK


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
# An instrumented module (over 100 MB under AddressSanitizer) is larger than the card's image
# area takes: the download paths are shown by the plain build.
@unittest.skipIf(os.environ.get("ZJ_SANITIZE"), "a sanitizer build's module does not fit the image area")
class Download(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zj-dld-")
        os.chmod(cls.dir, 0o755)
        d = cls.dir
        fwfiles.prepare(d)
        cls.net = netns.Pair("dld", card_address=False).__enter__()
        try:
            cls.card = Card(prefix=cls.net.prefix(),
                            args=["--set", "codesign-cert=" + os.path.join(d, "t.crt")]).__enter__()
            cls.card.wait_for("placeholders in use", timeout=60)
            cls.net.configure_card(cls.card)
            cls.part = cls.value("0x18090016")
            # A default card is a product of the card's table, and takes files for its part.
            if cls.part != fwfiles.PRODUCT_PART:
                raise AssertionError("the default card's part number is %r" % cls.part)
            cls.hardware = cls.value("0x08090011")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "card", None):
            cls.card.__exit__(None, None, None)
        cls.net.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def value(cls, key):
        out = cls.card.debug("dm get " + key)
        m = re.search(r"dm: %s\[0\] = (.*)" % key, out)
        if not m:
            raise AssertionError("no value of %s:\n%s" % (key, out))
        return m.group(1).strip()

    def sign(self, out, **kw):
        return fwfiles.sign(self.dir, out, self.part, self.hardware, **kw)

    def images(self):
        flash = os.path.join(self.card.state, "card", "flash")
        return fwfiles.flash_sha(os.path.join(flash, "image1.bin")), fwfiles.flash_sha(os.path.join(flash, "image2.bin"))

    def loads(self):
        return self.card.log().count("cardhost: loaded ")

    def wait_status(self, codes, timeout=60):
        if eventually(lambda: self.value(STATUS) in codes, timeout, 0.1):
            return self.value(STATUS), self.value(TEXT)
        raise AssertionError("status %s, not %s; console:\n%s" % (self.value(STATUS), codes, self.card.log()[-3000:]))

    def setUp(self):
        # The card's address, again after a restart (the listeners come with it).
        self.net.configure_card(self.card)

    def tcp(self, path, port):
        server = self.net.lan_popen("python3", "-c", fwfiles.SERVE, path, self.net.LAN4, str(port), "-",
                                    stdout=subprocess.PIPE, text=True)
        self.assertEqual(server.stdout.readline().strip(), "ready")
        out = self.card.debug("dld get %s %d %s tcp" % (self.net.LAN4, port, os.path.basename(path)))
        self.assertIn("dld: download objects set", out)
        peer = server.stdout.readline().split()
        server.wait(60)
        server.stdout.close()
        return int(peer[1]) if len(peer) == 2 else None

    def test_1_the_signer_is_checked_by_openssl(self):
        path = self.sign("check.dl")
        listing = subprocess.run([tool("fwinspect"), path], check=True, capture_output=True, text=True).stdout
        self.assertIn("title: @(#) Download File", listing)
        self.assertRegex(listing, r"image 2: .* type 0x4 \(Code Image\) hardware 0x%x .* magic yes .* signature yes"
                         % int(self.hardware))
        data, sig = os.path.join(self.dir, "range"), os.path.join(self.dir, "sig")
        for n in ("1", "2"):
            subprocess.run([tool("fwinspect"), path, "--extract", n, data, sig], check=True)
            r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", os.path.join(self.dir, "t.pub"),
                                "-signature", sig, data], capture_output=True, text=True)
            self.assertEqual(r.stdout.strip(), "Verified OK", r.stderr)

    def test_2_bad_files_leave_both_images_and_report_their_status(self):
        good = self.sign("good.dl")
        with open(good, "rb") as f:
            data = f.read()

        def write(name, content):
            path = os.path.join(self.dir, name)
            with open(path, "wb") as f:
                f.write(content)
            os.chmod(path, 0o644)
            return path

        # A main image that ends inside a block, so that padding stands between it and its
        # signature block: its last padding byte lies past the CRC and under the signature.
        with open(os.path.join(self.dir, "mainimage_alt.so"), "rb") as f:
            module = f.read()
        write("mainimage_padded.so", module + (b"\0" if len(module) % BLOCK == 0 else b""))
        with open(self.sign("padded.dl", main="mainimage_padded"), "rb") as f:
            flipped = bytearray(f.read())
        flipped[len(flipped) - BLOCK - 1] ^= 1
        cases = [
            ("another key", self.sign("other.dl", extra=["--image-key", os.path.join(self.dir, "o.key")]),
             "20", " Code verification error for Code Image"),
            ("a flipped bit", write("flipped.dl", bytes(flipped)), "20", " Code verification error for Code Image"),
            ("wrong part number", self.sign("part.dl", parts=fwfiles.OTHER_PART), "14",
             "The download file was not meant for this hardware."),
            ("cut in the main image", write("cut.dl", data[:len(data) - 40 * BLOCK]), "9",
             "Download file is corrupted or has improper format."),
            ("unsigned main image", self.sign("unsigned.dl", extra=["--unsigned"]), "20",
             "CODESIGN ERROR: aborting download missing certificate."),
        ]
        before, loads = self.images(), self.loads()
        for port, (name, path, code, text) in enumerate(cases, 5101):
            with self.subTest(name):
                self.tcp(path, port)
                status, shown = self.wait_status({"9", "13", "14", "20"})
                self.assertEqual(status, code)
                self.assertEqual(shown.strip(), text.strip())
                self.assertEqual(self.images(), before)
                # The device is free for the next download.
                self.wait_idle()
        self.assertEqual(self.images(), before)
        self.assertEqual(self.loads(), loads)

    def test_3_a_tcp_download_restarts_the_card_into_its_module(self):
        path = self.sign("tcp.dl", main="mainimage_alt")
        loads = self.loads()
        port = self.tcp(path, 5001)
        self.assertEqual(port, 1133)
        self.card.wait_for("cardhost: loaded ", count=loads + 1, timeout=120)
        self.card.wait_for("placeholders in use", count=loads + 1, timeout=60)
        self.assertIn("Build Comment: download test build", self.card.debug("b"))
        main, reduced = self.images()
        self.assertEqual(main, fwfiles.image_sha(os.path.join(self.dir, "mainimage_alt.so")))
        self.assertEqual(reduced, fwfiles.image_sha(os.path.join(self.dir, "smallstack.so")))
        self.assertIn("firmware date 20991231", self.card.debug("dld"))

    @unittest.skipUnless(fwfiles.tftpd(), "tftpd-hpa is not installed")
    def test_4_a_tftp_download_restarts_the_card_into_its_module(self):
        path = self.sign("tftp.dl", main="mainimage")
        server = self.net.lan_popen(fwfiles.tftpd(), "-L", "-s", self.dir, "-a", "%s:69" % self.net.LAN4,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(eventually(lambda: "%s:69 " % self.net.LAN4 in self.net.in_lan("ss", "-uln").stdout,
                                       10, 0.05), "in.tftpd did not start")
            loads = self.loads()
            out = self.card.debug("dld get %s 69 %s" % (self.net.LAN4, os.path.basename(path)))
            self.assertIn("dld: download objects set", out)
            self.card.wait_for("cardhost: loaded ", count=loads + 1, timeout=180)
            self.card.wait_for("placeholders in use", count=loads + 1, timeout=60)
            self.assertNotIn("download test build", self.card.debug("b"))
            self.assertEqual(self.images()[0],
                             fwfiles.image_sha(os.path.join(self.dir, "mainimage.so")))
        finally:
            server.terminate()
            server.wait(10)

    def test_5_a_web_upload_is_authenticated_first_and_loses_a_macbinary_header(self):
        url = "http://%s/dld_param.htm" % self.net.CARD4
        self.assertNotIn("failed", self.card.debug("dm set 0x98011020 s3cret"))
        bad = self.sign("web-bad.dl", extra=["--image-key", os.path.join(self.dir, "o.key")])
        before, starts = self.images(), self.card.log().count("Starting download")

        def post(*args):
            return self.net.in_lan("curl", "-sS", "--max-time", "120", "-o", "-", "-w", "\n%{http_code}",
                                   *args, url, timeout=150).stdout

        # Without the administrator's credentials nothing reaches the device: the answer comes
        # before the body, which a client that waits for "100 Continue" never sends.
        self.assertTrue(post("-F", "dldFile=@" + bad, "-F", "fwrUpgrade=Upgrade").endswith("\n401"))
        r = self.net.in_lan("curl", "-sS", "-v", "--max-time", "60", "--expect100-timeout", "30", "-H",
                            "Expect: 100-continue", "-F", "dldFile=@" + bad, "-F", "fwrUpgrade=Upgrade", url,
                            timeout=90)
        self.assertIn("401 Unauthorized", r.stderr)
        self.assertNotIn("100 Continue", r.stderr)
        self.assertEqual(self.card.log().count("Starting download"), starts)
        page = post("-u", "admin:s3cret", "-F", "dldFile=@" + bad, "-F", "fwrUpgrade=Upgrade")
        self.assertIn('<p id="status">20</p>', page)
        self.assertIn("Code verification error for Code Image", page)
        self.assertIn("<p id=\"message\">The firmware's code signature could not be verified.", page)
        self.assertEqual(self.images(), before)
        # A MacBinary upload loses its first 128 bytes, whatever the pieces.
        good = self.sign("web.dl", main="mainimage_alt")
        mac = os.path.join(self.dir, "web.bin")
        with open(good, "rb") as f, open(mac, "wb") as out:
            out.write(b"M" * 128 + f.read())
        loads = self.loads()
        page = post("-u", "admin:s3cret", "-F", "dldFile=@%s;type=application/x-macbinary" % mac,
                    "-F", "fwrUpgrade=Upgrade")
        self.assertIn('<p id="status">13</p>', page)
        self.assertIn("Firmware download successful, rebooting card.", page)
        self.assertIn('<p id="message">The firmware download succeeded. The card is restarting.</p>', page)
        self.card.wait_for("cardhost: loaded ", count=loads + 1, timeout=120)
        self.card.wait_for("placeholders in use", count=loads + 1, timeout=60)
        self.assertIn("Build Comment: download test build", self.card.debug("b"))

    def test_6_an_ftp_download_needs_the_administrator_and_restarts_the_card_into_its_module(self):
        self.assertNotIn("failed", self.card.debug("dm set 0x98011020 s3cret"))
        good = self.sign("ftp.dl", main="mainimage_alt")
        before, starts = self.images(), self.card.log().count("Starting download")
        url = "ftp://%s/DOWNLOAD/" % self.net.CARD4
        r = self.net.in_lan("curl", "-sS", "-v", "-T", good, url, "-u", "guest:wrong", timeout=60)
        self.assertIn("< 550 No such file or directory.", r.stderr)
        self.assertEqual(self.card.log().count("Starting download"), starts)
        self.assertEqual(self.images(), before)
        loads = self.loads()
        r = self.net.in_lan("curl", "-sS", "-v", "-T", good, url, "-u", "admin:s3cret", timeout=150)
        self.assertIn("< 226 Transfer complete.", r.stderr)
        self.card.wait_for("cardhost: loaded ", count=loads + 1, timeout=120)
        self.card.wait_for("placeholders in use", count=loads + 1, timeout=60)
        self.assertIn("Build Comment: download test build", self.card.debug("b"))
        main, reduced = self.images()
        self.assertEqual(main, fwfiles.image_sha(os.path.join(self.dir, "mainimage_alt.so")))

    def test_7_a_download_started_over_snmp_restarts_the_card_into_its_module(self):
        path = self.sign("snmp.dl", main="mainimage_alt")
        self.assertIn("ok", self.card.debug("dm set 0x980A0000 secret"))
        server = self.net.lan_popen("python3", "-c", fwfiles.SERVE, path, self.net.LAN4, "5002", "-",
                                    stdout=subprocess.PIPE, text=True)
        self.assertEqual(server.stdout.readline().strip(), "ready")
        loads = self.loads()
        table = "1.3.6.1.4.1.64999.2.14.11.1.3.1.1."
        address = "".join("%02x" % int(b) for b in self.net.LAN4.split(".")) + "138a"
        r = self.net.in_lan("snmpset", "-v2c", "-c", "secret", "-t5", "-r0", self.net.CARD4,
                            table + "5.1", "o", "1.3.6.1.2.1.100.1.5", table + "4.1", "x", address,
                            table + "6.1", "s", os.path.basename(path), table + "10.1", "i", "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        server.stdout.readline()
        server.wait(60)
        server.stdout.close()
        self.card.wait_for("cardhost: loaded ", count=loads + 1, timeout=120)
        self.card.wait_for("placeholders in use", count=loads + 1, timeout=60)
        self.assertIn("Build Comment: download test build", self.card.debug("b"))

    def test_8_the_tcp_download_is_the_policy_service_tftp_download(self):
        """A policy admits or refuses the TCP download through the service the download registered
        ("TFTP Download", TCP 1133): with every other datagram dropped an allow rule lets the file in,
        a drop rule holds the connection back until the policy is cleared."""
        path = self.sign("policy.dl", parts=fwfiles.OTHER_PART)   # refused at its header: the card stays
        policy = os.path.join(self.dir, "policy.txt")

        def load(text):
            with open(policy, "w") as f:
                f.write("state on\nregistered dld TFTP Download\naddresses lan any4 any\n" + text)
            before = int(re.search(r"reloads (\d+)", self.card.debug("pm list")).group(1))
            self.assertIn("pm: committed", self.card.debug("pm load " + policy))
            def reloaded():
                m = re.search(r"pm: state (\d+) reloads (\d+)", self.card.debug("pm list"))
                return m.group(1) == "2" and int(m.group(2)) > before
            if not eventually(reloaded, 60, 0.1):
                self.fail(self.card.debug("pm list"))

        def start(port):
            server = self.net.lan_popen("python3", "-c", fwfiles.SERVE, path, self.net.LAN4, str(port), "-",
                                        stdout=subprocess.PIPE, text=True)
            self.assertEqual(server.stdout.readline().strip(), "ready")
            self.assertIn("dld: download objects set",
                          self.card.debug("dld get %s %d policy.dl tcp" % (self.net.LAN4, port)))
            return server

        def connected(server, seconds):
            return bool(select.select([server.stdout], [], [], seconds)[0]) and \
                server.stdout.readline().startswith("peer 1133")

        refused = "The download file was not meant for this hardware."
        server = None
        try:
            load("default drop\nrule 12 allow lan dld\n")
            server = start(5201)
            self.assertTrue(connected(server, 30), self.card.debug("pm list"))
            server.wait(60)
            self.assertEqual(self.wait_status({"14"}), ("14", refused))
            self.assertTrue(self.wait_idle())

            load("default allow\nrule 12 drop lan dld\n")
            server = start(5202)
            self.assertFalse(connected(server, 8), "the download passed a policy that drops it")
            self.assertRegex(self.card.debug("pm list"), r"slot 13 user drop .* drops [1-9]")
            self.assertEqual(self.value(STATUS), "15")
            # Cleared: the card's next connection attempt reaches the server.
            self.assertIn("pm: committed", self.card.debug("pm clear"))
            self.assertTrue(connected(server, 90))
            server.wait(60)
            self.assertEqual(self.wait_status({"14"}), ("14", refused))
            self.assertTrue(self.wait_idle())
        finally:
            self.card.debug("pm clear")
            if server:
                server.kill()
                server.wait(10)
                server.stdout.close()

    def test_9_a_network_download_holds_the_web_server_off_and_the_store_still(self):
        """While a TCP download runs the web server answers nothing and the configuration store
        keeps its saves back; after the first minute the web server answers again and a firmware
        upload is told who holds the download; both come back when the download ends, here
        refused."""
        good = self.sign("held.dl")
        with open(good, "rb") as f:
            data = f.read()
        cut = os.path.join(self.dir, "held-cut.dl")
        with open(cut, "wb") as f:
            f.write(data[:len(data) - 40 * BLOCK])
        os.chmod(cut, 0o644)
        url = "http://%s/" % self.net.CARD4

        def web():
            return self.net.in_lan("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                   url, timeout=30).stdout

        self.assertNotEqual(web(), "000")
        # The persistence task (and its access key) begins half a minute after the start.
        self.assertTrue(eventually(lambda: "] = 1" in self.card.debug("dm get 0x08330003"), 90, 0.5),
                        "the persistence task did not begin")
        server = self.net.lan_popen("python3", "-c", fwfiles.SERVE, cut, self.net.LAN4, "5301", "hold",
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(server.stdout.readline().strip(), "ready")
            self.assertIn("dld: download objects set",
                          self.card.debug("dld get %s 5301 held-cut.dl tcp" % self.net.LAN4))
            self.assertTrue(server.stdout.readline().startswith("peer"))
            self.assertEqual(server.stdout.readline().strip(), "sent")
            self.assertEqual(self.value("0x08330003"), "2")
            self.assertEqual(self.value("0x88300006"), "0")
            self.assertEqual(web(), "000")
            # The card reads on for 90 s: the web server is back within them.
            self.assertTrue(eventually(lambda: web() != "000", 75))
            self.assertNotIn("failed", self.card.debug("dm set 0x98011020 s3cret"))
            starts = self.card.log().count("Starting download")
            page = self.net.in_lan("curl", "-sS", "--max-time", "30", "-u", "admin:s3cret", "-F",
                                   "dldFile=@" + good, "-F", "fwrUpgrade=Upgrade",
                                   "http://%s/dld_param.htm" % self.net.CARD4, timeout=60).stdout
            self.assertIn('<p id="message">Another download is in progress, initiated by TCP Download</p>', page)
            self.assertEqual(self.card.log().count("Starting download"), starts)
            self.assertEqual(self.value(STATUS), "15")
            server.stdin.write("\n")
            server.stdin.flush()
            self.assertEqual(server.wait(30), 0)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait(10)
            server.stdin.close()
            server.stdout.close()
        self.assertEqual(self.wait_status({"9"}), ("9", "Download file is corrupted or has improper format."))
        self.assertTrue(self.wait_idle())
        self.assertEqual(self.value("0x08330003"), "1")
        self.assertEqual(self.value("0x88300006"), "1")
        self.assertNotEqual(web(), "000")

    def test_a_downgrade_restarts_into_an_empty_configuration(self):
        """A file older than the firmware's build restarts the card with the configuration store
        erased (the older firmware starts from its defaults); a newer one keeps it."""
        contact = "0x980a0002"
        self.assertNotIn("failed", self.card.debug("dm set %s dld-test-contact" % contact))
        self.assertIn("dm: synced", self.card.debug("dm sync", timeout=30))   # in the store before the download
        path = fwfiles.sign(self.dir, "old.dl", self.part, self.hardware, main="mainimage", date="01/01/20")
        loads = self.loads()
        self.tcp(path, 5401)
        self.card.wait_for("cardhost: loaded ", count=loads + 1, timeout=120)
        self.card.wait_for("placeholders in use", count=loads + 1, timeout=60)
        self.assertIn("dld: a downgrade: the configuration store was erased", self.card.log())
        self.assertNotIn("dld-test-contact", self.card.debug("dm get " + contact))
        self.assertIn("firmware date 20200101", self.card.debug("dld"))

    def test_b_a_tcp_download_from_a_link_local_ipv6_server(self):
        """Set over SNMP with the TCP-over-IPv6 domain and the server's link-local address: the
        card reaches it on its LAN interface (the address names no interface of its own)."""
        self.assertTrue(eventually(lambda: "] = 1" in self.card.debug("dm get 0x08501002"), 60))
        out = self.net.in_lan("ip", "-6", "-o", "addr", "show", "dev", self.net.BRIDGE, "scope", "link").stdout
        m = re.search(r"inet6 (fe80::[0-9a-f:]+)/", out)
        self.assertIsNotNone(m, out)
        path = self.sign("link6.dl", parts=fwfiles.OTHER_PART)   # refused at its header: the card stays
        self.assertIn("ok", self.card.debug("dm set 0x980A0000 secret"))
        server = self.net.lan_popen("python3", "-c", fwfiles.SERVE, path, m.group(1) + "%" + self.net.BRIDGE,
                                    "5501", "-", stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(server.stdout.readline().strip(), "ready")
            table = "1.3.6.1.4.1.64999.2.14.11.1.3.1.1."
            address = socket.inet_pton(socket.AF_INET6, m.group(1)).hex() + "157d"
            r = self.net.in_lan("snmpset", "-v2c", "-c", "secret", "-t5", "-r0", self.net.CARD4,
                                table + "5.1", "o", "1.3.6.1.2.1.100.1.6", table + "4.1", "x", address,
                                table + "6.1", "s", "link6.dl", table + "10.1", "i", "4")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(server.stdout.readline().split(), ["peer", "1133"])
            server.wait(60)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait(10)
            server.stdout.close()
        self.assertEqual(self.wait_status({"14"}), ("14", "The download file was not meant for this hardware."))
        self.assertTrue(self.wait_idle())

    def test_c_a_bios_file_replaces_the_reduced_image_only(self):
        """A file whose reduced image carries the BIOS marker ends at that image's signature: the
        card restarts with the new reduced image and its main image as it was."""
        reduced = os.path.join(self.dir, "smallstack_bios.so")
        with open(os.path.join(self.dir, "smallstack.so"), "rb") as f, open(reduced, "wb") as out:
            out.write(f.read() + b"\0" * 4096)   # another reduced image, still loadable
        path = os.path.join(self.dir, "bios.dl")
        subprocess.run([tool("fwsign"), "--key", os.path.join(self.dir, "t.key"), "--parts", self.part,
                        "--date", "12/31/99", "--hardware", self.hardware, "--out", path,
                        "--image", "reduced:%s:0:2" % reduced,
                        "--image", "main:" + os.path.join(self.dir, "mainimage_alt.so")], check=True)
        os.chmod(path, 0o644)
        main_before = self.images()[0]
        loads = self.loads()
        self.tcp(path, 5601)
        self.card.wait_for("dld: status 13 Bios Short Stack download successful, rebooting card.", timeout=60)
        self.card.wait_for("cardhost: loaded ", count=loads + 1, timeout=120)
        self.card.wait_for("placeholders in use", count=loads + 1, timeout=60)
        main, bios = self.images()
        self.assertEqual(main, main_before)
        self.assertEqual(bios, fwfiles.image_sha(reduced))

    def test_d_a_refused_file_over_ftp_is_read_to_its_end_and_keeps_its_reason(self):
        self.assertNotIn("failed", self.card.debug("dm set 0x98011020 s3cret"))
        cases = [
            ("another key", self.sign("ftp-other.dl", extra=["--image-key", os.path.join(self.dir, "o.key")]),
             "426 Download aborted with codesign error.", "20", "Code verification error for Code Image"),
            ("wrong part number", self.sign("ftp-part.dl", parts=fwfiles.OTHER_PART), "426 Download aborted.", "14",
             "The download file was not meant for this hardware."),
            ("unsigned main image", self.sign("ftp-unsigned.dl", extra=["--unsigned"]),
             "426 Download aborted with codesign error.", "20", "CODESIGN ERROR: aborting download missing certificate."),
        ]
        before, loads = self.images(), self.loads()
        for name, path, reply, code, text in cases:
            with self.subTest(name):
                self.assertTrue(self.wait_idle())
                # Refused early in the file, the rest is still read: curl sends it all and then
                # reads the reply, with no reset of the data connection.
                r = self.net.in_lan("curl", "-sS", "-v", "--max-time", "120", "-T", path,
                                    "ftp://%s/DOWNLOAD/" % self.net.CARD4, "-u", "admin:s3cret", timeout=150)
                self.assertIn("< " + reply, r.stderr)
                self.assertNotIn("reset by peer", r.stderr)
                status, shown = self.wait_status({"9", "13", "14", "20"})
                self.assertEqual((status, shown.strip()), (code, text))
        self.assertEqual(self.images(), before)
        self.assertEqual(self.loads(), loads)

    def wait_idle(self):
        return eventually(lambda: " state 2 " in self.card.debug("dld"), 30, 0.1)


if __name__ == "__main__":
    unittest.main()
