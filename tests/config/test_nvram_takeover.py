"""A card moved into a printer whose NVRAM holds another card's image: the state directory's
`card/` is the new card's, `printer/` the old one's. The new card takes the stored IP settings
over once; what the user sets afterwards stays, also across a restart."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card, tool  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

IP, MASK, METHOD, HOST_NAME = "0xa0011001", "0xa0011002", "0x88011026", "0x98011007"
OLD_MAC, NEW_MAC = "02:00:5e:00:00:0a", "02:00:5e:00:00:0b"
IMAGE_BYTES = 112
TAKE_OVER = "zsr: the NVRAM holds another card's settings: taking them over"
FACTORY_MAC_AT, IP_AT = 23, 37
# Saves of the store come after 1.5 s instead of 30; the NVRAM stays writable for 45 s.
ARGS = ["--time-scale", "20"]


def new_state(mac):
    state = tempfile.mkdtemp(prefix="card-e2e-nvram-")
    os.makedirs(os.path.join(state, "card"))
    subprocess.run([tool("mkmfg"), "--mac", mac, "--out",
                    os.path.join(state, "card", "nvram_prot.bin")], check=True)
    return state


def image(state):
    with open(os.path.join(state, "printer", "engine_nvram.bin"), "rb") as f:
        return f.read(IMAGE_BYTES)


def reversed_octets(dotted):
    return bytes(reversed([int(o) for o in dotted.split(".")]))


def field_ok(im, at, length):
    return im[at + length] == sum(im[at:at + length]) % 255


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class NvramTakeOver(unittest.TestCase):
    def setUp(self):
        # Clean-ups run last first: the cards stop, then the namespaces and the states go.
        self.states = []
        self.addCleanup(lambda: [shutil.rmtree(s, ignore_errors=True) for s in self.states])
        self.net = netns.Pair("nvram", card_address=False).__enter__()
        self.addCleanup(self.net.__exit__, None, None, None)

    def card(self, state):
        # The console of this start only.
        if os.path.exists(os.path.join(state, "console.log")):
            os.remove(os.path.join(state, "console.log"))
        card = Card(state=state, args=ARGS, prefix=self.net.prefix()).__enter__()
        self.addCleanup(card.__exit__, None, None, None)
        card.wait_for("placeholders in use", timeout=60)
        return card

    def get(self, card, key):
        out = card.debug("dm get " + key)
        for line in out.splitlines():
            if line.startswith("dm: %s[0] = " % key):
                return line.split(" = ", 1)[1]
        raise AssertionError(out)

    def set_keys(self, card, *pairs):
        out = card.debug(*("dm set %s %s" % p for p in pairs))
        self.assertEqual(out.count(" ok"), len(pairs), out)

    def wait(self, what, predicate, timeout=20):
        if not eventually(predicate, timeout, 0.1):
            self.fail("never: " + what)

    def test_new_card_takes_over_once_and_the_users_change_stays(self):
        old = new_state(OLD_MAC)
        new = new_state(NEW_MAC)
        self.states += [old, new]

        # The old card writes its settings into the printer's NVRAM once its IPv4 side is up.
        card = self.card(old)
        self.assertNotIn(TAKE_OVER, card.log())
        self.set_keys(card, (HOST_NAME, "oldcard"))
        self.net.configure_card(card, "10.77.0.5")
        self.wait("old image", lambda: image(old)[IP_AT:IP_AT + 4] == reversed_octets("10.77.0.5")
                  and image(old)[78:85] == b"oldcard")
        im = image(old)
        self.assertEqual(im[:3] + im[8:11], b"ZJIDTA")
        self.assertEqual(im[FACTORY_MAC_AT:FACTORY_MAC_AT + 6].hex(":"), OLD_MAC)
        self.assertTrue(field_ok(im, IP_AT, 4) and field_ok(im, FACTORY_MAC_AT, 6))
        card.stop()

        # The new card in that printer.
        shutil.rmtree(os.path.join(new, "printer"), ignore_errors=True)
        shutil.copytree(os.path.join(old, "printer"), os.path.join(new, "printer"))
        card = self.card(new)
        self.wait("take-over", lambda: self.get(card, IP) == "10.77.0.5")
        self.assertEqual(self.get(card, MASK), "255.255.255.0")
        self.assertEqual(self.get(card, HOST_NAME), "oldcard")
        self.assertEqual(int(self.get(card, METHOD)), 0x8000)   # manual
        self.assertEqual(card.log().count(TAKE_OVER), 1)
        self.wait("the old address on card0", lambda: self.net.card_ipv4() == ["10.77.0.5"])

        # The user's own settings afterwards are not overwritten by the image.
        time.sleep(1)
        self.set_keys(card, (HOST_NAME, "newcard"))
        self.net.configure_card(card, "10.77.0.9")
        time.sleep(2)
        self.assertEqual(self.get(card, IP), "10.77.0.9")
        self.assertEqual(self.get(card, HOST_NAME), "newcard")
        # The image now names the new card, with the user's settings.
        self.wait("new image", lambda: image(new)[FACTORY_MAC_AT:FACTORY_MAC_AT + 6].hex(":")
                  == NEW_MAC and image(new)[IP_AT:IP_AT + 4] == reversed_octets("10.77.0.9")
                  and image(new)[78:85] == b"newcard")
        self.assertIn("dm: synced", card.debug("dm sync", timeout=40))
        card.stop()

        # Once only: the next start keeps what the user set.
        card = self.card(new)
        self.assertNotIn(TAKE_OVER, card.log())
        self.wait("the user's address on card0", lambda: self.net.card_ipv4() == ["10.77.0.9"])
        time.sleep(2)
        self.assertEqual(self.get(card, IP), "10.77.0.9")
        self.assertEqual(self.get(card, HOST_NAME), "newcard")


if __name__ == "__main__":
    unittest.main()
