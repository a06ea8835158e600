// The guest's drive and device names, pending I/O, and the guest stack dump.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/logx/logx.h"
#include "tests/core/kernel_test_kit.h"

namespace {

TEST(KernelMounts, DefaultDrivesAndDevices) {
    kernel::MountDefaults("/games/varrow", "/data/hdd");
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\default.xbe", "/games/varrow/default.xbe"},
        {"d:\\Media\\Level1\\a.bin", "/games/varrow/Media/Level1/a.bin"},
        {"D:/media/x.bin", "/games/varrow/media/x.bin"},
        {"\\??\\D:\\media", "/games/varrow/media"},
        {"\\Device\\CdRom0\\default.xbe", "/games/varrow/default.xbe"},
        {"\\DEVICE\\cdrom0\\A", "/games/varrow/A"},
        {"D:", "/games/varrow"},
        {"D:\\", "/games/varrow"},
        {"D:\\a\\.\\b\\..\\c", "/games/varrow/a/c"},
        {"E:\\UDATA\\4d530001", "/data/hdd/Partition1/UDATA/4d530001"},
        {"C:\\x", "/data/hdd/Partition2/x"},
        {"X:\\cache", "/data/hdd/Partition3/cache"},
        {"Y:\\cache", "/data/hdd/Partition4/cache"},
        {"\\Device\\Harddisk0\\Partition5\\z", "/data/hdd/Partition5/z"},
        // Not mounted, or climbing out of the mount.
        {"Z:\\tmp", ""},
        {"Q:\\x", ""},
        {"\\Device\\CdRom1\\x", ""},
        {"\\Device\\CdRom0x\\x", ""},
        {"D:\\..\\secret", ""},
        {"D:\\a\\..\\..\\secret", ""},
        {"relative\\path", ""},
        {"", ""},
    };
    for (const auto& [guest, host] : cases) EXPECT_EQ(kernel::ResolvePath(guest), host) << guest;
}

TEST(KernelMounts, SymbolicLinks) {
    kernel::MountDefaults("/g", "/d");
    EXPECT_EQ(kernel::ResolvePath("Z:\\a"), "");
    EXPECT_TRUE(kernel::CreateSymbolicLink("\\??\\Z:", "\\Device\\Harddisk0\\Partition5"));
    EXPECT_EQ(kernel::ResolvePath("Z:\\a\\b"), "/d/Partition5/a/b");
    // A link to a folder below another link.
    EXPECT_TRUE(kernel::CreateSymbolicLink("\\??\\T:", "\\??\\E:\\TDATA\\4d530001"));
    EXPECT_EQ(kernel::ResolvePath("T:\\save.dat"), "/d/Partition1/TDATA/4d530001/save.dat");
    // ".." works on the whole device path: it may leave the link's folder, never the device's.
    EXPECT_EQ(kernel::ResolvePath("T:\\..\\..\\x"), "/d/Partition1/x");
    EXPECT_EQ(kernel::ResolvePath("T:\\..\\..\\..\\x"), "");
    // Replacing a link.
    EXPECT_TRUE(kernel::CreateSymbolicLink("\\??\\z:", "\\Device\\CdRom0"));
    EXPECT_EQ(kernel::ResolvePath("Z:\\a"), "/g/a");
    // Links that lead to each other resolve to nothing.
    EXPECT_TRUE(kernel::CreateSymbolicLink("\\??\\P:", "\\??\\Q:"));
    EXPECT_TRUE(kernel::CreateSymbolicLink("\\??\\Q:", "\\??\\P:"));
    EXPECT_EQ(kernel::ResolvePath("P:\\x"), "");
    EXPECT_FALSE(kernel::CreateSymbolicLink("", "\\Device\\CdRom0"));
    EXPECT_FALSE(kernel::CreateSymbolicLink("\\??\\W:", ""));
    // MountDefaults starts the table over.
    kernel::MountDefaults("/g2", "/d2");
    EXPECT_EQ(kernel::ResolvePath("Z:\\a"), "");
    EXPECT_EQ(kernel::ResolvePath("D:\\a"), "/g2/a");
}

class KernelDiagnostics : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kt::Boot();
        folder_ = std::filesystem::path(::testing::TempDir()) / "kernel_io_test_logs";
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(logx::Init(folder_, "kernel", false));
    }
    static std::string Log() {
        logx::Flush();
        std::ifstream in(folder_ / "kernel.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static inline std::filesystem::path folder_;
};

TEST_F(KernelDiagnostics, GuestStackDumpStopsAtMemoryThatIsNotThere) {
    const uint32_t top = mem::AllocStack(0x1000);
    ASSERT_NE(top, 0u);
    kt::Write32(top - 8, 0xDEADBEEF);
    kt::Write32(top - 4, 0x12345678);
    X86Context context{};
    context.esp = top - 8;
    context.eax = 0xAAAA0001;
    kernel::LogGuestStack(context, 32);  // runs past the stack's top into unmapped space
    std::string log = Log();
    EXPECT_NE(log.find("eax AAAA0001"), std::string::npos) << log;
    EXPECT_NE(log.find("DEADBEEF 12345678"), std::string::npos) << log;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%08X: not in memory", top);
    EXPECT_NE(log.find(expected), std::string::npos) << log;

    // An esp that points nowhere, and one at the very end of the address space.
    context.esp = 0x00001000;
    kernel::LogGuestStack(context, 8);
    context.esp = 0xFFFFFFF8;
    kernel::LogGuestStack(context, 8);
    log = Log();
    EXPECT_NE(log.find("00001000: not in memory"), std::string::npos) << log;
    mem::FreeStack(top);
}

TEST_F(KernelDiagnostics, PendingIoIsHonest) {
    kernel::FlushPendingIo();  // nothing outstanding: returns at once
    kernel::LogPendingIo();
    EXPECT_NE(Log().find("kernel: no I/O pending"), std::string::npos);
}

}  // namespace
