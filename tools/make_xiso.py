#!/usr/bin/env python3
"""Builds an original-Xbox disc image (XDVDFS) from a folder.

The image is written sparsely: the area before the game partition, gaps before the file data
and zero-filled runs of the source files become holes, so a full-size disc image or an image
larger than 4 GiB costs almost no disk. Damage options make broken images for tests.

Paths given to options are relative to the source folder, with "/" between components;
"" or "/" names the root folder.
"""

import argparse
import os
import stat
import struct
import sys

SECTOR = 2048
MAGIC = b"MICROSOFT*XBOX*MEDIA"
DESCRIPTOR_SECTOR = 32
ATTR_FOLDER = 0x10
ATTR_FILE = 0x80  # "normal" attribute of files on real discs
PAD = 0xFF
MAX_LINK = 0xFFFE  # left/right are 16-bit counts of 4-byte units; 0xFFFF marks padding
COPY_CHUNK = 1 << 20


class Node:
    def __init__(self, name, rel, source, is_dir):
        self.name = name  # bytes as stored on the disc
        self.rel = rel  # "/"-joined path below the source folder ("" for the root)
        self.source = source
        self.is_dir = is_dir
        self.children = []
        self.size = 0  # file size, or table size for a folder
        self.sector = 0  # data sector, or table sector for a folder
        self.table = None  # folder only: bytearray of the table
        self.entry_at = {}  # folder only: child -> byte offset of its entry in the table


def die(message):
    print("make_xiso: " + message, file=sys.stderr)
    sys.exit(2)


def scan(source, rel=""):
    node = Node(b"", rel, source, True)
    try:
        names = sorted(os.listdir(source))
    except OSError as e:
        die("cannot read %s: %s" % (source, e.strerror))
    for name in names:
        path = os.path.join(source, name)
        child_rel = name if not rel else rel + "/" + name
        st = os.stat(path)
        if stat.S_ISDIR(st.st_mode):
            child = scan(path, child_rel)
            child.name = os.fsencode(name)
        elif stat.S_ISREG(st.st_mode):
            child = Node(os.fsencode(name), child_rel, path, False)
            child.size = st.st_size
            if child.size > 0xFFFFFFFF:
                die("%s is larger than 4 GiB - 1 bytes, which the format cannot hold" % path)
        else:
            continue
        node.children.append(child)
    # Real discs keep each table's entries ordered by their upper-cased names.
    node.children.sort(key=lambda c: c.name.upper())
    return node


def walk(node):
    yield node
    for child in node.children:
        if child.is_dir:
            yield from walk(child)


def lay_out_table(folder, names):
    """Places the children as a balanced binary tree in pre-order; returns entry offsets.

    Entries start on 4-byte boundaries and never cross a sector boundary."""
    offsets = {}
    pos = 0

    def place(lo, hi):
        nonlocal pos
        if lo >= hi:
            return None
        mid = (lo + hi) // 2
        child = folder.children[mid]
        length = 14 + len(names[child])
        pos = (pos + 3) & ~3
        if pos % SECTOR + length > SECTOR:
            pos = (pos // SECTOR + 1) * SECTOR
        offsets[child] = pos
        pos += length
        left = place(lo, mid)
        right = place(mid + 1, hi)
        return (child, left, right)

    tree = place(0, len(folder.children))
    return tree, offsets, pos


def build_table(folder, names, links):
    tree, offsets, used = lay_out_table(folder, names)
    table = bytearray([PAD]) * (((used + SECTOR - 1) // SECTOR) * SECTOR)

    def emit(branch):
        if branch is None:
            return 0
        child, left, right = branch
        at = offsets[child]
        l_off = emit(left)
        r_off = emit(right)
        for value in (l_off, r_off):
            if value // 4 > MAX_LINK:
                die("the folder table of /%s is too large for 16-bit links" % folder.rel)
        struct.pack_into("<HH", table, at, l_off // 4, r_off // 4)
        name = names[child]
        table[at + 14:at + 14 + len(name)] = name
        links[child] = (folder, at)
        return at

    emit(tree)
    folder.table = table
    folder.entry_at = offsets
    folder.size = len(table) if folder.children else 0


def write_entry(folder, child, name, sector, size, attrs):
    at = folder.entry_at[child]
    struct.pack_into("<IIBB", folder.table, at + 4, sector & 0xFFFFFFFF, size & 0xFFFFFFFF,
                     attrs & 0xFF, len(name))


def copy_sparse(image_fd, source, position):
    """Copies a file's data regions, skipping holes and zero-filled chunks."""
    fd = os.open(source, os.O_RDONLY)
    try:
        end = os.fstat(fd).st_size
        offset = 0
        while offset < end:
            try:
                data_at = os.lseek(fd, offset, os.SEEK_DATA)
            except OSError:
                break  # nothing but a hole up to the end
            hole_at = os.lseek(fd, data_at, os.SEEK_HOLE)
            pos = data_at
            while pos < hole_at:
                chunk = os.pread(fd, min(COPY_CHUNK, hole_at - pos), pos)
                if not chunk:
                    break
                if chunk.count(0) != len(chunk):
                    os.pwrite(image_fd, chunk, position + pos)
                pos += len(chunk)
            offset = hole_at
    finally:
        os.close(fd)


def parse_int(text):
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %s" % text)


def parse_name(text):
    """A stored name: the argument's bytes, with \\xNN standing for any byte."""
    raw = os.fsencode(text)
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i:i + 2] == b"\\x" and i + 4 <= len(raw):
            try:
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            except ValueError:
                pass
        out.append(raw[i])
        i += 1
    if len(out) > 255:
        raise argparse.ArgumentTypeError("a name holds at most 255 bytes")
    return bytes(out)


def base36(number):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    text = ""
    while True:
        number, digit = divmod(number, 36)
        text = digits[digit] + text
        if not number:
            return text


def norm(rel):
    return rel.strip("/")


def main():
    parser = argparse.ArgumentParser(
        prog="make_xiso.py",
        description="Build an original-Xbox disc image (XDVDFS) from a folder, sparsely.",
        epilog="Option paths are relative to the source folder ('' or / is the root). "
               "Names may use \\xNN for any byte.")
    parser.add_argument("source", help="folder whose contents become the disc")
    parser.add_argument("image", help="image file to write (replaced)")
    parser.add_argument("--partition", type=parse_int, default=0,
                        help="byte offset of the game partition: 0 (default, game partition only) "
                             "or 0x18300000 (full disc image); any multiple of 2048 is written")
    parser.add_argument("--data-start", type=parse_int, metavar="SECTOR",
                        help="first sector of file data (default: right after the folder tables); "
                             "a large value leaves a hole and puts data past 4 GiB")
    parser.add_argument("--image-size", type=parse_int, metavar="BYTES",
                        help="extend the image sparsely to at least this many bytes")
    parser.add_argument("--timestamp", type=parse_int, default=0,
                        help="64-bit time stamp stored in the volume descriptor (default 0)")
    parser.add_argument("--quiet", action="store_true", help="print nothing on success")
    damage = parser.add_argument_group("damage options (for tests)")
    damage.add_argument("--bad-magic", choices=["first", "second", "both"],
                        help="spoil the descriptor's leading or trailing magic")
    damage.add_argument("--root-size", type=parse_int, metavar="N",
                        help="store N as the root table's size")
    damage.add_argument("--table-size", nargs=2, action="append", default=[],
                        metavar=("FOLDER", "N"),
                        help="give FOLDER's table N bytes (0xFF padding is written up to N)")
    damage.add_argument("--share-table", nargs=2, action="append", default=[],
                        metavar=("FOLDER", "OTHER"),
                        help="make FOLDER's entry point at OTHER's table")
    damage.add_argument("--self-reference", action="append", default=[], metavar="FOLDER",
                        help="make FOLDER's entry point at the table that holds it")
    damage.add_argument("--rename", nargs=2, action="append", default=[],
                        metavar=("PATH", "NAME"), help="store NAME as PATH's name")
    damage.add_argument("--set-size", nargs=2, action="append", default=[],
                        metavar=("PATH", "N"), help="store N as PATH's size")
    damage.add_argument("--set-sector", nargs=2, action="append", default=[],
                        metavar=("PATH", "N"), help="store N as PATH's start sector")
    damage.add_argument("--set-attributes", nargs=2, action="append", default=[],
                        metavar=("PATH", "N"), help="store N as PATH's attribute byte")
    damage.add_argument("--link", nargs=3, action="append", default=[],
                        metavar=("PATH", "SIDE", "VALUE"),
                        help="store VALUE (4-byte units) in PATH's left or right link; "
                             "@OTHER links to the entry of OTHER in the same table")
    damage.add_argument("--extra-files", nargs=2, action="append", default=[],
                        metavar=("FOLDER", "N"),
                        help="add N empty files with short made-up names to FOLDER's table")
    damage.add_argument("--truncate", type=parse_int, metavar="BYTES",
                        help="cut the finished image to BYTES")
    args = parser.parse_args()

    if not os.path.isdir(args.source):
        die("%s is not a folder" % args.source)
    if args.partition < 0 or args.partition % SECTOR:
        die("the partition offset must be a non-negative multiple of 2048")

    root = scan(args.source)
    nodes = {n.rel: n for n in walk(root)}
    for n in list(nodes.values()):
        for c in n.children:
            nodes[c.rel] = c

    def node_at(rel, want_dir=None):
        n = nodes.get(norm(rel))
        if n is None:
            die("no such path in the source: %s" % rel)
        if want_dir is not None and n.is_dir != want_dir:
            die("%s is not a %s" % (rel, "folder" if want_dir else "file"))
        return n

    for rel, count in args.extra_files:
        folder = node_at(rel, True)
        for i in range(parse_int(count)):
            name = base36(i).encode()
            child = Node(name, (folder.rel + "/" if folder.rel else "") + "+" + name.decode(), None, False)
            folder.children.append(child)
        folder.children.sort(key=lambda c: c.name.upper())

    names = {}
    for folder in walk(root):
        names[folder] = folder.name
        for child in folder.children:
            names[child] = child.name
    for rel, name in args.rename:
        names[node_at(rel)] = parse_name(name)

    folders = list(walk(root))
    links = {}
    for folder in folders:
        build_table(folder, names, links)

    for rel, size in args.table_size:
        folder = node_at(rel, True)
        size = parse_int(size)
        if size > len(folder.table):
            folder.table.extend(bytes([PAD]) * (size - len(folder.table)))
        folder.size = size

    # Folder tables follow the descriptor; file data follows the tables.
    sector = DESCRIPTOR_SECTOR + 1
    for folder in folders:
        if folder.table:
            folder.sector = sector
            sector += (len(folder.table) + SECTOR - 1) // SECTOR
    if args.data_start is not None:
        if args.data_start < sector:
            die("--data-start %d overlaps the folder tables (first free sector %d)"
                % (args.data_start, sector))
        sector = args.data_start
    files = [c for f in folders for c in f.children if not c.is_dir]
    for f in files:
        f.sector = sector
        sector += (f.size + SECTOR - 1) // SECTOR
        if sector > 0xFFFFFFFF:
            die("the data does not fit below sector 2^32")
    end = args.partition + sector * SECTOR

    # Entry fields, then the damage that rewrites them.
    fields = {}
    for folder in folders:
        for child in folder.children:
            fields[child] = [child.sector, child.size,
                             ATTR_FOLDER if child.is_dir else ATTR_FILE]
    for rel, other in args.share_table:
        target = node_at(other, True)
        fields[node_at(rel, True)][0:2] = [target.sector, target.size]
    for rel in args.self_reference:
        folder, _ = links.get(node_at(rel, True), (None, None))
        if folder is None:
            die("the root has no entry")
        fields[node_at(rel)][0:2] = [folder.sector, folder.size]
    for rel, value in args.set_size:
        fields[node_at(rel)][1] = parse_int(value)
    for rel, value in args.set_sector:
        fields[node_at(rel)][0] = parse_int(value)
    for rel, value in args.set_attributes:
        fields[node_at(rel)][2] = parse_int(value)
    for folder in folders:
        for child in folder.children:
            write_entry(folder, child, names[child], *fields[child])
    for rel, side, value in args.link:
        n = node_at(rel)
        if n not in links:
            die("the root has no entry")
        folder, at = links[n]
        if side not in ("left", "right"):
            die("SIDE must be left or right")
        if value.startswith("@"):
            other = node_at(value[1:])
            if links.get(other, (None,))[0] is not folder:
                die("%s is not in the same folder table as %s" % (value[1:], rel))
            value = links[other][1] // 4
        else:
            value = parse_int(value)
        struct.pack_into("<H", folder.table, at + (0 if side == "left" else 2), value & 0xFFFF)

    descriptor = bytearray(SECTOR)
    descriptor[0:20] = MAGIC
    descriptor[2028:2048] = MAGIC
    root_size = root.size if args.root_size is None else args.root_size
    struct.pack_into("<IIQ", descriptor, 20, root.sector, root_size & 0xFFFFFFFF,
                     args.timestamp & 0xFFFFFFFFFFFFFFFF)
    if args.bad_magic in ("first", "both"):
        descriptor[0] ^= 0x20
    if args.bad_magic in ("second", "both"):
        descriptor[2047] ^= 0x20

    fd = os.open(args.image, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        base = args.partition
        os.pwrite(fd, descriptor, base + DESCRIPTOR_SECTOR * SECTOR)
        for folder in folders:
            if folder.sector:
                os.pwrite(fd, bytes(folder.table), base + folder.sector * SECTOR)
                end = max(end, base + folder.sector * SECTOR + len(folder.table))
        for f in files:
            if f.source is not None:
                copy_sparse(fd, f.source, base + f.sector * SECTOR)
        if args.image_size is not None:
            end = max(end, args.image_size)
        if args.truncate is not None:
            end = args.truncate
        os.ftruncate(fd, end)
    finally:
        os.close(fd)
    if not args.quiet:
        print("%s: %d files, %d folders, %d bytes (partition 0x%X)"
              % (args.image, len(files), len(folders), end, args.partition))


if __name__ == "__main__":
    main()
