#!/usr/bin/env python3
"""Writes the sample title's data files into an assets folder (default.xbe is written by
make_xbe.py): a text file in media/, a small binary table in data/, and below dvddata/ a
subtitle text and a short sound, the kind of files a mod replaces. The contents are fixed, so
the folder is the same at every build."""

import argparse
import io
import os
import sys
import wave


def short_wav():
    """A tenth of a second of a 441 Hz triangle wave, 16-bit mono at 22050 Hz."""
    period = 50  # samples
    frames = bytearray()
    for i in range(2205):
        phase = i % period
        level = phase if phase < period // 2 else period - phase  # 0..25..0
        frames += ((level - 12) * 2000).to_bytes(2, "little", signed=True)
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(bytes(frames))
    return out.getvalue()


FILES = {
    "media/readme.txt": b"Bracken Port sample title: a stand-in for the game's own files.\n",
    # Every byte value once, so a reader that drops or changes bytes shows it.
    "data/table.bin": bytes(range(256)),
    "dvddata/subtitles/english.txt": b"1\nThe harbour bell rings. [bleep] the fog!\n",
    "dvddata/sound/intro.wav": short_wav(),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("assets", help="the assets folder to write into")
    args = parser.parse_args()
    for rel, data in FILES.items():
        path = os.path.join(args.assets, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
