"""The IPv6 peers of the card's tests in the client namespace: radvd, a packet capture with
tshark, and the card's address table read over its console."""
import os
import re
import subprocess
import tempfile

from harness.childlog import ChildLog
from harness.wait import eventually, wait_for

ADDRESS_TABLE = "0x90501003"
TYPES = {1: "link-local", 2: "stateless", 3: "dhcpv6", 4: "manual"}


def radvd_conf(interface, prefix, managed=False, autonomous=True):
    return """interface %s {
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 4;
    AdvManagedFlag %s;
    AdvOtherConfigFlag off;
    prefix %s { AdvAutonomous %s; AdvOnLink on; };
};
""" % (interface, "on" if managed else "off", prefix, "on" if autonomous else "off")


def lan_link_ready(net, timeout=20):
    """Waits until the client side's bridge has a link-local address past DAD: radvd and the
    DHCPv6 servers send from it."""
    def usable():
        out = net.in_lan("ip", "-6", "addr", "show", "dev", net.BRIDGE, "scope", "link").stdout
        return "inet6 fe80" in out and "tentative" not in out
    wait_for(usable, "the bridge has no usable link-local address", timeout)


class Radvd:
    def __init__(self, net, prefix, managed=False, autonomous=True):
        self.net = net
        lan_link_ready(net)
        self.tmp = tempfile.TemporaryDirectory()
        conf = os.path.join(self.tmp.name, "radvd.conf")
        with open(conf, "w") as f:
            f.write(radvd_conf(net.BRIDGE, prefix, managed, autonomous))
        net.in_lan("sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
        self.proc = net.lan_popen("radvd", "-n", "-C", conf, "-p",
                                  os.path.join(self.tmp.name, "radvd.pid"), "-m", "stderr",
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.tmp.cleanup()


class Capture:
    """tshark on the client side's bridge; lines of "time<TAB>fields" for each packet."""

    def __init__(self, net, display_filter, fields=("frame.time_epoch",)):
        args = ["tshark", "-l", "-n", "-i", net.BRIDGE, "-Y", display_filter, "-T", "fields"]
        for f in fields:
            args += ["-e", f]
        self.out, self.err = ChildLog(), ChildLog()
        self.proc = net.lan_popen(*args, stdout=self.out.writer, stderr=self.err.writer, text=True)
        if not eventually(lambda: "Capturing on" in self._err(), 30, 0.1, stop=lambda: self.proc.poll() is not None):
            raise AssertionError("tshark did not start: " + self._err())

    def _err(self):
        return self.err.read()

    def lines(self):
        return [line.rstrip("\n").split("\t") for line in self.out.read().splitlines() if line]

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.out.close()
        self.err.close()


def address_table(card):
    """The card's address table as its key holds it: (address, prefix, state, type name)."""
    out = card.debug("ipv6")
    return [(a, int(p), int(s), TYPES.get(int(k), k)) for a, p, k, s in
            re.findall(r"ipv6: slot \d+ ([0-9a-f:]+)/(\d+) type (\d+) state (\d+)", out)]


def card_ipv6(net, prefix=None):
    """The card's global IPv6 addresses (optionally those starting with prefix) and flags."""
    out = net.in_card("ip", "-o", "-6", "addr", "show", "dev", net.CARD_IF).stdout
    found = re.findall(r"inet6 ([0-9a-f:]+)/(\d+) scope global ([^\\]*)", out)
    return [(a, int(p), flags) for a, p, flags in found if not prefix or a.startswith(prefix)]
