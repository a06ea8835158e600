#!/usr/bin/env python3
"""Layers point one way: nothing under core/ includes a file of runtime/, title/ or launcher/."""

import os
import re
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
UPPER = ("runtime/", "title/", "launcher/")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def upward_includes(root, lower="core"):
    """Lists (file, line number, included path) for every include of an upper layer."""
    found = []
    for folder, _, names in os.walk(os.path.join(root, lower)):
        for name in sorted(names):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if match and match.group(1).startswith(UPPER):
                        found.append((os.path.relpath(path, root), number, match.group(1)))
    return found


class Layers(unittest.TestCase):
    def test_core_includes_no_upper_layer(self):
        found = upward_includes(ROOT)
        self.assertEqual(found, [], "core/ includes upper layers:\n" +
                         "\n".join(f"{p}:{n}: {inc}" for p, n, inc in found))

    def test_check_sees_each_kind_of_upward_include(self):
        # The check itself: every upper layer, both include forms, spaces after '#'.
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "core", "gpu"))
            with open(os.path.join(root, "core", "gpu", "a.h"), "w") as f:
                f.write('#include "runtime/d3d/x.h"\n'
                        '#  include <title/guest_code.h>\n'
                        '#include "launcher/mods/mods.h"\n'
                        '#include "core/gpu/fine.h"\n'
                        '// #include "runtime/in_comment.h" is text, not an include\n')
            found = upward_includes(root)
        self.assertEqual([inc for _, _, inc in found],
                         ["runtime/d3d/x.h", "title/guest_code.h", "launcher/mods/mods.h"])


if __name__ == "__main__":
    sys.exit(unittest.main())
