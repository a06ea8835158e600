#!/usr/bin/env python3
"""Key bytes and hashes made from one gpu::State are the same in separate processes.

Runs gpu_keys_probe twice, with different bytes left in the key storage before the keys are
cleared and filled, different environments (so stacks and heaps sit elsewhere) and address
randomisation; the outputs must be equal. Every printed hash is also checked against the
reference XXH64 library (libxxhash) when it is installed, and every record id against XXH64
seeded with the kind.
"""
import ctypes
import ctypes.util
import os
import subprocess
import sys

SEED = 0x14650FB0739D0383
KINDS = {"vertex": 1, "pixel": 2, "pso": 3, "pipeline": 3}


def run(probe, fill, padding):
    env = dict(os.environ, PROBE_PADDING="x" * padding)
    return subprocess.run([probe, fill], check=True, capture_output=True, text=True, env=env).stdout


def reference():
    for name in ("libxxhash.so.0", ctypes.util.find_library("xxhash")):
        if not name:
            continue
        try:
            lib = ctypes.CDLL(name)
        except OSError:
            continue
        lib.XXH64.restype = ctypes.c_uint64
        lib.XXH64.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]
        return lambda data, seed: lib.XXH64(data, len(data), seed)
    return None


def main():
    probe = sys.argv[1]
    first = run(probe, "0x00", 10)
    second = run(probe, "0xA5", 5000)
    if first != second:
        print("outputs differ:\n" + first + "\n" + second)
        return 1
    lines = [line.split() for line in first.splitlines()]
    names = [line[0] for line in lines]
    if names != ["layout", "source", "methods", "pso", "pixel", "vertex", "pipeline"]:
        print("unexpected output:\n" + first)
        return 1
    sizes = {"pso": 184, "pixel": 352, "vertex": 48, "pipeline": 200, "methods": 8192}
    for name, hexbytes, *_ in (line for line in lines if len(line) == 4):
        if len(bytes.fromhex(hexbytes)) != sizes[name]:
            print(f"{name}: {len(hexbytes) // 2} bytes, want {sizes[name]}")
            return 1
    xxh64 = reference()
    if xxh64 is None:
        print("libxxhash is not installed: hashes not checked against the reference")
        return 0
    text = b"float4 main() : SV_Target { return 1; }"
    source = xxh64(b"ps_5_0", xxh64(b"main", xxh64(text, SEED)))
    if int(lines[1][1], 16) != source:
        print(f"source hash {lines[1][1]}, reference {source:016x}")
        return 1
    for line in lines:
        if len(line) != 4:
            continue
        name, data = line[0], bytes.fromhex(line[1])
        digest, record_id = int(line[2], 16), int(line[3], 16)
        if xxh64(data, SEED) != digest:
            print(f"{name}: hash {digest:016x}, reference {xxh64(data, SEED):016x}")
            return 1
        if name in KINDS and xxh64(data, KINDS[name] | 0x5EC00000) != record_id:
            print(f"{name}: record id {record_id:016x} is not XXH64 seeded with its kind")
            return 1
    print("keys agree between processes and with the reference")
    return 0


if __name__ == "__main__":
    sys.exit(main())
