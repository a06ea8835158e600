#!/usr/bin/env python3
"""Writes the sample title's data files into an assets folder (default.xbe is written by
make_xbe.py): a text file in media/ and a small binary table in data/. The contents are
fixed, so the folder is the same at every build."""

import argparse
import os
import sys

FILES = {
    "media/readme.txt": b"Bracken Port sample title: a stand-in for the game's own files.\n",
    # Every byte value once, so a reader that drops or changes bytes shows it.
    "data/table.bin": bytes(range(256)),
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
