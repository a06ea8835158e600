#!/usr/bin/env python3
"""Stands in for the game program in the frame benchmark's own tests: writes a steady-clock stamp
into the pipe named by VARROW_PRESENT_CLOCK every millisecond, as the present clock layer does
after each present. On SIGTERM it writes "ended" to the file named by STAMPING_ENDED and exits.
With STAMPING_EXIT set it exits at once. With STAMPING_DISPLAY set it first writes the DISPLAY it
was started with (nothing when none) to the file that variable names."""
import os
import signal
import struct
import sys
import time

if os.environ.get("STAMPING_DISPLAY"):
    with open(os.environ["STAMPING_DISPLAY"], "w") as out:
        out.write(os.environ.get("DISPLAY", ""))
if os.environ.get("STAMPING_EXIT"):
    sys.exit(0)


def ended(_signal, _frame):
    with open(os.environ["STAMPING_ENDED"], "w") as out:
        out.write("ended")
    sys.exit(0)


signal.signal(signal.SIGTERM, ended)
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
    time.sleep(0.001)
