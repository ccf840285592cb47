"""The card's identity on a running card, from the client namespace with openssl and curl: the
self-signed certificate of a fresh card, the protocol and strength settings, a certificate
request signed by a test CA and installed across a restart, and PKCS#12 imports."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(__file__))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
import sec_card as sc  # noqa: E402

HOST_NAME = "0x98011007"
INSTALLED = "tSecUtils: the card's self-signed certificate is installed"


def openssl(*args, data=None, cwd=None):
    return subprocess.run(["openssl"] + list(args), input=data, capture_output=True, cwd=cwd, check=True)


class CardNet:
    """A card on a fresh state directory behind a namespace pair, with HTTPS up."""

    def start(self, tag, state=None):
        self.net = netns.Pair(tag, card_address=False).__enter__()
        self.card = Card(state=state, prefix=self.net.prefix(), keep_state=state is not None).__enter__()
        CardNet.up(self)

    def up(self):
        self.card.wait_for("placeholders in use", timeout=60)
        self.net.configure_card(self.card)
        if not eventually(lambda: ":443 " in self.net.in_card("ss", "-ltnH").stdout, 60, 0.1):
            raise AssertionError("nothing listens on 443:\n" + self.card.log()[-3000:])

    def stop(self):
        self.card.__exit__(None, None, None)
        self.net.__exit__(None, None, None)

    def s_client(self, *args):
        """openssl s_client against 443 from the client namespace: (handshake made, output)."""
        r = self.net.in_lan("sh", "-c", "openssl s_client -connect %s:443 %s </dev/null 2>&1"
                            % (self.net.CARD4, " ".join(args)), timeout=30)
        return r.returncode == 0 and "BEGIN CERTIFICATE" in r.stdout, r.stdout

    def served_cert(self):
        ok, out = self.s_client()
        if not ok:
            raise AssertionError(out)
        pem = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", out, re.S).group(0)
        return openssl("x509", "-outform", "DER", data=pem.encode()).stdout


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class FreshCard(unittest.TestCase, CardNet):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        CardNet.start(cls, "https")

    @classmethod
    def tearDownClass(cls):
        CardNet.stop(cls)
        cls.tmp.cleanup()

    def test_fresh_card_answers_with_its_self_signed_certificate_and_curl_trusts_it(self):
        self.assertIn(INSTALLED, self.card.log())
        der = self.served_cert()
        self.assertEqual(der, sc.get_item(self.card, sc.CERT))
        text = openssl("x509", "-inform", "DER", "-noout", "-text", data=der).stdout.decode()
        self.assertRegex(text, r"Subject: CN ?= ?ZK Tessalink [0-9A-F]{8}, O ?= ?Valcrest Co\.")
        self.assertIn("Public-Key: (2048 bit)", text)
        self.assertIn("sha256WithRSAEncryption", text)
        self.assertEqual(sc.key_value(self.card, sc.WEB_SSL_STATE), 2)
        # curl checks the chain and the name: the certificate names the card's host name (its
        # generated default), never the machine's that the card's namespace shares.
        host = re.search(r"DNS:([A-Za-z0-9.-]+)", text).group(1)
        self.assertEqual(host, sc.text_value(self.card, HOST_NAME))
        self.assertRegex(host, r"^NQX[0-9a-f]{6}$")
        self.assertNotEqual(host, socket.gethostname())
        self.curl_by_name(der, host)
        # A host name the user sets is the name of the next self-signed certificate.
        sc.set_key(self.card, HOST_NAME, "lobby-printer")
        self.assertEqual(sc.request(self.card, 1)[0], 2)
        self.assertTrue(eventually(lambda: self.served_cert() != der, 20, 0.2))
        der = self.served_cert()
        text = openssl("x509", "-inform", "DER", "-noout", "-text", data=der).stdout.decode()
        self.assertIn("DNS:lobby-printer", text)
        self.curl_by_name(der, "lobby-printer")
        # Without the certificate curl refuses the card.
        r = self.net.in_lan("curl", "-sS", "--max-time", "20", "https://%s/" % self.net.CARD4)
        self.assertNotEqual(r.returncode, 0)
        # The private key is never shown.
        self.assertIn("holds a key pair", self.card.debug("sec get 0x68430005"))

    def curl_by_name(self, der, host):
        """curl from the client side trusts the certificate for host, which resolves to the card."""
        pem = os.path.join(self.tmp.name, "card.pem")
        with open(pem, "wb") as f:
            f.write(sc.pem_of(der))
        r = self.net.in_lan("curl", "-sS", "--max-time", "20", "--cacert", pem, "--resolve",
                            "%s:443:%s" % (host, self.net.CARD4), "https://%s/" % host)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Print server status", r.stdout)

    def test_protocol_versions_and_strength_act(self):
        old = "-cipher DEFAULT@SECLEVEL=0"   # the client's own floor would refuse TLS 1.1 first
        try:
            sc.set_key(self.card, sc.PROTOCOLS, 8)
            self.assertTrue(eventually(lambda: not self.s_client("-tls1_1", old)[0], 20, 0.2))
            self.assertTrue(self.s_client("-tls1_2")[0])
            # TLS 1.0 to 1.2: the older versions need the lowest security level, and get it.
            sc.set_key(self.card, sc.PROTOCOLS, 14)
            self.assertTrue(eventually(lambda: self.s_client("-tls1_1", old)[0], 20, 0.2))
            self.assertTrue(self.s_client("-tls1", old)[0])
            # SSL 3.0 is dropped from the setting; "TLS 1.0 and 1.2" leaves the hole.
            sc.set_key(self.card, sc.PROTOCOLS, 11)
            self.assertEqual(sc.key_value(self.card, sc.PROTOCOLS), 10)
            self.assertTrue(eventually(lambda: not self.s_client("-tls1_1", old)[0], 20, 0.2))
            self.assertTrue(self.s_client("-tls1", old)[0])
            # The high strength offers no suite without forward secrecy.
            self.assertTrue(self.s_client("-tls1_2", "-cipher", "AES128-SHA")[0])
            sc.set_key(self.card, sc.STRENGTH, 2)
            self.assertTrue(eventually(lambda: not self.s_client("-tls1_2", "-cipher", "AES128-SHA")[0], 20, 0.2))
            self.assertTrue(self.s_client("-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256")[0])
            self.assertIn("failed", self.card.debug("dm set %s 3" % sc.STRENGTH))
        finally:
            sc.set_key(self.card, sc.STRENGTH, 0)
            sc.set_key(self.card, sc.PROTOCOLS, 14)
        self.assertTrue(eventually(lambda: self.s_client("-tls1_2", "-cipher", "AES128-SHA")[0], 20, 0.2))

    def test_pkcs12_import_right_wrong_and_garbage(self):
        d = self.tmp.name
        # Self-signed without the CA constraints that "req -x509" would add: a CA certificate is
        # no certificate of the card.
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "id.key", "-out", "id.csr",
                "-subj", "/CN=imported identity", cwd=d)
        openssl("x509", "-req", "-in", "id.csr", "-signkey", "id.key", "-days", "30", "-out", "id.pem", cwd=d)
        openssl("pkcs12", "-export", "-in", "id.pem", "-inkey", "id.key", "-passout", "pass:right-one",
                "-out", "id.p12", cwd=d)
        with open(os.path.join(d, "id.p12"), "rb") as f:
            p12 = f.read()
        before = sc.get_item(self.card, sc.CERT)
        cases = [("wrong pass phrase", p12, "wrong-one", "sec: import -3"),
                 ("garbage", os.urandom(64), "right-one", "sec: import -6")]
        for name, data, word, expected in cases:
            out = self.card.debug(*(sc.load(self.card, data) + ["sec import " + word]))
            self.assertIn(expected, out, name)
            self.assertEqual(sc.get_item(self.card, sc.CERT), before, name)
        out = self.card.debug(*(sc.load(self.card, p12) + ["sec import right-one"]))
        self.assertIn("sec: import 0", out)
        self.assertEqual(sc.wait_result(self.card)[0], 2)
        mine = openssl("x509", "-in", os.path.join(d, "id.pem"), "-outform", "DER").stdout
        self.assertEqual(sc.get_item(self.card, sc.CERT), mine)
        self.assertTrue(eventually(lambda: self.served_cert() == mine, 20, 0.2))
        self.assertEqual(sc.result(self.card)[3], 1)   # self-issued
        # The keys of the installed certificate show the imported one's validity and subject.
        self.assertEqual(sc.text_value(self.card, "0x1843000a"), sc.end_date_of(os.path.join(d, "id.pem")))
        self.assertIn("sec: subject CN=imported identity|O=|", self.card.debug("sec subject 0x1043000d"))
        # Neither pass phrase nor key reaches the console's log.
        self.assertNotIn("right-one", self.card.log())
        self.assertNotIn("wrong-one", self.card.log())


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class CertificateRequest(unittest.TestCase, CardNet):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.start("csr", state=os.path.join(self.tmp.name, "state"))

    def tearDown(self):
        self.stop()
        self.tmp.cleanup()

    def test_request_signed_by_a_ca_installs_after_a_restart(self):
        d = self.tmp.name
        first = self.served_cert()
        # Installing without an outstanding request fails and changes nothing.
        self.assertEqual(sc.request(self.card, 3)[:2], (3, 3))
        self.assertEqual(sc.get_item(self.card, sc.CERT), first)
        self.assertEqual(sc.request(self.card, 2)[:3], (2, 2, 1))
        pem = sc.get_item(self.card, sc.CERT_REQUEST).rstrip(b"\0")
        with open(os.path.join(d, "card.csr"), "wb") as f:
            f.write(pem)
        self.assertIn(b"verify OK", openssl("req", "-in", "card.csr", "-noout", "-verify", cwd=d).stderr
                      + openssl("req", "-in", "card.csr", "-noout", "-verify", cwd=d).stdout)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                "-days", "30", "-subj", "/CN=Test CA", cwd=d)
        openssl("x509", "-req", "-in", "card.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "30", "-outform", "DER", "-out", "card.der", cwd=d)
        # A CA certificate is no certificate of the card.
        ca_der = openssl("x509", "-in", "ca.pem", "-outform", "DER", cwd=d).stdout
        self.assertIn("failed", sc.put_item(self.card, sc.NEW_CERT, ca_der))
        # The card restarts between the request and the install.
        self.card.stop()
        self.card.start()
        self.up()
        self.assertEqual(self.served_cert(), first)
        self.assertEqual(sc.result(self.card)[1:3], (2, 1))
        with open(os.path.join(d, "card.der"), "rb") as f:
            signed = f.read()
        self.assertIn("ok", sc.put_item(self.card, sc.NEW_CERT, signed))
        self.assertEqual(sc.request(self.card, 3), (2, 3, 0, 2))
        self.assertTrue(eventually(lambda: self.served_cert() == signed, 20, 0.2))
        openssl("x509", "-inform", "DER", "-in", "card.der", "-out", "card.pem", cwd=d)
        self.assertEqual(sc.text_value(self.card, "0x1843000a"), sc.end_date_of(os.path.join(d, "card.pem")))
        r = self.net.in_lan("sh", "-c", "openssl s_client -connect %s:443 -CAfile %s -verify_return_error "
                            "</dev/null 2>&1" % (self.net.CARD4, os.path.join(d, "ca.pem")), timeout=30)
        self.assertIn("Verify return code: 0 (ok)", r.stdout)


if __name__ == "__main__":
    unittest.main()
