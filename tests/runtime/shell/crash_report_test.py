"""Runs the crash helper once per way of failing and checks how it ended and its log."""
import fcntl
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

HELPER = sys.argv.pop(1)

ASK_ABOUT_X86RESUME = ("std::terminate, uncaught exception of a non-std type "
                       "(an X86Resume escaping its function?)")


def run(case):
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ)
        # The sanitizers would otherwise report the deliberate faults themselves, and give every
        # thread an alternate signal stack of their own, hiding a thread that lacks one.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                               ":detect_leaks=0:handle_abort=0:use_sigaltstack=0")
        proc = subprocess.run([HELPER, folder, case], env=env, capture_output=True, timeout=60)
        path = os.path.join(folder, "crash.log")
        log = ""
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                log = f.read()
        return proc.returncode, log, proc.stderr.decode(errors="replace")


F_SETPIPE_SZ = 1031


def run_stalled():
    """The log is a one-page pipe that nobody reads: the report blocks on its first lines."""
    with tempfile.TemporaryDirectory() as folder:
        fifo = os.path.join(folder, "crash.log")
        os.mkfifo(fifo)
        # Opened for reading and writing, the pipe exists (and takes its small size) before the
        # helper opens it, and the helper's open does not wait for a reader.
        fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        try:
            fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
            proc = subprocess.run([HELPER, folder, "stall"], env=env, capture_output=True,
                                  timeout=120)
            data = b""
            while True:
                try:
                    chunk = os.read(fd, 65536)
                except BlockingIOError:
                    break
                if not chunk:
                    break
                data += chunk
            return proc.returncode, data.decode(errors="replace"), proc.stderr.decode()
        finally:
            os.close(fd)


class CrashReport(unittest.TestCase):
    def check_report(self, log, header):
        lines = [line for line in log.splitlines() if "crash:" in line]
        text = "\n".join(lines)
        heads = [line for line in lines if re.search(r"crash: ==== (?!end of report)", line)]
        self.assertEqual(len(heads), 1, log)
        self.assertRegex(heads[0], header)
        start = lines.index(heads[0])
        self.assertIn("crash: host stack", lines[start + 1], text)
        frames = [line for line in lines if re.search(r"crash:   \S", line)]
        self.assertGreater(len(frames), 2, text)
        self.assertLessEqual(len(frames), 64)
        self.assertTrue(lines[-1].endswith("crash: ==== end of report ===="), text)
        return frames

    def test_null_dereference_dies_of_sigsegv(self):
        code, log, err = run("null")
        self.assertEqual(code, -signal.SIGSEGV, err)
        self.check_report(log, r"crash: ==== segmentation fault at [0-9A-F]{16}, address "
                               r"(0x0|\(nil\)) ====$")

    def test_trap_instruction_dies_of_sigill(self):
        code, log, err = run("trap")
        self.assertEqual(code, -signal.SIGILL, err)
        self.check_report(log, r"crash: ==== illegal instruction at [0-9A-F]{16}, address "
                               r"0x[0-9a-f]+ ====$")
        # The trapping instruction is both where the program was and the fault address.
        m = re.search(r"illegal instruction at ([0-9A-F]{16}), address 0x([0-9a-f]+) ", log)
        self.assertEqual(int(m.group(1), 16), int(m.group(2), 16))

    def test_abort_dies_of_sigabrt(self):
        code, log, err = run("abort")
        self.assertEqual(code, -signal.SIGABRT, err)
        frames = self.check_report(log, r"crash: ==== abort at [0-9A-F]{16}, address "
                                        r"(0x0|\(nil\)) ====$")
        self.assertTrue(any("abort" in frame for frame in frames), frames)

    def test_uncaught_std_exception_exits_3(self):
        code, log, err = run("std")
        self.assertEqual(code, 3, err)
        self.check_report(log, r"crash: ==== std::terminate, uncaught St13runtime_error: "
                               r"the test asked for this ====$")

    def test_uncaught_int_exits_3(self):
        code, log, err = run("int")
        self.assertEqual(code, 3, err)
        self.check_report(log, re.escape("crash: ==== " + ASK_ABOUT_X86RESUME + " ====") + "$")

    def test_stack_overflow_on_a_second_thread_is_reported(self):
        code, log, err = run("overflow")
        self.assertEqual(code, -signal.SIGSEGV, err)
        frames = self.check_report(log, r"crash: ==== segmentation fault at [0-9A-F]{16}, "
                                        r"address 0x[0-9a-f]+ ====$")
        self.assertTrue(any("Deep" in frame for frame in frames) or len(frames) >= 16, frames)

    def test_stack_overflow_on_a_kernel_thread_is_reported(self):
        code, log, err = run("kernel_overflow")
        self.assertEqual(code, -signal.SIGSEGV, err)
        self.check_report(log, r"crash: ==== segmentation fault at [0-9A-F]{16}, "
                               r"address 0x[0-9a-f]+ ====$")

    def test_two_threads_faulting_write_one_report(self):
        code, log, err = run("two")
        self.assertEqual(code, -signal.SIGSEGV, err)
        self.check_report(log, r"segmentation fault")

    def test_a_report_that_cannot_finish_still_ends_the_process(self):
        code, log, err = run_stalled()
        self.assertEqual(code, -signal.SIGSEGV, err)
        self.assertIn("helper: stall", log)
        self.assertNotIn("end of report", log)

    def test_guest_threads_follow_the_host_stack(self):
        code, log, err = run("guest")
        self.assertEqual(code, -signal.SIGSEGV, err)
        self.check_report(log, r"segmentation fault")
        lines = [line for line in log.splitlines() if "[3]" in line]
        heads = [i for i, line in enumerate(lines) if re.search(r"crash: guest thread [0-9A-F]+$",
                                                                 line)]
        self.assertEqual(len(heads), 1, log)
        # The kernel's stack dump sits between the thread's line and the end of the report,
        # with the register the thread set.
        dump = "\n".join(lines[heads[0] + 1:-1])
        self.assertTrue(dump.strip(), log)
        self.assertIn("11223344", dump.upper(), log)

    def test_no_crash_no_report(self):
        code, log, err = run("none")
        self.assertEqual(code, 0, err)
        self.assertNotIn("crash:", log)
        self.assertIn("helper: none", log)


if __name__ == "__main__":
    unittest.main()
