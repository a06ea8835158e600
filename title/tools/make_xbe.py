#!/usr/bin/env python3
"""Writes the sample title's default.xbe.

The image holds the sample's program (sample_program.py: the x86 code the sample's C++ guest
code was written from, read-only data with the kernel thunk table, the TLS directory and the
texts, a data section with the TLS template and the variables), one section that is not loaded
at boot, and the sections of the game's data at the game build's own addresses. The output
depends on nothing but the options, so its SHA-1 is stable from build to build: the build
records it as the supported digest of the sample.

With --header the layout (guest addresses of the functions, code range, data, texts and thunk
slots, and the numbers the code is written with) is also written as a C++ header for the
guest code.
"""

import argparse
import hashlib
import os
import struct
import sys

sys.dont_write_bytecode = True  # the build runs this from the source tree: leave it clean
import sample_program  # noqa: E402
from sample_program import (BASE, DATA, ENTRY, EXTRA, IMAGE_END, IMPORTS,  # noqa: E402
                            RDATA, TEXT, THUNK, THUNKS, TLS_DIRECTORY, assemble, data,
                            game_layout, game_numbers, game_sections, rdata, text_items)
import sample_sound  # noqa: E402

# The XOR keys of the entry point and the kernel thunk address (retail and debug pairs), from
# the published description of the XBE format.
RETAIL_ENTRY_KEY = 0xA8FC57AB
RETAIL_THUNK_KEY = 0x5B6D40B6
DEBUG_ENTRY_KEY = 0x94859D4B
DEBUG_THUNK_KEY = 0xEFB1F152

IMAGE_HEADER_SIZE = 0x178
CERTIFICATE_SIZE = 0x1D0
SECTION_HEADER_SIZE = 56
TIME_STAMP = 0x3F000000  # fixed, so that the image is the same at every build

# Section flags.
WRITABLE = 0x1
PRELOAD = 0x2
EXECUTABLE = 0x4

# Title variants: the release the sample's code stands for, a second accepted release, and
# one that is not accepted (for tests of the question about another release).
REGIONS = {
    "usa": {"title_id": 0x42500001, "region": 0x1, "version": 1},
    "europe": {"title_id": 0x42500001, "region": 0x4, "version": 1},
    "other": {"title_id": 0x42500001, "region": 0x2, "version": 2},
}

LIBRARIES = [
    (b"XBOXKRNL", 1, 0, 5849, 0x4000),
    (b"XAPILIB", 1, 0, 5849, 0x4000),
    (b"D3D8", 1, 0, 5849, 0x4000),
    (b"DSOUND", 1, 0, 5849, 0x4000),
]


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def extra():
    return b"This section is left for the title to load itself.\n"


def certificate(variant):
    name = "Bracken Port".encode("utf-16-le")
    c = bytearray(CERTIFICATE_SIZE)
    struct.pack_into("<III", c, 0, CERTIFICATE_SIZE, TIME_STAMP, variant["title_id"])
    c[12:12 + len(name)] = name  # 40 UTF-16 characters, zero-padded
    struct.pack_into("<I", c, 0x9C, 0x00000002)  # allowed media: the game disc
    struct.pack_into("<I", c, 0xA0, variant["region"])
    struct.pack_into("<I", c, 0xA4, 0)  # ratings
    struct.pack_into("<I", c, 0xA8, 0)  # disc number
    struct.pack_into("<I", c, 0xAC, variant["version"])
    return bytes(c)


def build(region, debug_keys):
    variant = REGIONS[region]
    sections = [
        (b".text", PRELOAD | EXECUTABLE, TEXT, 0x1000, assemble().finish()),
        (b".rdata", WRITABLE | PRELOAD, RDATA, 0x1000, rdata()),
        (b".data", WRITABLE | PRELOAD, DATA, 0x1000, data()),
        (b".extra", WRITABLE, EXTRA, 0x1000, extra()),
    ]
    sections += [(name, WRITABLE | PRELOAD, va, vsize, body)
                 for name, va, vsize, body in game_sections()]
    sections += [(name, WRITABLE | PRELOAD, va, vsize, body)
                 for name, va, vsize, body in sample_sound.sections()]
    # The system link round's data.
    sections += [(name, WRITABLE | PRELOAD, va, vsize, body)
                 for name, va, vsize, body in sample_program.link_sections()]

    # Header area, laid out in order.
    cert_at = IMAGE_HEADER_SIZE
    sections_at = cert_at + CERTIFICATE_SIZE
    names_at = sections_at + SECTION_HEADER_SIZE * len(sections)
    names = bytearray()
    name_offsets = []
    for name, *_ in sections:
        name_offsets.append(names_at + len(names))
        names += name + b"\0"
    while len(names) % 4:
        names += b"\0"
    pages_at = names_at + len(names)  # head and tail shared page counters, u16 each
    pages = bytes(4 * len(sections))
    libraries_at = pages_at + len(pages)
    libraries = b"".join(struct.pack("<8sHHHH", *lib) for lib in LIBRARIES)
    debug_at = libraries_at + len(libraries)
    debug_path = b"D:\\bracken\\sample\\default.exe\0"
    unicode_at = debug_at + len(debug_path)
    unicode_at += (-unicode_at) % 4
    unicode_name = "default.exe\0".encode("utf-16-le")
    header_size = unicode_at + len(unicode_name)

    header = bytearray(header_size)
    header[0:4] = b"XBEH"
    # The 256-byte signature stays zero: the runtime does not check it.
    entry_key, thunk_key = (DEBUG_ENTRY_KEY, DEBUG_THUNK_KEY) if debug_keys else (
        RETAIL_ENTRY_KEY, RETAIL_THUNK_KEY)
    fields = [
        (0x104, BASE), (0x108, header_size), (0x10C, IMAGE_END - BASE),
        (0x110, IMAGE_HEADER_SIZE), (0x114, TIME_STAMP), (0x118, BASE + cert_at),
        (0x11C, len(sections)), (0x120, BASE + sections_at), (0x124, 0x00000004),
        (0x128, ENTRY ^ entry_key), (0x12C, TLS_DIRECTORY), (0x130, 0x10000),
        (0x134, 0x100000), (0x138, 0x1000), (0x13C, 0x00400000), (0x140, IMAGE_END - BASE),
        (0x144, 0), (0x148, TIME_STAMP), (0x14C, BASE + debug_at),
        (0x150, BASE + debug_at + debug_path.rindex(b"\\") + 1),
        (0x154, BASE + unicode_at), (0x158, THUNKS ^ thunk_key), (0x15C, 0),
        (0x160, len(LIBRARIES)), (0x164, BASE + libraries_at), (0x168, BASE + libraries_at),
        (0x16C, BASE + libraries_at + 16), (0x170, 0), (0x174, 0),
    ]
    for offset, value in fields:
        header[offset:offset + 4] = u32(value)
    header[cert_at:cert_at + CERTIFICATE_SIZE] = certificate(variant)

    raw = bytearray()
    raw_at = 0x1000  # sections start on their own pages of the file
    for i, (name, flags, va, vsize, body) in enumerate(sections):
        at = sections_at + i * SECTION_HEADER_SIZE
        offset = raw_at + len(raw)
        digest = hashlib.sha1(u32(len(body)) + body).digest()
        struct.pack_into("<9I20s", header, at, flags, va, vsize, offset, len(body),
                         BASE + name_offsets[i], 0, BASE + pages_at + 4 * i,
                         BASE + pages_at + 4 * i + 2, digest)
        raw += body
        raw += bytes((-len(raw)) % 0x1000)
    header[names_at:names_at + len(names)] = names
    header[libraries_at:libraries_at + len(libraries)] = libraries
    header[debug_at:debug_at + len(debug_path)] = debug_path
    header[unicode_at:unicode_at + len(unicode_name)] = unicode_name

    image = bytes(header) + bytes(raw_at - header_size) + bytes(raw)
    return image


def layout_header():
    program_code = assemble()
    code_end = TEXT + len(program_code.finish())

    def address(name, value, comment=""):
        return "constexpr uint32_t k%s = 0x%08X;%s" % (name, value, comment and "  // " + comment)

    lines = [
        "// Generated by title/tools/make_xbe.py: guest addresses of the sample's default.xbe.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace sample {",
        "",
        address("ImageBase", BASE),
        address("CodeBase", TEXT),
        address("CodeEnd", code_end),
        "",
        "// Functions.",
    ]
    lines += [address(name, at) for name, at in program_code.functions]
    lines += ["", "// Data."]
    for name in ("MESSAGE", "COUNTER", "INTERVAL", "WAIT_TIMEOUT", "WORK_COUNT", "RUNNING",
                 "STATUS", "EVENT_HANDLE", "CRITICAL_SECTION"):
        lines.append(address(name.title().replace("_", ""), getattr(sample_program, name)))
    lines += [address(name, at) for name, at, _ in text_items()]
    lines += ["", "// Numbers the code is written with."]
    for name in ("WORKERS", "ROUNDS", "TICK_NAPS", "THREAD_TLS_BYTES", "KPCR_IRQL"):
        lines.append("constexpr uint32_t k%s = %d;" % (name.title().replace("_", ""),
                                                       getattr(sample_program, name)))
    lines += ["constexpr uint32_t kImagePathLength = %d;" % len(sample_program.IMAGE_PATH_TEXT)]
    lines += ["", "// The game's scenes: functions (converted form only) and data."]
    lines += [address(name, value) for name, value in game_layout()]
    lines += ["constexpr uint32_t k%s = %d;" % (name, value) for name, value in game_numbers()]
    lines += ["", "// The sound thread: functions (converted form only), data and numbers."]
    lines += [address(name, value) if is_address else "constexpr uint32_t k%s = %d;" % (name, value)
              for name, value, is_address in sample_sound.layout()]
    lines += ["", "// The system link round: its thread (converted form only) and data."]
    lines += [address(name, value) for name, value in sample_program.link_layout()]
    lines += ["constexpr uint32_t k%s = %d;" % (name, value)
              for name, value in sample_program.link_numbers()]
    lines += ["", "// The menu show: its functions (converted form only) and data."]
    lines += [address(name, value) for name, value in sample_program.menu_layout()]
    lines += [address(name, value) for name, value in sample_program.picture_layout()]
    lines += ["", "// The programs show: data and words."] + sample_program.programs_header()
    lines += ["", "// The moving quads' show (converted form only): its addresses and numbers."]
    lines += [address(n, v) for n, v in sample_program.moving_layout()]
    lines += ["constexpr uint32_t k%s = %du;" % (n, v) for n, v in sample_program.moving_numbers()]
    lines += ["", "// The GPU services show (converted form only): its addresses, numbers and words."]
    lines += sample_program.services_header()
    lines += ["", "// The right stick's study (converted form only) and its data."]
    lines += [address(name, value) for name, value in sample_program.stick_layout()]
    lines += ["", "// Kernel thunk slots (the boot writes the address to call into each)."]
    lines += [address("Thunk" + name, THUNK[name], "ordinal %d" % ordinal)
              for name, ordinal in IMPORTS]
    lines += ["", "}  // namespace sample", ""]
    return "\n".join(lines)


def write(path, content, binary):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb" if binary else "w") as f:
        f.write(content)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("output", help="the XBE file to write (replaced)")
    parser.add_argument("--region", choices=sorted(REGIONS), default="usa",
                        help="the release to write (default usa)")
    parser.add_argument("--debug-keys", action="store_true",
                        help="encode the entry point and thunk address with the debug keys")
    parser.add_argument("--header", metavar="PATH", help="also write the layout as a C++ header")
    args = parser.parse_args()
    write(args.output, build(args.region, args.debug_keys), True)
    if args.header:
        write(args.header, layout_header(), False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
