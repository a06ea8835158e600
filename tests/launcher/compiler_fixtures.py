#!/usr/bin/env python3
"""Writes small .tar.xz compiler archives that a tar command line cannot make.

    compiler_fixtures.py <case> <out.tar.xz> [<outside folder>]

Each case puts its entries below the top folder "zig" the way the real archive does; the
hostile ones try to reach the outside folder (an absolute path the test passes).
"""
import io
import sys
import tarfile


def add_dir(tar, name):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    info.mode = 0o755
    tar.addfile(info)


def add_file(tar, name, data=b"data\n", mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    tar.addfile(info, io.BytesIO(data))


def add_link(tar, name, target):
    info = tarfile.TarInfo(name)
    info.type = tarfile.SYMTYPE
    info.linkname = target
    tar.addfile(info)


def add_hardlink(tar, name, target):
    info = tarfile.TarInfo(name)
    info.type = tarfile.LNKTYPE
    info.linkname = target
    tar.addfile(info)


def edge(tar, outside):
    add_dir(tar, "zig")
    add_file(tar, "zig/zig", b"#!/bin/sh\necho zig\n", 0o755)
    add_dir(tar, "zig/lib")
    add_file(tar, "zig/lib/../../evil", b"escaped\n")
    add_file(tar, "zig//abs", b"absolute\n")
    add_file(tar, "loose", b"no top folder\n")
    add_file(tar, "zig\\bin\\tool", b"backslashes\n", 0o700)
    add_file(tar, "zig/lib/readme", b"plain\n", 0o600)


def absolute_link(tar, outside):
    add_dir(tar, "zig")
    add_link(tar, "zig/l", outside)
    add_file(tar, "zig/l/pwned", b"pwned\n")


def climbing_link(tar, outside):
    add_dir(tar, "zig")
    add_link(tar, "zig/l", "../../../outside")
    add_file(tar, "zig/l/pwned", b"pwned\n")


def through_inner_link(tar, outside):
    add_dir(tar, "zig")
    add_dir(tar, "zig/d")
    add_link(tar, "zig/l", "d")
    add_file(tar, "zig/l/pwned", b"pwned\n")


def file_over_link(tar, outside):
    add_dir(tar, "zig")
    add_dir(tar, "zig/d")
    add_file(tar, "zig/d/f", b"inside\n")
    add_link(tar, "zig/l", "d/f")
    add_file(tar, "zig/l", b"pwned\n")


def link_chain(tar, outside):
    # Read as text "d/x/../../outside" stays inside; through the link d/x it climbs out.
    add_dir(tar, "zig")
    add_dir(tar, "zig/d")
    add_link(tar, "zig/d/x", "..")
    add_link(tar, "zig/y", "d/x/../../outside")


def later_link(tar, outside):
    # "b/.." is harmless until a later entry makes b a link to the folder itself.
    add_dir(tar, "zig")
    add_link(tar, "zig/a", "b/..")
    add_link(tar, "zig/b", ".")


def hardlink_outside(tar, outside):
    add_dir(tar, "zig")
    add_hardlink(tar, "zig/h", "zig/../../../outside/keep")


def hardlink_through_link(tar, outside):
    add_dir(tar, "zig")
    add_dir(tar, "zig/d")
    add_file(tar, "zig/d/f", b"inside\n")
    add_link(tar, "zig/l", "d")
    add_hardlink(tar, "zig/h", "zig/l/f")


def utf8_names(tar, outside):
    add_dir(tar, "zig")
    add_file(tar, "zig/ünï côde.txt", b"utf-8\n")


CASES = {
    "edge": edge,
    "absolute-link": absolute_link,
    "climbing-link": climbing_link,
    "through-inner-link": through_inner_link,
    "file-over-link": file_over_link,
    "link-chain": link_chain,
    "later-link": later_link,
    "hardlink-outside": hardlink_outside,
    "hardlink-through-link": hardlink_through_link,
    "utf8-names": utf8_names,
}


def main():
    case, out = sys.argv[1], sys.argv[2]
    outside = sys.argv[3] if len(sys.argv) > 3 else "/nonexistent"
    # pax stores names as UTF-8, which the reader must convert for a C locale.
    fmt = tarfile.PAX_FORMAT if case == "utf8-names" else tarfile.GNU_FORMAT
    with tarfile.open(out, "w:xz", format=fmt) as tar:
        CASES[case](tar, outside)


if __name__ == "__main__":
    main()
