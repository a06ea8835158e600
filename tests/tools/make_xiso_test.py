#!/usr/bin/env python3
"""Checks tools/make_xiso.py against the XDVDFS layout, with a small reader of its own."""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "make_xiso.py")
SECTOR = 2048
MAGIC = b"MICROSOFT*XBOX*MEDIA"


def run_tool(*args, check=True):
    result = subprocess.run([sys.executable, TOOL, "--quiet", *map(str, args)],
                            capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("make_xiso.py failed: " + result.stderr)
    return result


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Image:
    """Reads an image the plain way: every table whole, every entry with its raw fields."""

    def __init__(self, path, partition):
        self.f = open(path, "rb")
        self.partition = partition
        self.descriptor = self.read(partition + 32 * SECTOR, SECTOR)
        self.root_sector, self.root_size, self.timestamp = struct.unpack_from("<IIQ", self.descriptor, 20)

    def close(self):
        self.f.close()

    def read(self, offset, size):
        self.f.seek(offset)
        return self.f.read(size)

    def table(self, sector, size):
        return self.read(self.partition + sector * SECTOR, size)

    def entries(self, sector, size):
        """Entries of one table in the tree's in-order, as dicts with their offset."""
        data = self.table(sector, size)
        out = []

        def visit(at, seen):
            if at in seen:
                raise AssertionError("loop in table at %d" % at)
            seen.add(at)
            left, right, start, length, attrs, n = struct.unpack_from("<HHIIBB", data, at)
            if left:
                visit(left * 4, seen)
            out.append(dict(at=at, left=left, right=right, sector=start, size=length,
                            attrs=attrs, name=data[at + 14:at + 14 + n]))
            if right:
                visit(right * 4, seen)

        if size:
            visit(0, set())
        return data, out

    def tree(self, sector=None, size=None, prefix=""):
        """{path: entry} for the whole disc."""
        if sector is None:
            sector, size = self.root_sector, self.root_size
        result = {}
        for e in self.entries(sector, size)[1]:
            path = prefix + e["name"].decode("latin-1")
            result[path] = e
            if e["attrs"] & 0x10 and e["size"]:
                result.update(self.tree(e["sector"], e["size"], path + "/"))
        return result

    def data(self, entry):
        return self.read(self.partition + entry["sector"] * SECTOR, entry["size"])


def sample_tree(root):
    write(os.path.join(root, "default.xbe"), os.urandom(70000))
    write(os.path.join(root, "Readme.txt"), b"hello")
    write(os.path.join(root, "empty.bin"), b"")
    write(os.path.join(root, "media", "sound", "music.wma"), os.urandom(2049))
    write(os.path.join(root, "media", "intro.xmv"), os.urandom(5000))
    for i in range(120):  # a table of several sectors
        write(os.path.join(root, "many", "a_rather_long_texture_name_%03d.xpr" % i), bytes([i]) * i)


def source_files(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, root)] = path
    return files


class Layout(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.tmp.name, "src")
        sample_tree(self.src)

    def tearDown(self):
        self.tmp.cleanup()

    def build(self, *options, partition=0):
        image = os.path.join(self.tmp.name, "disc.iso")
        run_tool(self.src, image, "--partition", hex(partition), *options)
        return image, Image(image, partition)

    def test_help_describes_the_command_line(self):
        result = subprocess.run([sys.executable, TOOL, "--help"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: make_xiso.py", result.stdout)
        for option in ("--partition", "--data-start", "--image-size", "--share-table", "--rename"):
            self.assertIn(option, result.stdout)

    def test_images_hold_the_source_at_both_partitions(self):
        for partition in (0, 0x18300000):
            with self.subTest(partition=hex(partition)):
                image, disc = self.build(partition=partition)
                self.assertEqual(disc.descriptor[0:20], MAGIC)
                self.assertEqual(disc.descriptor[2028:2048], MAGIC)
                tree = disc.tree()
                files = source_files(self.src)
                self.assertEqual(sorted(p for p, e in tree.items() if not e["attrs"] & 0x10),
                                 sorted(files))
                for path, source in files.items():
                    with open(source, "rb") as f:
                        self.assertEqual(disc.data(tree[path]), f.read(), path)
                # Nothing before the game partition but a hole.
                with open(image, "rb") as f:
                    head = f.read(min(partition, 1 << 20))
                self.assertEqual(head.count(0), len(head))
                disc.close()

    def test_tables_are_ordered_binary_trees_with_padding(self):
        _, disc = self.build()
        folders = [(disc.root_sector, disc.root_size)]
        folders += [(e["sector"], e["size"]) for e in disc.tree().values() if e["attrs"] & 0x10]
        self.assertGreater(max(size for _, size in folders), SECTOR)  # "many" spans sectors
        for sector, size in folders:
            data, entries = disc.entries(sector, size)
            self.assertEqual(size % SECTOR, 0)
            keys = [e["name"].upper() for e in entries]
            self.assertEqual(keys, sorted(keys), "in-order walk is sorted")
            used = bytearray(len(data))
            for e in entries:
                end = e["at"] + 14 + len(e["name"])
                self.assertEqual(e["at"] % 4, 0)
                self.assertEqual(e["at"] // SECTOR, (end - 1) // SECTOR, "entry crosses a sector")
                used[e["at"]:end] = b"\1" * (end - e["at"])
            gaps = bytes(b for b, u in zip(data, used) if not u)
            self.assertEqual(gaps, b"\xff" * len(gaps), "padding is 0xFF")
        disc.close()

    def test_file_data_does_not_overlap(self):
        _, disc = self.build()
        spans = sorted((e["sector"], e["sector"] + (e["size"] + SECTOR - 1) // SECTOR)
                       for e in disc.tree().values() if not e["attrs"] & 0x10 and e["size"])
        for (a_start, a_end), (b_start, _) in zip(spans, spans[1:]):
            self.assertLessEqual(a_end, b_start)
        disc.close()

    def test_same_source_gives_the_same_image(self):
        digests = []
        for _ in range(2):
            image, disc = self.build()
            disc.close()
            with open(image, "rb") as f:
                digests.append(hashlib.sha1(f.read()).hexdigest())
        self.assertEqual(digests[0], digests[1])


class Sparse(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.tmp.name, "src")
        write(os.path.join(self.src, "default.xbe"), b"xbe" * 1000)

    def tearDown(self):
        self.tmp.cleanup()

    def test_full_size_image_with_data_past_4_gib_costs_no_disk(self):
        image = os.path.join(self.tmp.name, "full.iso")
        run_tool(self.src, image, "--partition", "0x18300000", "--data-start", "0x220000",
                 "--image-size", "7825162240")
        st = os.stat(image)
        self.assertEqual(st.st_size, 7825162240)
        self.assertLess(st.st_blocks * 512, 1 << 20)
        disc = Image(image, 0x18300000)
        entry = disc.tree()["default.xbe"]
        self.assertEqual(entry["sector"], 0x220000)
        self.assertGreater(0x18300000 + entry["sector"] * SECTOR, 1 << 32)
        self.assertEqual(disc.data(entry), b"xbe" * 1000)
        disc.close()

    def test_holes_of_the_source_stay_holes(self):
        big = os.path.join(self.src, "big.bin")
        with open(big, "wb") as f:
            f.truncate(3 << 30)
            f.seek((3 << 30) - 4)
            f.write(b"tail")
        image = os.path.join(self.tmp.name, "disc.iso")
        run_tool(self.src, image)
        self.assertLess(os.stat(image).st_blocks * 512, 1 << 20)
        disc = Image(image, 0)
        entry = disc.tree()["big.bin"]
        self.assertEqual(entry["size"], 3 << 30)
        self.assertEqual(disc.read(entry["sector"] * SECTOR + (3 << 30) - 8, 8), b"\0\0\0\0tail")
        disc.close()

    def test_refuses_a_file_the_format_cannot_hold(self):
        with open(os.path.join(self.src, "huge.bin"), "wb") as f:
            f.truncate(1 << 32)
        result = run_tool(self.src, os.path.join(self.tmp.name, "x.iso"), check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("4 GiB", result.stderr)


class Damage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.tmp.name, "src")
        write(os.path.join(self.src, "default.xbe"), b"x" * 100)
        write(os.path.join(self.src, "a.txt"), b"a")
        write(os.path.join(self.src, "sub", "f.bin"), b"f" * 3000)
        write(os.path.join(self.src, "sub2", "g.bin"), b"g")
        self.image = os.path.join(self.tmp.name, "disc.iso")

    def tearDown(self):
        self.tmp.cleanup()

    def disc(self, *options):
        run_tool(self.src, self.image, *options)
        disc = Image(self.image, 0)
        self.addCleanup(disc.close)
        return disc

    def test_magics(self):
        self.assertNotEqual(self.disc("--bad-magic", "first").descriptor[0:20], MAGIC)
        disc = self.disc("--bad-magic", "second")
        self.assertEqual(disc.descriptor[0:20], MAGIC)
        self.assertNotEqual(disc.descriptor[2028:2048], MAGIC)

    def test_root_size_and_timestamp(self):
        disc = self.disc("--root-size", "0", "--timestamp", "0x1122334455667788")
        self.assertEqual(disc.root_size, 0)
        self.assertEqual(disc.timestamp, 0x1122334455667788)

    def test_table_size_pads_with_0xff(self):
        disc = self.disc("--table-size", "sub", "16777217")
        sub = disc.tree()["sub"]
        self.assertEqual(sub["size"], 16777217)
        data = disc.table(sub["sector"], sub["size"])
        self.assertEqual(len(data), 16777217)
        self.assertEqual(data[-100:], b"\xff" * 100)
        # The data after it moved on, intact.
        self.assertEqual(disc.data(disc.tree()["sub2/g.bin"]), b"g")

    def test_shared_and_self_referencing_tables(self):
        disc = self.disc("--share-table", "sub2", "sub")
        tree = disc.tree()
        self.assertEqual((tree["sub2"]["sector"], tree["sub2"]["size"]),
                         (tree["sub"]["sector"], tree["sub"]["size"]))
        disc = self.disc("--self-reference", "sub")
        root = disc.entries(disc.root_sector, disc.root_size)[1]
        sub = next(e for e in root if e["name"] == b"sub")
        self.assertEqual((sub["sector"], sub["size"]), (disc.root_sector, disc.root_size))

    def test_entry_fields(self):
        disc = self.disc("--rename", "a.txt", "x\\x00/..", "--set-size", "sub/f.bin", "0xFFFFFFFF",
                         "--set-sector", "default.xbe", "0x12345678", "--set-attributes", "sub2", "0")
        root = {e["name"]: e for e in disc.entries(disc.root_sector, disc.root_size)[1]}
        self.assertIn(b"x\0/..", root)
        self.assertEqual(root[b"default.xbe"]["sector"], 0x12345678)
        self.assertEqual(root[b"sub2"]["attrs"], 0)
        sub = disc.entries(root[b"sub"]["sector"], root[b"sub"]["size"])[1]
        self.assertEqual(sub[0]["size"], 0xFFFFFFFF)

    def test_links(self):
        run_tool(self.src, self.image, "--link", "a.txt", "right", "@a.txt",
                 "--link", "sub", "left", "0xFFFE")
        disc = Image(self.image, 0)
        data = disc.table(disc.root_sector, disc.root_size)
        disc.close()
        found = {}
        for at in range(0, len(data) - 14, 4):
            n = data[at + 13]
            name = data[at + 14:at + 14 + n]
            if name in (b"a.txt", b"sub"):
                found[name] = (at,) + struct.unpack_from("<HH", data, at)
        at, _, right = found[b"a.txt"]
        self.assertEqual(right * 4, at)
        self.assertEqual(found[b"sub"][1], 0xFFFE)

    def test_extra_files(self):
        disc = self.disc("--extra-files", "sub", "2000")
        sub = disc.tree()["sub"]
        entries = disc.entries(sub["sector"], sub["size"])[1]
        self.assertEqual(len(entries), 2001)
        self.assertEqual(len({e["name"] for e in entries}), 2001)
        self.assertTrue(all(e["size"] == 0 for e in entries if e["name"] != b"f.bin"))
        self.assertEqual(disc.data(disc.tree()["sub/f.bin"]), b"f" * 3000)

    def test_truncate(self):
        run_tool(self.src, self.image, "--truncate", "0x10800")
        self.assertEqual(os.path.getsize(self.image), 0x10800)

    def test_mistakes_are_refused(self):
        cases = [
            [os.path.join(self.tmp.name, "missing"), self.image],
            [self.src, self.image, "--rename", "nothing", "x"],
            [self.src, self.image, "--data-start", "33"],
            [self.src, self.image, "--partition", "100"],
            [self.src, self.image, "--share-table", "a.txt", "sub"],
            [self.src, self.image, "--link", "a.txt", "right", "@sub/f.bin"],
        ]
        for args in cases:
            with self.subTest(args=args[2:]):
                result = run_tool(*args, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.strip())


if __name__ == "__main__":
    unittest.main()
