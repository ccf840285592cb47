"""A pair of network namespaces made by a test: the card's and a client's, joined by a veth
pair. Both are removed when the test is done; nothing leaves them."""
import os
import subprocess


def run(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True)


def available():
    return os.geteuid() == 0 and run("ip", "netns", "list", check=False).returncode == 0


class Pair:
    CARD4, LAN4 = "10.77.0.2", "10.77.0.1"
    CARD6, LAN6 = "fd00:77::2", "fd00:77::1"

    def __init__(self, tag):
        suffix = "%s%d" % (tag, os.getpid())
        self.card = "zc" + suffix
        self.lan = "zl" + suffix
        self.veth = "zv%d" % os.getpid()

    def __enter__(self):
        for ns in (self.card, self.lan):
            run("ip", "netns", "add", ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "link", "add", self.veth + "a", "netns", self.card, "type", "veth",
            "peer", "name", self.veth + "b", "netns", self.lan)
        for ns, dev, a4, a6 in ((self.card, self.veth + "a", self.CARD4, self.CARD6),
                                (self.lan, self.veth + "b", self.LAN4, self.LAN6)):
            run("ip", "-n", ns, "addr", "add", a4 + "/24", "dev", dev)
            run("ip", "-n", ns, "addr", "add", a6 + "/64", "dev", dev, "nodad")
            run("ip", "-n", ns, "link", "set", dev, "up")
        return self

    def __exit__(self, *exc):
        for ns in (self.card, self.lan):
            run("ip", "netns", "del", ns, check=False)

    def in_card(self, *cmd, timeout=30):
        return subprocess.run(["ip", "netns", "exec", self.card] + list(cmd), capture_output=True,
                              text=True, timeout=timeout)

    def in_lan(self, *cmd, timeout=30):
        return subprocess.run(["ip", "netns", "exec", self.lan] + list(cmd), capture_output=True,
                              text=True, timeout=timeout)

    def prefix(self):
        return ["ip", "netns", "exec", self.card]
