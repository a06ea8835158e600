// Makes a fuzzer's private folder as a fuzzer does, and a Qt scratch folder in it, then says what
// it sees and waits: a line or the end of standard input ends it normally; the test may kill it
// instead.
//   private_tmp_probe plain        the folder as the fuzzers make it
//   private_tmp_probe no-unshare   the same where unshare is refused (a seccomp filter makes it
//                                  fail with EPERM), so the named folder is taken
#include <QDir>
#include <QFile>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/kit/private_qt_dir.h"

namespace {

bool RefuseUnshare() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "plain" && mode != "no-unshare") {
        std::fprintf(stderr, "usage: private_tmp_probe plain|no-unshare\n");
        return 2;
    }
    if (mode == "no-unshare" && !RefuseUnshare()) {
        std::fprintf(stderr, "probe: cannot install the seccomp filter: %s\n", std::strerror(errno));
        return 2;
    }
    private_tmp::Make("probe", argc, argv);
    const private_tmp::QtDir scratch("probe", QStringLiteral("qt_probe-XXXXXX"));
    QFile file(scratch.filePath(QStringLiteral("x")));
    if (!file.open(QIODevice::WriteOnly) || file.write("kept in memory") != 14) return 3;
    file.close();
    struct stat made{}, root{};
    if (stat(QFile::encodeName(scratch.path()).constData(), &made) != 0 || stat("/", &root) != 0)
        return 3;
    std::printf("folder %s\ntemp %s\nmade %s\non_root_device %d\nready\n", private_tmp::Folder().c_str(),
                qPrintable(QDir::tempPath()), qPrintable(scratch.path()), int(made.st_dev == root.st_dev));
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    return 0;
}
