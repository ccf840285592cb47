"""The tree checks of CI: includes that point up a floor or a room of a subsystem, numbers
spelt twice, and keys read outside the catalogue."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LAYERS = os.path.join(TOP, "tools", "check_layers.py")
SPELLINGS = os.path.join(TOP, "tools", "check_key_spellings.py")
READS = os.path.join(TOP, "tools", "check_key_reads.py")

DESIGN = textwrap.dedent("""\
    # How the card runs

    ## Floors
    | floor | folders | what |
    |---|---|---|
    | 0 | `host/kernel`, `host/seam` | seam |
    | 1 | `platform/base` | base |
    | 2 | `config` | settings |
    | 3.1 | `printerlink` | subsystems, first step |
    | 3.2 | `snmp`, `web` | subsystems, second step |
    | 3.3 | `telnet` | subsystems, third step |
    | 4 | `startup`, `smallstack` | composition |

    The host seam: `host/kernel/host_api.h`, `host/seam`.

    Includes against the floors:
    - `config/dm/dm_allowed.cpp` includes `printerlink/link.h`: reason given here

    ## Printer link
    ### Rooms of the printer link
    The face for other folders: `printerlink/link.h`.

    | room | folders | what |
    |---|---|---|
    | 0 | `printerlink/common`, `printerlink/link.h` | shared |
    | 1 | `printerlink/hlio` | device |
    | 2 | `printerlink/iio` | manager |
    | 3 | `printerlink/init.cpp` | composition |

    - `printerlink/hlio/hlio_allowed.cpp` includes `printerlink/iio/mgr.h`: reason given here

    ## The agent
    ### Rooms of the agent
    The faces for other folders: `snmp/snmp.h`, `snmp/base/table.h`.

    | room | folders | what |
    |---|---|---|
    | 0 | `snmp/snmp.h`, `snmp/base` | the face and the engine |
    | 1 | `snmp/agent.cpp` | composition |

    ## Other
    | 9 | `config` | not a floor row: outside the section |
    | 0 | `printerlink/iio` | not a room row: outside the section |
    """)


def run(script, root, *extra):
    return subprocess.run([sys.executable, script, "--root", root, *extra],
                          capture_output=True, text=True, timeout=60)


class Tree:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="treecheck-")

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.remove)
        self.tree.write("docs/design.md", DESIGN)
        self.tree.write("host/kernel/host_api.h", "")
        self.tree.write("platform/base/os.h", '#include "host/kernel/host_api.h"\n')
        self.tree.write("config/dm/dm.h", '#include "platform/base/os.h"\n')
        self.tree.write("printerlink/link.h", '#include "../config/dm/dm.h"\n')
        self.tree.write("snmp/agent.cpp", '#include "printerlink/link.h"\n'
                        '#include "snmp/base/leaf.h"\n')
        self.tree.write("snmp/snmp.h", "")
        self.tree.write("snmp/base/leaf.h", '#include "snmp/snmp.h"\n')
        self.tree.write("snmp/base/table.h", '#include "leaf.h"\n')
        self.tree.write("printerlink/common/shared.h", '#include "config/dm/dm.h"\n')
        self.tree.write("printerlink/hlio/hlio.h", '#include "printerlink/common/shared.h"\n'
                        '#include "printerlink/link.h"\n')
        self.tree.write("printerlink/iio/mgr.h", '#include "../hlio/hlio.h"\n')
        self.tree.write("printerlink/init.cpp", '#include "printerlink/iio/mgr.h"\n')
        self.tree.write("host/seam/regs.h", "")
        self.tree.write("host/kernel/host_internal.h", '#include "host/kernel/host_api.h"\n')
        self.tree.write("host/nic/model.h", '#include "host/seam/regs.h"\n'
                        '#include "host/kernel/host_internal.h"\n')
        self.tree.write("platform/base/nic.cpp", '#include "host/seam/regs.h"\n')
        self.tree.write("web/page.h", '#include "printerlink/link.h"\n')
        self.tree.write("telnet/cli.cpp", '#include "snmp/snmp.h"\n#include "web/page.h"\n')
        self.tree.write("startup/startup.h", '#include "telnet/cli.cpp"\n')
        self.tree.write("smallstack/small.cpp", '#include "startup/startup.h"\n')

    def assert_each_fails(self, cases):
        """Each (path, text, said): the line written as the path's second line fails the check
        with its place and the words said; the file is then restored."""
        for path, text, said in cases:
            with self.subTest(path=path):
                full = os.path.join(self.tree.root, path)
                kept = open(full).read() if os.path.exists(full) else None
                self.tree.write(path, "// first line\n" + text)
                r = run(LAYERS, self.tree.root)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(f"{path}:2: includes", r.stdout)
                self.assertIn(said, r.stdout)
                if kept is None:
                    os.remove(full)
                else:
                    self.tree.write(path, kept)

    def test_includes_down_and_across_pass(self):
        r = run(LAYERS, self.tree.root)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_an_include_up_a_floor_fails_with_its_place(self):
        cases = [
            ("config/dm/dm_store.cpp", '#include "printerlink/link.h"\n', "floor 3"),
            ("platform/base/io.cpp", '#include "../../config/dm/dm.h"\n', "floor 2"),
            ("host/kernel/host_api.cpp", '#include "platform/base/os.h"\n', "floor 1"),
            ("host/seam/ids.h", '#include "platform/base/os.h"\n', "floor 1"),
        ]
        self.assert_each_fails(cases)

    def test_an_include_up_or_across_a_step_fails_with_its_place(self):
        self.assert_each_fails([
            ("printerlink/common/up.cpp", '#include "snmp/agent.cpp"\n',
             "includes snmp/agent.cpp (floor 3.2, snmp) from floor 3.1 (printerlink)"),
            ("snmp/base/across.cpp", '#include "web/page.h"\n',
             "includes web/page.h (web) from snmp, beside it on floor 3.2"),
            ("web/across.cpp", '#include "../snmp/agent.cpp"\n', "beside it on floor 3.2"),
            ("web/up.cpp", '#include "telnet/cli.cpp"\n', "(floor 3.3, telnet) from floor 3.2"),
        ])

    def test_the_firmware_includes_only_the_seam_of_the_host_program(self):
        self.assert_each_fails([
            ("platform/base/nic2.cpp", '#include "host/nic/model.h"\n',
             "includes host/nic/model.h of the host program; the firmware includes of it "
             "only host/kernel/host_api.h, host/seam"),
            ("snmp/base/kernel.cpp", '#include "host/kernel/host_internal.h"\n',
             "includes host/kernel/host_internal.h of the host program"),
            ("host/seam/regs.h", '#include "host/nic/model.h"\n', "of the host program"),
        ])

    def test_the_design_names_the_exceptions_and_tests_are_outside(self):
        self.tree.write("config/dm/dm_allowed.cpp", '#include "printerlink/link.h"\n')
        self.tree.write("config/dm/test/dm_test.cpp", '#include "snmp/agent.cpp"\n')
        r = run(LAYERS, self.tree.root)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_an_include_up_a_room_of_the_printer_link_fails_with_its_place(self):
        cases = [
            ("printerlink/hlio/hlio.cpp", '#include "printerlink/iio/mgr.h"\n',
             "includes printerlink/iio/mgr.h (room 2, printerlink/iio) from room 1"),
            ("printerlink/common/shared.cpp", '#include "../hlio/hlio.h"\n',
             "(room 1, printerlink/hlio) from room 0"),
            ("printerlink/link.h", '#include "printerlink/init.cpp"\n', "room 3"),
            ("snmp/base/agent2.cpp", '#include "printerlink/hlio/hlio.h"\n',
             "other folders include only printerlink/link.h"),
        ]
        self.assert_each_fails(cases)

    def test_every_subsystem_with_rooms_keeps_them_and_its_faces(self):
        self.tree.write("telnet/traps.cpp", '#include "snmp/base/table.h"\n#include "snmp/snmp.h"\n')
        self.assert_each_fails([
            ("snmp/base/leaf.cpp", '#include "snmp/agent.cpp"\n',
             "includes snmp/agent.cpp (room 1, snmp/agent.cpp) from room 0 (snmp/base)"),
            ("telnet/leaf.cpp", '#include "snmp/base/leaf.h"\n',
             "other folders include only snmp/snmp.h, snmp/base/table.h"),
            ("snmp/base/link.cpp", '#include "printerlink/hlio/hlio.h"\n',
             "other folders include only printerlink/link.h"),
        ])
        self.tree.write("snmp/mib2/system.cpp", "")
        r = run(LAYERS, self.tree.root)
        self.assertIn('snmp/mib2/system.cpp: its folder is in no room of the table "Rooms of the agent"',
                      r.stdout)

    def test_the_rooms_name_their_exceptions_and_every_link_file_has_a_room(self):
        self.tree.write("printerlink/hlio/hlio_allowed.cpp", '#include "printerlink/iio/mgr.h"\n')
        self.tree.write("printerlink/test/link_test.cpp", '#include "printerlink/init.cpp"\n')
        r = run(LAYERS, self.tree.root)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.tree.write("printerlink/ctm/ctm.cpp", "")
        r = run(LAYERS, self.tree.root)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("printerlink/ctm/ctm.cpp: its folder is in no room", r.stdout)

    def test_the_tree_keeps_the_floors_of_its_design(self):
        r = run(LAYERS, TOP)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_folder_on_no_floor_fails(self):
        self.tree.write("platform/newpart/part.cpp", "")
        r = run(LAYERS, self.tree.root)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("platform/newpart/part.cpp: its folder is on no floor", r.stdout)

    def test_a_design_without_floors_is_an_error(self):
        self.tree.write("docs/design.md", "# nothing here\n")
        r = run(LAYERS, self.tree.root)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no floor table", r.stderr)
        self.tree.write("docs/design.md", DESIGN.replace("The host seam:", "The seam:"))
        r = run(LAYERS, self.tree.root)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('no line "The host seam', r.stderr)
        self.tree.write("docs/design.md", DESIGN.split("## Printer link")[0])
        r = run(LAYERS, self.tree.root)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no room table", r.stderr)


class SpellingCheck(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.remove)
        self.tree.write("config/dm/dm_keys.h",
                        "constexpr uint32_t kKeyHostName = 0x98011007;  // host name\n"
                        "#define DM_KEY_PERSISTENT 0x80000000u\n")
        self.tree.write("tools/key_spellings_allowed.txt", "0xffffffff  # all ones\n")

    def test_one_definition_each_passes(self):
        self.tree.write("snmp/agent.cpp", '#include "config/dm/dm_keys.h"\n'
                        "uint32_t k = kKeyHostName;\n")
        r = run(SPELLINGS, self.tree.root)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_a_second_spelling_fails_naming_both(self):
        cases = [
            ("assignment", "static const unsigned kDhcpv6Address = 0x98011007;\n"),
            ("brace", "constexpr uint32_t kName{0x98011007u};\n"),
            ("define", "#define HOST_NAME_KEY 0x98011007\n"),
            ("enum", "enum { kHost = 0x98011007, kOther = 1 };\n"),
            ("key list", "#define TCP_KEYS(KEY) KEY(cKeyHost, 0x98011007u) KEY(cKeyB, 1)\n"),
        ]
        for label, text in cases:
            with self.subTest(label):
                self.tree.write("ipconfig/tcp.cpp", text)
                r = run(SPELLINGS, self.tree.root)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("0x98011007 defined 2 times", r.stdout)
                self.assertIn("config/dm/dm_keys.h:1 kKeyHostName", r.stdout)
                self.assertIn("ipconfig/tcp.cpp:1", r.stdout)

    def test_uses_comments_tests_and_allowed_values_pass(self):
        self.tree.write("ipconfig/tcp.cpp",
                        "if (key == 0x98011007) {}  // a use, not a definition\n"
                        "// old = 0x98011007;\n"
                        "const unsigned kAll = 0xffffffff;\n")
        self.tree.write("ipconfig/test/tcp_test.cpp", "const unsigned kKey = 0x98011007;\n")
        self.tree.write("net/mask.cpp", "const unsigned kNone = 0xFFFFFFFF;\n")
        r = run(SPELLINGS, self.tree.root)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_the_tree_has_one_spelling_for_every_number(self):
        r = run(SPELLINGS, TOP)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class KeyReadsCheck(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.remove)
        self.tree.write("config/keys/tcp_keys.h",
                        "#define TCP_KEYS(KEY) \\\n"
                        "    KEY(cKeyTcpHost, 0x98011007u) \\\n"
                        "    KEY(cKeyTcpState, 0x08011024u)\n")

    def test_catalogued_keys_and_variables_pass(self):
        self.tree.write("ipconfig/tcp.cpp",
                        "dmGetString(cKeyTcpHost, text, sizeof text, 0);\n"
                        "dmSetUint32(0x08011024u, 1, 0);\n"
                        "tmSetValue(session, cKeyTcpState, &v, 4, 0);\n"
                        "dmGetUint32(key, &v, 0);\n"
                        "dmCreateUint32(rows[i].key, get, set, nullptr, 0, &v, 1);\n")
        r = run(READS, self.tree.root)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_key_outside_the_catalogue_fails_with_its_place(self):
        cases = [
            ("number", "dmSetUint32(0x0801201cu, 1, 0);\n", "0x0801201c"),
            ("local name", "constexpr uint32_t kWindow = 0x0801201c;\n"
                           "int n = dmGetUint32(kWindow, &v, 0);\n", "kWindow"),
            ("session call", "enum { kTtl = 0x8801102d };\n"
                             "tmGetValue(s, kTtl, &v, 4, 0);\n", "kTtl"),
            ("cast", "dmCreateUint32(uint32_t(0x8801102du), g, s, v, 0, &x, 1);\n",
             "0x8801102d"),
        ]
        for label, text, named in cases:
            with self.subTest(label):
                self.tree.write("ipconfig/tcp.cpp", text)
                r = run(READS, self.tree.root)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("ipconfig/tcp.cpp:", r.stdout)
                self.assertIn(named, r.stdout)

    def test_the_tree_reads_only_catalogued_keys(self):
        r = run(READS, TOP)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
