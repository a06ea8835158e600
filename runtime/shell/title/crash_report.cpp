// The report is written from inside a signal handler or std::terminate, possibly after a fault
// in the allocator, the logger or a lock holder. So the host part allocates nothing: every line
// is shorter than the logger's stack buffer (which it writes with one write(2) and no lock),
// frames are symbolised with dladdr instead of backtrace_symbols, and backtrace's unwinder is
// loaded at install time. What cannot be made allocation-free (the kernel's thread list, the
// guest stack walk) runs under a watchdog alarm, which ends the process the way the crash would
// have if the report hangs.
#include "runtime/shell/title/crash_report.h"

#include "core/kernel/diagnostics.h"
#include "core/kernel/threads/thread.h"
#include "core/logx/logx.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

namespace crash {
namespace {

constexpr size_t kAltStackBytes = 0x10000;
constexpr unsigned kWatchdogSeconds = 5;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

alignas(16) char g_main_alt_stack[kAltStackBytes];
std::atomic<bool> g_reporting{false};
std::atomic<bool> g_report_done{false};
std::atomic<pid_t> g_reporter{0};  // the thread writing the report
// The signal being reported, 0 for std::terminate: what the watchdog ends the process with.
std::atomic<int> g_ending_signal{0};

[[noreturn]] void EndLikeSignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached for the fatal signals handled here
}

std::atomic<int> g_watchdog_entries{0};

// The report hung (a lock held by a thread that will never release it, or a log that does not
// take writes): end the process the way the crash would have.
void OnWatchdog(int) {
  if (g_watchdog_entries.fetch_add(1) == 0) {
    // The note may block on the same log; a second alarm then ends the process regardless.
    alarm(1);
    static const char kText[] = "crash: report timed out\n";
    logx::WriteRaw(kText, sizeof(kText) - 1);
  }
  const int sig = g_ending_signal.load();
  if (sig == 0) _exit(3);
  EndLikeSignal(sig);
}

void ArmWatchdog() {
  struct sigaction sa {};
  sa.sa_handler = OnWatchdog;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;  // the second alarm must interrupt the first
  sigaction(SIGALRM, &sa, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  alarm(kWatchdogSeconds);
}

// One frame as backtrace_symbols would print it: module(symbol+offset) [address].
void FrameText(void* address, char* out, size_t size) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    snprintf(out, size, "[%p]", address);
    return;
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    snprintf(out, size, "%s(%s+0x%zx) [%p]", info.dli_fname, info.dli_sname,
             static_cast<size_t>(at - reinterpret_cast<uintptr_t>(info.dli_saddr)), address);
  } else {
    snprintf(out, size, "%s(+0x%zx) [%p]", info.dli_fname,
             static_cast<size_t>(at - reinterpret_cast<uintptr_t>(info.dli_fbase)), address);
  }
}

// Every guest thread's stack. The kernel's list only try-locks; the snapshot and the stack walk
// allocate, which the watchdog covers.
void LogGuestThreads() {
  for (const std::shared_ptr<kernel::Thread>& thread : kernel::Threads()) {
    if (thread == nullptr || thread->context == nullptr) continue;
    logx::Write(3, "crash: guest thread %X", thread->id);
    kernel::LogGuestStack(*thread->context, 32);
  }
}

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void Report(const char* text) {
  if (g_reporting.exchange(true)) {
    // Another thread is writing the report: let it finish before this thread ends the process
    // (the watchdog bounds the wait). A fault inside the report itself ends at once.
    if (g_reporter.load() != ThisThread()) {
      const timespec step{0, 1'000'000};
      while (!g_report_done.load()) nanosleep(&step, nullptr);
    }
    return;
  }
  g_reporter.store(ThisThread());
  ArmWatchdog();
  logx::Write(3, "crash: ==== %s ====", text);
  logx::Write(3, "crash: host stack");
  void* frames[64];
  const int count = backtrace(frames, 64);
  for (int i = 0; i < count; ++i) {
    char frame[512];
    FrameText(frames[i], frame, sizeof(frame));
    logx::Write(3, "crash:   %s", frame);
  }
  LogGuestThreads();
  logx::Write(3, "crash: ==== end of report ====");
  logx::Flush();
  alarm(0);
  g_report_done.store(true);
}

// Fault address for the signals that carry one; null for signals sent by kill or raise.
void* FaultAddress(int sig, const siginfo_t* info) {
  if (info == nullptr || info->si_code <= 0) return nullptr;
  switch (sig) {
    case SIGSEGV: case SIGBUS: case SIGILL: case SIGFPE: case SIGTRAP: return info->si_addr;
    default: return nullptr;
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  g_ending_signal.store(sig);
  unsigned long long ip = 0;
  if (context != nullptr) {
    ip = static_cast<unsigned long long>(
        static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  }
  char text[160];
  snprintf(text, sizeof(text), "%s at %016llX, address %p", SignalName(sig), ip,
           FaultAddress(sig, info));
  Report(text);
  EndLikeSignal(sig);
}

[[noreturn]] void OnTerminate() {
  g_ending_signal.store(0);
  char text[256];
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      snprintf(text, sizeof(text), "std::terminate, uncaught %s: %s", typeid(e).name(), e.what());
    } catch (...) {
      snprintf(text, sizeof(text), "%s",
               "std::terminate, uncaught exception of a non-std type "
               "(an X86Resume escaping its function?)");
    }
  } else {
    snprintf(text, sizeof(text), "%s", "std::terminate");
  }
  Report(text);
  _Exit(3);
}

void SetAltStack(void* base, size_t size) {
  stack_t ss{};
  ss.ss_sp = base;
  ss.ss_size = size;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
}

// A thread's own alternate stack, mapped with a guard page below it and given back when the
// thread ends.
class ThreadAltStack {
 public:
  ThreadAltStack() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    bytes_ = kAltStackBytes + page;
    void* map = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    map_ = static_cast<char*>(map);
    mprotect(map_, page, PROT_NONE);
    SetAltStack(map_ + page, kAltStackBytes);
  }
  ~ThreadAltStack() {
    if (map_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(map_, bytes_);
  }
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;

 private:
  char* map_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace

const char* SignalName(int sig) {
  switch (sig) {
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trap (x86_trap or __builtin_trap)";
    case SIGABRT: return "abort";
    case SIGBUS: return "bus error";
    case SIGFPE: return "arithmetic exception";
    case SIGSEGV: return "segmentation fault";
    default: return "signal";
  }
}

void ThreadStarted() {
  thread_local ThreadAltStack stack;
  (void)stack;
}

}  // namespace crash

namespace app {

void InstallCrashHandler() {
  crash::SetAltStack(crash::g_main_alt_stack, crash::kAltStackBytes);

  // backtrace loads its unwinder on first use (dlopen, malloc): do that now, not mid-crash.
  void* warm[2];
  backtrace(warm, 2);

  struct sigaction sa {};
  sa.sa_sigaction = crash::OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : crash::kFatalSignals) sigaction(sig, &sa, nullptr);

  std::set_terminate(crash::OnTerminate);
}

}  // namespace app
