#!/usr/bin/env python3
"""Writes the seed inputs of shaderlog_fuzzer into shaderlog_corpus/: a shaders.rec with one
record of each kind (first byte 0) and a shader_programs.bin with three programs (first byte 1).
The build id is the fuzzer's."""
import os
import struct

BUILD = 0x0123456789ABCDEF
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shaderlog_corpus")
os.makedirs(here, exist_ok=True)
records = b"XSRC" + struct.pack("<IQ", 1, BUILD)
for kind, length in ((1, 48), (2, 352), (3, 200)):
    body = bytes((kind * 31 + i * 7) & 0xFF for i in range(length))
    records += struct.pack("<BH", kind, length) + body
programs = b"XSVP" + struct.pack("<I", 1)
for pid, words in ((1, [1, 2]), (2, [3]), (3, list(range(544)))):
    programs += struct.pack(f"<QI{len(words)}I", pid, len(words), *words)
with open(os.path.join(here, "records"), "wb") as f:
    f.write(b"\x00" + records)
with open(os.path.join(here, "programs"), "wb") as f:
    f.write(b"\x01" + programs)
