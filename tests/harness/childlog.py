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
