"""DHCPv6 on a running card: radvd on the client side sets M=1 and a DHCPv6 server (a row
each for kea-dhcp6-server and dnsmasq) leases an address. The card takes the address after
DAD, its IPv6 DNS key holds the server's option, and the server's lease holds the DUID the
card built from its MAC. An address already in use on the link is declined; a duplicate
manual address raises its status and its syslog line. While a telnet session holds the one
writing session, the card stores nothing of a Reply until that session ends, and a stop of
the client is not held up by the waiting save."""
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
from harness import netns  # noqa: E402
from harness.rsyslog import Rsyslog  # noqa: E402
from harness.wait import eventually  # noqa: E402
from ipv6_peers import Radvd, address_table, card_ipv6, lan_link_ready  # noqa: E402
from telnet.test_telnet import Telnet  # noqa: E402

NET = "fd00:79::"
SERVER = NET + "1"
POOL = (NET + "100", NET + "101")
DNS = NET + "53"
IPV6_WARNINGS = "0x104d002d"
ENTERPRISE = 64999
SYSLOG_SERVER_KEY = "0xa0011005"
DHCP_POLICY_KEY = "0x88501001"


DELEGATED = "fd00:7a00::"


def kea(net, tmp, pool, delegate=False, search=None):
    conf = {"Dhcp6": {
        "interfaces-config": {"interfaces": [net.BRIDGE]},
        "server-id": {"type": "EN", "enterprise-id": 2495, "identifier": "0102", "persist": False},
        "lease-database": {"type": "memfile", "name": os.path.join(tmp, "leases6.csv"),
                           "lfc-interval": 0},
        "preferred-lifetime": 3000, "valid-lifetime": 4000,
        "renew-timer": 1000, "rebind-timer": 2000,
        "subnet6": [{"subnet": NET + "/64", "interface": net.BRIDGE,
                     "pools": [{"pool": "%s-%s" % pool}],
                     "option-data": [{"name": "dns-servers", "data": DNS}]}],
        "loggers": [{"name": "kea-dhcp6", "output_options": [{"output": "stdout"}],
                     "severity": "INFO"}]}}
    if search:
        # Sent unasked: the card's Request does not name the option.
        conf["Dhcp6"]["subnet6"][0]["option-data"].append(
            {"name": "domain-search", "data": search, "always-send": True})
    if delegate:
        # /48 prefixes out of a /40: the card forms fd00:7aXX:..:64::IID/64 from its own.
        conf["Dhcp6"]["subnet6"][0]["pd-pools"] = [
            {"prefix": DELEGATED, "prefix-len": 40, "delegated-len": 48}]
    path = os.path.join(tmp, "kea.json")
    with open(path, "w") as f:
        json.dump(conf, f)
    env = dict(os.environ, KEA_LOCKFILE_DIR=tmp, KEA_PIDFILE_DIR=tmp)
    log = open(os.path.join(tmp, "kea.log"), "w")
    return net.lan_popen("kea-dhcp6", "-c", path, stdout=log, stderr=subprocess.STDOUT, env=env)


def kea_leases(tmp):
    """(address, duid, state) of every lease line kea wrote."""
    path = os.path.join(tmp, "leases6.csv")
    if not os.path.exists(path):
        return []
    rows = []
    with open(path) as f:
        header = f.readline().strip().split(",")
        for line in f:
            v = dict(zip(header, line.strip().split(",")))
            rows.append((v.get("address"), v.get("duid"), v.get("state")))
    return rows


def dnsmasq(net, tmp, pool):
    return net.lan_popen(
        "dnsmasq", "-d", "-k", "--conf-file=/dev/null", "--port=0", "--interface=" + net.BRIDGE,
        "--bind-interfaces", "--dhcp-range=%s,%s,64,1h" % pool,
        "--dhcp-option=option6:dns-server,[%s]" % DNS,
        "--dhcp-leasefile=" + os.path.join(tmp, "dnsmasq.leases"),
        "--pid-file=" + os.path.join(tmp, "dnsmasq.pid"),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def dnsmasq_leases(tmp):
    """(address, client DUID, "0") of the IPv6 lease lines dnsmasq wrote."""
    path = os.path.join(tmp, "dnsmasq.leases")
    if not os.path.exists(path):
        return []
    rows = []
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 5 and ":" in words[2] and words[0] != "duid":
                rows.append((words[2], words[4], "0"))
    return rows


SERVERS = {"kea": (kea, kea_leases), "dnsmasq": (dnsmasq, dnsmasq_leases)}


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Dhcpv6(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.net = netns.Pair("ip6dh", card_address=False).__enter__()
        self.addCleanup(self.net.__exit__, None, None, None)
        r = self.net.in_lan("ip", "addr", "add", SERVER + "/64", "dev", self.net.BRIDGE, "nodad")
        self.assertEqual(r.returncode, 0, r.stderr)

    def peer(self, proc):
        def stop():
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        self.addCleanup(stop)

    def start(self, server="kea", pool=POOL, **options):
        start, leases = SERVERS[server]
        lan_link_ready(self.net)
        self.peer(start(self.net, self.tmp.name, pool, **options))
        radvd = Radvd(self.net, NET + "/64", managed=True, autonomous=False)
        self.addCleanup(radvd.close)
        self.card = Card(prefix=self.net.prefix()).__enter__()
        self.addCleanup(self.card.__exit__, None, None, None)
        return lambda: leases(self.tmp.name)

    def card_duid(self):
        out = self.net.in_card("ip", "-o", "link", "show", "dev", self.net.CARD_IF).stdout
        mac = re.search(r"link/ether ([0-9a-f:]{17})", out).group(1)
        return "00:02:" + ":".join("%02x" % b for b in ENTERPRISE.to_bytes(4, "big")) + ":" + mac

    def leased(self):
        return [r for r in address_table(self.card) if r[3] == "dhcpv6" and r[2] == 1]

    def check_resolver_asks_the_ipv6_server(self, record="printer6.test", asked="printer6.test"):
        """The server of the IPv6 DNS key reaches the resolver ("pellResCfg"): the card has no
        IPv4 server, and a name dnsmasq answers on that IPv6 address resolves (asked as it is,
        or a short name the search list completes)."""
        r = self.net.in_lan("ip", "addr", "add", DNS + "/64", "dev", self.net.BRIDGE, "nodad")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = open(os.path.join(self.tmp.name, "dns6.log"), "w")
        self.addCleanup(log.close)
        self.peer(self.net.lan_popen(
            "dnsmasq", "-k", "-C", "/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
            "--listen-address=" + DNS, "--port=53", "--host-record=%s,10.77.0.66" % record,
            "--log-queries", "--log-facility=-", "--pid-file=", stdout=log, stderr=log))
        self.card.wait_for("6 dn[0] addr set: %s" % DNS)

        def resolved():
            m = re.search(r"resolve \S+: (\S+)", self.card.debug("ipstack resolve " + asked))
            return m and m.group(1) == "10.77.0.66"
        self.assertTrue(eventually(resolved, 15), self.card.debug("ipstack resolve " + asked))

    def test_lease_dns_and_duid(self):
        for server in SERVERS:
            with self.subTest(server=server):
                if server != "kea":
                    self.doCleanups()
                    self.setUp()
                leases = self.start(server)
                self.assertTrue(eventually(self.leased, 60),
                                "%s\n%s" % (address_table(self.card), self.card.log()[-3000:]))
                address = self.leased()[0][0]
                self.assertIn(address, POOL)
                # Programmed only after DAD: the stack holds it, no longer tentative.
                out = self.net.in_card("ip", "-6", "addr", "show", "dev", self.net.CARD_IF).stdout
                self.assertRegex(out, r"inet6 %s/64 scope global (?!.*tentative)" % re.escape(address))
                self.assertIn("ipv6: dns 0 %s" % DNS, self.card.debug("ipv6"))
                if server == "kea":
                    self.check_resolver_asks_the_ipv6_server()
                self.assertTrue(eventually(lambda: any(r[0] == address for r in leases()), 10),
                                leases())
                duid = [r[1] for r in leases() if r[0] == address][0]
                self.assertEqual(duid.lower(), self.card_duid())

    def test_delegated_prefix_gives_an_address_and_the_info_queries(self):
        """kea delegates a /48: the card adds prefix + SLA-ID 100 + its interface ID, which a
        peer reaches; the management queries list it beside the leased address, the router
        and the advertised prefix."""
        self.start("kea", delegate=True)
        self.assertTrue(eventually(self.leased, 60), self.card.log()[-3000:])
        link_local = [r[0] for r in address_table(self.card) if r[3] == "link-local"][0]
        iid = link_local.split("::")[1]

        def formed():
            return [a for a, p, _ in card_ipv6(self.net, "fd00:7a") if p == 64]
        self.assertTrue(eventually(formed, 30), self.card.log()[-3000:])
        address = formed()[0]
        # The delegated /48, then SLA-ID 100 (0x64), then the interface ID.
        self.assertRegex(address, r"^fd00:7a[0-9a-f]{2}:[0-9a-f]{1,4}:64:%s$" % re.escape(iid))
        r = self.net.in_lan("ip", "-6", "route", "add", DELEGATED + "/40", "dev", self.net.BRIDGE)
        self.assertEqual(r.returncode, 0, r.stderr)
        ping = self.net.in_lan("ping", "-6", "-c", "1", "-W", "3", address)
        self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr)

        router = self.net.in_lan("ip", "-6", "addr", "show", "dev", self.net.BRIDGE, "scope", "link").stdout
        router = re.search(r"inet6 (fe80::[0-9a-f:]+)/64", router).group(1)
        leased = self.leased()[0][0]

        def info():
            return self.card.debug("ipv6 info")
        self.assertTrue(eventually(lambda: "router %s " % router in info(), 30), info())
        out = info()
        self.assertIn("prefix %s/64 valid " % NET, out)
        self.assertRegex(out, r"address %s/64 origin 3 state 1 " % re.escape(leased))
        self.assertRegex(out, r"address %s/64 origin 0 state 1 " % re.escape(address))
        self.assertRegex(out, r"address %s/64 origin 1 state 1 " % re.escape(link_local))
        valid = int(re.search(r"address %s/64 origin 3 state 1 valid (\d+)" % re.escape(leased), out).group(1))
        self.assertTrue(3900 < valid <= 4000, out)
        lifetime = int(re.search(r"router %s lifetime (\d+)" % router, out).group(1))
        self.assertTrue(0 < lifetime <= 1800, out)

    def test_address_in_use_is_declined(self):
        # The pool's only address is already used on the link.
        r = self.net.in_lan("ip", "addr", "add", POOL[0] + "/64", "dev", self.net.BRIDGE, "nodad")
        self.assertEqual(r.returncode, 0, r.stderr)
        leases = self.start("kea", (POOL[0], POOL[0]))
        # kea keeps a declined address as a lease in state 1.
        self.assertTrue(eventually(lambda: (POOL[0], "", "1") in [(a, "", s) for a, _, s in leases()], 60),
                        "%s\n%s" % (leases(), self.card.log()[-3000:]))
        self.assertEqual(self.leased(), [])
        # The warning follows the Decline; a slow (sanitizer) build may show the lease first.
        warned = lambda: self.card.debug("dm get " + IPV6_WARNINGS).split("= ")[-1].startswith("64000000")
        self.assertTrue(eventually(warned, 30), self.card.debug("dm get " + IPV6_WARNINGS))
        self.assertNotIn(POOL[0], self.net.in_card("ip", "-6", "addr").stdout)

    def test_reply_waits_for_the_writing_session(self):
        lan_link_ready(self.net)
        self.peer(kea(self.net, self.tmp.name, POOL, search="search.zj"))
        self.card = Card(prefix=self.net.prefix()).__enter__()
        self.addCleanup(self.card.__exit__, None, None, None)
        self.card.wait_for("placeholders in use", timeout=60)
        self.net.configure_card(self.card)
        self.assertTrue(eventually(lambda: ":23 " in self.net.in_card("ss", "-ltnH").stdout, 30))
        telnet = Telnet(self.net, self.net.CARD4)
        self.addCleanup(telnet.close)
        if "Enter username" in telnet.expect(r"Password is not set|Enter username: ", 20):
            telnet.send("admin")
            telnet.expect("Enter password: ")
            telnet.send("")
        telnet.expect(r"\n> ")
        # A staged setting: the telnet session now holds the writing session.
        self.assertNotIn("Invalid", telnet.command("host-name from-telnet"))
        kea_log = os.path.join(self.tmp.name, "kea.log")

        def replies():
            with open(kea_log) as f:
                return len(re.findall(r"DHCP6_LEASE_(ALLOC|RENEW)", f.read()))

        def answered_and_waiting(before):
            self.assertTrue(eventually(lambda: replies() > before, 60),
                            self.card.log()[-3000:])
            self.assertFalse(eventually(self.leased, 4), address_table(self.card))
        # M=1: the client solicits and is answered; its save waits and takes nothing.
        radvd = Radvd(self.net, NET + "/64", managed=True, autonomous=False)
        self.addCleanup(radvd.close)
        answered_and_waiting(0)
        # "Always" restarts the client: the waiting save gives way to the stop at once (one
        # that kept the client's task would make the stop wait out its bound and say so),
        # and the new client's Reply waits in turn.
        before = replies()
        self.assertIn("ok", self.card.debug("dm set %s 0" % DHCP_POLICY_KEY))
        answered_and_waiting(before)
        self.assertNotIn("dhcp6c_stop_sem_id failed", self.card.log())
        telnet.send("exit")
        telnet.expect(r"Save settings\?\(\[Y\]/N\): ")
        telnet.send("n")
        self.assertTrue(telnet.closed(), telnet.seen)
        # The waiting Reply is stored through the card's own session.
        self.assertTrue(eventually(self.leased, 30), self.card.log()[-3000:])
        self.assertIn(self.leased()[0][0], POOL)
        self.assertIn("ipv6: dns 0 %s" % DNS, self.card.debug("ipv6"))
        # The search list came with it.
        self.check_resolver_asks_the_ipv6_server("printer6.search.zj", "printer6")
        self.assertNotIn("from-telnet", self.card.debug("dm get 0x98011007"))

    def test_duplicate_manual_address(self):
        duplicate = NET + "9"
        r = self.net.in_lan("ip", "addr", "add", duplicate + "/64", "dev", self.net.BRIDGE, "nodad")
        self.assertEqual(r.returncode, 0, r.stderr)
        syslog_dir = os.path.join(self.tmp.name, "syslog")
        os.makedirs(syslog_dir)
        syslog = Rsyslog(self.net, syslog_dir)
        self.addCleanup(syslog.stop)
        self.card = Card(prefix=self.net.prefix()).__enter__()
        self.addCleanup(self.card.__exit__, None, None, None)
        self.card.wait_for("placeholders in use", timeout=60)
        out = self.card.debug("dm set %s %s" % (SYSLOG_SERVER_KEY, self.net.LAN4))
        self.assertIn("ok", out)
        self.net.configure_card(self.card)
        self.assertTrue(eventually(lambda: "ipv6: state 1" in self.card.debug("ipv6"), 30))
        self.assertIn("requested", self.card.debug("ipv6 manual %s/64" % duplicate))
        line = "IPv6 error: Duplicate Address Detection Failed (Manual). Address: " + duplicate
        self.assertTrue(eventually(lambda: line in syslog.text(), 30),
                        syslog.text() + self.card.log()[-2000:])
        self.assertTrue(self.card.debug("dm get " + IPV6_WARNINGS).split("= ")[1].startswith("66000000"))
        self.assertNotIn((duplicate, 64, 1, "manual"), address_table(self.card))
        self.assertNotIn(duplicate, self.net.in_card("ip", "-6", "addr").stdout)
        # A usable manual address is taken after its DAD.
        good = NET + "77"
        self.card.debug("ipv6 manual %s/64" % good)
        self.assertTrue(eventually(lambda: (good, 64, 1, "manual") in address_table(self.card), 20),
                        address_table(self.card))


if __name__ == "__main__":
    unittest.main()
