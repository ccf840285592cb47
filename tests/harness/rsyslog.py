"""rsyslogd in the client namespace as the card's syslog server: every datagram it takes on
UDP 514 of the client's address goes to DIR/card.log in the template's form. Started, it has
logged a probe of its own, so that a test's first wait is for the card and not for rsyslogd."""
import os
import shutil
import subprocess

from .wait import eventually

CONF = """global(workDirectory="{dir}")
module(load="imudp")
template(name="card" type="string" string="{template}")
ruleset(name="card") {{ action(type="omfile" file="{dir}/card.log" template="card") }}
input(type="imudp" address="{address}" port="514" ruleset="card")
"""
PROBE = "import socket,sys; socket.socket(2, 2).sendto(b'<13> probe', (sys.argv[1], 514))"
RAW = "%rawmsg%\\n"
START_SECONDS = 20


def rsyslogd():
    return shutil.which("rsyslogd") or shutil.which("rsyslogd", path="/usr/sbin:/sbin")


class Rsyslog:
    """rsyslogd of net's client side writing into directory; template is rsyslog's string
    template of one line (RAW: the message as it came)."""

    def __init__(self, net, directory, template=RAW):
        self.net, self.dir, self.proc = net, directory, None
        conf = os.path.join(directory, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write(CONF.format(dir=directory, address=net.LAN4, template=template))
        check = subprocess.run([rsyslogd(), "-N1", "-f", conf], capture_output=True, text=True)
        if check.returncode != 0:
            raise AssertionError("rsyslog configuration refused:\n" + check.stderr)
        self.proc = net.lan_popen(
            rsyslogd(), "-n", "-f", conf, "-i", os.path.join(directory, "rsyslogd.pid"),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def probed():
            if "probe" in self.text():
                return True
            net.in_lan("python3", "-c", PROBE, net.LAN4)
            return False
        if not eventually(probed, START_SECONDS, 0.1, stop=lambda: self.proc.poll() is not None):
            self.stop()
            raise AssertionError("rsyslogd never logged the probe")

    def text(self):
        try:
            with open(os.path.join(self.dir, "card.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
