"""mknls on the command line: partitions from text files, refused inputs."""
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import tool  # noqa: E402


def run(*args):
    return subprocess.run([tool("mknls")] + list(args), capture_output=True, text=True)


class Mknls(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mknls-")

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_partition_holds_the_packs_at_their_offsets(self):
        fr = self.write("fr.txt", "0x2E Prêt\n0x4C Carte E/S prête\n")
        de = self.write("de.txt", "0x2E Bereit\n")
        out = os.path.join(self.dir, "langs.bin")
        r = run("-o", out, "fren=" + fr, "germ=" + de)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = open(out, "rb").read()
        first, rest = data.split(b"\r\n", 1)
        fields = first.split(b",")
        self.assertEqual(fields[:3], [b"0x01234567", b"0x89abcdef", b"NLS 1.0"])
        self.assertEqual(int(fields[3], 16), len(data) - len(first) - 2)
        lines = rest.split(b"\r\n")
        packs = {}
        for line in lines:
            code, _, start, end = line.split(b",")
            if code == b"0":
                break
            packs[code] = zlib.decompress(data[int(start):int(end)])
        self.assertIn("Prêt".encode(), packs[b"fren"])
        self.assertIn(b"c1_nls_start_standard\0", packs[b"germ"])
        self.assertNotIn(b"c1_nls_start_menus", packs[b"germ"])

    def test_refused_inputs(self):
        good = self.write("ok.txt", "0x2E x\n")
        cases = {
            "unknown language code": ["xyzw=" + good],
            "id in no group": ["fren=" + self.write("bad.txt", "0x0500 x\n")],
            "malformed line": ["fren=" + self.write("m.txt", "zz text\n")],
            "missing file": ["fren=" + os.path.join(self.dir, "none.txt")],
        }
        for name, args in cases.items():
            r = run("-o", os.path.join(self.dir, "x.bin"), *args)
            self.assertEqual(r.returncode, 1, name)
            self.assertTrue(r.stderr.startswith("mknls: "), name + ": " + r.stderr)
        self.assertEqual(run().returncode, 2)


if __name__ == "__main__":
    unittest.main()
