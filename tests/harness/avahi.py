"""A multicast DNS client side in the client namespace: dbus-daemon and avahi-daemon in a
mount namespace of their own, with a private /run (their sockets) and a private service
directory, so that tests run side by side and never meet the machine's daemons. Commands
(avahi-browse, avahi-resolve, avahi-publish, ippfind, cupsd) run inside with `run`/`popen`."""
import os
import re
import shutil
import subprocess
import tempfile

from .wait import eventually

AVAHI_CONF = """[server]
host-name={host}
use-ipv4=yes
use-ipv6=yes
allow-interfaces={interface}
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
"""

SETUP = """set -e
mount -t tmpfs none /run
mkdir -p /run/dbus /run/avahi-daemon
mount --bind {services} /etc/avahi/services
exec sleep infinity
"""


def available():
    return all(shutil.which(t) for t in ("dbus-daemon", "avahi-browse", "nsenter", "unshare")) and \
        os.path.exists("/usr/sbin/avahi-daemon")


class Client:
    """The client side in namespace `netns` on `interface`; `services` is a folder of static
    service files for avahi-daemon to publish (empty by default)."""

    def __init__(self, netns, interface, host="lanclient", services=None):
        self.netns, self.interface, self.host = netns, interface, host
        self.dir = tempfile.mkdtemp(prefix="avahi-")
        self.services = services or os.path.join(self.dir, "services")
        os.makedirs(self.services, exist_ok=True)
        self.procs = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self):
        conf = os.path.join(self.dir, "avahi-daemon.conf")
        with open(conf, "w") as f:
            f.write(AVAHI_CONF.format(host=self.host, interface=self.interface))
        self.anchor = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, "unshare", "--mount", "--propagation", "private",
             "sh", "-c", SETUP.format(services=self.services)])
        self._wait(lambda: self._mounted(), "private /run")
        self.dbus = self.popen("dbus-daemon", "--system", "--nofork", "--nopidfile",
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait(lambda: self.run("test", "-S", "/run/dbus/system_bus_socket").returncode == 0, "dbus")
        self.log = open(os.path.join(self.dir, "avahi.log"), "w")
        self.daemon = self.popen("/usr/sbin/avahi-daemon", "-f", conf, "--no-drop-root", "--no-chroot",
                                 "--no-rlimits", "--debug", stdout=self.log, stderr=subprocess.STDOUT)
        self._wait(lambda: "Server startup complete" in self.daemon_log(), "avahi-daemon")

    def _mounted(self):
        r = self.run("sh", "-c", "test -d /run/avahi-daemon && ! test -e /run/netns")
        return r.returncode == 0

    def _wait(self, check, what, timeout=20):
        ended = lambda: self.anchor.poll() is not None
        if eventually(check, timeout, 0.1, stop=ended):
            return
        if ended():
            raise AssertionError("the client namespace's anchor ended before " + what)
        raise AssertionError(what + " did not start:\n" + self.daemon_log()[-2000:])

    def daemon_log(self):
        try:
            with open(os.path.join(self.dir, "avahi.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _prefix(self):
        return ["nsenter", "-t", str(self.anchor.pid), "-m", "-n"]

    def run(self, *cmd, timeout=30):
        return subprocess.run(self._prefix() + list(cmd), capture_output=True, text=True, timeout=timeout)

    def popen(self, *cmd, **kw):
        p = subprocess.Popen(self._prefix() + list(cmd), **kw)
        self.procs.append(p)
        return p

    def browse(self, service_type, timeout=20):
        """avahi-browse -rtp: the resolved entries as dicts (interface, protocol, name, type,
        host, address, port, txt list)."""
        entries = []
        for line in self._lines("-rtp", service_type, timeout):
            if not line.startswith("="):
                continue
            f = line.split(";", 9)
            if len(f) < 10:
                continue
            entries.append({"interface": f[1], "protocol": f[2], "name": unescape(f[3]), "type": f[4],
                            "host": f[6], "address": f[7], "port": int(f[8]),
                            # avahi-browse prints the TXT strings last first.
                            "txt": re.findall(r'"((?:[^"\\]|\\.)*)"', f[9])[::-1]})
        return entries

    def names(self, service_type):
        """The instance names avahi-browse -tp lists (without resolving them)."""
        return {unescape(l.split(";")[3]) for l in self._lines("-tp", service_type, 20) if l.startswith("+")}

    def _lines(self, flags, service_type, timeout):
        # A resolution that never ends (a service withdrawn meanwhile) keeps what was printed.
        p = subprocess.Popen(self._prefix() + ["avahi-browse", flags, service_type], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        return out.splitlines()

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        if getattr(self, "anchor", None) and self.anchor.poll() is None:
            self.anchor.kill()
            self.anchor.wait(timeout=10)
        if getattr(self, "log", None):
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def unescape(text):
    """avahi-browse -p's escapes: \\DDD decimal bytes and \\X for a character."""
    out, i, raw = bytearray(), 0, text.encode()
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and raw[i + 1:i + 4].isdigit() and len(raw[i + 1:i + 4]) == 3:
            out.append(int(raw[i + 1:i + 4]))
            i += 4
        elif raw[i:i + 1] == b"\\" and i + 1 < len(raw):
            out += raw[i + 1:i + 2]
            i += 2
        else:
            out += raw[i:i + 1]
            i += 1
    return out.decode(errors="replace")
