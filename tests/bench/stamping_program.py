#!/usr/bin/env python3
"""Stands in for the game program in the frame benchmark's own tests: writes a steady-clock stamp
into the pipe named by VARROW_PRESENT_CLOCK every millisecond, as the present clock layer does
after each present. On SIGTERM it writes "ended" to the file named by STAMPING_ENDED and exits.
With STAMPING_FOLDERS set it first writes, for HOME and each XDG folder
variable, whether it names a folder, to the file that variable names. With STAMPING_EXIT set it
exits at once. With STAMPING_DISPLAY set it first writes the DISPLAY it
was started with (nothing when none) to the file that variable names. Like the layer, it counts
its stamps in the first word of the file named by VARROW_PRESENT_STOP and, right after the stamp
whose count equals the second word, writes that count into the third and holds there until the
second word changes (polling, where the layer waits on the fourth word's futex)."""
import mmap
import os
import signal
import struct
import sys
import time

if os.environ.get("STAMPING_DISPLAY"):
    with open(os.environ["STAMPING_DISPLAY"], "w") as out:
        out.write(os.environ.get("DISPLAY", ""))
if os.environ.get("STAMPING_FOLDERS"):
    with open(os.environ["STAMPING_FOLDERS"], "w") as out:
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            out.write("%s %s\n" % (name, os.path.isdir(os.environ.get(name, ""))))
if os.environ.get("STAMPING_EXIT"):
    sys.exit(0)


def ended(_signal, _frame):
    with open(os.environ["STAMPING_ENDED"], "w") as out:
        out.write("ended")
    sys.exit(0)


signal.signal(signal.SIGTERM, ended)
words = None
if os.environ.get("VARROW_PRESENT_STOP"):
    with open(os.environ["VARROW_PRESENT_STOP"], "r+b") as stop_file:
        words = mmap.mmap(stop_file.fileno(), 32)
pipe = None
while True:
    if pipe is None:
        try:
            pipe = os.open(os.environ["VARROW_PRESENT_CLOCK"], os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            pass
    if pipe is not None:
        try:
            os.write(pipe, struct.pack("<Q", time.monotonic_ns()))
        except BlockingIOError:
            pass
        if words is not None:
            count, stop_at = struct.unpack_from("<QQ", words)
            struct.pack_into("<Q", words, 0, count + 1)
            if count + 1 == stop_at:
                struct.pack_into("<Q", words, 16, count + 1)
                while struct.unpack_from("<Q", words, 8)[0] == stop_at:
                    time.sleep(0.001)
    time.sleep(0.001)
