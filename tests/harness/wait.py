"""Waiting for a condition in end-to-end tests, bounded in time."""
import time


def eventually(check, timeout=20, interval=0.2):
    """True as soon as check() is true, False once timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(interval)
    return False
