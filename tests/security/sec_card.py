"""The security utilities of a running card through its debug console: items in hexadecimal,
requests and their results."""
import calendar
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.wait import eventually, wait_for  # noqa: E402

CERT = "0x68430023"
NEW_CERT = "0x68430024"
CA_CERT = "0x68430025"
CERT_REQUEST = "0x2843000b"
PROTOCOLS = "0x88430051"
STRENGTH = "0x88430008"
WEB_SSL_STATE = "0x8830000d"


def get_item(card, key):
    """The bytes of a binary key, from the console's hexadecimal lines."""
    out = card.debug("sec get " + key)
    if "bytes" not in out:
        raise AssertionError("sec get %s: %s" % (key, out))
    return bytes.fromhex("".join(re.findall(r"^sec: ([0-9a-f]+)$", out, re.M)))


def load(card, data):
    """Lines that put data into the console's buffer."""
    hexed = data.hex()
    return ["sec clear"] + ["sec add " + hexed[i:i + 200] for i in range(0, len(hexed), 200)]


def put_item(card, key, data):
    return card.debug(*(load(card, data) + ["sec put " + key]))


def result(card):
    m = re.search(r"sec: result (\d+) state (\d+) wait (\d+) type (\d+)", card.debug("sec result"))
    return tuple(int(g) for g in m.groups())


def wait_result(card, timeout=60):
    """Waits until the request is done (2) or failed (3); the result, state, wait flag and type."""
    def done():
        r = result(card)
        return r if r[0] in (2, 3) else None
    r = wait_for(done, "no result of the request", timeout, detail=lambda: repr(result(card)))
    # The request closes right after its result: wait until a next one is accepted.
    eventually(lambda: "0x08430011[0] = 0" in card.debug("dm get 0x08430011"), 10, 0.05)
    return r


def request(card, code, argument=0):
    out = card.debug("sec request %d %d" % (code, argument))
    if "request %d ok" % code not in out:
        raise AssertionError(out)
    return wait_result(card)


def pem_of(der):
    return subprocess.run(["openssl", "x509", "-inform", "DER"], input=der, capture_output=True,
                          check=True).stdout


def key_value(card, key):
    out = card.debug("dm get " + key)
    return int(out.split("] = ")[1].split()[0])


def set_key(card, key, value):
    out = card.debug("dm set %s %s" % (key, value))
    if "ok" not in out:
        raise AssertionError(out)


def text_value(card, key):
    out = card.debug("dm get " + key)
    return out.split("] = ")[1].split("\n")[0]


def end_date_of(pem_path):
    """The certificate's end of validity as the card's date text."""
    out = subprocess.run(["openssl", "x509", "-in", pem_path, "-noout", "-enddate"], capture_output=True,
                         check=True).stdout.decode()
    return time.strftime("%Y-%m-%d %H:%M UTC", time.strptime(out.strip().split("=")[1], "%b %d %H:%M:%S %Y GMT"))


def clock_value(year, month, day, hour=12, minute=0):
    """The printer clock's 8 bytes in the simulated printer's escaped form."""
    weekday = (calendar.weekday(year, month, day) + 1) % 7 + 1
    return "".join("\\x%02x" % b for b in (year - 2000, month, day, weekday, hour, minute, 0, 0))


def set_printer_clock(card, when):
    """The simulated printer's clock set to the struct_time when (UTC)."""
    out = card.ctl("printer", "pml", "set", "1.1.2.17", "string",
                   clock_value(when.tm_year, when.tm_mon, when.tm_mday, when.tm_hour, when.tm_min))
    if "ok" not in out:
        raise AssertionError(out)
