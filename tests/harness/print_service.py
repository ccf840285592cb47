"""The set-up the print-protocol tests share: a card in a namespace pair of its own, its
printer registered, its address set the way a user sets it (so that the service starts on the
TCP/IP manager's own announcement) and the service listening; the files the tests send and
the jobs the printer filed."""
import os
import tempfile
import unittest

from . import netns
from .card import Card
from .printer import jobs, wait_jobs
from .wait import eventually


class PrintService(unittest.TestCase):
    NAME = None   # the namespace pair's name
    PORT = None   # the service's TCP port
    CARD_ADDRESS = False   # whether the pair also gives the card's interface its address

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.net = netns.Pair(cls.NAME, card_address=cls.CARD_ADDRESS).__enter__()
        cls.addClassCleanup(cls.net.__exit__, None, None, None)
        cls.card = Card(prefix=cls.net.prefix()).__enter__()
        cls.addClassCleanup(cls.card.__exit__, None, None, None)
        assert cls.card.ctl("printer", "wait", "registered", "20").startswith("ok")
        cls.card.wait_for("placeholders in use", timeout=60)
        cls.net.configure_card(cls.card)
        if not eventually(lambda: ":%d " % cls.PORT in cls.net.in_card("ss", "-ltnH").stdout, 30, 0.1):
            raise AssertionError("nothing listens on %d:\n%s" % (cls.PORT, cls.card.log()[-3000:]))

    def file(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def done(self):
        """How many jobs of the service's channel have ended."""
        return len([j for j in jobs(self.card) if j["end"] != "running"])

    def printed(self, before):
        """What the job after the first before ended jobs printed; it must end normally."""
        self.assertTrue(eventually(lambda: self.done() > before, 60, 0.1), jobs(self.card))
        job = [j for j in jobs(self.card) if j["end"] != "running"][before]
        self.assertEqual(job["end"], "normal")
        with open(job["path"], "rb") as f:
            return f.read()

    def wait_job(self, count):
        """The count-th job, once count jobs have ended and been filed."""
        self.assertTrue(wait_jobs(self.card, count, 60))
        return jobs(self.card)[count - 1]
