"""SNMPv3 on a running card against net-snmp's tools: the account the card ships with (as
settings), USM authentication and privacy, the reports of failed checks, VACM, and the v3 tables
kept across restarts."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import wait_for  # noqa: E402

SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
ENGINE_BOOTS = "1.3.6.1.6.3.10.2.1.2.0"
ENGINE_MAX_SIZE = "1.3.6.1.6.3.10.2.1.4.0"
WRONG_DIGESTS = "1.3.6.1.6.3.15.1.1.5.0"
UNKNOWN_CONTEXTS = "1.3.6.1.6.3.12.1.5.0"
VIEW_STATUS = "1.3.6.1.6.3.16.1.5.2.1.6"
VIEW_STORAGE = "1.3.6.1.6.3.16.1.5.2.1.5"
USER_STATUS = "1.3.6.1.6.3.15.1.2.2.1.13"
USER_STORAGE = "1.3.6.1.6.3.15.1.2.2.1.12"
ENGINE_ID = "1.3.6.1.6.3.10.2.1.1.0"
TARGET_ADDR = "1.3.6.1.6.3.12.1.2.1"
TARGET_PARAMS = "1.3.6.1.6.3.12.1.3.1"
TRAP_PORT = 16162
READY = "placeholders in use"   # the end of the start-up sequence
SNMP_ACCESS_KEY, INIT_ACCOUNT_KEY, USER_KEY = "0x880a0025", "0x880a0029", "0x900a0024"
GROUP_KEY = "0x900a001e"
GROUP_NAME = "1.3.6.1.6.3.16.1.2.1.3"
ACCESS_READ_VIEW = "1.3.6.1.6.3.16.1.4.1.5"


def account(user, auth, auth_pass, priv, priv_pass):
    """The settings of a shipped account: pass phrases, with the algorithms' key codes."""
    codes = {"MD5": 2, "SHA": 3, "DES": 2, "AES": 3}
    return ["--set", "snmp.v3_user=" + user, "--set", "snmp.v3_auth_parameter=" + auth_pass,
            "--set", "snmp.v3_priv_parameter=" + priv_pass, "--set", "snmp.v3_pass_phrase=1",
            "--set", "snmp.v3_auth_algorithm=%d" % codes[auth],
            "--set", "snmp.v3_priv_algorithm=%d" % codes[priv]]


def name_index(text):
    return "%d.%s" % (len(text), ".".join(str(ord(c)) for c in text))


class V3Card:
    """A card in a namespace pair with one shipped authPriv user, and the tools to reach it."""

    def __init__(self, tag, user, auth, auth_pass, priv, priv_pass):
        self.user, self.auth, self.auth_pass, self.priv, self.priv_pass = user, auth, auth_pass, priv, priv_pass
        self.net = netns.Pair(tag).__enter__()
        self.card = Card(prefix=self.net.prefix(), args=account(user, auth, auth_pass, priv, priv_pass))
        self.card.start()
        self.wait_answering()

    def wait_answering(self):
        wait_for(lambda: self.v3("snmpget", SYS_UPTIME).returncode == 0, "no SNMPv3 answer", 30, 0.2,
                 detail=lambda: self.card.log()[-3000:])

    def close(self):
        try:
            self.card.__exit__(None, None, None)
        finally:
            self.net.__exit__(None, None, None)

    def v3(self, tool, *args, auth_pass=None, context="Tessalink", level="authPriv"):
        cmd = [tool, "-v3", "-l", level, "-u", self.user, "-a", self.auth, "-A", auth_pass or self.auth_pass,
               "-x", self.priv, "-X", self.priv_pass, "-On", "-t1", "-r0"]
        if context is not None:
            cmd += ["-n", context]
        return self.net.in_lan(*(cmd + [self.net.CARD4] + list(args)))

    def v2c(self, tool, *args):
        return self.net.in_lan(tool, "-v2c", "-c", "mordex", "-On", "-t1", "-r0", self.net.CARD4, *args)

    def value(self, oid):
        r = self.v3("snmpget", oid)
        m = re.search(r"= \w+: (\S+)", r.stdout)
        if not m:
            raise AssertionError(r.stdout + r.stderr)
        return int(m.group(1))

    def engine_id(self):
        out = self.v3("snmpget", ENGINE_ID).stdout
        m = re.search(r"Hex-STRING: ([0-9A-F ]+)", out)
        if not m:
            raise AssertionError(out)
        return [int(b, 16) for b in m.group(1).split()]

    def key(self, key):
        out = self.card.debug("dm get " + key)
        m = re.search(r"\] = (\S*)", out)
        if not m:
            raise AssertionError(out)
        return m.group(1)


def text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def implied(text):
    return ".".join(str(ord(c)) for c in text)


def names(out):
    return [l.split(" = ")[0] for l in out.splitlines() if " = " in l and "No more" not in l]


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class ShaAes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = V3Card("v3sha", "alice", "SHA", "alice-auth-1", "AES", "alice-priv-1")

    @classmethod
    def tearDownClass(cls):
        cls.c.close()

    def test_authpriv_get_answers(self):
        r = self.c.v3("snmpget", SYS_UPTIME, ENGINE_MAX_SIZE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Timeticks", r.stdout)
        self.assertIn(ENGINE_MAX_SIZE + " = INTEGER: 8192", r.stdout)
        # The shipped account opened SNMPv3 and says so.
        self.assertEqual(self.c.key(SNMP_ACCESS_KEY), "1")
        self.assertEqual(self.c.key(INIT_ACCOUNT_KEY), "4")

    def test_the_host_access_list_refuses_a_v3_set_and_nothing_else(self):
        location = "1.3.6.1.2.1.1.6.0"
        r = self.c.v3("snmpset", location, "s", "v3 room")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("acl: set", self.c.card.debug("acl 0 10.99.0.0 255.255.0.0"))
        try:
            r = self.c.v3("snmpset", location, "s", "refused")
            self.assertIn("Timeout", r.stderr)
            r = self.c.v3("snmpget", location)
            self.assertIn('"v3 room"', r.stdout)
        finally:
            self.c.card.debug("acl 0 0.0.0.0 0.0.0.0")

    def test_spin_lock_takes_only_its_current_value(self):
        lock = "1.3.6.1.6.3.15.1.2.1.0"
        now = self.c.value(lock)
        r = self.c.v3("snmpset", lock, "i", str(now))
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.c.v3("snmpset", lock, "i", str(now))
        self.assertIn("inconsistentValue", r.stdout + r.stderr)
        self.assertEqual(self.c.value(lock), now + 1)

    def test_wrong_pass_phrase_gets_no_data_and_counts(self):
        before = self.c.value(WRONG_DIGESTS)
        r = self.c.v3("snmpget", SYS_UPTIME, auth_pass="not-alices-pass")
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn("Timeticks", r.stdout)
        self.assertIn("Authentication failure", r.stderr)
        self.assertEqual(self.c.value(WRONG_DIGESTS), before + 1)

    def test_request_without_the_context_gets_the_unknown_contexts_report(self):
        before = self.c.value(UNKNOWN_CONTEXTS)
        r = self.c.v3("snmpget", SYS_UPTIME, context=None)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Bad context", r.stderr)
        self.assertNotIn("Timeticks", r.stdout)
        self.assertEqual(self.c.value(UNKNOWN_CONTEXTS), before + 1)

    def test_whole_tree_walk_matches_the_v2c_walk(self):
        v3 = self.c.v3("snmpwalk", "1")
        v2 = self.c.v2c("snmpwalk", "1")
        self.assertEqual(v3.returncode, 0, v3.stderr)
        self.assertEqual(v2.returncode, 0, v2.stderr)
        v3_names = names(v3.stdout)
        v3_own = [n for n in v3_names if n.startswith(".1.3.6.1.6.3.")]
        # Only SNMPv3 sees its own objects; everything else is the same walk.
        self.assertFalse(any(n.startswith(".1.3.6.1.6.3.") for n in names(v2.stdout)))
        self.assertIn("." + ENGINE_BOOTS, v3_own)
        self.assertIn(".1.3.6.1.6.3.15.1.1.5.0", v3_own)
        self.assertEqual([n for n in v3_names if n not in v3_own], names(v2.stdout))
        self.assertGreater(len(v3_names), 100)

    def test_trap_destination_made_over_snmp_receives_the_decrypted_cold_start(self):
        c = self.c
        params = "%s.%%d.%s" % (TARGET_PARAMS, implied("p1"))
        r = c.v3("snmpset", params % 2, "i", "3", params % 3, "i", "3", params % 4, "s", c.user,
                 params % 5, "i", "3", params % 7, "i", "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        addr = "%s.%%d.%s" % (TARGET_ADDR, implied("t1"))
        where = "".join("%02X" % int(b) for b in c.net.LAN4.split(".")) + "%04X" % TRAP_PORT
        # A tag list that begins with a space is refused; two tags with one space are not.
        r = c.v3("snmpset", addr % 3, "x", where, addr % 6, "s", " aps-t", addr % 7, "s", "p1", addr % 9, "i", "4")
        self.assertIn("wrongValue", r.stdout + r.stderr)
        r = c.v3("snmpset", addr % 3, "x", where, addr % 6, "s", "aps-t other", addr % 7, "s", "p1",
                 addr % 9, "i", "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(c.value(addr % 4), 1500)  # a new row's default timeout

        # The built-in entry whose tag the target names, which cannot be destroyed.
        notify = "1.3.6.1.6.3.13.1.1.1.%%d.%s" % implied("aps-t")
        self.assertIn('STRING: "aps-t"', c.v3("snmpget", notify % 2).stdout)
        self.assertEqual(c.value(notify % 4), 4)
        r = c.v3("snmpset", notify % 5, "i", "6")
        self.assertIn("inconsistentValue", r.stdout + r.stderr)
        engine = "0x" + "".join("%02X" % b for b in c.engine_id())
        work = tempfile.mkdtemp(prefix="snmptrapd-")
        try:
            conf = os.path.join(work, "snmptrapd.conf")
            with open(conf, "w") as f:
                f.write("createUser -e %s %s %s %s %s %s\n" % (engine, c.user, c.auth, c.auth_pass, c.priv, c.priv_pass))
                f.write("authUser log %s priv\n" % c.user)
            env = dict(os.environ, SNMP_PERSISTENT_DIR=work)
            log = os.path.join(work, "traps.log")
            trapd = c.net.lan_popen("snmptrapd", "-f", "-C", "-c", conf, "-Lf", log, "-On",
                                    "udp:%s:%d" % (c.net.LAN4, TRAP_PORT),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            try:
                self.wait(lambda: ":%d " % TRAP_PORT in c.net.in_lan("ss", "-uln").stdout, "snmptrapd listening")
                c.card.stop()
                c.card.start()
                c.wait_answering()
                self.wait(lambda: ".1.3.6.1.6.3.1.1.5.1" in text(log), "a cold start")
                out = text(log)
            finally:
                trapd.terminate()
                trapd.wait(10)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        # coldStart as snmpTrapOID.0, decrypted with the user's keys.
        self.assertIn(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1", out)
        self.assertIn(".1.3.6.1.2.1.1.3.0 = Timeticks", out)

    def wait(self, condition, what, timeout=20):
        wait_for(condition, "no " + what, timeout, detail=lambda: self.c.card.log()[-2000:])

    def test_view_rows_made_over_snmp_survive_a_restart_only_when_stored(self):
        keep = name_index("keep") + ".7.1.3.6.1.2.1.1"
        temp = name_index("temp") + ".7.1.3.6.1.2.1.1"
        r = self.c.v3("snmpset", "%s.%s" % (VIEW_STATUS, keep), "i", "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.c.v3("snmpset", "%s.%s" % (VIEW_STATUS, temp), "i", "4", "%s.%s" % (VIEW_STORAGE, temp), "i", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.c.value("%s.%s" % (VIEW_STORAGE, keep)), 3)
        self.assertEqual(self.c.value("%s.%s" % (VIEW_STORAGE, temp)), 2)
        boots = self.c.value(ENGINE_BOOTS)
        self.c.card.stop()
        self.c.card.start()
        self.c.wait_answering()
        self.assertEqual(self.c.value(ENGINE_BOOTS), boots + 1)
        self.assertEqual(self.c.value("%s.%s" % (VIEW_STATUS, keep)), 1)
        r = self.c.v3("snmpget", "%s.%s" % (VIEW_STATUS, temp))
        self.assertIn("No Such Instance", r.stdout)
        # The snmpv1/v2c side never sees the table.
        r = self.c.v2c("snmpget", "%s.%s" % (VIEW_STATUS, keep))
        self.assertIn("No Such", r.stdout)

    def usm(self, *args, user=None, auth_pass=None, priv_pass=None):
        """snmpusm as a user (alice by default) against the card."""
        c = self.c
        cmd = ["snmpusm", "-v3", "-l", "authPriv", "-u", user or c.user, "-a", c.auth, "-A",
               auth_pass or c.auth_pass, "-x", c.priv, "-X", priv_pass or c.priv_pass,
               "-n", "Tessalink", "-t1", "-r0", c.net.CARD4] + list(args)
        return c.net.in_lan(*cmd)

    def as_user(self, user, auth_pass, priv_pass):
        c = self.c
        return c.net.in_lan("snmpget", "-v3", "-l", "authPriv", "-u", user, "-a", c.auth, "-A", auth_pass,
                            "-x", c.priv, "-X", priv_pass, "-n", "Tessalink", "-t1", "-r0", c.net.CARD4,
                            SYS_UPTIME)

    def vacm(self, *args):
        c = self.c
        r = c.net.in_lan("snmpvacm", "-v3", "-l", "authPriv", "-u", c.user, "-a", c.auth, "-A", c.auth_pass,
                         "-x", c.priv, "-X", c.priv_pass, "-n", "Tessalink", "-t1", "-r0", c.net.CARD4, *args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("Error", r.stdout + r.stderr)

    def rekeyed_get(self):
        r = self.as_user("carol", "carol-auth-2", "carol-priv-2")
        return r.stdout + r.stderr

    def test_users_are_cloned_rekeyed_and_destroyed_with_snmpusm(self):
        r = self.usm("create", "carol", "alice")
        self.assertIn("successfully created", r.stdout, r.stderr)
        r = self.usm("activate", "carol")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        index = "%d.%s.%s" % (len(self.c.engine_id()), ".".join(map(str, self.c.engine_id())),
                              name_index("carol"))
        self.assertEqual(self.c.value("%s.%s" % (USER_STATUS, index)), 1)
        self.assertEqual(self.c.value("%s.%s" % (USER_STORAGE, index)), 3)
        # The clone has alice's keys: it passes USM (VACM has no group for it yet).
        cloned = self.as_user("carol", "alice-auth-1", "alice-priv-1")
        self.assertNotIn("Authentication failure", cloned.stderr + cloned.stdout)
        self.assertIn("authorizationError", cloned.stderr + cloned.stdout)
        # New keys by KeyChange, as another user asks for them (usmUserAuthKeyChange and
        # usmUserPrivKeyChange): the old pass phrases fail USM, the new ones pass.
        r = self.usm("-Ca", "passwd", "alice-auth-1", "carol-auth-2", "carol")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = self.usm("-Cx", "passwd", "alice-priv-1", "carol-priv-2", "carol")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        old = self.as_user("carol", "alice-auth-1", "alice-priv-1")
        self.assertIn("Authentication failure", old.stderr + old.stdout)
        rekeyed = self.as_user("carol", "carol-auth-2", "carol-priv-2")
        self.assertIn("authorizationError", rekeyed.stderr + rekeyed.stdout)
        # A group and an access row made with snmpvacm let carol read what alice's view shows;
        # without the access row, or without the group, carol is refused.
        group = self.c.v3("snmpget", "-Oqv", "%s.3.%s" % (GROUP_NAME, name_index("alice"))).stdout.strip().strip('"')
        views = self.c.v3("snmpwalk", "-Oqv", "%s.%s" % (ACCESS_READ_VIEW, name_index(group))).stdout.split()
        self.assertTrue(views, "no access row of alice's group %r" % group)
        view = views[0].strip('"')
        self.vacm("createSec2Group", "3", "carol", "ops")
        self.assertIn("authorizationError", self.rekeyed_get())
        self.vacm("createAccess", "ops", "Tessalink", "3", "3", "1", view, view, view)
        self.assertIn("Timeticks", self.rekeyed_get())
        self.vacm("deleteAccess", "ops", "Tessalink", "3", "3")
        self.assertIn("authorizationError", self.rekeyed_get())
        self.vacm("deleteSec2Group", "3", "carol")
        # Three users besides the built-in ones (alice, carol and a third): the fourth is
        # refused. snmpusm says so in its output, not in its exit status.
        r = self.usm("create", "dave", "alice")
        self.assertIn("successfully created", r.stdout, r.stderr)
        r = self.usm("create", "erin", "alice")
        self.assertIn("resourceUnavailable", r.stdout + r.stderr)
        for name in ("carol", "dave"):
            r = self.usm("delete", name)
            self.assertIn("successfully deleted", r.stdout, name + r.stderr)
        self.assertIn("No Such", self.c.v3("snmpget", "%s.%s" % (USER_STATUS, index)).stdout)
        self.assertEqual(self.c.v3("snmpget", SYS_UPTIME).returncode, 0)
        # SNMPv2c neither sees nor makes users.
        r = self.c.v2c("snmpset", "%s.%s" % (USER_STATUS, index), "i", "5")
        self.assertNotEqual(r.returncode, 0)

    def test_zz_deleting_the_last_stored_user_resets_the_v3_tables(self):
        engine = self.c.v3("snmpget", "1.3.6.1.6.3.10.2.1.1.0").stdout
        m = re.search(r"Hex-STRING: ([0-9A-F ]+)", engine)
        self.assertIsNotNone(m, engine)
        engine_id = [int(b, 16) for b in m.group(1).split()]
        index = "%d.%s.%s" % (len(engine_id), ".".join(map(str, engine_id)), name_index("alice"))
        self.assertEqual(self.c.value("%s.%s" % (USER_STORAGE, index)), 3)
        self.assertEqual(self.c.value("%s.%s" % (USER_STATUS, index)), 1)
        r = self.c.v3("snmpset", "%s.%s" % (USER_STATUS, index), "i", "6")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.c.key(SNMP_ACCESS_KEY), "4")
        self.assertEqual(self.c.key(INIT_ACCOUNT_KEY), "0")
        self.assertEqual(set(self.c.key(USER_KEY)), {"0"})
        self.assertEqual(set(self.c.key(GROUP_KEY)), {"0"})
        # SNMPv3 is refused now: no answer at all.
        r = self.c.v3("snmpget", SYS_UPTIME)
        self.assertIn("Timeout", r.stderr)


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Md5Des(unittest.TestCase):
    def test_authpriv_get_with_md5_and_des(self):
        c = V3Card("v3md5", "bob", "MD5", "bob-auth-pass", "DES", "bob-priv-pass")
        try:
            r = c.v3("snmpget", SYS_UPTIME)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Timeticks", r.stdout)
            # authNoPriv is below the access row's level: VACM refuses it.
            r = c.v3("snmpget", SYS_UPTIME, level="authNoPriv")
            self.assertNotIn("Timeticks", r.stdout)
            self.assertIn("authorizationError", r.stdout + r.stderr)
        finally:
            c.close()


class EarlyV3Card(V3Card):
    """A V3Card that waits only for the agent's first SNMPv3 answer of any kind."""

    def wait_answering(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            r = self.v3("snmpget", SYS_UPTIME)
            if r.returncode == 0 or "Timeout" not in r.stderr:
                return
            time.sleep(0.1)
        raise AssertionError("no SNMPv3 answer:\n" + self.card.log()[-3000:])


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Contexts(unittest.TestCase):
    def rounds(self, c, when, count=12):
        """From the first answer on, a second apart: "Tessalink" answers, the empty context
        (net-snmp's default) gets the unknown-context report."""
        for i in range(count):
            named = c.v3("snmpget", SYS_UPTIME)
            default = c.v3("snmpget", SYS_UPTIME, context=None)
            self.assertEqual((named.returncode, "Timeticks" in named.stdout), (0, True),
                             "%s, round %d: %s" % (when, i, named.stderr))
            self.assertIn("Bad context", default.stderr, "%s, round %d: %s" % (when, i, default.stdout))
            self.assertNotIn("Timeticks", default.stdout)
            time.sleep(1)

    def test_the_contexts_hold_from_the_first_answer_and_across_a_reset(self):
        c = EarlyV3Card("v3ctx", "carol", "SHA", "carol-auth-1", "AES", "carol-priv-1")
        try:
            self.rounds(c, "after the start")
            started = c.card.log().count(READY)
            self.assertIn("ok resetting", c.card.ctl("reset"))
            c.card.wait_for(READY, count=started + 1, timeout=90)
            c.wait_answering()
            self.rounds(c, "after a reset")
        finally:
            c.close()


if __name__ == "__main__":
    unittest.main()
