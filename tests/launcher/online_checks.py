"""Counting checks for the online tests: each failure is printed, the run goes on."""


class Checks:
    def __init__(self):
        self.failures = 0

    def equal(self, got, want, what):
        if got != want:
            self.failures += 1
            print(f"FAIL: {what}: expected {want!r}, got {got!r}")

    def expect(self, condition, what):
        if not condition:
            self.failures += 1
            print(f"FAIL: {what}")

    def finish(self):
        print("PASS" if not self.failures else f"{self.failures} failures")
        return 1 if self.failures else 0
