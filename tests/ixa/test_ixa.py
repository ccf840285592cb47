"""The IXA and BSI endpoint of a running card over HTTPS, seen with curl and xmllint from the
client namespace: sessions and their roles, reads of the device ticket by XPath, and intent
tickets that change the firewall policy's switch, which only a session with the administrator
password may apply."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

URL_PATH = "/zk/xdm/tessalink/xdm.zks"
BSI = "urn:zk-imaging:schemas:bsi:2003:08:21"
IXA = "urn:zk-imaging:schemas:ixa:2006"
POLICY_STATE, ADMIN_PASSWORD = "0x884f0001", "0x98011020"
TICKET = ('<ixasi:SetIntent xmlns:ixasi="urn:zk-imaging:schemas:setIntent:2.0" '
          'xmlns:xdm="urn:zk-imaging:schemas:xdm:1.1" xmlns:dd="urn:zk-imaging:schemas:dictionaries:1.0" '
          'xmlns:ipsec="urn:zk-imaging:schemas:ipsec:2006:08:14"><xdm:Device><xdm:Configuration>'
          '<ipsec:AccessControlPolicy PolicyType="firewall"><dd:PolicyStatus>%s</dd:PolicyStatus>%s'
          '</ipsec:AccessControlPolicy></xdm:Configuration></xdm:Device></ixasi:SetIntent>')


def envelope(body, session=None):
    header = "<s:Header><bsi:SessionID>%s</bsi:SessionID></s:Header>" % session if session else ""
    return ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:bsi="%s" xmlns:ixa="%s">%s<s:Body>%s</s:Body></s:Envelope>' % (BSI, IXA, header, body))


def start_session(role, password="x"):
    return envelope("<bsi:StartSession><bsi:userName>u</bsi:userName><bsi:password>%s</bsi:password>"
                    "<bsi:client>tool &amp; co</bsi:client><bsi:role>%s</bsi:role></bsi:StartSession>"
                    % (password, role))


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class IxaEndpoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = netns.Pair("ixa", card_address=False).__enter__()
        cls.addClassCleanup(cls.net.__exit__, None, None, None)
        cls.card = Card(prefix=cls.net.prefix()).__enter__()
        cls.addClassCleanup(cls.card.__exit__, None, None, None)
        cls.card.wait_for("placeholders in use", timeout=60)
        cls.net.configure_card(cls.card)
        assert "ok" in cls.card.debug("dm set %s ixa-admin-pw" % ADMIN_PASSWORD)
        if not eventually(lambda: ":443 " in cls.net.in_card("ss", "-ltnH").stdout, 90, 0.2):
            raise AssertionError("nothing listens on 443")
        cls.url = "https://%s%s" % (cls.net.CARD4, URL_PATH)

    def post(self, body, url=None):
        with tempfile.NamedTemporaryFile("w", suffix=".xml") as f:
            f.write(body)
            f.flush()
            r = self.net.in_lan("curl", "-sk", "--max-time", "20", "-o", "-", "-w", "\n%{http_code}", "-H",
                                "Content-Type: text/xml", "--data-binary", "@" + f.name, url or self.url, timeout=40)
        text, _, code = r.stdout.rpartition("\n")
        return text, code

    def xpath(self, document, expression):
        r = subprocess.run(["xmllint", "--xpath", expression, "-"], input=document, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr + document)
        return r.stdout.strip()

    def session(self, role, password="x"):
        text, code = self.post(start_session(role, password))
        self.assertEqual(code, "200", text)
        sid = self.xpath(text, 'string(//*[local-name()="SessionID"])')
        self.assertRegex(sid, r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$", text)
        self.addCleanup(self.post, envelope("<bsi:EndSession/>", sid))
        return sid, text

    def end(self, sid):
        text, code = self.post(envelope("<bsi:EndSession/>", sid))
        self.assertEqual(self.xpath(text, 'count(//*[local-name()="Fault"])'), "0", text)

    def fault_title(self, text):
        return self.xpath(text, 'string(//*[local-name()="Reason"]/*[local-name()="Text"])')

    def policy(self):
        return re.search(r"\[0\] = (\d+)", self.card.debug("dm get " + POLICY_STATE)).group(1)

    def test_status_read_and_xpath_fault(self):
        sid, text = self.session("Guest")
        self.assertEqual(self.xpath(text, 'string(//*[local-name()="role"])'), "Guest")
        self.assertEqual(self.xpath(text, 'string(//*[local-name()="client"])'), "tool & co")
        # A second session while one is open: busy.
        busy, _ = self.post(start_session("Guest"))
        self.assertEqual(self.fault_title(busy), "ServiceBusy Exception")

        read = envelope("<ixa:GetData><ixa:XPath>/xdm:Device/xdm:Status/descendant-or-self::*</ixa:XPath>"
                        "</ixa:GetData>", sid)
        text, code = self.post(read)
        self.assertEqual(code, "200")
        r = subprocess.run(["xmllint", "--noout", "-"], input=text, capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr + text)
        self.assertEqual(self.xpath(text, 'count(//*[local-name()="Status"])'), "1", text)
        # The whole device names the card's hardware address.
        text, _ = self.post(envelope("<ixa:GetData><ixa:XPath>/descendant::*</ixa:XPath></ixa:GetData>", sid))
        self.assertRegex(self.xpath(text, 'string(//*[local-name()="HardwareAddress"])'), r"^[0-9A-F]{12}$")
        self.assertEqual(self.xpath(text, 'string(//*[local-name()="BSIService"]/*[local-name()="Type"])'),
                         "ixa.device")

        for bad in ("/Device", "//*", "/xdm:Device/xdm:Status"):
            text, _ = self.post(envelope("<ixa:GetData><ixa:XPath>%s</ixa:XPath></ixa:GetData>" % bad, sid))
            self.assertEqual(self.fault_title(text), "XPath Exception", bad)
            self.assertEqual(self.xpath(text, 'count(//*[local-name()="XPathException"])'), "1")
        # An unknown session: the session fault.
        text, _ = self.post(envelope("<ixa:GetData><ixa:XPath>*</ixa:XPath></ixa:GetData>", "NOT-A-SESSION"))
        self.assertEqual(self.fault_title(text), "Session Exception")
        # An open guest session does not keep the administrator out: it gives way.
        admin, _ = self.session("Admin", "ixa-admin-pw")
        text, _ = self.post(read.replace(sid, admin))
        self.assertEqual(self.xpath(text, 'count(//*[local-name()="Status"])'), "1", text)
        text, _ = self.post(read)
        self.assertEqual(self.fault_title(text), "Session Exception")
        # An administrator's session is not taken by another.
        text, _ = self.post(start_session("Admin", "ixa-admin-pw"))
        self.assertEqual(self.fault_title(text), "ServiceBusy Exception")
        self.end(admin)

    def test_writes_need_an_admin_session(self):
        before = self.policy()
        wanted = "disabled" if before == "1" else "enabled"
        ticket = envelope("<ixa:SetData><ixa:Ticket>%s</ixa:Ticket><ixa:ResponseWanted>1</ixa:ResponseWanted>"
                          "</ixa:SetData>" % escape(TICKET % (wanted, "")), "%s")
        # Roles that may write need the administrator password.
        for role in ("Admin", "ServiceAdmin"):
            text, _ = self.post(start_session(role, "wrong"))
            self.assertEqual(self.fault_title(text), "Security Exception", role)
        # A guest (and a role text nobody knows) is refused, and nothing changes.
        for role in ("Guest", "Monitor", "Nobody"):
            sid, _ = self.session(role)
            text, _ = self.post(ticket % sid)
            self.assertEqual(self.fault_title(text), "Service Exception", text)
            self.assertEqual(self.policy(), before)
            self.end(sid)
        sid, text = self.session("Admin", "ixa-admin-pw")
        self.assertEqual(self.xpath(text, 'string(//*[local-name()="role"])'), "Admin")
        # A ticket with an unknown element is refused whole: its policy switch does not change.
        bad = envelope("<ixa:SetData><ixa:Ticket>%s</ixa:Ticket></ixa:SetData>"
                       % escape(TICKET % (wanted, "<dd:NoSuchThing>1</dd:NoSuchThing>")), sid)
        text, _ = self.post(bad)
        self.assertIn("UnknownElements", self.xpath(text, 'string(//*[local-name()="Reason" and not(*)])'))
        self.assertEqual(self.policy(), before)
        # The admin's ticket changes the key.
        text, code = self.post(ticket % sid)
        self.assertEqual(self.xpath(text, 'string(//*[local-name()="Result"])'), "Success", text)
        self.assertEqual(self.policy(), "1" if wanted == "enabled" else "0")
        # Malformed and hostile requests: faults, and the endpoint serves on.
        for doc in ("<s:Envelope", '<!DOCTYPE a [<!ENTITY x "y">]><a>&x;</a>', "<a>" * 40 + "</a>" * 40):
            text, code = self.post(doc)
            self.assertEqual(self.xpath(text, 'count(//*[local-name()="Fault"])'), "1", doc)
        self.end(sid)

    def test_not_served_over_plain_http_nor_while_off(self):
        text, code = self.post(start_session("Guest"), url="http://%s%s" % (self.net.CARD4, URL_PATH))
        self.assertNotIn("SessionID", text)
        self.assertNotEqual(code, "200")
        self.assertIn("ok", self.card.debug("dm set 0x88510001 0"))
        self.addCleanup(self.card.debug, "dm set 0x88510001 1")
        text, code = self.post(start_session("Guest"))
        self.assertNotIn("SessionID", text)
        self.assertNotEqual(code, "200")
        self.assertIn("ok", self.card.debug("dm set 0x88510001 1"))
        sid, _ = self.session("Guest")
        self.end(sid)


if __name__ == "__main__":
    unittest.main()
