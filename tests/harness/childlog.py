"""A file that a child process writes while the test reads it back."""
import os
import tempfile


class ChildLog:
    """The child writes through a description of its own, opened for appending, so the test's
    reads move only the test's own offset. (A file object handed to a child shares one offset
    with it: the seek that reads it back makes the child's next lines overwrite earlier ones.)
    Give `writer` to the child as its output; `read()` is everything written so far."""

    def __init__(self):
        fd, self.path = tempfile.mkstemp(prefix="zj-child-", suffix=".log")
        os.close(fd)
        self.writer = open(self.path, "a")

    def read(self):
        with open(self.path, errors="replace") as f:
            return f.read()

    def close(self):
        self.writer.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


class JsonListener:
    """A listener script run in the client namespace (`SCRIPT listen --via LAN4`) that prints
    one JSON object a line; `lines()` is what it printed so far."""

    def __init__(self, net, script, what):
        import subprocess
        import sys
        from harness.wait import eventually
        self.out = ChildLog()
        self.proc = net.lan_popen(sys.executable, os.path.abspath(script), "listen", "--via", net.LAN4,
                                  stdout=self.out.writer, stderr=subprocess.DEVNULL, text=True)
        if not eventually(self.lines, 20, 0.05, stop=lambda: self.proc.poll() is not None):
            self.close()
            raise AssertionError("the %s listener did not start" % what)

    def lines(self):
        import json
        return [json.loads(line) for line in self.out.read().splitlines() if line.strip()]

    def close(self):
        import subprocess
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.out.close()
