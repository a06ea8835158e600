#!/usr/bin/env python3
"""A decensor release archive for a game's extracted files, made with Python's zipfile.

    decensor_game_archive.py <assets> <archive.zip>

Every file below assets/dvddata gets a replacement of other bytes in the archive, inside a
release folder as GitHub's archives have it: a text gains a line, a WAV is written again by the
wave module with its samples inverted. Prints, as JSON, each replaced file's path below the
assets folder ("dvddata/...") with the SHA-256 (hashlib) of the archive's bytes for it.
"""
import hashlib
import io
import json
import os
import sys
import wave
import zipfile


def replacement(path):
    with open(path, "rb") as f:
        data = f.read()
    if not path.lower().endswith(".wav"):
        return data + b"(uncensored)\n"
    with wave.open(io.BytesIO(data)) as w:
        params = w.getparams()
        frames = w.readframes(w.getnframes())
    inverted = bytearray()
    for i in range(0, len(frames), 2):
        sample = int.from_bytes(frames[i:i + 2], "little", signed=True)
        inverted += max(-32768, min(32767, -sample)).to_bytes(2, "little", signed=True)
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setparams(params)
        w.writeframes(bytes(inverted))
    return out.getvalue()


def main():
    assets, archive = sys.argv[1], sys.argv[2]
    digests = {}
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Decensor-v1/install.sh", b"#!/bin/sh\necho never run\n")
        for folder, _, files in os.walk(os.path.join(assets, "dvddata")):
            for name in sorted(files):
                rel = os.path.relpath(os.path.join(folder, name), assets).replace(os.sep, "/")
                data = replacement(os.path.join(folder, name))
                z.writestr("Decensor-v1/" + rel, data)
                digests[rel] = hashlib.sha256(data).hexdigest()
    print(json.dumps(digests))


if __name__ == "__main__":
    main()
