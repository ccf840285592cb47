"""Waiting for a condition in end-to-end tests, bounded in time: the one deadline loop of the
tests and the harness."""
import time


def eventually(check, timeout=20, interval=0.2, stop=None):
    """check()'s first true value, as soon as it has one; False once timeout seconds have
    passed, or as soon as stop() is true (a process the wait depends on ended). check runs at
    least once, the last time at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if stop is not None and stop():
            return False
        if time.monotonic() >= deadline:
            return False
        time.sleep(min(interval, max(0.0, deadline - time.monotonic())))


def wait_for(check, what, timeout=20, interval=0.1, stop=None, detail=None):
    """check()'s first true value; an AssertionError naming what (and detail(), a log say)
    when it does not come in time."""
    value = eventually(check, timeout, interval, stop)
    if value:
        return value
    raise AssertionError(what + (":\n" + detail() if detail else ""))
