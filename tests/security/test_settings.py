"""The security settings on a running card: the certificate's fields as the card shows them
beside openssl's reading, the cipher table beside openssl's lists, certificate dates against the
simulated printer's clock, a server path that ends at an installed intermediate CA (openssl
s_server with a test root, intermediate and server certificate), servers without secure
renegotiation (gnutls-serv) by the legacy setting, and the security reset through
Debian's telnet client with its syslog message in rsyslog."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "telnet"))
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
import sec_card as sc  # noqa: E402
from sec_card import clock_value  # noqa: E402
from test_https import CardNet, openssl  # noqa: E402
from test_telnet import Telnet  # noqa: E402
from harness.rsyslog import Rsyslog  # noqa: E402

CA_TYPE = "0x88430032"
LEGACY_RENEG = "0x8843004f"
RTC_ENFORCE = "0x88430030"
HASH_TYPE = "0x88430050"
WEB_CHECK_ACL = "0x8830000b"
GET_COMMUNITY = "0x980a0001"
SYSLOG_KEY, RATE_KEY = "0xa0011005", "0x88012004"
LISTS = ["ALL:!SSLv2:!EXPORT:!DH:!aNULL:!eNULL:!PSK:@STRENGTH",
         "ALL:!SSLv2:!EXPORT:!LOW:!DH:!aNULL:!eNULL:!PSK:!SHA1:@STRENGTH",
         "ALL:!SSLv2:!EXPORT:!LOW:!MEDIUM:!DH:!aNULL:!eNULL:!PSK:!3DES:!SHA1:!kRSA:@STRENGTH"]
INTERMEDIATE_EXT = "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n"
SERVER_EXT = "basicConstraints=CA:FALSE\nsubjectAltName=DNS:server.test\n"


def joined(out):
    """The console's answer with its continuation lines joined to the lines they continue."""
    return out.replace("\nsec: more: ", "")


def fields(card, key):
    out = joined(card.debug("sec fields " + key))
    if "fields end" not in out:
        raise AssertionError(out)
    return {int(n): text.replace("\\n", "\n") for n, text in re.findall(r"^sec: field (\d+): (.*)$", out, re.M)}


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Settings(unittest.TestCase, CardNet):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        os.chmod(cls.tmp.name, 0o755)
        CardNet.start(cls, "secset")
        cls.rsyslog = None

    @classmethod
    def tearDownClass(cls):
        if cls.rsyslog:
            cls.rsyslog.stop()
        CardNet.stop(cls)
        cls.tmp.cleanup()

    def set_clock(self, year, month, day, hour=12):
        out = self.card.ctl("printer", "pml", "set", "1.1.2.17", "string", clock_value(year, month, day, hour))
        self.assertIn("ok", out)

    def date_code(self, key=sc.CERT):
        out = self.card.debug("sec date " + key, timeout=30)
        m = re.search(r"sec: date (-?\d+)", out)
        self.assertIsNotNone(m, out)
        return int(m.group(1))

    def test_certificate_fields_match_openssl(self):
        der = sc.get_item(self.card, sc.CERT)
        f = fields(self.card, sc.CERT)
        text = openssl("x509", "-inform", "DER", "-noout", "-text", data=der).stdout.decode()
        serial = openssl("x509", "-inform", "DER", "-noout", "-serial", data=der).stdout.decode()
        serial = serial.strip().split("=")[1].lower()
        self.assertEqual(f[0], "3 (0x2)")
        # The card's serial is longer than 4 bytes: its bytes in hex with colons.
        self.assertEqual(f[1].replace(":", "").strip().lstrip("0"), serial.lstrip("0"))
        self.assertEqual(f[2], "sha256WithRSAEncryption")
        for slot, option in ((3, "-startdate"), (4, "-enddate")):
            stamp = openssl("x509", "-inform", "DER", "-noout", option, data=der).stdout.decode()
            when = time.strptime(stamp.strip().split("=")[1], "%b %d %H:%M:%S %Y GMT")
            self.assertEqual(f[slot], time.strftime("%Y-%m-%d %H:%M UTC", when))
        self.assertTrue(f[5].startswith("Public Key Algorithm: rsaEncryption\nRSA Public Key: (2048 bit)\n"), f[5])
        self.assertIn("Modulus:", f[5])
        self.assertTrue(f[8].startswith("Signature Algorithm: sha256WithRSAEncryption\n"), f[8])
        self.assertEqual(len(f[8].split("\n")), 1 + 15)
        # Subject and issuer: CN and O, then the units (MAC, part number) in certificate order.
        cn = re.search(r"Subject: CN ?= ?([^,\n]+)", text).group(1)
        self.assertEqual(f[20], cn)
        self.assertEqual(f[44], cn)
        self.assertEqual(f[26], "Valcrest Co.")
        self.assertRegex(f[31], r"^[0-9A-F]{12}$")
        self.assertIn(f[31][4:], cn)
        # Extensions: the known ones in their slots, as openssl prints their values.
        self.assertTrue(f[14].startswith(": \n   DNS:"), f[14])
        self.assertEqual(f[18], ": \n   TLS Web Server Authentication, TLS Web Client Authentication")
        self.assertNotIn(68, f)
        self.assertIn("holds no certificate", self.card.debug("sec fields " + sc.CA_CERT))

    def test_cipher_table_names_the_strengths_of_each_cipher(self):
        out = joined(self.card.debug("sec ciphers"))
        table = re.search(r"sec: ciphers (.*)$", out, re.M).group(1)
        entries = [e.split(":") for e in table.split(";") if e]
        got = {name: letters for name, letters in entries}
        self.assertEqual(len(got), len(entries))   # each cipher once
        lists = [set(openssl("ciphers", l).stdout.decode().strip().split(":")) for l in LISTS]
        expected = {}
        for name in lists[0]:
            expected[name] = "LMH" if name in lists[2] else "LM" if name in lists[1] else "L"
        self.assertEqual(got, expected)
        self.assertIn("LMH", got.values())
        self.assertIn("L", got.values())

    def test_certificate_dates_follow_the_printers_clock(self):
        start = sc.get_item(self.card, sc.CERT)
        stamp = openssl("x509", "-inform", "DER", "-noout", "-startdate", data=start).stdout.decode()
        begins = time.strptime(stamp.strip().split("=")[1], "%b %d %H:%M:%S %Y GMT")
        year, month, day = begins.tm_year, begins.tm_mon, begins.tm_mday
        try:
            cases = [(0, (year + 1, month, 1), 0),
                     (0, (year - 1, month, 1), -16),
                     (0, (year + 6, month, 1), -18),
                     (2, (year + 6, month, 1), 0),     # never checked
                     (1, (year + 1, month, 1), 0)]
            for enforce, clock, code in cases:
                sc.set_key(self.card, RTC_ENFORCE, enforce)
                self.set_clock(*clock)
                self.assertEqual(self.date_code(), code, (enforce, clock))
            # A clock that names no time: required gives -1, "when readable" passes.
            self.assertIn("ok", self.card.ctl("printer", "pml", "set", "1.1.2.17", "string",
                                              "\\x1a\\x0d\\x01\\x01\\x00\\x00\\x00\\x00"))
            self.assertEqual(self.date_code(), -1)
            sc.set_key(self.card, RTC_ENFORCE, 0)
            self.assertEqual(self.date_code(), 0)
        finally:
            sc.set_key(self.card, RTC_ENFORCE, 0)
            self.set_clock(year + 1, month, 1)

    def make_chain(self):
        d = self.tmp.name
        if os.path.exists(os.path.join(d, "other.pem")):
            return
        for name, body in (("inter.ext", INTERMEDIATE_EXT), ("server.ext", SERVER_EXT)):
            with open(os.path.join(d, name), "w") as f:
                f.write(body)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
                "-days", "30", "-subj", "/CN=Test Root", cwd=d)
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "inter.key", "-out", "inter.csr",
                "-subj", "/CN=Test Intermediate", cwd=d)
        openssl("x509", "-req", "-in", "inter.csr", "-CA", "root.pem", "-CAkey", "root.key", "-set_serial", "2",
                "-days", "30", "-extfile", "inter.ext", "-out", "inter.pem", cwd=d)
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=server.test", cwd=d)
        openssl("x509", "-req", "-in", "server.csr", "-CA", "inter.pem", "-CAkey", "inter.key", "-set_serial", "3",
                "-days", "30", "-extfile", "server.ext", "-out", "server.pem", cwd=d)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem",
                "-days", "30", "-subj", "/CN=Other Root", cwd=d)

    def der(self, name):
        return openssl("x509", "-in", os.path.join(self.tmp.name, name), "-outform", "DER").stdout

    def connect(self, port):
        out = self.card.debug("sec connect %s %d" % (self.net.LAN4, port), timeout=30)
        m = re.search(r"sec: connect handshake (ok|failed), verify (\d+)", out)
        self.assertIsNotNone(m, out)
        return m.group(1) == "ok", int(m.group(2))

    def test_server_path_ends_at_the_installed_root_or_intermediate(self):
        self.make_chain()
        d = self.tmp.name
        now = time.gmtime(time.time() + 3600)   # the certificates start at their making
        self.set_clock(now.tm_year, now.tm_mon, now.tm_mday, now.tm_hour)
        servers = []
        try:
            # One server sends its certificate and the intermediate, the other its own alone.
            for port, chain in ((4433, ["-cert_chain", "inter.pem"]), (4434, [])):
                servers.append(self.net.lan_popen(
                    "openssl", "s_server", "-accept", str(port), "-cert", os.path.join(d, "server.pem"),
                    "-key", os.path.join(d, "server.key"), *[os.path.join(d, c) if c.endswith(".pem") else c
                                                           for c in chain], "-naccept", "20", "-quiet",
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            for port in (4433, 4434):
                self.assertTrue(eventually(lambda: (":%d " % port) in self.net.in_lan("ss", "-ltnH").stdout, 20, 0.1))
            # No trusted CA: nothing verifies.
            self.assertEqual(self.connect(4433), (False, 20))
            # The root installed: a path through the intermediate sent by the server.
            self.assertIn("ok", sc.put_item(self.card, sc.CA_CERT, self.der("root.pem")))
            self.assertEqual(self.connect(4433), (True, 0))
            self.assertEqual(self.connect(4434), (False, 20))
            # An intermediate is no root: refused while the type says root, taken as type 1.
            self.assertIn("failed", sc.put_item(self.card, sc.CA_CERT, self.der("inter.pem")))
            sc.set_key(self.card, CA_TYPE, 1)
            self.assertIn("failed", sc.put_item(self.card, sc.CA_CERT, self.der("other.pem")))
            self.assertIn("ok", sc.put_item(self.card, sc.CA_CERT, self.der("inter.pem")))
            for port in (4433, 4434):
                self.assertEqual(self.connect(port), (True, 0), port)
            # The printer's clock decides the dates: far in the future the server has expired.
            self.set_clock(now.tm_year + 1, now.tm_mon, 1)
            self.assertEqual(self.connect(4433), (False, 10))
            self.set_clock(now.tm_year, now.tm_mon, now.tm_mday, now.tm_hour)
            # Another root installed: the path reaches no anchor.
            self.card.debug("sec clear", "sec put " + sc.CA_CERT)
            self.assertEqual(sc.key_value(self.card, CA_TYPE), 0)
            self.assertIn("ok", sc.put_item(self.card, sc.CA_CERT, self.der("other.pem")))
            self.assertEqual(self.connect(4433), (False, 20))
        finally:
            for s in servers:
                s.kill()
                s.wait()
            self.card.debug("sec clear", "sec put " + sc.CA_CERT)

    def test_servers_without_secure_renegotiation_only_when_the_setting_allows(self):
        self.make_chain()
        d = self.tmp.name
        with open(os.path.join(d, "served.pem"), "w") as f:
            for name in ("server.pem", "inter.pem"):
                f.write(open(os.path.join(d, name)).read())
        now = time.gmtime(time.time() + 3600)
        self.set_clock(now.tm_year, now.tm_mon, now.tm_mday, now.tm_hour)
        server = self.net.lan_popen(
            "gnutls-serv", "--port", "4435", "--x509certfile", os.path.join(d, "served.pem"),
            "--x509keyfile", os.path.join(d, "server.key"),
            "--priority", "NORMAL:-VERS-ALL:+VERS-TLS1.2:%DISABLE_SAFE_RENEGOTIATION",
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(eventually(lambda: ":4435 " in self.net.in_lan("ss", "-ltnH").stdout, 20, 0.1))
            self.assertIn("ok", sc.put_item(self.card, sc.CA_CERT, self.der("root.pem")))
            self.assertEqual(self.connect(4435), (True, 0))
            sc.set_key(self.card, LEGACY_RENEG, 0)
            self.assertEqual(self.connect(4435)[0], False)
        finally:
            sc.set_key(self.card, LEGACY_RENEG, 1)
            server.kill()
            server.wait()
            self.card.debug("sec clear", "sec put " + sc.CA_CERT)

    def start_rsyslog(self):
        type(self).rsyslog = Rsyslog(self.net, self.tmp.name)
        for key, value in ((SYSLOG_KEY, self.net.LAN4), (RATE_KEY, "0")):
            sc.set_key(self.card, key, value)
        return os.path.join(self.tmp.name, "card.log")

    def test_security_reset_from_telnet_restores_the_factory_settings(self):
        log = self.start_rsyslog()
        changed = ((sc.STRENGTH, 2), (sc.PROTOCOLS, 8), (WEB_CHECK_ACL, 1), (HASH_TYPE, 0))
        for key, value in changed:
            sc.set_key(self.card, key, value)
        self.assertIn("ok", self.card.debug("dm set %s %s" % (GET_COMMUNITY, "secret")))
        c = Telnet(self.net, self.net.CARD4)
        try:
            c.expect(r"\n> ", 20)
            out = c.command("security-reset 2")
            self.assertIn("Invalid value", out)
            # A setting of the security keys staged in the same session passes its own check.
            self.assertIn("Invalid value", c.command("rtc-enforce 5"))
            self.assertNotIn("Invalid", c.command("rtc-enforce 1"))
            out = c.command("security-reset 1")
            self.assertNotIn("Invalid", out)
            c.send("save")
            self.assertTrue(c.closed(), c.seen)
        finally:
            c.close()
        expected = ((sc.STRENGTH, 0), (sc.PROTOCOLS, 0xe), (WEB_CHECK_ACL, 0), (HASH_TYPE, 2))
        for key, value in expected:
            self.assertTrue(eventually(lambda: sc.key_value(self.card, key) == value, 10, 0.1), key)
        self.assertRegex(self.card.debug("dm get " + GET_COMMUNITY), r'\] = \n')
        self.assertEqual(sc.key_value(self.card, RTC_ENFORCE), 1)
        sc.set_key(self.card, RTC_ENFORCE, 0)
        self.assertTrue(eventually(lambda: "Security: Security settings reset" in open(log).read(), 10, 0.1),
                        open(log).read()[-2000:])


if __name__ == "__main__":
    unittest.main()
