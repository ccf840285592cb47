"""Runs a card (cardhost) on a temporary state directory for end-to-end tests."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from . import netns

BIN = os.environ.get("CARD_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))


def tool(name):
    return os.path.join(BIN, name)


class Card:
    """One cardhost process. Use as a context manager; the state directory is removed after."""

    def __init__(self, state=None, args=(), keep_state=False, prefix=None, printer_faults_expected=False):
        # A card given no namespace gets one of its own (loopback only) where the machine
        # allows it, so that nothing it sends or listens on reaches the machine's network.
        self.solo = None
        if prefix is None and netns.available():
            self.solo = netns.Solo("card").__enter__()
            prefix = self.solo.prefix()
        self.prefix = list(prefix or ())   # e.g. ["ip", "netns", "exec", NAME]
        self.own_state = state is None
        self.state = state or tempfile.mkdtemp(prefix="card-e2e-")
        self.args = list(args)
        self.keep_state = keep_state
        # A card that printed must leave the simulated printer without a broken rule.
        self.printer_faults_expected = printer_faults_expected
        self.proc = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        try:
            if exc[0] is None:
                self.check_printer()
        finally:
            self.close()

    def check_printer(self):
        """Fails when the card sent jobs and the printer saw a rule of the link broken."""
        if self.printer_faults_expected or "--no-printer" in self.args:
            return
        if not self.proc or self.proc.poll() is not None:
            return
        listing = self.ctl("printer", "jobs")
        if not any(line.startswith("job ") for line in listing.splitlines()):
            return
        violations = self.ctl("printer", "violations")
        if violations.strip() != "none":
            raise AssertionError("the printer saw the card break its rules:\n" + violations)

    def close(self):
        self.stop()
        if self.solo:
            self.solo.__exit__()
            self.solo = None
        if self.own_state and not self.keep_state:
            shutil.rmtree(self.state, ignore_errors=True)

    @property
    def log_path(self):
        return os.path.join(self.state, "console.log")

    def start(self):
        os.makedirs(self.state, exist_ok=True)
        with open(os.path.join(self.state, "cardhost.err"), "ab") as err:
            self.proc = subprocess.Popen(
                self.prefix + [tool("cardhost"), "--state", self.state, "--quiet", "--no-stdin"] + self.args,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for(self, text, count=1, timeout=20):
        """Waits until the console log holds text count times; returns the log."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            log = self.log()
            if log.count(text) >= count:
                return log
            if self.proc.poll() is not None and log.count(text) < count:
                break
            time.sleep(0.05)
        raise AssertionError("no %r (x%d) in console:\n%s" % (text, count, self.log()[-4000:]))

    def ctl(self, *words, timeout=10):
        return self._unix("ctl.sock", " ".join(words) + "\n", timeout)

    def debug(self, *lines, timeout=10):
        """Runs debug-console lines and returns what the session printed."""
        return self._unix("skdb.sock", "".join(l + "\n" for l in lines) + "exit\n", timeout)

    def _unix(self, name, text, timeout):
        path = os.path.join(self.state, name)
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError("no socket " + path)
            time.sleep(0.05)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(path)
            s.sendall(text.encode())
            s.shutdown(socket.SHUT_WR)
            out = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        return out.decode(errors="replace")

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if not self.proc or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()
