// A program that crashes on request, for the crash report test. Usage:
//   shell_crash_helper <log folder> <null|trap|abort|std|int|overflow|kernel_overflow|two|stall|guest|none>
// It installs the crash handler and opens its log the way the game program does, then fails as
// asked; the test checks how it ended and what its log holds.
#include "core/kernel/threads/thread.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/shell/title/crash_report.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

volatile int* g_null = nullptr;

int ReadNull() { return *g_null; }

volatile int g_depth_limit = 1 << 30;  // far deeper than any stack

// Recursion the compiler cannot turn into a loop: every frame keeps a live buffer.
__attribute__((noinline)) int Deep(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return Deep(depth + 1) + frame[(depth * 7) % 512];
}

void* OverflowThread(void*) {
  crash::ThreadStarted();
  return reinterpret_cast<void*>(static_cast<intptr_t>(Deep(0)));
}

void OverflowOnSecondThread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  if (pthread_create(&thread, &attr, OverflowThread, nullptr) != 0) std::exit(2);
  pthread_join(thread, nullptr);
}

void TwoThreadsFault() {
  std::atomic<int> ready{0};
  auto fault = [&ready] {
    crash::ThreadStarted();
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    ReadNull();
  };
  std::thread a(fault);
  std::thread b(fault);
  a.join();
  b.join();
}

// A thread with a guest context that stays alive, then a fault on the main thread: the report
// lists the guest thread's stack too.
void FaultBesideAGuestThread() {
  if (!mem::Init()) std::exit(2);
  std::atomic<bool> running{false};
  auto thread = kernel::StartHostThread("crash test", [&running](X86Context& context) {
    context.eax = 0x11223344;
    running = true;
    while (true) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  if (!thread) std::exit(2);
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ReadNull();
}

// Overflows the stack of a thread that the kernel core started: its alternate signal stack
// comes from the core's own thread start, not from this program.
void OverflowOnAKernelThread() {
  if (!mem::Init()) std::exit(2);
  auto thread = kernel::StartHostThread("overflow test", [](X86Context&) { Deep(0); });
  if (!thread) std::exit(2);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  app::InstallCrashHandler();
  if (!logx::Init(argv[1], "crash", false)) return 2;
  logx::Write(4, "helper: %s", argv[2]);
  const char* what = argv[2];
  if (std::strcmp(what, "null") == 0) return ReadNull();
  if (std::strcmp(what, "trap") == 0) __builtin_trap();
  if (std::strcmp(what, "abort") == 0) std::abort();
  if (std::strcmp(what, "std") == 0) throw std::runtime_error("the test asked for this");
  if (std::strcmp(what, "int") == 0) throw 42;
  if (std::strcmp(what, "overflow") == 0) OverflowOnSecondThread();
  if (std::strcmp(what, "kernel_overflow") == 0) OverflowOnAKernelThread();
  if (std::strcmp(what, "two") == 0) TwoThreadsFault();
  if (std::strcmp(what, "stall") == 0) {
    // Nearly fill the log (a one-page pipe the test never reads), so that the report blocks.
    for (int i = 0; i < 39; ++i) logx::Write(4, "%083d", i);
    return ReadNull();
  }
  if (std::strcmp(what, "guest") == 0) FaultBesideAGuestThread();
  if (std::strcmp(what, "none") == 0) return 0;
  return 2;
}
