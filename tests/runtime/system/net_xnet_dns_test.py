"""XNetDnsLookup in a network namespace of its own: no interface is up there, so no resolver
can be reached, and a hosts file of the test's own is bound over /etc/hosts in a mount
namespace. Names in that file resolve (in its order, at most eight addresses); an unknown name
fails at once with 11001 inside the record.

Usage: net_xnet_dns_test.py <net_xnet_test>. Needs root for the namespaces; exits 77 (skipped)
when they cannot be made."""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

HOSTS = ["127.0.0.1 localhost", "198.51.100.23 single.varrow.test"] + \
        [f"192.0.2.{i} many.varrow.test" for i in range(1, 10)]


def main(exe):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("SKIP: network and mount namespaces need root and unshare")
        return SKIP
    probe = subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: namespaces cannot be made here:", probe.stderr.strip())
        return SKIP
    with tempfile.TemporaryDirectory(prefix="net_xnet_dns_") as folder:
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as f:
            f.write("\n".join(HOSTS) + "\n")
        script = 'mount --bind "$0" /etc/hosts && exec "$@"'
        run = subprocess.run(["unshare", "--net", "--mount", "sh", "-c", script, hosts, exe,
                              "--gtest_filter=XNetDns.*"],
                             env=dict(os.environ, VARROW_DNS_NAMESPACE="1"),
                             capture_output=True, text=True, timeout=240)
    print(run.stdout)
    print(run.stderr, file=sys.stderr)
    if run.returncode != 0:
        return 1
    if "[  PASSED  ] 2 tests" not in run.stdout or "SKIPPED" in run.stdout:
        print("FAIL: the look-up tests did not run")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
