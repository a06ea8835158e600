#!/usr/bin/env python3
"""A fuzzer leaves no working folder behind however its run ends (tests/kit/private_tmp.h).

libFuzzer ends a run that times out, crashes or is interrupted with _Exit, so no exit handler
of the fuzzer runs; SIGKILL runs nothing at all. Each case starts the fuzzer over its corpus,
waits until it has run the corpus through (libFuzzer's INITED line), ends it that way, checks
that it did end that way, and then looks for what it could have left: the named folder a fuzzer
without a namespace of its own makes in /dev/shm or the temporary folder (removed by its watcher
once the fuzzer has ended, so waited for), and scratch folders of this user's in the root
directory or in /mnt, where the private tmpfs is mounted inside the fuzzer's own namespace.

Usage: fuzz_ends_test.py <fuzzer> <corpus folder> [--no-crash]

--no-crash leaves out the crash: a signal that lands while the fuzzer holds a lock the crash
report needs (the allocator's, a library's) can keep the report waiting forever, so the case is
sure only for a fuzzer whose work takes no such lock.
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Generous bounds: a loaded machine under the address sanitizer still starts the fuzzer in
# seconds, and its watcher removes a named folder in less.
START_WAIT = 300
END_WAIT = 120

# How each case ends the run, and how the fuzzer's end shows it landed: the signal that killed
# it, or libFuzzer's own report of the interrupt or of the crash.
CASES = [
    ("killed", signal.SIGKILL, None),
    ("interrupted", signal.SIGINT, "libFuzzer: run interrupted"),
    ("crashed", signal.SIGSEGV, "AddressSanitizer: SEGV"),
]


def named_folders(pid):
    return sorted(p for base in {"/dev/shm", tempfile.gettempdir()}
                  for p in glob.glob(os.path.join(base, f"varrow_fuzz_*_{pid}_*")))


def scratch_entries():
    """This user's entries in / and /mnt that a scratch folder made there would be."""
    found = set()
    for base in ("/", "/mnt"):
        try:
            names = os.listdir(base)
        except OSError:
            continue
        for name in names:
            path = os.path.join(base, name)
            try:
                mine = os.lstat(path).st_uid == os.getuid()
            except OSError:
                continue
            if mine and ("fuzz" in name or name.startswith("qt_")):
                found.add(path)
    return found


def run_case(fuzzer, corpus, name, sig, report, scratch):
    work = os.path.join(scratch, name)
    os.makedirs(work)
    log_path = os.path.join(scratch, name + ".log")
    before = scratch_entries()
    # No memory-watching thread (-rss_limit_mb=0) and no symbolizer: the signal then always
    # lands on the one thread working the corpus, and the crash report spawns no program, so
    # the run ends the same way however loaded the machine is. The report's stack is taken by
    # frame pointers: the unwinder the sanitizer uses otherwise takes the loader's lock, which
    # the signal may find held by the fuzzer throwing an exception, and would wait for it forever.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "symbolize=0",
                                                 "fast_unwind_on_fatal=1"]))
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(
            [fuzzer, "-max_total_time=3600", "-timeout=3600", "-rss_limit_mb=0",
             "-malloc_limit_mb=0", "-artifact_prefix=" + work + "/", work, corpus],
            stdout=log, stderr=subprocess.STDOUT, cwd=scratch, env=env)
    try:
        deadline = time.monotonic() + START_WAIT
        text = ""
        while "INITED" not in text:
            with open(log_path, errors="replace") as f:
                text = f.read()
            if proc.poll() is not None:
                return f"{name}: the fuzzer ended on its own ({proc.returncode}):\n{text}", ""
            if time.monotonic() > deadline:
                return f"{name}: no INITED line in {START_WAIT} s:\n{text}", ""
            time.sleep(0.1)
        folder = "named" if named_folders(proc.pid) else "private"
        proc.send_signal(sig)
        proc.wait(timeout=END_WAIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    with open(log_path, errors="replace") as f:
        text = f.read()
    if report is None:
        if proc.returncode != -sig:
            return f"{name}: ended with {proc.returncode}, not by signal {sig}:\n{text}", ""
    elif report not in text or proc.returncode == 0:
        return f"{name}: ended with {proc.returncode} without \"{report}\":\n{text}", ""
    deadline = time.monotonic() + END_WAIT
    while named_folders(proc.pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    left = named_folders(proc.pid) + sorted(scratch_entries() - before)
    for path in left:
        shutil.rmtree(path, ignore_errors=True)
    if left:
        return f"{name}: left behind {', '.join(left)}", folder
    return None, folder


def main():
    fuzzer, corpus = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    cases = [c for c in CASES if c[0] != "crashed" or "--no-crash" not in sys.argv[3:]]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, sig, report in cases:
            failure, folder = run_case(fuzzer, corpus, name, sig, report, scratch)
            if failure:
                failures.append(failure)
            else:
                print(f"{name}: nothing left behind ({folder} folder)")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
