"""The sample title's program: its guest address layout, its kernel imports, its data and the
x86 code of its functions. title/sample_code.cpp is the same code in the converted-code form;
make_xbe.py packs this into default.xbe and writes the layout as a header for the C++.

What the program does, on the main thread the boot starts at the entry point:
  1. says that it runs (DbgPrint);
  2. checks what the boot set up: the tick count moves (KeTickCount, read through its thunk
     word), KfRaiseIrql to 2 gives the old level 0 and leaves the thread at level 2, KfLowerIrql
     puts it back to 0, XeImageFileName is the 26-character path of the image; it prints which
     check failed, or that all passed;
  3. starts WORKERS threads that each count ROUNDS rounds in one critical section; the last to
     finish sets a named event that the main thread waits on (10 s at most); prints the count;
  4. starts a thread that sleeps 100 ms at a time forever, counting its naps;
  5. prints its status (0 when every check passed, else 1) and ends with it.
"""

import struct

from x86asm import (JE, JMP, JNE, Asm, add_esp, call_mem, cmp_mem_imm, dec_mem, inc_mem,
                    mov_eax_mem, mov_mem_imm, push, push_mem, ret)

BASE = 0x00010000
TEXT = 0x00011000
RDATA = 0x00012000
DATA = 0x00013000
EXTRA = 0x00014000
IMAGE_END = 0x00015000
ENTRY = TEXT  # the first function

# Kernel imports, in thunk-table order: (name, ordinal). New imports go at the end, so the slots
# of the earlier ones keep their addresses. HalReadSMCTrayState is imported and never called, as
# games do with much of what they link: the runtime has no body for it, and the boot says so.
IMPORTS = [
    ("DbgPrint", 8),
    ("KeDelayExecutionThread", 99),
    ("KeTickCount", 156),
    ("LaunchDataPage", 164),
    ("PsTerminateSystemThread", 258),
    ("HalReturnToFirmware", 49),
    ("KfRaiseIrql", 160),
    ("KfLowerIrql", 161),
    ("XeImageFileName", 326),
    ("PsCreateSystemThreadEx", 255),
    ("RtlInitializeCriticalSection", 291),
    ("RtlEnterCriticalSection", 277),
    ("RtlLeaveCriticalSection", 294),
    ("NtCreateEvent", 189),
    ("NtSetEvent", 225),
    ("NtWaitForSingleObject", 233),
    ("NtClose", 187),
    ("HalReadSMCTrayState", 9),
]
THUNKS = RDATA
THUNK = {name: THUNKS + 4 * i for i, (name, _) in enumerate(IMPORTS)}
TLS_DIRECTORY = RDATA + 0x80
TLS_CALLBACKS = RDATA + 0x98
MESSAGE = RDATA + 0x100
MESSAGE_TEXT = b"Bracken Port sample title is running\n"
TEXTS = RDATA + 0x140
assert THUNKS + 4 * (len(IMPORTS) + 1) <= TLS_DIRECTORY

TLS_RAW_START = DATA
TLS_RAW_END = DATA + 8
TLS_ZERO_FILL = 8
COUNTER = DATA + 0x10  # naps of the sleeping thread
INTERVAL = DATA + 0x18  # 64-bit relative time-out: 100 ms in 100 ns units, negative
TLS_INDEX = DATA + 0x20
WAIT_TIMEOUT = DATA + 0x28  # 64-bit relative time-out of the wait for the workers: 10 s
WORK_COUNT = DATA + 0x30  # rounds the workers counted inside the critical section
RUNNING = DATA + 0x34  # workers that have not finished
STATUS = DATA + 0x38  # 0 while every check passed, else 1
EVENT_HANDLE = DATA + 0x3C
CRITICAL_SECTION = DATA + 0x40  # RTL_CRITICAL_SECTION, 28 bytes
DATA_SIZE = 0x60

WORKERS = 4
ROUNDS = 1000
TICK_NAPS = 50  # naps the main thread waits at most for the tick count to move
NAP_100NS = 1000000
WAIT_100NS = 100000000  # generous: the program may run under sanitizers on a busy machine
# A thread's TLS block: the template and its zero fill, rounded up to 16 bytes, and a word.
THREAD_TLS_BYTES = ((TLS_RAW_END - TLS_RAW_START + TLS_ZERO_FILL + 15) & ~15) + 4
IMAGE_PATH_TEXT = b"\\Device\\CdRom0\\default.xbe"
EVENT_NAME_TEXT = b"BrackenSampleWorkersDone"
CHECKS = ("KeTickCount", "KfRaiseIrql", "KfLowerIrql", "XeImageFileName")
KPCR_IRQL = 0x24  # the thread's interrupt level, a byte of its KPCR (fs:)


def text_items():
    """The texts and structures after the message, in order: [(name, address, bytes)]."""
    items = []
    at = TEXTS

    def place(name, body):
        nonlocal at
        items.append((name, at, body))
        at += len(body) + (-len(body)) % 4
        return items[-1][1]

    place("ImagePath", IMAGE_PATH_TEXT + b"\0")
    name_text = place("EventNameText", EVENT_NAME_TEXT + b"\0")
    name = place("EventName", struct.pack("<HHI", len(EVENT_NAME_TEXT),  # ANSI_STRING
                                          len(EVENT_NAME_TEXT) + 1, name_text))
    place("EventAttributes", struct.pack("<III", 0, name, 0))  # OBJECT_ATTRIBUTES
    place("TextBootPassed", b"sample: boot checks passed\n\0")
    place("TextCheckFailed", b"sample: boot check failed: %s\n\0")
    for check in CHECKS:
        place("Name" + check, check.encode() + b"\0")
    place("TextWaitFailed", b"sample: waiting for the workers gave %08X\n\0")
    place("TextCounter", b"sample: counter %u of %u\n\0")
    place("TextMainEnds", b"sample: main thread ends with status %d\n\0")
    assert at <= RDATA + 0x1000
    return items


T = {name: address for name, address, _ in text_items()}


def assemble():
    """The program's code: an Asm whose finish() gives the .text bytes."""
    a = Asm(TEXT)

    # The entry point, on the main thread.
    a.function("Entry")
    a(b"\x55", b"\x8B\xEC")                            # push ebp / mov ebp, esp
    a(push(MESSAGE), call_mem(THUNK["DbgPrint"]), add_esp(4))
    a.call("Init")
    a.call("BootChecks")
    a.call("RunWorkers")
    a.push_address("Napper")
    a.call("StartThread")
    a(push_mem(STATUS), push(T["TextMainEnds"]), call_mem(THUNK["DbgPrint"]), add_esp(8))
    a(push_mem(STATUS), call_mem(THUNK["PsTerminateSystemThread"]))
    a(b"\xCC")                                         # int3: the thread has ended

    # Resets the counters and the status.
    a.function("Init")
    a(mov_mem_imm(COUNTER, 0), mov_mem_imm(WORK_COUNT, 0), mov_mem_imm(STATUS, 0), ret())

    # What the boot set up, checked; prints which check failed, or that all passed.
    a.function("BootChecks")
    a(b"\x53", b"\x56", b"\x57")                       # push ebx / push esi / push edi
    a(mov_eax_mem(THUNK["KeTickCount"]))               # the thunk word is the count's address
    a(b"\x8B\x30")                                     # mov esi, [eax]
    a(b"\xBB" + struct.pack("<I", TICK_NAPS))          # mov ebx, TICK_NAPS
    a.label("TickNap")
    a(push(INTERVAL), push(0), push(0), call_mem(THUNK["KeDelayExecutionThread"]))
    a(mov_eax_mem(THUNK["KeTickCount"]))
    a(b"\x39\x30")                                     # cmp [eax], esi
    a.jump(JNE, "TickMoved")
    a(b"\x4B")                                         # dec ebx
    a.jump(JNE, "TickNap")
    a(push(T["NameKeTickCount"]))
    a.call("CheckFailed")
    a.label("TickMoved")
    a(b"\xB1\x02", call_mem(THUNK["KfRaiseIrql"]))     # mov cl, 2 / call [KfRaiseIrql]
    a(b"\x8B\xF8")                                     # mov edi, eax (the old level)
    a(b"\x84\xC0")                                     # test al, al
    a.jump(JNE, "RaiseFailed")
    a(b"\x64\x80\x3D" + struct.pack("<IB", KPCR_IRQL, 2))  # cmp byte fs:[0x24], 2
    a.jump(JE, "Raised")
    a.label("RaiseFailed")
    a(push(T["NameKfRaiseIrql"]))
    a.call("CheckFailed")
    a.label("Raised")
    a(b"\x8B\xCF", call_mem(THUNK["KfLowerIrql"]))     # mov ecx, edi / call [KfLowerIrql]
    a(b"\x64\x80\x3D" + struct.pack("<IB", KPCR_IRQL, 0))  # cmp byte fs:[0x24], 0
    a.jump(JE, "Lowered")
    a(push(T["NameKfLowerIrql"]))
    a.call("CheckFailed")
    a.label("Lowered")
    a(mov_eax_mem(THUNK["XeImageFileName"]))           # the ANSI_STRING's address
    a(b"\x66\x83\x38" + bytes([len(IMAGE_PATH_TEXT)]))  # cmp word [eax], 26
    a.jump(JNE, "NameFailed")
    a(b"\x8B\x70\x04")                                 # mov esi, [eax+4] (Buffer)
    a(b"\xBF" + struct.pack("<I", T["ImagePath"]))     # mov edi, ImagePath
    a(b"\xB9" + struct.pack("<I", len(IMAGE_PATH_TEXT)))  # mov ecx, 26
    a(b"\xF3\xA6")                                     # repe cmpsb
    a.jump(JE, "NameRead")
    a.label("NameFailed")
    a(push(T["NameXeImageFileName"]))
    a.call("CheckFailed")
    a.label("NameRead")
    a(cmp_mem_imm(STATUS, 0))
    a.jump(JNE, "ChecksDone")
    a(push(T["TextBootPassed"]), call_mem(THUNK["DbgPrint"]), add_esp(4))
    a.label("ChecksDone")
    a(b"\x5F", b"\x5E", b"\x5B", ret())                # pop edi / pop esi / pop ebx / ret

    # CheckFailed(name), stdcall: prints the failed check and sets the status.
    a.function("CheckFailed")
    a(b"\xFF\x74\x24\x04")                             # push dword [esp+4]
    a(push(T["TextCheckFailed"]), call_mem(THUNK["DbgPrint"]), add_esp(8))
    a(mov_mem_imm(STATUS, 1), ret(4))

    # The workers: started, waited for, counted.
    a.function("RunWorkers")
    a(b"\x53")                                         # push ebx
    a(push(CRITICAL_SECTION), call_mem(THUNK["RtlInitializeCriticalSection"]))
    a(mov_mem_imm(RUNNING, WORKERS))
    a(push(0), push(0))                                # initial state 0, notification event
    a(push(T["EventAttributes"]), push(EVENT_HANDLE), call_mem(THUNK["NtCreateEvent"]))
    a(b"\xBB" + struct.pack("<I", WORKERS))            # mov ebx, WORKERS
    a.label("StartWorker")
    a.push_address("Worker")
    a.call("StartThread")
    a(b"\x4B")                                         # dec ebx
    a.jump(JNE, "StartWorker")
    a(push(WAIT_TIMEOUT), push(0), push_mem(EVENT_HANDLE))
    a(call_mem(THUNK["NtWaitForSingleObject"]))
    a(b"\x85\xC0")                                     # test eax, eax
    a.jump(JE, "Waited")
    a(b"\x50", push(T["TextWaitFailed"]), call_mem(THUNK["DbgPrint"]), add_esp(8))
    a(mov_mem_imm(STATUS, 1))
    a.label("Waited")
    a(push_mem(EVENT_HANDLE), call_mem(THUNK["NtClose"]))
    a(push(WORKERS * ROUNDS), push_mem(WORK_COUNT), push(T["TextCounter"]))
    a(call_mem(THUNK["DbgPrint"]), add_esp(12))
    a(cmp_mem_imm(WORK_COUNT, WORKERS * ROUNDS))
    a.jump(JE, "Counted")
    a(mov_mem_imm(STATUS, 1))
    a.label("Counted")
    a(b"\x5B", ret())                                  # pop ebx / ret

    # StartThread(routine), stdcall: a system thread running routine(0); a failure sets the
    # status.
    a.function("StartThread")
    a(push(0), push(0), push(0), push(0))              # system routine, debugger, suspended,
                                                       # start context
    a(b"\xFF\x74\x24\x14")                             # push dword [esp+20] (routine)
    a(push(0), push(THREAD_TLS_BYTES), push(0), push(0), push(0))  # id pointer, TLS, stack,
                                                       # extension, handle pointer
    a(call_mem(THUNK["PsCreateSystemThreadEx"]))
    a(b"\x85\xC0")                                     # test eax, eax
    a.jump(JE, "Started")
    a(mov_mem_imm(STATUS, 1))
    a.label("Started")
    a(ret(4))

    # Worker(context), a thread's start routine: ROUNDS rounds in the critical section; the
    # last worker to finish sets the event.
    a.function("Worker")
    a(b"\x53")                                         # push ebx
    a(b"\xBB" + struct.pack("<I", ROUNDS))             # mov ebx, ROUNDS
    a.label("Round")
    a(push(CRITICAL_SECTION), call_mem(THUNK["RtlEnterCriticalSection"]))
    a(inc_mem(WORK_COUNT))
    a(push(CRITICAL_SECTION), call_mem(THUNK["RtlLeaveCriticalSection"]))
    a(b"\x4B")                                         # dec ebx
    a.jump(JNE, "Round")
    a(push(CRITICAL_SECTION), call_mem(THUNK["RtlEnterCriticalSection"]))
    a(dec_mem(RUNNING))
    a(b"\x0F\x94\xC3")                                 # setz bl
    a(push(CRITICAL_SECTION), call_mem(THUNK["RtlLeaveCriticalSection"]))
    a(b"\x84\xDB")                                     # test bl, bl
    a.jump(JE, "WorkerDone")
    a(push(0), push_mem(EVENT_HANDLE), call_mem(THUNK["NtSetEvent"]))
    a.label("WorkerDone")
    a(b"\x33\xC0", b"\x5B", ret(4))                    # xor eax, eax / pop ebx / ret 4

    # Napper(context), a thread's start routine: sleeps 100 ms at a time, counting the naps.
    a.function("Napper")
    a.label("Nap")
    a(push(INTERVAL), push(0), push(0), call_mem(THUNK["KeDelayExecutionThread"]))
    a(inc_mem(COUNTER))
    a.jump(JMP, "Nap")
    assert a.labels["Entry"] == ENTRY and a.here() <= RDATA
    return a


def rdata():
    r = bytearray(0x1000)
    at = 0
    for _, ordinal in IMPORTS:
        r[at:at + 4] = struct.pack("<I", 0x80000000 | ordinal)
        at += 4
    tls = TLS_DIRECTORY - RDATA
    r[tls:tls + 24] = struct.pack("<6I", TLS_RAW_START, TLS_RAW_END, TLS_INDEX, TLS_CALLBACKS,
                                  TLS_ZERO_FILL, 0)
    # TLS_CALLBACKS stays 0: no TLS callbacks
    m = MESSAGE - RDATA
    r[m:m + len(MESSAGE_TEXT)] = MESSAGE_TEXT
    end = m + len(MESSAGE_TEXT) + 1
    for _, address, body in text_items():
        r[address - RDATA:address - RDATA + len(body)] = body
        end = address - RDATA + len(body)
    return bytes(r[:end])


def data():
    d = bytearray(DATA_SIZE)
    d[0:8] = bytes(range(0x11, 0x19))  # TLS template
    struct.pack_into("<q", d, INTERVAL - DATA, -NAP_100NS)
    struct.pack_into("<q", d, WAIT_TIMEOUT - DATA, -WAIT_100NS)
    return bytes(d)
