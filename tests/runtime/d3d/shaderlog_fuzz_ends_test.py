#!/usr/bin/env python3
"""The shader record's fuzzer leaves no working folder behind however its run ends.

libFuzzer ends a run that times out, crashes or is interrupted with _Exit, so no exit handler
of the fuzzer runs; SIGKILL runs nothing at all. Each case starts the fuzzer over its corpus,
waits until it has run the corpus through the record (libFuzzer's INITED line), ends it that
way, checks that it did end that way, and then looks for the folder the fuzzer would have named
after its process id.

Usage: shaderlog_fuzz_ends_test.py <fuzzer> <corpus folder>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
NO_PRIVATE_FOLDER = "shaderlog fuzzer: no private tmpfs"
# Generous bounds: a loaded machine under the address sanitizer still starts the fuzzer in
# seconds.
START_WAIT = 300
END_WAIT = 120

# How each case ends the run, and how the fuzzer's end shows it landed: the signal that killed
# it, or libFuzzer's own report of the interrupt or of the crash.
CASES = [
    ("killed", signal.SIGKILL, None),
    ("interrupted", signal.SIGINT, "libFuzzer: run interrupted"),
    ("crashed", signal.SIGSEGV, "AddressSanitizer: SEGV"),
]


def leftovers(pid):
    bases = {"/dev/shm", tempfile.gettempdir()}
    return [os.path.join(b, f"shaderlog_fuzz_{pid}") for b in sorted(bases)
            if os.path.lexists(os.path.join(b, f"shaderlog_fuzz_{pid}"))]


def run_case(fuzzer, corpus, name, sig, report, scratch):
    work = os.path.join(scratch, name)
    os.makedirs(work)
    log_path = os.path.join(scratch, name + ".log")
    # No memory-watching thread (-rss_limit_mb=0) and no symbolizer: the signal then always
    # lands on the one thread working the corpus, and the crash report spawns no program, so
    # the run ends the same way however loaded the machine is.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "symbolize=0"]))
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
            if NO_PRIVATE_FOLDER in text:
                return "skip", text
            if proc.poll() is not None:
                return f"{name}: the fuzzer ended on its own ({proc.returncode}):\n{text}", None
            if time.monotonic() > deadline:
                return f"{name}: no INITED line in {START_WAIT} s:\n{text}", None
            time.sleep(0.1)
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
            return f"{name}: ended with {proc.returncode}, not by signal {sig}:\n{text}", None
    elif report not in text or proc.returncode == 0:
        return f"{name}: ended with {proc.returncode} without \"{report}\":\n{text}", None
    left = leftovers(proc.pid)
    for path in left:
        shutil.rmtree(path, ignore_errors=True)
    if left:
        return f"{name}: left behind {', '.join(left)}", None
    return None, None


def main():
    fuzzer, corpus = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, sig, report in CASES:
            failure, text = run_case(fuzzer, corpus, name, sig, report, scratch)
            if failure == "skip":
                print("SKIP: the fuzzer has no private folder here:",
                      [l for l in text.splitlines() if NO_PRIVATE_FOLDER in l][0])
                return SKIP
            if failure:
                failures.append(failure)
            else:
                print(f"{name}: nothing left behind")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
