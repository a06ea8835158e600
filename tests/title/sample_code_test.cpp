// The sample title's guest code run the way the boot will run it: default.xbe copied into
// guest memory, its thunk table filled with data blocks and the dispatcher's export addresses,
// the entry point called on a guest stack. Stand-in kernel exports record what the guest asks
// and run the threads it creates one after the other; knobs make them misbehave the way each
// of the sample's checks is there to notice. The game's scenes run too, over hooks that change
// nothing: what they print is the game as it is without the runtime's changes. Also the
// converted-code linkage: a runtime replacement wins over the weak alias, the body stays
// reachable, and a function the sample has no code for stops the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatch/dispatch.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/game/hooks.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/system/boot/disc.h"
#include "tests/core/kit/guest_kit.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/sample_layout.h"

void sub_00011000(X86Context& ctx, uint8_t* base);
void sub_0042CEE2(X86Context& ctx, uint8_t* base);
void __imp__sub_0042CEE2(X86Context& ctx, uint8_t* base);
void __imp__sub_00558BA7(X86Context& ctx, uint8_t* base);

// A replacement, as the runtime defines one: it takes the place of the sample's weak alias.
void sub_00558BA7(X86Context& ctx, uint8_t*) {
  ctx.eax = 0x5EB;
  ctx.esp += 4 + 4 * 2;
}

// The hooks the game's scenes call, as a game without the runtime's changes would have them.
void VarrowMpMenuCursor(X86Context&, uint8_t*) {}
void VarrowOnlineItems(X86Context&, uint8_t*) {}
bool VarrowOnlineOptions(X86Context&, uint8_t*) { return false; }
void VarrowPauseItems(X86Context&, uint8_t*) {}
bool VarrowPauseOptions(X86Context&, uint8_t*) { return false; }
void VarrowHitDamage(X86Context&, uint8_t*) {}
void VarrowListItem(X86Context&, uint8_t*) {}
void VarrowListGlyph(X86Context&, uint8_t*) {}
void VarrowListItemDrawn(X86Context&, uint8_t*) {}
void VarrowPanelQuad(X86Context&, uint8_t*) {}
void VarrowSpriteDraw(X86Context&, uint8_t*) {}
void VarrowTextQuad(X86Context&, uint8_t*) {}
void VarrowQuitChoice(X86Context&, uint8_t*) {}
namespace menus {
void Paused() {}
}  // namespace menus
// The turn functions the play level calls around its turn, doing nothing.
namespace povcam {
bool BeginTurn(uint32_t, uint32_t, float[2]) { return false; }
void EndTurn(uint32_t, const float[2]) {}
void BoostTurn(uint32_t, uint32_t) {}
void NotePitch(uint32_t, uint32_t, float) {}
}  // namespace povcam
// The draw tags the moving quads set, with no Direct3D layer to take them.
namespace d3d {
DrawTag SetDrawTag(DrawTag tag) { return tag; }
}  // namespace d3d

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

constexpr uint32_t kRetailEntryKey = 0xA8FC57AB;
constexpr uint32_t kRetailThunkKey = 0x5B6D40B6;
constexpr uint32_t kFileBytes = 0x22000;
constexpr uint32_t kImageBytes = sample::kImageEnd - sample::kImageBase;
constexpr uint32_t kEventHandle = 0x1234;
constexpr uint32_t kStatusTimeout = 0x102;
constexpr uint32_t kIrqlAt = sample::kKpcrIrql;
const std::string kImagePath = "\\Device\\CdRom0\\default.xbe";

// The address a function pointer holds, read at run time: the compiler may assume that two
// differently named functions never share an address, which is exactly what an alias does.
uintptr_t Address(GuestFunction function) {
  volatile uintptr_t value = reinterpret_cast<uintptr_t>(function);
  return value;
}

// What the stand-in kernel does differently from the real one, per case.
struct Knobs {
  bool tick_moves = true;          // each nap of the main thread moves the tick count
  bool raise_sets_level = true;    // KfRaiseIrql stores the new level in the KPCR
  bool lower_sets_level = true;    // KfLowerIrql stores the new level in the KPCR
  std::string image_name = kImagePath;
  uint16_t image_length = 26;
  bool workers_run = true;         // the wait runs the queued threads, else it times out
};

struct Thread {
  uint32_t routine, context;
};

// The stand-in kernel's record of one run of the entry point.
struct Fake {
  Knobs knobs;
  uint32_t tick_block = 0, name_block = 0;
  X86Context* napper = nullptr;  // the napping thread while it runs
  std::vector<std::string> printed;
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // (thunk slot, return address)
  std::vector<Thread> threads;                       // created, in order
  size_t threads_run = 0;
  uint32_t main_naps = 0, napper_naps = 0;
  uint32_t section = 0, inside = 0, enters = 0, leaves = 0;
  std::string event_name;
  int event_sets = 0;
  uint32_t running_when_set = ~0u;
  bool event_closed = false;
  int64_t wait_timeout = 0;
  uint32_t terminate_esp = 0;
};
Fake g;

struct Ended {
  uint32_t status;
};
struct Stop {};

uint8_t* Base() { return kernel::g_base; }
uint32_t Word(uint32_t address) { return sample::Read32(Base(), address); }
uint32_t Arg(const X86Context& ctx, uint32_t i) { return Word(ctx.esp + 4 * i); }

// Every export records which slot it was called through and where it returns to.
void Record(const X86Context& ctx, uint32_t slot) { g.calls.push_back({slot, Word(ctx.esp)}); }

// The formats the sample prints: %s, %S (UTF-16), %u, %d, %X and %08X.
std::string Format(uint32_t format, uint32_t args) {
  std::string out;
  for (const char* f = reinterpret_cast<const char*>(Base() + format); *f; ++f) {
    if (*f != '%') {
      out += *f;
      continue;
    }
    const uint32_t word = Word(args);
    args += 4;
    char text[16];
    if (std::strncmp(f, "%s", 2) == 0) {
      out += reinterpret_cast<const char*>(Base() + word);
    } else if (std::strncmp(f, "%S", 2) == 0) {
      for (uint32_t at = word; word != 0 && sample::Read16(Base(), at) != 0; at += 2)
        out += char(sample::Read16(Base(), at));
    } else if (std::strncmp(f, "%X", 2) == 0) {
      std::snprintf(text, sizeof text, "%X", word);
      out += text;
    } else if (std::strncmp(f, "%u", 2) == 0) {
      out += std::to_string(word);
    } else if (std::strncmp(f, "%d", 2) == 0) {
      out += std::to_string(int32_t(word));
    } else if (std::strncmp(f, "%08X", 4) == 0) {
      std::snprintf(text, sizeof text, "%08X", word);
      out += text;
      f += 2;
    } else {
      ADD_FAILURE() << "unexpected conversion in " << f;
    }
    ++f;
  }
  return out;
}

void FakeDbgPrint(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkDbgPrint);
  g.printed.push_back(Format(Arg(ctx, 1), ctx.esp + 8));
  ctx.eax = 0;
  ctx.esp += 4;  // the caller cleans up
}

void FakeDelay(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkKeDelayExecutionThread);
  int64_t interval;
  std::memcpy(&interval, Base() + Arg(ctx, 3), 8);
  EXPECT_EQ(interval, -1000000);  // 100 ms, relative
  EXPECT_EQ(Arg(ctx, 1), 0u);     // kernel mode
  EXPECT_EQ(Arg(ctx, 2), 0u);     // not alertable
  if (&ctx == g.napper) {
    if (++g.napper_naps == 3) throw Stop{};  // the napper never ends by itself
  } else {
    ++g.main_naps;
    if (g.knobs.tick_moves) sample::Write32(Base(), g.tick_block, Word(g.tick_block) + 100);
  }
  ctx.eax = 0;
  ctx.esp += 4 + 4 * 3;
}

void FakeRaiseIrql(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkKfRaiseIrql);
  ctx.eax = Base()[ctx.fs_base + kIrqlAt];
  if (g.knobs.raise_sets_level) Base()[ctx.fs_base + kIrqlAt] = uint8_t(ctx.ecx);
  ctx.esp += 4;  // the level came in cl
}

void FakeLowerIrql(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkKfLowerIrql);
  if (g.knobs.lower_sets_level) Base()[ctx.fs_base + kIrqlAt] = uint8_t(ctx.ecx);
  ctx.eax = 0;
  ctx.esp += 4;
}

void FakeCreateThread(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkPsCreateSystemThreadEx);
  EXPECT_EQ(Arg(ctx, 1), 0u);                       // no handle kept
  EXPECT_EQ(Arg(ctx, 3), 0u);                       // the default stack
  EXPECT_EQ(Arg(ctx, 4), sample::kThreadTlsBytes);  // the image's TLS block
  EXPECT_EQ(Arg(ctx, 8), 0u);                       // not suspended
  EXPECT_EQ(Arg(ctx, 10), 0u);                      // no system routine
  g.threads.push_back({Arg(ctx, 6), Arg(ctx, 7)});
  ctx.eax = 0;
  ctx.esp += 4 + 4 * 10;
}

void FakeTerminate(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkPsTerminateSystemThread);
  g.terminate_esp = ctx.esp;
  throw Ended{Arg(ctx, 1)};
}

void FakeInitializeSection(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkRtlInitializeCriticalSection);
  g.section = Arg(ctx, 1);
  ctx.eax = 0;
  ctx.esp += 8;
}

void FakeEnter(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkRtlEnterCriticalSection);
  EXPECT_EQ(Arg(ctx, 1), g.section);
  EXPECT_EQ(g.inside, 0u) << "entered twice";
  ++g.inside;
  ++g.enters;
  ctx.eax = 0;
  ctx.esp += 8;
}

void FakeLeave(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkRtlLeaveCriticalSection);
  EXPECT_EQ(Arg(ctx, 1), g.section);
  EXPECT_EQ(g.inside, 1u) << "left without entering";
  --g.inside;
  ++g.leaves;
  ctx.eax = 0;
  ctx.esp += 8;
}

void FakeCreateEvent(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkNtCreateEvent);
  const uint32_t name = Word(Arg(ctx, 2) + 4);  // OBJECT_ATTRIBUTES.ObjectName
  g.event_name.assign(reinterpret_cast<const char*>(Base() + Word(name + 4)),
                      sample::Read16(Base(), name));
  EXPECT_EQ(Arg(ctx, 3), 0u);  // notification event
  EXPECT_EQ(Arg(ctx, 4), 0u);  // not signalled
  sample::Write32(Base(), Arg(ctx, 1), kEventHandle);
  ctx.eax = 0;
  ctx.esp += 4 + 4 * 4;
}

void FakeSetEvent(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkNtSetEvent);
  EXPECT_EQ(Arg(ctx, 1), kEventHandle);
  ++g.event_sets;
  g.running_when_set = Word(sample::kRunning);
  ctx.eax = 0;
  ctx.esp += 4 + 4 * 2;
}

// Runs a created thread's start routine to its end on a stack of its own, as routine(context)
// with stdcall: it must pop its argument and keep ebx.
uint32_t RunThread(guest_kit::Guest& guest, const Thread& thread) {
  X86Context t{};
  t.esp = guest.Alloc(0x4000) + 0x4000;
  t.fs_base = guest.Alloc(0x100);
  t.ebx = 0x0BB0BB0B;
  sample::Push(t, guest.base(), thread.context);
  sample::Push(t, guest.base(), 0xCAFE0001);
  const uint32_t top = t.esp;
  dispatch::Call(t, guest.base(), thread.routine);
  EXPECT_EQ(t.esp, top + 8);
  EXPECT_EQ(t.ebx, 0x0BB0BB0Bu);
  return t.eax;
}

guest_kit::Guest* g_guest = nullptr;

void FakeWait(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkNtWaitForSingleObject);
  EXPECT_EQ(Arg(ctx, 1), kEventHandle);
  EXPECT_EQ(Arg(ctx, 2), 0u);  // not alertable
  std::memcpy(&g.wait_timeout, Base() + Arg(ctx, 3), 8);
  if (g.knobs.workers_run) {
    for (; g.threads_run < g.threads.size(); ++g.threads_run)
      EXPECT_EQ(RunThread(*g_guest, g.threads[g.threads_run]), 0u);
  }
  ctx.eax = g.event_sets > 0 ? 0 : kStatusTimeout;
  ctx.esp += 4 + 4 * 3;
}

void FakeClose(X86Context& ctx, uint8_t*) {
  Record(ctx, sample::kThunkNtClose);
  EXPECT_EQ(Arg(ctx, 1), kEventHandle);
  g.event_closed = true;
  ctx.eax = 0;
  ctx.esp += 8;
}

// The stand-in kernel: its exports and its two data blocks (KeTickCount, XeImageFileName).
void RegisterFakes() {
  const std::pair<uint32_t, GuestFunction> exports[] = {
      {8, &FakeDbgPrint},          {99, &FakeDelay},        {160, &FakeRaiseIrql},
      {161, &FakeLowerIrql},       {255, &FakeCreateThread}, {258, &FakeTerminate},
      {291, &FakeInitializeSection}, {277, &FakeEnter},     {294, &FakeLeave},
      {189, &FakeCreateEvent},     {225, &FakeSetEvent},    {233, &FakeWait},
      {187, &FakeClose},
  };
  for (const auto& [ordinal, entry] : exports)
    ASSERT_TRUE(kernel::RegisterExport(ordinal, "fake", entry));
  g.tick_block = kernel::RegisterData(156, "KeTickCount", 4);
  g.name_block = kernel::RegisterData(326, "XeImageFileName", 72);
  ASSERT_NE(g.tick_block, 0u);
  ASSERT_NE(g.name_block, 0u);
}

// The image as the boot leaves it: the headers and each pre-load section copied into zeroed
// memory, its thunk words turned into data blocks and dispatcher addresses, the data blocks
// filled as the knobs say.
void Load(guest_kit::Guest& guest, const std::vector<uint8_t>& xbe, const Knobs& knobs) {
  std::memset(guest.Host(sample::kImageBase), 0, kImageBytes);
  std::memcpy(guest.Host(sample::kImageBase), xbe.data(), 0x1000);
  const uint32_t sections = sample::Read32(xbe.data(), 0x11C);
  const uint32_t headers = sample::Read32(xbe.data(), 0x120) - sample::kImageBase;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* header = xbe.data() + headers + 56 * i;
    const uint32_t flags = sample::Read32(header, 0), va = sample::Read32(header, 4);
    const uint32_t raw = sample::Read32(header, 12), raw_size = sample::Read32(header, 16);
    ASSERT_LE(uint64_t(raw) + raw_size, xbe.size());
    ASSERT_LE(uint64_t(va) + raw_size, sample::kImageEnd);
    if (flags & 0x2) std::memcpy(guest.Host(va), xbe.data() + raw, raw_size);  // pre-load
  }
  for (uint32_t slot = sample::kThunkDbgPrint; guest.Read32(slot) != 0; slot += 4) {
    const uint32_t ordinal = guest.Read32(slot) & 0x7FFFFFFF;
    const uint32_t data = kernel::DataAddress(ordinal);
    guest.Write32(slot, data ? data : dispatch::KernelThunkAddress(ordinal));
  }
  guest.Write32(g.tick_block, 5000);
  guest.Write16(g.name_block, knobs.image_length);
  guest.Write16(g.name_block + 2, uint16_t(knobs.image_name.size() + 1));
  guest.Write32(g.name_block + 4, g.name_block + 8);
  guest.WriteBytes(g.name_block + 8, knobs.image_name.c_str(),
                   uint32_t(knobs.image_name.size() + 1));
  guest.Write32(sample::kCounter, 77);
}

struct Case {
  const char* name;
  Knobs knobs;
  std::vector<std::string> printed;  // after the line that says the title runs
  uint32_t status;
};

Knobs With(void (*change)(Knobs&)) {
  Knobs knobs;
  change(knobs);
  return knobs;
}

const std::string kTitleRuns = "Bracken Port sample title is running\n";
const std::string kCounted = "sample: counter 4000 of 4000\n";

// What the game's scenes print without the runtime's changes, before the main thread's last
// line: every row and text as the image holds it, the count word never raised, all six pause
// items with item 2 left to the game, a hit of 7 dealt as 7, and every movie frame stepped and
// advanced without asking the wait test.
std::vector<std::string> UnchangedScenes() {
  std::vector<std::string> lines;
  int energy = 1000;
  char line[128];
  for (const char* mode : {"single player", "multiplayer"}) {
    lines.push_back(std::string("game: ") + mode + "\n");
    for (const char* same : {
             "game: menu table 0075E718 rows 11 C9 12 0\n",
             "game: menu table 0075E760 rows C9 21 22 0\n",
             "game: front end texts Xbox Live and Play on Xbox Live\n",
             "game: menu 0020C200 runs\n",
             "game: menu 002401F0 runs\n",
             "game: online options taken by the runtime: 0\n",
             "game: menu 00240570 runs\n",
             "game: text of FE_TITLE_POSITION_X is 64\n",
             "game: text of FE_ONLINE is Xbox Live\n",
             "game: text of FE_ARCADE is Xbox Live Arcade\n",
             "game: text of FE_PARTNERS is & Co\n",
             "game: menu 0020C3B0 builds 4 items, count word 2\n",
             "game: multiplayer cursor 2\n",
             "game: count word after the call 2\n",
             "game: menu 0020C870 builds 3 items, count word 2\n",
             "game: count word after the call 2\n",
             "game: pause item 0: PM_RESUME (Resume), flag 1\n",
             "game: pause item 1: PM_CONTROLS (Controls), flag 1\n",
             "game: pause item 2: PM_XBOX_LIVE (Friends), flag 1\n",
             "game: pause item 3: PM_OPTIONS (Options), flag 1\n",
             "game: pause item 4: PM_RESTART (Restart), flag 0\n",
             "game: pause item 5: PM_QUIT (Quit), flag 1\n",
             "game: pause has 6 items, indexes 4 2 6\n",
             "game: pause item 2 opens the game's own page PM_XBOX_LIVE\n"})
      lines.push_back(same);
    std::snprintf(line, sizeof line, "game: Varrow hits for 7, dealt 7: energy %d -> %d\n",
                  energy, energy - 7);
    lines.push_back(line);
    energy -= 7;
    for (int frame = 0; frame < 5; ++frame) {
      std::snprintf(line, sizeof line, "game: movie frame %d: step 1, steps %d, advances %d\n",
                    frame, frame + 1, frame + 1);
      lines.push_back(line);
    }
    lines.push_back("game: movie asked its wait test 0 times, timing floor 100\n");
  }
  return lines;
}

const Case kCases[] = {
    {"everything as the boot sets it up", Knobs{},
     {"sample: boot checks passed\n", kCounted, "sample: main thread ends with status 0\n"}, 0},
    {"a tick count that stands still", With([](Knobs& k) { k.tick_moves = false; }),
     {"sample: boot check failed: KeTickCount\n", kCounted,
      "sample: main thread ends with status 1\n"}, 1},
    {"a raise that leaves the level", With([](Knobs& k) { k.raise_sets_level = false; }),
     {"sample: boot check failed: KfRaiseIrql\n", kCounted,
      "sample: main thread ends with status 1\n"}, 1},
    {"a lower that leaves the level", With([](Knobs& k) { k.lower_sets_level = false; }),
     {"sample: boot check failed: KfLowerIrql\n", kCounted,
      "sample: main thread ends with status 1\n"}, 1},
    {"another image path", With([](Knobs& k) { k.image_name = "\\Device\\CdRom0\\default.xbf"; }),
     {"sample: boot check failed: XeImageFileName\n", kCounted,
      "sample: main thread ends with status 1\n"}, 1},
    {"a path length one short", With([](Knobs& k) { k.image_length = 25; }),
     {"sample: boot check failed: XeImageFileName\n", kCounted,
      "sample: main thread ends with status 1\n"}, 1},
    {"workers that never finish", With([](Knobs& k) { k.workers_run = false; }),
     {"sample: boot checks passed\n", "sample: waiting for the workers gave 00000102\n",
      "sample: counter 0 of 4000\n", "sample: main thread ends with status 1\n"}, 1},
};

TEST(SampleCode, TheImageIsTheOneTheCodeWasWrittenFor) {
  const std::vector<uint8_t> xbe = ReadFile(VARROW_SAMPLE_ASSETS "/default.xbe");
  ASSERT_EQ(xbe.size(), kFileBytes);
  uint32_t stored_entry, stored_thunk;
  std::memcpy(&stored_entry, xbe.data() + 0x128, 4);
  std::memcpy(&stored_thunk, xbe.data() + 0x158, 4);
  EXPECT_EQ(stored_entry ^ kRetailEntryKey, X86EntryPoint);
  EXPECT_EQ(stored_thunk ^ kRetailThunkKey, sample::kThunkDbgPrint);
  EXPECT_LE(X86CodeBase, X86EntryPoint);
  EXPECT_LT(X86EntryPoint, X86CodeEnd);
}

// The entry point run the way the boot runs it, over a stand-in kernel: what it prints and the
// status it ends with, for the kernel as it should be and for each check that can fail. Every
// call goes through the thunk table and returns just behind an x86 call through the same slot
// in the image, and the stack is as balanced as the x86 code keeps it.
TEST(SampleCode, MainThreadChecksCountsAndEndsWithItsStatus) {
  guest_kit::Guest guest;
  g_guest = &guest;
  const std::vector<uint8_t> xbe = ReadFile(VARROW_SAMPLE_ASSETS "/default.xbe");
  ASSERT_EQ(xbe.size(), kFileBytes);
  // The sample's file offsets are its addresses less the base, so the file copies as it is.
  ASSERT_TRUE(mem::ReserveImage(sample::kImageBase, kImageBytes));
  const uint32_t kpcr = guest.Alloc(0x100);

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g = Fake{};
    RegisterFakes();
    g.knobs = c.knobs;
    Load(guest, xbe, c.knobs);
    X86Context& ctx = guest.context();
    ctx.esp = guest.stack_top() - 16;
    ctx.fs_base = kpcr;
    guest.Write32(kpcr + kIrqlAt, 0);
    guest.PushCall({0});
    const uint32_t entry_esp = ctx.esp;

    uint32_t status = ~0u;
    try {
      dispatch::Call(ctx, guest.base(), X86EntryPoint);
      ADD_FAILURE() << "the entry point returned";
    } catch (const Ended& ended) {
      status = ended.status;
    }
    EXPECT_EQ(status, c.status);
    std::vector<std::string> expected{kTitleRuns};
    expected.insert(expected.end(), c.printed.begin(), c.printed.end());
    const std::vector<std::string> scenes = UnchangedScenes();
    expected.insert(expected.end() - 1, scenes.begin(), scenes.end());
    EXPECT_EQ(g.printed, expected);
    // push ebp, the status, the return address: nothing else is left on the stack.
    EXPECT_EQ(g.terminate_esp, entry_esp - 12);
    EXPECT_EQ(guest.Host(kpcr)[kIrqlAt], c.knobs.lower_sets_level ? 0 : 2);
    EXPECT_EQ(g.main_naps, c.knobs.tick_moves ? 1u : sample::kTickNaps);

    // Four workers, the napper, then the system link round and the sound thread the scenes'
    // function starts, and the default picture's thread after the scenes; the critical section
    // is the image's.
    ASSERT_EQ(g.threads.size(), sample::kWorkers + 4);
    for (size_t i = 0; i < sample::kWorkers; ++i) EXPECT_EQ(g.threads[i].routine, sample::kWorker);
    const Thread napper_thread = g.threads[sample::kWorkers];
    EXPECT_EQ(napper_thread.routine, sample::kNapper);
    EXPECT_EQ(g.threads[sample::kWorkers + 1].routine, sample::kLinkThread);
    EXPECT_EQ(g.threads[sample::kWorkers + 2].routine, sample::kSoundThread);
    EXPECT_EQ(g.threads.back().routine, sample::kPictureThread);
    EXPECT_EQ(g.section, sample::kCriticalSection);
    EXPECT_EQ(g.event_name, "BrackenSampleWorkersDone");
    EXPECT_EQ(g.wait_timeout, -100000000);  // 10 s, relative
    EXPECT_TRUE(g.event_closed);
    const uint32_t rounds = c.knobs.workers_run ? sample::kWorkers * (sample::kRounds + 1) : 0;
    EXPECT_EQ(g.enters, rounds);
    EXPECT_EQ(g.leaves, rounds);
    // Only the last worker to finish sets the event.
    EXPECT_EQ(g.event_sets, c.knobs.workers_run ? 1 : 0);
    if (c.knobs.workers_run) {
        EXPECT_EQ(g.running_when_set, 0u);
    }

    // The napper: reset by the entry, counted after each nap that returned.
    X86Context napper{};
    napper.esp = guest.Alloc(0x1000) + 0x1000;
    sample::Push(napper, guest.base(), napper_thread.context);
    sample::Push(napper, guest.base(), 0xCAFE0002);
    g.napper = &napper;
    EXPECT_THROW(dispatch::Call(napper, guest.base(), napper_thread.routine), Stop);
    g.napper = nullptr;
    EXPECT_EQ(guest.Read32(sample::kCounter), 2u);

    // Each export returns just behind a call through its own slot. The game's scenes exist in
    // converted form only: their prints return to addresses outside the image's code.
    size_t scene_prints = 0;
    for (const auto& [slot, return_address] : g.calls) {
      if (return_address >= sample::kScenes && return_address < sample::kPauseOptionsText) {
        EXPECT_EQ(slot, sample::kThunkDbgPrint) << std::hex << return_address;
        ++scene_prints;
        continue;
      }
      ASSERT_GE(return_address, sample::kCodeBase + 6);
      ASSERT_LE(return_address, sample::kCodeEnd);
      const uint8_t* call = guest.Host(return_address - 6);
      EXPECT_EQ(call[0], 0xFF) << std::hex << return_address;
      EXPECT_EQ(call[1], 0x15) << std::hex << return_address;
      EXPECT_EQ(sample::Read32(call, 2), slot) << std::hex << return_address;
    }
    EXPECT_EQ(scene_prints, scenes.size());
  }
  g_guest = nullptr;
}

TEST(SampleCode, ReplacementsWinOverTheWeakAliases) {
  // No replacement: the name is the body, and the dispatcher knows the address.
  EXPECT_EQ(Address(&sub_0042CEE2), Address(&__imp__sub_0042CEE2));
  EXPECT_EQ(dispatch::Find(0x0042CEE2), &sub_0042CEE2);
  // This test defines sub_00558BA7: direct calls and calls by address reach it.
  EXPECT_NE(Address(&sub_00558BA7), Address(&__imp__sub_00558BA7));
  EXPECT_EQ(dispatch::Find(0x00558BA7), &sub_00558BA7);
  EXPECT_EQ(dispatch::Find(0x00011000), &sub_00011000);
  // Every function of the sample is known by address: the kernel starts threads by it.
  for (uint32_t function : {sample::kInit, sample::kBootChecks, sample::kCheckFailed,
                            sample::kRunWorkers, sample::kStartThread, sample::kWorker,
                            sample::kNapper, sample::kScenes, sample::kSceneFrontEnd,
                            sample::kSceneMpMenus, sample::kScenePause, sample::kSceneHit,
                            sample::kSceneMovie, sample::kLinkThread})
    EXPECT_NE(dispatch::Find(function), nullptr) << std::hex << function;
  EXPECT_NE(dispatch::Find(0xFFFF0065), nullptr);  // the library slots are registered too
  // The movie player's wait test has the sample's body, which the runtime calls by address.
  EXPECT_NE(dispatch::Find(0xFFFF0003), nullptr);
}

TEST(SampleCodeDeathTest, FunctionsWithoutCodeStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        guest_kit::Guest guest;
        guest.PushCall({1}, 0x00011234);
        dispatch::Call(guest.context(), guest.base(), 0x0042CEE2);
      },
      "sample: no code for the game function at 0042CEE2.*x86_trap: .* at 00011234");
}

TEST(SampleCode, ProfilerCountsFramesAndMarks) {
  testing::internal::CaptureStderr();
  x86_profile_frame();
  x86_profile_frame();
  x86_profile_trigger(200);
  x86_profile_mark();
  x86_profile_dump();
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("profile: mark 1 at frame 2"), std::string::npos) << text;
  EXPECT_NE(text.find("profile: 2 frames, 1 marks, left trigger 200"), std::string::npos) << text;
}

TEST(SampleDisc, HoldsTheAssetsFolder) {
  kernel::Disc disc;
  std::string error;
  ASSERT_TRUE(disc.Open(VARROW_SAMPLE_ISO, error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(disc.Load("default.xbe", bytes));
  EXPECT_EQ(bytes, ReadFile(VARROW_SAMPLE_ASSETS "/default.xbe"));
  ASSERT_TRUE(disc.Load("data\\table.bin", bytes));
  ASSERT_EQ(bytes.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bytes[size_t(i)], i);
  ASSERT_TRUE(disc.Load("MEDIA\\README.TXT", bytes));
  EXPECT_EQ(bytes, ReadFile(VARROW_SAMPLE_ASSETS "/media/readme.txt"));
}

}  // namespace
