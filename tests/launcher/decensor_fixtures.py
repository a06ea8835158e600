#!/usr/bin/env python3
"""Archives for the decensor extraction tests, made with Python's zipfile and tarfile.

    decensor_fixtures.py <folder>     writes every fixture into folder
"""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile


def zip_of(path, entries):
    """entries: (name, bytes) pairs, or (name, None) for a folder entry."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            if data is None:
                info.external_attr = 0o40755 << 16 | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data)


def zip_bytes(entries):
    buffer = io.BytesIO()
    zip_of(buffer, entries)
    return buffer.getvalue()


def tar_of(path, mode, members):
    """members: (TarInfo, bytes or None)."""
    with tarfile.open(path, mode) as t:
        for info, data in members:
            if data is not None:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            else:
                t.addfile(info)


def info(name, kind=tarfile.REGTYPE, target=""):
    i = tarfile.TarInfo(name)
    i.type = kind
    i.linkname = target
    i.mode = 0o4755 if kind == tarfile.REGTYPE else 0o777
    return i


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    zip_of(os.path.join(out, "paths.zip"), [
        ("Mod/", None),
        ("Mod/DVDData/", None),
        ("Mod/DVDData/Sound/a.wav", b"a wav"),
        ("Mod/dvddata/./x/a.bin", b"x a"),
        ("Mod\\dvddata\\b.bin", b"backslashes"),
        ("dvddata", b"a plain file named dvddata"),
        ("../dvddata/a", b"climbs out"),
        ("/dvddata/a", b"absolute"),
        ("C:/dvddata/a", b"drive"),
        ("Mod/x:y/dvddata/a", b"colon"),
        ("readme.txt", b"readme"),
        ("Mod/dvddata/", None),
    ])
    tar_of(os.path.join(out, "links.tar"), "w", [
        (info("dvddata/a.bin"), b"regular"),
        (info("dvddata/link", tarfile.SYMTYPE, "/etc/passwd"), None),
        (info("dvddata/hard", tarfile.LNKTYPE, "dvddata/a.bin"), None),
        (info("dvddata/tty", tarfile.CHRTYPE), None),
        (info("dvddata/fifo", tarfile.FIFOTYPE), None),
        (info("dvddata/folder", tarfile.DIRTYPE), None),
        (info("Mod\\dvddata\\c.bin"), b"tar keeps backslashes"),
    ])
    zip_of(os.path.join(out, "nested.zip"), [
        ("Release/dvddata/sound/other.wav", b"other"),
        ("Release/dvddata/sound/Pack.ZIP", zip_bytes([
            ("top.wav", b"top"),
            ("sub/deep.wav", b"deep"),
            ("Pack.ZIP", b"the zip's own name"),
            ("..", b"dots"),
            ("c:top.wav", b"drive"),
            ("folder/", None),
            ("second.wav", b"second"),
        ])),
    ])
    # An inner zip whose second member's header is broken: its walk ends in damage, not quietly.
    inner = bytearray(zip_bytes([("a.wav", b"a" * 300), ("b.wav", b"b" * 300),
                                 ("c.wav", b"c" * 300)]))
    second = inner.index(b"PK\x03\x04", 1)
    inner[second:second + 4] = b"XX\x03\x04"
    zip_of(os.path.join(out, "damaged_inner.zip"), [
        ("dvddata/sound/first.wav", b"first"),
        ("dvddata/sound/pack.zip", bytes(inner)),
        ("dvddata/sound/last.wav", b"last"),
    ])
    # Headers of compressions that libarchive can only undo by running another program.
    for name, magic in (("lrzip.lrz", b"LRZI\x00\x06"), ("grzip.grz", b"GRZipII\x00\x02\x04:)"),
                        ("lzop.lzo", b"\x89LZO\x00\r\n\x1a\n")):
        with open(os.path.join(out, name), "wb") as f:
            f.write(magic + bytes(200))
    zip_of(os.path.join(out, "nodvddata.zip"), [("readme.txt", b"r"), ("data/a.bin", b"a")])
    # A file where a later entry needs a folder.
    zip_of(os.path.join(out, "file_then_folder.zip"), [("dvddata/sub", b"a file"),
                                                       ("dvddata/sub/a.bin", b"a")])
    whole = zip_bytes([("dvddata/a.bin", os.urandom(4000)), ("dvddata/b.bin", b"b" * 4000)])
    with open(os.path.join(out, "damaged.zip"), "wb") as f:
        f.write(whole[:len(whole) // 2])
    with open(os.path.join(out, "noise.bin"), "wb") as f:
        f.write(bytes(range(256)) * 8)
    # 600 + 400 bytes of game files: exactly at a cap of 1000, one past a cap of 999.
    zip_of(os.path.join(out, "bytes.zip"), [("dvddata/a.bin", b"a" * 600),
                                             ("dvddata/b.bin", b"b" * 400)])
    tar_of(os.path.join(out, "files.tar.gz"), "w:gz", [
        (info("pkg/dvddata/1.bin"), b"1"), (info("pkg/dvddata/2.bin"), b"2"),
        (info("pkg/dvddata/3.bin"), b"3")])
    tar_of(os.path.join(out, "files.tar.xz"), "w:xz", [(info("dvddata/x.bin"), b"xz")])
    # Debian's 7-Zip, when installed, for the 7z format the releases also come in.
    if shutil.which("7zz"):
        tree = os.path.join(out, "seven")
        os.makedirs(os.path.join(tree, "Decensor", "DVDData", "Sound"))
        with open(os.path.join(tree, "Decensor", "DVDData", "Sound", "s.wav"), "wb") as f:
            f.write(b"seven" * 1000)
        subprocess.run(["7zz", "a", "-t7z", "-bd", "-bso0", os.path.join(out, "seven.7z"),
                        "Decensor"], cwd=tree, check=True)


if __name__ == "__main__":
    main()
