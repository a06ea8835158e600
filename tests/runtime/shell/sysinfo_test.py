"""Checks the system description against the system's own tools."""
import datetime
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROBE = sys.argv.pop(1)
CPUID_BRAND = sys.argv.pop(1)


def cpuid_brand():
    """The brand string as the CPUID instruction gives it (what the program reads), trimmed."""
    out = subprocess.run([CPUID_BRAND], capture_output=True, text=True, check=True).stdout.strip()
    if out == "none":
        return "unknown"
    raw = bytes.fromhex(out)
    return raw.split(b"\0", 1)[0].decode("ascii").strip(" \t")


def os_release_pretty():
    value = None
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("PRETTY_NAME="):
                value = line[len("PRETTY_NAME="):]
    if value is None:
        return ""
    if len(value) >= 2 and value.startswith('"'):
        value = value[1:-1]
    return value


class SystemLog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as folder:
            proc = subprocess.run([PROBE, folder], capture_output=True, timeout=60)
            assert proc.returncode == 0, proc.stderr.decode()
            with open(os.path.join(folder, "system.log"), encoding="utf-8") as f:
                text = f.read()
        cls.lines = []
        for line in text.splitlines():
            m = re.match(r"\d\d:\d\d:\d\d\.\d\d\d \[(\d)\] (.*)$", line)
            assert m, line
            cls.lines.append((int(m.group(1)), m.group(2)))

    def test_six_lines_at_level_4_in_order(self):
        self.assertEqual([level for level, _ in self.lines], [4] * 6)
        prefixes = ["Bracken Port (default.xbe), ", "Path: ", "OS: ", "CPU: ", "RAM: ", "Desktop: "]
        for (_, text), prefix in zip(self.lines, prefixes):
            self.assertTrue(text.startswith(prefix), text)

    def test_title_line_has_the_local_time(self):
        stamp = self.lines[0][1][len("Bracken Port (default.xbe), "):]
        when = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S")
        self.assertLess(abs((datetime.datetime.now() - when).total_seconds()), 120)

    def test_path_is_the_probe_folder(self):
        self.assertEqual(self.lines[1][1], "Path: " + os.path.dirname(os.path.realpath(PROBE)))

    def test_os_agrees_with_os_release_and_uname(self):
        uname = subprocess.run(["uname", "-sr"], capture_output=True, text=True).stdout.strip()
        pretty = os_release_pretty()
        expected = (pretty + ", " if pretty else "") + uname
        self.assertEqual(self.lines[2][1], "OS: " + expected)

    def test_cpu_brand_is_cpuids_and_threads_agree_with_nproc(self):
        nproc = subprocess.run(["nproc", "--all"], capture_output=True, text=True).stdout.strip()
        m = re.match(r"CPU: (.+) \((\d+) threads\)$", self.lines[3][1])
        self.assertTrue(m, self.lines[3][1])
        self.assertEqual(m.group(1), cpuid_brand())
        online = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
        self.assertIn(m.group(2), {nproc, online})

    def test_ram_agrees_with_the_machine(self):
        expected = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") / 2**30
        with open("/proc/meminfo", encoding="utf-8") as f:
            total_kib = int(re.search(r"MemTotal:\s+(\d+) kB", f.read()).group(1))
        self.assertEqual(self.lines[4][1], "RAM: %.1f GB" % expected)
        self.assertAlmostEqual(total_kib / 2**20, expected, delta=0.06)

    def test_desktop_is_the_display_size(self):
        info = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
        m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", info)
        self.assertTrue(m, info[:200])
        self.assertEqual(self.lines[5][1], "Desktop: %sx%s" % (m.group(1), m.group(2)))


if __name__ == "__main__":
    unittest.main()
