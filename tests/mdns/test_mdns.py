"""The card on the link as a multicast DNS client sees it: avahi-daemon (with its own
dbus-daemon) in the client namespace browses and resolves the card's services and host name,
CUPS lists the card among its DNS-SD devices (`lpinfo -v`) and prints through a queue made
from that URI, a name
taken by another device makes the card rename itself, a switched-off service disappears, and
with mDNS off the card still answers the TCP/IP state changes."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness.printer import TCPIP_CHANNEL, jobs, wait_jobs  # noqa: E402
from harness import avahi, cups, netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

SERVICE_NAME, DOMAIN_NAME, MDNS_CTRL, LPD_CTRL = "0x18470001", "0x98470002", "0x8801200e", "0x8801200b"
IPP_CHANNEL = "8"
PRIORITY_CONF, PRIORITY_CURRENT = "0x88470005", "0x08470004"
SYS_NAME, MODEL = "0x98011007", "0x184b0001"
DEFAULT_PRIORITIES = {"_pdl-datastream._tcp": 40, "_ipp._tcp": 60}
CUPS_PORT = 8633
# CUPS's client programs and its dnssd backend come unpacked from their packages (scripts/setup.sh).
CLIENT = "/opt/cups-client"
LPADMIN, LP, LPINFO = CLIENT + "/usr/sbin/lpadmin", CLIENT + "/usr/bin/lp", CLIENT + "/usr/sbin/lpinfo"

# A legacy unicast query (to the group, from a port other than 5353) for the card's address, padded with questions
# for other names up to about 9000 bytes; prints the query's size and the address answered.
BIG_QUERY = r"""
import socket, struct, sys
card, host, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
def name(n):
    return b"".join(bytes([len(l)]) + l.encode() for l in n.rstrip(".").split(".")) + b"\0"
pad = ".".join(["p" * 60] * 3)
questions = [name(host) + struct.pack(">HH", 1, 1)]
questions += [name("%s%d.local" % (pad, i)) + struct.pack(">HH", 16, 1) for i in range(count)]
msg = struct.pack(">HHHHHH", 0x1234, 0, len(questions), 0, 0, 0) + b"".join(questions)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(sys.argv[4]))
s.sendto(msg, ("224.0.0.251", 5353))
reply = s.recv(9000)
assert reply[:2] == b"\x12\x34", reply[:12]
print("query=%d" % len(msg), "answer=%s" % socket.inet_ntoa(reply[-4:]))
"""


def key(card, number):
    """A key's value as the debug console's `dm get` prints it."""
    out = card.debug("dm get " + number)
    m = re.search(r"dm: %s\[0\] = (.*)" % number, out, re.I)
    return m.group(1).strip() if m else None


def start_card(net, args=()):
    card = Card(prefix=net.prefix(), args=args)
    card.__enter__()
    assert card.ctl("printer", "wait", "registered", "20").startswith("ok")
    card.wait_for("placeholders in use", timeout=60)
    return card


def browse_until(client, service_type, check, timeout=30):
    found = []

    def look():
        found[:] = client.browse(service_type)
        return check(found)
    eventually(look, timeout, 0.5)
    return found


@unittest.skipUnless(netns.available() and avahi.available(), "needs root, avahi-daemon and dbus-daemon")
class Announced(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = netns.Pair("mdns").__enter__()
        # A printer model containing "Slowprinter" holds the responder back 20 s more.
        cls.card = start_card(cls.net, ("--set", "mdns.delay_model=slowPRINTER"))
        cls.net.configure_card(cls.card)
        cls.client = avahi.Client(cls.net.lan, cls.net.BRIDGE).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.client.__exit__(None, None, None)
        cls.card.__exit__(None, None, None)
        cls.net.__exit__(None, None, None)

    def test_a_ipp_and_lpd_are_browsed_with_their_txt_and_the_host_resolves(self):
        name = key(self.card, SERVICE_NAME)
        self.assertRegex(name, r" \[[0-9A-F]{6}\]$")
        host = key(self.card, DOMAIN_NAME)
        self.assertRegex(host, r"^NQX[0-9a-f]{6}\.local$")
        ipp = browse_until(self.client, "_ipp._tcp", lambda e: {x["protocol"] for x in e} >= {"IPv4", "IPv6"})
        self.assertTrue(ipp, "no _ipp._tcp:\n" + self.card.log()[-2000:])
        for e in ipp:
            self.assertEqual((e["name"], e["host"], e["port"]), (name, host, 631))
            self.assertIn(e["address"], (self.net.CARD4, self.net.CARD6))
            txt = e["txt"]
            self.assertEqual(txt[0], "txtvers=1")
            self.assertIn("qtotal=1", txt)
            self.assertIn("rp=ipp/port1", txt)
            self.assertIn("adminurl=http://" + host, txt)
            self.assertTrue(any(re.fullmatch(r"priority=\d+", t) for t in txt), txt)
        lpd = browse_until(self.client, "_printer._tcp", lambda e: bool(e))
        self.assertTrue(lpd)
        self.assertEqual({e["port"] for e in lpd}, {515})
        # The built-in queues RAW, TEXT, AUTO and BINPS: each of its TXT records counts them.
        self.assertIn("qtotal=4", lpd[0]["txt"])
        self.assertTrue(any(t in ("rp=RAW", "rp=TEXT", "rp=AUTO", "rp=BINPS") for t in lpd[0]["txt"]), lpd[0]["txt"])
        for service_type, port in (("_pdl-datastream._tcp", 9100), ("_http._tcp", 80)):
            self.assertEqual({e["port"] for e in browse_until(self.client, service_type, bool)}, {port})
        r4 = self.client.run("avahi-resolve", "-4", "-n", host)
        self.assertIn(self.net.CARD4, r4.stdout, r4.stdout + r4.stderr)
        r6 = self.client.run("avahi-resolve", "-6", "-n", host)
        self.assertIn(self.net.CARD6, r6.stdout, r6.stdout + r6.stderr)

    @unittest.skipUnless(os.access(LPADMIN, os.X_OK) and cups.dnssd_available(),
                         "needs the unpacked cups-client and cups packages")
    def test_b_cups_lists_the_card_and_prints_through_the_uri_it_found(self):
        name = key(self.card, SERVICE_NAME)
        self.assertTrue(browse_until(self.client, "_ipp._tcp", lambda e: any(x["name"] == name for x in e)))
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "cups")
            # cupsd runs inside the client's mount namespace: its dnssd backend browses and
            # resolves ".local" through that namespace's avahi-daemon.
            cups.prepare(root, CUPS_PORT, server_bin=cups.dnssd_server_bin(os.path.join(tmp, "bin")))
            self.client.popen("/usr/sbin/cupsd", "-f", "-c", os.path.join(root, "etc", "cupsd.conf"),
                              "-s", os.path.join(root, "etc", "cups-files.conf"),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertTrue(eventually(lambda: ":%d " % CUPS_PORT in self.client.run("ss", "-ltnH").stdout, 20, 0.2))
            env = ("env", "CUPS_SERVER=127.0.0.1:%d" % CUPS_PORT)
            os.chmod(tmp, 0o755)

            def listed(service_type):
                """The card's dnssd URI as `lpinfo -v` lists it once it names the service type."""
                found = []

                def look():
                    r = self.client.run(*env, LPINFO, "--include-schemes", "dnssd", "-v", timeout=90)
                    uris = [f[1] for f in (l.split() for l in r.stdout.splitlines()) if len(f) > 1]
                    found[:] = [u for u in uris if urllib.parse.unquote(u).startswith("dnssd://%s." % name)]
                    return len(found) == 1 and ".%s." % service_type in urllib.parse.unquote(found[0])
                self.assertTrue(eventually(look, 120, 1), "lpinfo lists no %s URI of %r: %s" % (service_type, name, found))
                return found[0]

            def print_through(uri, queue, channel):
                r = self.client.run(*env, LPADMIN, "-p", queue, "-E", "-v", uri, "-m", "raw", timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                doc = os.path.join(tmp, queue + ".bin")
                with open(doc, "wb") as f:
                    f.write(os.urandom(200 * 1024))
                os.chmod(doc, 0o644)
                before = len(jobs(self.card, channel))
                r = self.client.run(*env, LP, "-d", queue, doc, timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                if not wait_jobs(self.card, before + 1, 60, channel):
                    with open(os.path.join(root, "error_log"), errors="replace") as f:
                        lines = [l for l in f.read().splitlines() if "[Job" in l]
                        self.fail("no job reached the printer through %s; cupsd's log:\n%s" % (uri, "\n".join(lines[:60])))
                job = jobs(self.card, channel)[before]
                self.assertEqual(job["end"], "normal")
                with open(job["path"], "rb") as f, open(doc, "rb") as d:
                    self.assertIn(d.read(), f.read())

            # CUPS lists the card once, by the service whose TXT priority it finds lowest: raw 9100 by default.
            print_through(listed("_pdl-datastream._tcp"), "found", TCPIP_CHANNEL)
            # With IPP chosen as the priority service, CUPS lists and prints through IPP.
            self.assertIn("ok", self.card.debug("dm set %s 2" % PRIORITY_CONF))
            try:
                print_through(listed("_ipp._tcp"), "found_ipp", IPP_CHANNEL)
            finally:
                self.card.debug("dm set %s 0" % PRIORITY_CONF)

    def test_c_a_service_switched_off_disappears_within_two_seconds(self):
        self.assertTrue(browse_until(self.client, "_printer._tcp", bool))
        watcher = self.client.popen("avahi-browse", "-p", "_printer._tcp", stdout=subprocess.PIPE, text=True)
        try:
            # The watcher has seen the service before the switch.
            line = watcher.stdout.readline()
            self.assertTrue(line.startswith("+"), line)
            self.assertIn("ok", self.card.debug("dm set %s 0" % LPD_CTRL))
            switched = time.monotonic()
            gone = None
            while time.monotonic() - switched < 5:
                line = watcher.stdout.readline()
                if line.startswith("-"):
                    gone = time.monotonic() - switched
                    break
            self.assertIsNotNone(gone, "_printer._tcp was not withdrawn")
            self.assertLess(gone, 2.0)
        finally:
            watcher.terminate()
            watcher.wait(timeout=10)
        self.assertIn("ok", self.card.debug("dm set %s 1" % LPD_CTRL))
        self.assertTrue(browse_until(self.client, "_printer._tcp", bool), "LPD not announced again")

    def test_c2_a_query_of_9000_bytes_is_read_whole_and_answered(self):
        self.assertTrue(browse_until(self.client, "_ipp._tcp", bool))
        host = key(self.card, DOMAIN_NAME)
        for count, size in ((0, 12), (20, 3900), (46, 8800)):
            r = self.net.in_lan("python3", "-c", BIG_QUERY, self.net.CARD4, host, str(count), self.net.LAN4, timeout=30)
            self.assertEqual(r.returncode, 0, "%d padding questions: %s" % (count, r.stdout + r.stderr))
            sizes = dict(l.split("=") for l in r.stdout.split())
            self.assertGreater(int(sizes["query"]), size)
            self.assertEqual(sizes["answer"], self.net.CARD4)

    def test_d_a_failed_start_waits_for_a_fix_and_starts_again(self):
        # A domain name without a dot stops the start; the location change restarts the responder.
        self.assertIn("ok", self.card.debug("dm set %s nodot" % DOMAIN_NAME))
        self.assertIn("ok", self.card.debug("dm set 0x980a0003 lab"))
        self.card.wait_for("mDNS_Init error", timeout=20)
        self.assertTrue(eventually(lambda: not self.client.names("_ipp._tcp"), 15, 0.3))
        self.assertIn("ok", self.card.debug("dm set %s NQXfixed.local" % DOMAIN_NAME))
        ipp = browse_until(self.client, "_ipp._tcp", lambda e: any(x["host"] == "NQXfixed.local" for x in e))
        self.assertTrue(ipp, "not started again:\n" + self.card.log()[-2000:])
        self.assertIn("note=lab", ipp[0]["txt"])

    def priorities(self):
        """The TXT priority of each printing service as avahi-browse resolves it."""
        out = {}
        for service_type in ("_pdl-datastream._tcp", "_ipp._tcp"):
            for e in browse_until(self.client, service_type, bool):
                out[service_type] = next(int(t[9:]) for t in e["txt"] if t.startswith("priority="))
        return out

    def test_e_a_priority_change_is_announced(self):
        # By default the fourth LPD queue (BINPS: PostScript without binary PostScript) has priority.
        self.assertTrue(eventually(lambda: self.priorities() == DEFAULT_PRIORITIES, 20, 0.5), self.priorities())
        for number, want in (("2", {"_pdl-datastream._tcp": 40, "_ipp._tcp": 30}),
                             ("1", {"_pdl-datastream._tcp": 30, "_ipp._tcp": 60}),
                             ("0", DEFAULT_PRIORITIES)):
            self.assertIn("ok", self.card.debug("dm set %s %s" % (PRIORITY_CONF, number)))
            self.assertTrue(eventually(lambda: self.priorities() == want, 20, 0.5),
                            "priority service %s: %s" % (number, self.priorities()))
            self.assertEqual(key(self.card, PRIORITY_CURRENT), number if number != "0" else "6")

    def test_f_a_new_host_name_restarts_the_responder_under_it(self):
        old = key(self.card, DOMAIN_NAME)
        self.assertTrue(browse_until(self.client, "_ipp._tcp", lambda e: any(x["host"] == old for x in e)))
        self.assertIn("ok", self.card.debug("dm set %s lanprinter7" % SYS_NAME))
        ipp = browse_until(self.client, "_ipp._tcp", lambda e: any(x["host"] == "lanprinter7.local" for x in e))
        self.assertTrue(ipp, "not announced under the new name:\n" + self.card.log()[-2000:])
        self.assertEqual(key(self.card, DOMAIN_NAME), "lanprinter7.local")
        self.assertIn("adminurl=http://lanprinter7.local", ipp[0]["txt"])
        r = self.client.run("avahi-resolve", "-4", "-n", "lanprinter7.local")
        self.assertIn(self.net.CARD4, r.stdout, r.stdout + r.stderr)
        # The old name said goodbye: nobody answers it any more.
        r = self.client.run("avahi-resolve", "-4", "-n", old)
        self.assertNotIn(self.net.CARD4, r.stdout, r.stdout + r.stderr)

    def test_g_a_new_printer_model_resets_the_priority_service_and_delays_the_start(self):
        self.assertIn("ok", self.card.debug("dm set %s 2" % PRIORITY_CONF))
        self.assertTrue(eventually(lambda: self.priorities().get("_ipp._tcp") == 30, 20, 0.5))
        # Another printer model as the card publishes it: that model holds the responder back 20 s.
        renamed = "Slowprinter 5 [%s]" % key(self.card, SERVICE_NAME)[-7:-1]
        self.assertIn("ok", self.card.debug("dm set %s Slowprinter 5" % MODEL))
        changed = time.monotonic()
        self.assertTrue(eventually(lambda: renamed in self.client.names("_ipp._tcp"), 60, 0.5),
                        "not announced as %r:\n%s" % (renamed, self.card.log()[-2000:]))
        self.assertGreater(time.monotonic() - changed, 19.5)
        self.assertEqual(key(self.card, PRIORITY_CONF), "0")
        self.assertEqual(self.priorities(), DEFAULT_PRIORITIES)


@unittest.skipUnless(netns.available() and avahi.available(), "needs root, avahi-daemon and dbus-daemon")
class Conflicts(unittest.TestCase):
    def test_taken_names_rename_the_card_and_mdns_off_still_acknowledges(self):
        with netns.Pair("mdnsc", card_address=False) as net, avahi.Client(net.lan, net.BRIDGE) as client:
            card = start_card(net)
            try:
                net.configure_card(card)
                self.assertTrue(eventually(lambda: key(card, SERVICE_NAME), 30, 0.3), card.log()[-2000:])
                name, host = key(card, SERVICE_NAME), key(card, DOMAIN_NAME)
                # mDNS off: the card waits and answers every IPv4 state change at once.
                self.assertIn("ok", card.debug("dm set %s 0" % MDNS_CTRL))
                self.assertTrue(eventually(lambda: not client.names("_ipp._tcp"), 10, 0.3))
                started = time.monotonic()
                net.configure_card(card, address="10.77.0.9")
                self.assertLess(time.monotonic() - started, 4.5)
                self.assertNotIn("did not acknowledge", card.log())

                # Another device takes the card's service name and host name before its responder starts again.
                taken = client.popen("avahi-publish", "-s", name, "_ipp._tcp", "631",
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                squatter = client.popen("avahi-publish", "-a", "-R", host, "10.77.0.99",
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertTrue(eventually(lambda: name in client.names("_ipp._tcp"), 10, 0.3))
                self.assertIn("ok", card.debug("dm set %s 1" % MDNS_CTRL))
                renamed = name + " #2"
                self.assertTrue(eventually(lambda: renamed in client.names("_ipp._tcp"), 30, 0.5),
                                "card not renamed:\n" + card.log()[-2000:])
                self.assertEqual(key(card, SERVICE_NAME), renamed)
                new_host = key(card, DOMAIN_NAME)
                self.assertEqual(new_host, host.replace(".local", "-2.local"))
                r = client.run("avahi-resolve", "-4", "-n", new_host)
                self.assertIn("10.77.0.9", r.stdout, r.stdout + r.stderr)
                for p in (taken, squatter):
                    p.terminate()
            finally:
                card.__exit__(None, None, None)


if __name__ == "__main__":
    unittest.main()
