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
  5. plays the game's scenes (below), in single player and then in multiplayer;
  6. prints its status (0 when every check passed, else 1) and ends with it.

The game's scenes stand in for the game's own menus, hits and movie player where the runtime
changes them: the game's data lies at the game build's fixed addresses (the image reaches up
to 0x890000 for them) and the functions that use it exist in converted form only
(title/sample_game.cpp), at addresses where the image has no code bytes.
"""

import struct

from x86asm import (JE, JMP, JNE, Asm, add_esp, call_mem, cmp_mem_imm, dec_mem, inc_mem,
                    mov_eax_mem, mov_mem_imm, push, push_mem, ret)

BASE = 0x00010000
TEXT = 0x00011000
RDATA = 0x00012000
DATA = 0x00013000
EXTRA = 0x00014000
IMAGE_END = 0x00890000  # the game build's data reaches this far (see the game's scenes)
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
    ("MmAllocateContiguousMemory", 165),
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
    a.outside("Scenes", SCENES)
    a.call("Scenes")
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


# ---- The game's scenes: data at the game build's own addresses --------------------------------
#
# What the game-specific changes of the runtime read and write, laid out where the game build
# keeps it, and the functions around them (converted form only: the image holds no code bytes
# for them). The scenes run on the main thread, once in single player and once in multiplayer.

SCENES = 0x00020000  # plays the scenes below, in single player and then in multiplayer
SCENE_FRONT_END = 0x00020100  # the front end: its menus and its texts
SCENE_MP_MENUS = 0x00020200  # the multiplayer menus and their count word
SCENE_PAUSE = 0x00020300  # the pause menu's item list and its chosen item
SCENE_HIT = 0x00020400  # Varrow hits an enemy
SCENE_MOVIE = 0x00020500  # five frames of a movie
SCENE_LEVEL = 0x00020600  # the play level's thread (when the sample is asked to play it)
LEVEL_FRAME = 0x00020700  # one frame of the play level
LEVEL_TURN_STEP = 0x00020800  # player 1's turn from the right stick
LEVEL_DRAW_SCENE = 0x00020900  # the ground and Varrow with one viewport's view

# Fixed addresses of the game build.
PAUSE_OPTIONS_TEXT = 0x005F74B0  # the pause menu's options item (a text key)
PAUSE_LIVE_TEXT = 0x005F74CC  # the pause menu's online item (a text key)
COUNT_WORD = 0x006BD4C8  # a count word of the multiplayer menus
MENU_TABLE_KEPT = 0x0075E718  # a menu table with the 0xC9 row second
MENU_TABLE_LED = 0x0075E760  # a menu table led by the 0xC9 row
MENU_PORT = 0x00776558  # byte: the controller port driving the menu
ITEM_COUNT = 0x007768D4  # the current menu's item count
FRONT_END_TEXTS = 0x00849800  # word: the front end's record of text addresses
ITEM_RECORDS = 0x00849924  # word: the current menu's item records (920 bytes each)
PLAYER = 0x0084A5F8  # word: Varrow's object
MP_FLAG = 0x00862D90  # byte: set while a multiplayer game runs
MP_CURSOR = 0x008757FD  # byte: a multiplayer menu's cursor
PAUSE_ITEMS = 0x0087C828  # the pause menu's item texts, one word per item

# The play level's fixed addresses of the game build.
BUSY_FLAG = 0x0076EC82  # byte: the game is busy (counts as a pause)
BUSY_FLAG2 = 0x00771130  # byte: the game is busy
LOADING_FLAG = 0x007819D6  # byte: a level is loading
VIEW_TABLES = 0x00762E44  # words: the view-matrix arrays, one per view index
PLAYER_ACTIONS = 0x00763260  # player 1's actions record
VIEW_INDEX = 0x007FA230  # signed byte: index into VIEW_TABLES

# Sections of the game's data: (name, address, size); the data placed below decides the bytes.
GAME_TEXTS = 0x005F7000
GAME_MENUS = 0x0075E000
GAME_VARIABLES = 0x00849000
GAME_SECTIONS = [(b".gtexts", GAME_TEXTS, 0x3000), (b".gmenus", GAME_MENUS, 0x1000),
                 (b".gvars", GAME_VARIABLES, 0x2000)]

# The play level's records: zeroed image memory after everything the scenes use, filled by the
# level as it loads (the image is committed up to IMAGE_END).
GAME_LEVEL = 0x00880000
LEVEL_CAMERA = GAME_LEVEL + 0x1000  # the main camera record (viewport 0), 0x400 bytes
LEVEL_CAMERA2 = GAME_LEVEL + 0x1400  # the second viewport's camera record
LEVEL_VIEWS = GAME_LEVEL + 0x1800  # the view-matrix array: 64 bytes per viewport
LEVEL_TURN = GAME_LEVEL + 0x1900  # player 1's turn record, 0x50 bytes
LEVEL_LIMITS = GAME_LEVEL + 0x1980  # its limits record, 32 bytes
LEVEL_MODELS = GAME_LEVEL + 0x1A00  # model records, 0x40 bytes each: body, worn, held
LEVEL_BONES = GAME_LEVEL + 0x1B00  # their bone matrices, 64 bytes each
LEVEL_VERTICES = GAME_LEVEL + 0x2000  # vertices (x, y, z, colour), 0x400 bytes per model
LEVEL_PAD = GAME_LEVEL + 0x3000  # XINPUT_STATE of port 0
LEVEL_PARAMS = GAME_LEVEL + 0x3040  # presentation parameters
LEVEL_WORDS = GAME_LEVEL + 0x3100  # device, pad handle, frame count
LEVEL_MATRICES = GAME_LEVEL + 0x3200  # projection, ground's world matrix
LEVEL_VIEWPORTS = GAME_LEVEL + 0x3300  # the two viewports, 24 bytes each

ROW_REMOVED = 0xC9
MENU_ROWS = {MENU_TABLE_KEPT: [0x11, ROW_REMOVED, 0x12], MENU_TABLE_LED: [ROW_REMOVED, 0x21, 0x22]}
FRONT_END_RECORD_BYTES = 0x464
OBJECT_BYTES = 0x3B0
OBJECT_TYPE = 0x68
OBJECT_ENERGY = 0x3AE
VICTIM_TYPE = 0x2A
VICTIM_ENERGY = 1000
HIT_DAMAGE = 7
MOVIE_BYTES = 0x140
MOVIE_RATE = 0x134  # 32.32 fraction of a frame per tick; 0x80000000 is a floor of 500
MOVIE_FLOOR = 0x13C
MOVIE_PATTERN = 0x0  # bit k: the wait test's k-th answer is "wait"
MOVIE_ASKED = 0x4  # how often the wait test was asked
MOVIE_STEPS = 0x8  # frame steps that ran
MOVIE_ADVANCES = 0xC  # advances that ran
MOVIE_FRAMES = 5
MOVIE_WAITS = 0b01101  # wait, go, wait, wait, go
MOVIE_START_FLOOR = 100
ITEMS = 3  # the multiplayer menu's items, the first and the last flagged
ITEM_RECORD_BYTES = 920
ITEM_FLAGGED = (0, 2)
MP_MENU_COUNT = 2  # the count word as the game leaves it
MP_MENU_ITEMS = 4  # the items the first multiplayer menu is built with
MP_CURSOR_START = 2
PAUSE_KEYS = ["PM_RESUME", "PM_CONTROLS", "PM_XBOX_LIVE", "PM_OPTIONS", "PM_RESTART", "PM_QUIT"]
PAUSE_CHOSEN = 2
# The string table: key, text.
STRINGS = [("FE_TITLE_POSITION_X", "64"), ("FE_ONLINE", "Xbox Live"),
           ("FE_ARCADE", "Xbox Live Arcade"), ("FE_PARTNERS", "& Co"), ("PM_RESUME", "Resume"),
           ("PM_CONTROLS", "Controls"), ("PM_XBOX_LIVE", "Friends"), ("PM_OPTIONS", "Options"),
           ("FT_Options", "Settings"), ("PM_RESTART", "Restart"), ("PM_QUIT", "Quit")]
FRONT_END_KEYS = ["FE_TITLE_POSITION_X", "FE_ONLINE", "FE_ARCADE", "FE_PARTNERS"]


def wide(text):
    return text.encode("utf-16-le") + b"\0\0"


def game_items():
    """The game's data: [(name, address, bytes)], the fixed addresses first."""
    items = []
    at = GAME_TEXTS + 0x600  # after the game's own texts at their fixed addresses

    def place(name, body, address=None):
        nonlocal at
        if address is None:
            address = at
            at += len(body) + (-len(body)) % 4
        items.append((name, address, body))
        return address

    place("PauseOptionsText", wide("PM_OPTIONS"), PAUSE_OPTIONS_TEXT)
    place("PauseLiveText", wide("PM_XBOX_LIVE"), PAUSE_LIVE_TEXT)
    assert PAUSE_OPTIONS_TEXT + len(wide("PM_OPTIONS")) <= PAUSE_LIVE_TEXT

    # The string table: a header with the count, 6-byte entries (key and text as offsets in
    # UTF-16 units into the text block), the text block.
    block = bytearray()
    entries = bytearray()
    for key, text in STRINGS:
        key_at = len(block) // 2
        block += wide(key)
        text_at = len(block) // 2
        block += wide(text)
        entries += struct.pack("<HI", key_at, text_at)
    header = place("StringHeader", struct.pack("<II", 0, len(STRINGS)))
    entries_at = place("StringEntries", bytes(entries))
    block_at = place("StringBlock", bytes(block))
    place("StringTable", struct.pack("<IIII", header, entries_at, block_at, 0))

    for key in FRONT_END_KEYS:
        place("Key" + key.title().replace("_", ""), wide(key))
    for key in PAUSE_KEYS:
        if key not in ("PM_OPTIONS", "PM_XBOX_LIVE"):
            place("Key" + key.title().replace("_", ""), wide(key))

    record = bytearray(FRONT_END_RECORD_BYTES)
    struct.pack_into("<I", record, 0x320, place("FrontEndLiveText", wide("Xbox Live")))
    struct.pack_into("<I", record, 0x460, place("FrontEndPlayText", wide("Play on Xbox Live")))
    front_end = place("FrontEndRecord", bytes(record))

    player = bytearray(OBJECT_BYTES)
    struct.pack_into("<I", player, OBJECT_TYPE, 1)
    struct.pack_into("<h", player, OBJECT_ENERGY, 100)
    player_at = place("PlayerObject", bytes(player))
    victim = bytearray(OBJECT_BYTES)
    struct.pack_into("<I", victim, OBJECT_TYPE, VICTIM_TYPE)
    struct.pack_into("<h", victim, OBJECT_ENERGY, VICTIM_ENERGY)
    place("VictimObject", bytes(victim))

    movie = bytearray(MOVIE_BYTES)
    struct.pack_into("<I", movie, MOVIE_PATTERN, MOVIE_WAITS)
    struct.pack_into("<I", movie, MOVIE_RATE, 0x80000000)
    struct.pack_into("<I", movie, MOVIE_FLOOR, MOVIE_START_FLOOR)
    place("MovieRecord", bytes(movie))

    records = bytearray(ITEM_RECORD_BYTES * ITEMS)
    for i in ITEM_FLAGGED:
        records[ITEM_RECORD_BYTES * i + 0x100] = 1
    records_at = place("ItemRecords", bytes(records))

    # The texts printed by the scenes.
    for name, text in [
            ("TextSinglePlayer", "game: single player\n"),
            ("TextMultiplayer", "game: multiplayer\n"),
            ("TextMenuTable", "game: menu table %08X rows %X %X %X %X\n"),
            ("TextFrontEndTexts", "game: front end texts %S and %S\n"),
            ("TextMenuRuns", "game: menu %08X runs\n"),
            ("TextOnlineOptions", "game: online options taken by the runtime: %d\n"),
            ("TextLookup", "game: text of %S is %S\n"),
            ("TextMpMenu", "game: menu %08X builds %d items, count word %d\n"),
            ("TextCursor", "game: multiplayer cursor %d\n"),
            ("TextCountAfter", "game: count word after the call %d\n"),
            ("TextPauseItem", "game: pause item %d: %S (%S), flag %d\n"),
            ("TextPauseList", "game: pause has %d items, indexes %d %d %d\n"),
            ("TextPauseTaken", "game: pause item %d taken by the runtime\n"),
            ("TextPauseOwn", "game: pause item %d opens the game's own page %S\n"),
            ("TextHit", "game: Varrow hits for %d, dealt %d: energy %d -> %d\n"),
            ("TextMovieFrame", "game: movie frame %d: step %d, steps %d, advances %d\n"),
            ("TextMovieEnd", "game: movie asked its wait test %d times, timing floor %d\n"),
            ("TextLevelLoading", "play: level %d loading\n"),
            ("TextLevelPlays", "play: level %d plays (device %X, pad %X)\n"),
            ("TextLevelFrames", "play: %d frames\n")]:
        place(name, text.encode() + b"\0")
    assert at <= GAME_TEXTS + GAME_SECTIONS[0][2]

    # The menu tables: rows of three words (id, two more), ended by a row with id 0.
    for table, ids in MENU_ROWS.items():
        rows = b"".join(struct.pack("<III", i, 0x100 + i, 0x200 + i) for i in ids + [0])
        place("MenuTable%X" % table, rows, table)
    assert MENU_TABLE_KEPT + 12 * (len(MENU_ROWS[MENU_TABLE_KEPT]) + 1) <= MENU_TABLE_LED

    place("FrontEndTextsWord", struct.pack("<I", front_end), FRONT_END_TEXTS)
    place("ItemRecordsWord", struct.pack("<I", records_at), ITEM_RECORDS)
    place("PlayerWord", struct.pack("<I", player_at), PLAYER)
    return items


GAME = {name: address for name, address, _ in game_items()}


def game_sections():
    """The sections of the game's data: [(name, address, size, bytes)], each cut after its
    last placed byte."""
    out = []
    for name, va, vsize in GAME_SECTIONS:
        body = bytearray(vsize)
        end = 0
        for _, address, data in game_items():
            if va <= address < va + vsize:
                assert address + len(data) <= va + vsize
                body[address - va:address - va + len(data)] = data
                end = max(end, address - va + len(data))
        out.append((name, va, vsize, bytes(body[:end])))
    return out


def game_layout():
    """Addresses and numbers of the game's scenes for the layout header: [(name, value)]."""
    names = ["SCENES", "SCENE_FRONT_END", "SCENE_MP_MENUS", "SCENE_PAUSE", "SCENE_HIT",
             "SCENE_MOVIE", "SCENE_LEVEL", "LEVEL_FRAME", "LEVEL_TURN_STEP", "LEVEL_DRAW_SCENE",
             "BUSY_FLAG", "BUSY_FLAG2", "LOADING_FLAG", "VIEW_TABLES", "PLAYER_ACTIONS",
             "VIEW_INDEX", "LEVEL_CAMERA", "LEVEL_CAMERA2", "LEVEL_VIEWS", "LEVEL_TURN",
             "LEVEL_LIMITS", "LEVEL_MODELS", "LEVEL_BONES", "LEVEL_VERTICES", "LEVEL_PAD",
             "LEVEL_PARAMS", "LEVEL_WORDS", "LEVEL_MATRICES", "LEVEL_VIEWPORTS",
             "PAUSE_OPTIONS_TEXT", "PAUSE_LIVE_TEXT", "COUNT_WORD",
             "MENU_TABLE_KEPT", "MENU_TABLE_LED", "MENU_PORT", "ITEM_COUNT", "FRONT_END_TEXTS",
             "ITEM_RECORDS", "PLAYER", "MP_FLAG", "MP_CURSOR", "PAUSE_ITEMS", "IMAGE_END"]
    out = [(name.title().replace("_", ""), globals()[name]) for name in names]
    out += [("Game" + name, address) for name, address, _ in game_items()
            if not name.startswith("MenuTable") and not name.endswith("Word")
            and name not in ("PauseOptionsText", "PauseLiveText")]
    return out


def game_numbers():
    names = ["ROW_REMOVED", "OBJECT_TYPE", "OBJECT_ENERGY", "HIT_DAMAGE", "MOVIE_RATE",
             "MOVIE_FLOOR", "MOVIE_PATTERN", "MOVIE_ASKED", "MOVIE_STEPS", "MOVIE_ADVANCES",
             "MOVIE_FRAMES", "MOVIE_START_FLOOR", "ITEMS", "ITEM_RECORD_BYTES", "MP_MENU_COUNT",
             "MP_MENU_ITEMS", "MP_CURSOR_START", "PAUSE_CHOSEN"]
    return [(name.title().replace("_", ""), globals()[name]) for name in names]


# ---- The system link round: a thread of its own, data in a section of its own ------------------
#
# The scenes start LINK_THREAD (converted form only, title/sample_link.cpp). Through the game's
# socket functions it opens a datagram socket on LINK_PORT with broadcasts allowed, broadcasts
# LINK_HELLO each second and prints each datagram it hears with the sender's address.

LINK_THREAD = 0x00022000
LINK_DATA = 0x0088C000
LINK_SECTION = (b".glink", LINK_DATA, 0x1000)
LINK_PORT = 1000
LINK_HELLO = b"hello"
LINK_NAPS = 10  # naps of 100 ms between two hellos
LINK_BUFFER_BYTES = 256
WSADATA_BYTES = 0x190


def link_items():
    """The link round's data: [(name, address, bytes)], packed from LINK_DATA."""
    items = []
    at = LINK_DATA

    def place(name, body):
        nonlocal at
        items.append((name, at, body))
        at += len(body) + (-len(body)) % 16

    def sockaddr(address):
        return struct.pack("<H", 2) + struct.pack(">H", LINK_PORT) + bytes(address) + bytes(8)

    for name, text in [
            ("TextListening", "sample: link: listening on port %d\n"),
            ("TextFailed", "sample: link: %s failed with %d\n"),
            ("TextHeard", "sample: link: heard %s from %d.%d.%d.%d port %d\n"),
            ("NameStartup", "WSAStartup"), ("NameSocket", "socket"),
            ("NameBroadcast", "setsockopt"), ("NameBind", "bind"),
            ("NameNonBlocking", "ioctlsocket"), ("NameSend", "sendto")]:
        place(name, text.encode() + b"\0")
    place("Hello", LINK_HELLO)
    place("Any", sockaddr([0, 0, 0, 0]))
    place("Everyone", sockaddr([255, 255, 255, 255]))
    place("One", struct.pack("<I", 1))
    place("Socket", bytes(4))
    place("FromLength", bytes(4))
    place("From", bytes(16))
    place("Buffer", bytes(LINK_BUFFER_BYTES))
    place("WsaData", bytes(WSADATA_BYTES))
    assert at <= LINK_DATA + LINK_SECTION[2]
    return items


def link_sections():
    """The link round's section: [(name, address, size, bytes)]."""
    name, va, vsize = LINK_SECTION
    body = bytearray()
    for _, address, data in link_items():
        body += bytes(address - va + len(data) - len(body))
        body[address - va:address - va + len(data)] = data
    return [(name, va, vsize, bytes(body))]


def link_layout():
    """Addresses and numbers of the link round for the layout header: [(name, value)]."""
    out = [("LinkThread", LINK_THREAD), ("LinkData", LINK_DATA)]
    out += [("Link" + name, address) for name, address, _ in link_items()]
    return out


def link_numbers():
    return [("LinkPort", LINK_PORT), ("LinkHelloBytes", len(LINK_HELLO)),
            ("LinkNaps", LINK_NAPS), ("LinkBufferBytes", LINK_BUFFER_BYTES)]


# ---- The menu show: a thread of its own, data written at run time ------------------------------
#
# When VARROW_SAMPLE_MENU is set the scenes' driver starts MENU_THREAD (converted form only,
# title/sample_menu.cpp): a list menu drawn into a texture on a tilted 3-D panel, a pause screen
# with button prompts and a quit prompt, and the panel screen of level 29. Its own data lies in
# zeroed image memory from MENU_DATA and is written by the thread; the game's words it uses are at
# their fixed addresses below.

MENU_THREAD = 0x00024400  # the thread: device, pad, then frames until the program ends
MENU_FRAME = 0x00024500  # one frame: the pad, the screen's logic, its draws, the present
MENU_LIST = 0x00024600  # the list drawn into the panel's texture, with the list hooks
MENU_PAUSE = 0x00024700  # the pause screen: prompts and the quit prompt
MENU_SPRITE = 0x00024800  # a screen sprite (stdcall: count, vertices, stride)
MENU_DATA = 0x00888000
MENU_WORDS = MENU_DATA  # device, pad handle, frames, screen, lit word, last buttons, page
MENU_PAD = MENU_DATA + 0x40  # XINPUT_STATE of port 0
MENU_PARAMS = MENU_DATA + 0x80  # presentation parameters
MENU_TEXTURES = MENU_DATA + 0x100  # texture headers, 20 bytes each: the panel's, then A B X Y
MENU_CAMERA = MENU_DATA + 0x200  # camera record: view at +0x10, projection at +0x90
MENU_SPRITES = MENU_DATA + 0x300  # the prompts' vertices: 4 per prompt, 24 bytes each
MENU_WORD_TEXTS = MENU_DATA + 0x480  # "Yes" and "No" in UTF-16
MENU_TEXTS = MENU_DATA + 0x500  # the thread's DbgPrint formats, 0x400 bytes
MENU_RECORDS = MENU_DATA + 0x900  # the list's item records, 920 bytes each
MENU_ITEMS = 6
assert MENU_RECORDS + 920 * MENU_ITEMS <= MENU_DATA + 0x2000

# The game's words the menu show uses at their fixed addresses.
MENU_CURSOR = 0x00849910  # the menu's cursor (highlighted item)
MENU_CAMERA_WORD = 0x0084B868  # address of the camera record
MENU_TEXT_QUAD = 0x00807230  # the text drawing's glyph quad: 4 vertices of 28 bytes
MENU_PANEL_FLAG = 0x0085E550  # set while level 29 shows its panel screen
MENU_DEVICE = 0x005499E8  # the game's Direct3D device pointer


def menu_layout():
    """Addresses of the menu show for the layout header: [(name, value)]."""
    names = ["MENU_THREAD", "MENU_FRAME", "MENU_LIST", "MENU_PAUSE", "MENU_SPRITE", "MENU_DATA",
             "MENU_WORDS", "MENU_PAD", "MENU_PARAMS", "MENU_TEXTURES", "MENU_CAMERA",
             "MENU_SPRITES", "MENU_WORD_TEXTS", "MENU_TEXTS", "MENU_RECORDS", "MENU_CURSOR",
             "MENU_CAMERA_WORD", "MENU_TEXT_QUAD", "MENU_PANEL_FLAG", "MENU_DEVICE"]
    out = [(name.title().replace("_", ""), globals()[name]) for name in names]
    return out + [("MenuItems", MENU_ITEMS)]


# ---- The default picture: a thread of its own, data filled at run time -------------------------
#
# When no other show is asked for, the scenes start PICTURE_THREAD (converted form only,
# title/sample_picture.cpp). It opens the device and draws the same set of scenes every frame
# through the game's Direct3D functions, each in a fixed region of the picture. Its records,
# vertices and texts live in zeroed image memory at PICTURE_DATA that it fills as it starts;
# textures, the render-to-texture surface and the vertex buffer are allocated at run time.

PICTURE_THREAD = 0x00023000  # the thread's start routine
PICTURE_FRAME = 0x00023100  # one frame: every scene, then the present
PICTURE_DATA = 0x00884000
PICTURE_DATA_SIZE = 0x2000


def picture_layout():
    """Addresses of the default picture for the layout header: [(name, value)]."""
    return [("PictureThread", PICTURE_THREAD), ("PictureFrame", PICTURE_FRAME),
            ("PictureData", PICTURE_DATA), ("PictureDataEnd", PICTURE_DATA + PICTURE_DATA_SIZE)]


# ---- The programs show: a vertex program and a pixel shader the sample draws with -------------
#
# Started instead of the other shows when VARROW_SAMPLE_PROGRAMS is set (title/sample_programs.cpp,
# converted form only). Its thread creates the device, a vertex shader from its declaration and
# chip program words (by handle), a second one whose program it loads into the chip's program
# store, and a pixel shader from its 240-byte definition; each frame it draws PROGRAMS_QUADS
# quads (two triangles each) from memory: the first ones with the shader set by handle, the last
# one with the program store's program (B's words) under the first shader's declaration. Everything below is copied into zeroed image memory
# (PROGRAMS_DATA) at run time.

PROGRAMS_THREAD = 0x00023800  # the show's thread
PROGRAMS_FRAME = 0x00023900  # one frame of it
PROGRAMS_DATA = 0x00886000
PROGRAMS_WORDS = PROGRAMS_DATA  # device, vertex shader handles A and B, pixel shader, frames
PROGRAMS_PARAMS = PROGRAMS_DATA + 0x40  # presentation parameters
PROGRAMS_VIEWPORT = PROGRAMS_DATA + 0x80  # x, y, width, height, min z, max z
PROGRAMS_TEXTS = PROGRAMS_DATA + 0xA0  # the DbgPrint formats, 0x160 bytes
PROGRAMS_DECLARATION = PROGRAMS_DATA + 0x200
PROGRAMS_CONSTANTS = PROGRAMS_DATA + 0x240  # vertex constants from PROGRAMS_FIRST_CONSTANT on
PROGRAMS_PIXEL_CONSTANT = PROGRAMS_DATA + 0x2C0  # one pixel constant (four floats)
PROGRAMS_DEFINITION = PROGRAMS_DATA + 0x300  # the pixel shader's 240 bytes
PROGRAMS_PROGRAM_A = PROGRAMS_DATA + 0x400  # header word, then 4 words per instruction
PROGRAMS_PROGRAM_B = PROGRAMS_DATA + 0x600
PROGRAMS_VERTICES = PROGRAMS_DATA + 0x800
PROGRAMS_DATA_END = PROGRAMS_DATA + 0x1000

PROGRAMS_WIDTH, PROGRAMS_HEIGHT = 640, 480
PROGRAMS_CLEAR_COLOUR = 0xFF203040
PROGRAMS_PROGRAM_TYPE = 0x2078
PROGRAMS_FIRST_CONSTANT = 96  # the matrix (96-99), then the quads' tints (100-102)
PROGRAMS_DECLARED_CONSTANT = 104  # loaded by the declaration
PROGRAMS_PIXEL_CONSTANT_INDEX = 3  # the final combiner's first constant, mapped to it
PROGRAMS_QUADS = 3  # the last one drawn with the program store's program
PROGRAMS_REPORT_FRAMES = 30  # the show says so once this many frames are drawn

# Vertex program instruction words, in the chip's 128-bit encoding: a vector (MAC) and a scalar
# (ILU) operation on sources A, B and C (mux 1 temporary, 2 input, 3 constant), a temporary
# (12 is the position) and an output register (or, with the bank bit clear, a constant).
_MAC = {"NOP": 0, "MOV": 1, "MUL": 2, "ADD": 3, "MAD": 4, "DP3": 5, "DPH": 6, "DP4": 7,
        "DST": 8, "MIN": 9, "MAX": 10, "SLT": 11, "SGE": 12, "ARL": 13}
_ILU = {"NOP": 0, "MOV": 1, "RCP": 2, "RCC": 3, "RSQ": 4, "EXP": 5, "LOG": 6, "LIT": 7}
_OUT = {"pos": 0, "d0": 3, "d1": 4, "fog": 5, "pts": 6, "b0": 7, "b1": 8, "t0": 9, "t1": 10,
        "t2": 11, "t3": 12}


def _operand(text):
    """'r3.xyzw', '-v9.wwww', 'c.zyxw' (the instruction's constant) or '' -> (mux, reg, swizzle,
    negate)."""
    if not text:
        return 0, 0, 0x1B, 0
    negate = text.startswith("-")
    name, _, swizzle = text.lstrip("-").partition(".")
    swizzle = swizzle or "xyzw"
    bits = 0
    for ch in swizzle:
        bits = bits << 2 | "xyzw".index(ch)
    mux = {"r": 1, "v": 2, "c": 3}[name[0]]
    return mux, int(name[1:]) if name[0] == "r" else 0, bits, int(negate)


def _mask(text):
    return sum(bit for ch, bit in zip("xyzw", (8, 4, 2, 1)) if ch in text)


def _instruction(mac="NOP", ilu="NOP", a="", b="", c="", v=0, const=0, temp=0, mac_mask="",
                 ilu_mask="", out=None, out_mask="", out_ilu=False, relative=False):
    am, ar, asw, an = _operand(a)
    bm, br, bsw, bn = _operand(b)
    cm, cr, csw, cn = _operand(c)
    bank, address = (1, _OUT[out]) if isinstance(out, str) else (0, out or 0)
    if out is None:
        out_mask = ""
    w1 = _ILU[ilu] << 25 | _MAC[mac] << 21 | const << 13 | v << 9 | an << 8 | asw
    w2 = ar << 28 | am << 26 | bn << 25 | bsw << 17 | br << 13 | bm << 11 | cn << 10 | csw << 2 | cr >> 2
    w3 = ((cr & 3) << 30 | cm << 28 | _mask(mac_mask) << 24 | temp << 20 | _mask(ilu_mask) << 16 |
          _mask(out_mask) << 12 | bank << 11 | address << 3 | int(out_ilu) << 2 | int(relative) << 1)
    return [0, w1, w2, w3]


def _program(instructions):
    """The header word (instruction count, type) and the words, the last one marked final."""
    words = [w for ins in instructions for w in ins]
    words[-1] |= 1
    return [len(instructions) << 16 | PROGRAMS_PROGRAM_TYPE] + words


# Both programs: the position through the matrix (c96-c99) into the clip space, then to the
# screen with the viewport's scale (c58) and offset (c59) over the reciprocal of w; a0.x from
# v9.w picks the quad's tint.
_POSITION = [
    _instruction("DP4", a="v0", b="c", v=0, const=96, temp=12, mac_mask="x"),
    _instruction("DP4", a="v0", b="c", v=0, const=97, temp=12, mac_mask="y"),
    _instruction("DP4", a="v0", b="c", v=0, const=98, temp=12, mac_mask="z"),
    _instruction("DP4", a="v0", b="c", v=0, const=99, temp=12, mac_mask="w"),
    _instruction("MUL", "RCC", a="r12", b="c", c="r12.wwww", const=58, temp=12, mac_mask="xyz",
                 ilu_mask="x"),
    _instruction("MAD", a="r12", b="r1.xxxx", c="c", const=59, temp=12, mac_mask="xyz"),
    _instruction("ARL", a="v9.wwww", v=9),
]
PROGRAMS_PROGRAM_A_WORDS = _program(_POSITION + [
    # Diffuse: the vertex colour by the quad's tint; specular: its colour turned, halved and
    # raised by the declared constant.
    _instruction("MUL", a="v3", b="c", v=3, const=100, relative=True, out="d0", out_mask="xyzw"),
    _instruction("MAD", a="v3.zxyw", b="c.wwww", c="c", v=3, const=104, out="d1",
                 out_mask="xyzw"),
    # Texture coordinates 0: v9.xy by the reciprocal square root of the declared constant's z,
    # then 2^-that by v9.z twice.
    _instruction("MOV", "RSQ", a="v9", c="c.zzzz", v=9, const=104, temp=2, mac_mask="xyzw",
                 ilu_mask="x"),
    _instruction("MUL", "EXP", a="r2.xyxx", b="r1.xxxx", c="-r1.xxxx", temp=3, mac_mask="xy",
                 ilu_mask="z"),
    _instruction("MOV", a="r3", out="t0", out_mask="xy"),
    _instruction("MUL", a="r1.zzzz", b="r2.zzzz", out="t0", out_mask="zw"),
])
PROGRAMS_PROGRAM_B_WORDS = _program(_POSITION + [
    # Diffuse: the smallest of the tint and the largest of the colour and its mirror (alpha
    # without the tint); specular from the lit terms of v9; texture coordinates from the
    # logarithm of the colour's green (its mantissa and exponent) and a dot product.
    _instruction("MAX", a="v3", b="v3.wzyx", v=3, temp=4, mac_mask="xyzw"),
    _instruction("MIN", a="r4", b="c", const=100, relative=True, out="d0", out_mask="xyz"),
    _instruction("MOV", "LIT", a="r4.wwww", c="v9", v=9, out="d0", out_mask="w",
                 ilu_mask="xyzw"),
    _instruction("MUL", a="r1.yzyw", b="c.yyyy", const=104, out="d1", out_mask="xyzw"),
    _instruction("DP3", "LOG", a="v3", b="c", c="v3.yyyy", v=3, const=104, temp=6,
                 mac_mask="x", ilu_mask="yz"),
    _instruction("MAD", a="r1.zyzy", b="c.xxxx", c="r6.xxxx", const=104, temp=7,
                 mac_mask="xyzw"),
    _instruction("ADD", a="r7", c="-c.xxxx", const=104, out="t0", out_mask="xyzw"),
])

PROGRAMS_DECLARED = [0.25, 0.5, 0.75, 0.5]  # c104, loaded by the declaration
# The matrix rows (x and y doubled, z = 1 and w = 2: x and y keep their place on the screen,
# the depth is 0.5) and the quads' tints, picked through a0.x.
PROGRAMS_CONSTANT_VALUES = [
    [2.0, 0.0, 0.0, 0.0], [0.0, 2.0, 0.0, 0.0], [0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 2.0],
    [0.9, 0.6, 0.8, 1.0], [0.5, 1.0, 0.7, 0.6], [0.8, 0.7, 0.4, 0.9]]
PROGRAMS_PIXEL_CONSTANT_VALUE = [0.4, 0.6, 0.8, 1.0]  # exact in 8 bits: 102, 153, 204, 255


def _declaration():
    words = [0x20000000,  # stream 0
             0x40320000,  # v0: three floats
             0x40420003,  # v3: four floats
             0x40420009,  # v9: four floats
             0x80000000 | 1 << 25 | PROGRAMS_DECLARED_CONSTANT]  # one constant
    words += [struct.unpack("<I", struct.pack("<f", x))[0] for x in PROGRAMS_DECLARED]
    return words + [0xFFFFFFFF]


PROGRAMS_DECLARATION_WORDS = _declaration()
PROGRAMS_STRIDE = 44  # v0, v3, v9


def _quad(index, left, right, colours, coordinates):
    """Two triangles (x, y, z, colour rgba, v9) in the matrix's space: -1..1 is the screen."""
    corners = [(left, 0.6), (right, 0.6), (right, -0.6), (left, -0.6)]
    out = []
    for k in (0, 1, 2, 0, 2, 3):
        x, y = corners[k]
        out.append([x, y, 0.0] + colours[k] + coordinates[k][:3] + [float(index) + 0.25])
    return out


PROGRAMS_VERTEX_VALUES = (
    _quad(0, -0.9, -0.35, [[0.9, 0.2, 0.3, 1.0], [0.3, 0.8, 0.2, 0.8], [0.2, 0.3, 0.9, 0.6],
                           [0.7, 0.7, 0.2, 0.9]],
          [[0.1, 0.2, 0.5], [0.9, 0.1, 0.4], [0.8, 0.9, 0.3], [0.2, 0.7, 0.6]]) +
    _quad(1, -0.25, 0.3, [[0.2, 0.5, 0.8, 0.5], [0.6, 0.2, 0.4, 0.7], [0.9, 0.9, 0.1, 1.0],
                          [0.1, 0.6, 0.6, 0.3]],
          [[0.5, 0.5, 0.2], [0.3, 0.1, 0.9], [0.7, 0.8, 0.1], [0.4, 0.3, 0.7]]) +
    _quad(2, 0.4, 0.9, [[0.4, 0.6, 0.9, 0.8], [0.8, 0.3, 0.5, 0.4], [0.3, 0.9, 0.7, 0.6],
                        [0.6, 0.5, 0.3, 0.9]],
          [[0.6, 0.2, 0.8], [0.2, 0.4, 0.3], [0.9, 0.6, 0.5], [0.5, 0.8, 0.2]]))

# The pixel shader definition, word by word: alpha inputs (0-7), final combiner words (8, 9),
# stage constants 0 (10-17) and 1 (18-25), alpha outputs (26-33), colour inputs (34-41), the
# compare mode (42), the final constants (43, 44), colour outputs (45-52), the combiner control
# (53), texture modes (54), dot mapping (55), input texture (56) and the constant mappings of
# stage constants 0 and 1 and the final constants (57-59).
# Registers: 0 zero, 1 and 2 the constants, 4 and 5 the colours, 8 texture 0, 12 and 13 r0 and
# r1, 14 the sum, 15 the product; bit 4 reads alpha (blue in the alpha portion); bits 5-7 map
# (0 unsigned, 1 inverted, 2 expanded).
_ZERO_INVERTED = 0x20
PROGRAMS_DEFINITION_WORDS = [0] * 60
for _stage, _value in enumerate([
        # alpha: v0.a x 1 + t0.a x c1.a into r0; stage 1: r0.a x c0.a into r1.
        0x14 << 24 | _ZERO_INVERTED << 16 | 0x18 << 8 | 0x12,
        0x1C << 24 | 0x11 << 16]):
    PROGRAMS_DEFINITION_WORDS[_stage] = _value
    PROGRAMS_DEFINITION_WORDS[26 + _stage] = [0xC << 8, 0xD << 4][_stage]
for _stage, (_inputs, _outputs) in enumerate([
        # colour 0: v0 x c0 + t0 x c1 into r0.
        (0x04 << 24 | 0x01 << 16 | 0x08 << 8 | 0x02, 0xC << 8),
        # colour 1: expanded v1 . expanded c0 into r1, r0 x c1 into r0 (scaled by two).
        (0x45 << 24 | 0x41 << 16 | 0x0C << 8 | 0x02, 0xD << 4 | 0xC | 1 << 13 | 2 << 15)]):
    PROGRAMS_DEFINITION_WORDS[34 + _stage] = _inputs
    PROGRAMS_DEFINITION_WORDS[45 + _stage] = _outputs
# Final: the final constant 0 lerps r0 and v1, plus r1 x the final constant 1 (E x F); alpha
# from r0.
PROGRAMS_DEFINITION_WORDS[8] = 0x01 << 24 | 0x0C << 16 | 0x05 << 8 | 0x0F
PROGRAMS_DEFINITION_WORDS[9] = 0x0D << 24 | 0x02 << 16 | 0x1C << 8
PROGRAMS_DEFINITION_WORDS[10:12] = [0xFF80C0A0, 0xC0406080]  # c0 of stages 0 and 1
PROGRAMS_DEFINITION_WORDS[18:20] = [0x80604020, 0x40E0B090]  # c1 of stages 0 and 1
PROGRAMS_DEFINITION_WORDS[43:45] = [0xFF000000, 0xFF305070]  # final constants 0 and 1
PROGRAMS_DEFINITION_WORDS[53] = 2 | 1 << 12 | 1 << 16  # two stages, constants per stage
PROGRAMS_DEFINITION_WORDS[54] = 4  # stage 0 passes its coordinates through
PROGRAMS_DEFINITION_WORDS[57:60] = [0x10, 0x32, PROGRAMS_PIXEL_CONSTANT_INDEX]


def programs_header():
    """The show's lines of the layout header: its addresses, numbers and the words it copies."""
    def words(name, values):
        return "constexpr uint32_t k%s[] = {%s};" % (name, ", ".join("0x%08X" % w for w in values))

    def floats(name, values):
        return words(name, [struct.unpack("<I", struct.pack("<f", x))[0] for x in values])

    lines = ["constexpr uint32_t k%s = 0x%08X;" % (name.title().replace("_", ""), globals()[name])
             for name in ("PROGRAMS_THREAD", "PROGRAMS_FRAME", "PROGRAMS_DATA", "PROGRAMS_WORDS",
                          "PROGRAMS_PARAMS", "PROGRAMS_VIEWPORT", "PROGRAMS_TEXTS",
                          "PROGRAMS_DECLARATION", "PROGRAMS_CONSTANTS", "PROGRAMS_PIXEL_CONSTANT",
                          "PROGRAMS_DEFINITION", "PROGRAMS_PROGRAM_A", "PROGRAMS_PROGRAM_B",
                          "PROGRAMS_VERTICES", "PROGRAMS_DATA_END", "PROGRAMS_CLEAR_COLOUR")]
    lines += ["constexpr uint32_t k%s = %d;" % (name.title().replace("_", ""), globals()[name])
              for name in ("PROGRAMS_WIDTH", "PROGRAMS_HEIGHT", "PROGRAMS_FIRST_CONSTANT",
                           "PROGRAMS_PIXEL_CONSTANT_INDEX", "PROGRAMS_QUADS", "PROGRAMS_STRIDE",
                           "PROGRAMS_REPORT_FRAMES")]
    lines += [words("ProgramsProgramAWords", PROGRAMS_PROGRAM_A_WORDS),
              words("ProgramsProgramBWords", PROGRAMS_PROGRAM_B_WORDS),
              words("ProgramsDeclarationWords", PROGRAMS_DECLARATION_WORDS),
              words("ProgramsDefinitionWords", PROGRAMS_DEFINITION_WORDS),
              floats("ProgramsConstantValues", [x for v in PROGRAMS_CONSTANT_VALUES for x in v]),
              floats("ProgramsPixelConstantValue", PROGRAMS_PIXEL_CONSTANT_VALUE),
              floats("ProgramsVertexValues", [x for v in PROGRAMS_VERTEX_VALUES for x in v])]
    assert PROGRAMS_PROGRAM_A + 4 * len(PROGRAMS_PROGRAM_A_WORDS) <= PROGRAMS_PROGRAM_B
    assert PROGRAMS_PROGRAM_B + 4 * len(PROGRAMS_PROGRAM_B_WORDS) <= PROGRAMS_VERTICES
    assert PROGRAMS_DECLARATION + 4 * len(PROGRAMS_DECLARATION_WORDS) <= PROGRAMS_CONSTANTS
    assert PROGRAMS_CONSTANTS + 16 * len(PROGRAMS_CONSTANT_VALUES) <= PROGRAMS_PIXEL_CONSTANT
    assert len(PROGRAMS_VERTEX_VALUES) == 6 * PROGRAMS_QUADS
    assert PROGRAMS_VERTICES + PROGRAMS_STRIDE * len(PROGRAMS_VERTEX_VALUES) <= PROGRAMS_DATA_END
    return lines


# ---- The moving quads: a show of its own, no section of its own ---------------------------------
#
# When VARROW_SAMPLE_MOVING is set the scenes start MOVING_THREAD (converted form only,
# title/sample_moving.cpp): it opens the device and, every frame, clears to a plain background
# and draws four textured quads. Two move along a row at known speeds, forth and back, turning
# every MOVING_TURN frames: one pre-transformed (its vertices written anew each frame) and one
# placed by its world matrix. Under each, a copy drawn untagged from the same vertex buffer with
# the same state: the pre-transformed copy stands still, the other moves with its world matrix.
# Its data lies in zeroed image memory filled at run time; the texture and the vertex buffers
# are allocated at run time.

MOVING_THREAD = 0x00024000  # the show's thread: device, texture, buffers, then frames
MOVING_FRAME = 0x00024100  # one frame: clear, the four quads, present
MOVING_DATA = 0x00887000
MOVING_PARAMS = MOVING_DATA + 0x000  # presentation parameters, 13 words
MOVING_WORDS = MOVING_DATA + 0x040  # device, frame count, texture memory, vertex memory
MOVING_TEXTURE = MOVING_DATA + 0x080  # the texture's header, 20 bytes
MOVING_BUFFER = MOVING_DATA + 0x0A0  # the vertex buffer's header, 12 bytes
MOVING_VIEWPORT = MOVING_DATA + 0x0E0  # 24 bytes
MOVING_MATRICES = MOVING_DATA + 0x100  # projection, view, world: 64 bytes each
MOVING_TEXTS = MOVING_DATA + 0x200  # the show's texts, written as it starts
MOVING_SCREEN_SPEED = 12  # pixels a frame of the pre-transformed quad
MOVING_OBJECT_SPEED = 6  # pixels a frame of the quad placed by its world matrix
MOVING_TURN = 40  # frames of one way
MOVING_START = 20  # left edge of both moving quads at frame 0
MOVING_SIDE = 48  # pixels
MOVING_SCREEN_ROW = 60  # top edges: the pre-transformed quad, its still copy,
MOVING_STILL_ROW = 140
MOVING_STILL_X = 300
MOVING_OBJECT_ROW = 220  # the quad placed by its matrix, and its copy below it
MOVING_COPY_ROW = 320
MOVING_BACKGROUND = 0xFF102040
MOVING_TEXTURE_SIDE = 32


def moving_layout():
    """Addresses of the moving quads' show for the layout header: [(name, value)]."""
    names = ["MOVING_THREAD", "MOVING_FRAME", "MOVING_DATA", "MOVING_PARAMS", "MOVING_WORDS",
             "MOVING_TEXTURE", "MOVING_BUFFER", "MOVING_VIEWPORT", "MOVING_MATRICES",
             "MOVING_TEXTS"]
    return [(name.title().replace("_", ""), globals()[name]) for name in names]


def moving_numbers():
    names = ["MOVING_SCREEN_SPEED", "MOVING_OBJECT_SPEED", "MOVING_TURN", "MOVING_START",
             "MOVING_SIDE", "MOVING_SCREEN_ROW", "MOVING_STILL_ROW", "MOVING_STILL_X",
             "MOVING_OBJECT_ROW", "MOVING_COPY_ROW", "MOVING_BACKGROUND", "MOVING_TEXTURE_SIDE"]
    return [(name.title().replace("_", ""), globals()[name]) for name in names]


# ---- The right stick's study: the stick in player 1's actions record, and the look it turns ----
#
# Each frame of the play level STICK_WRITE (converted form only, title/sample_sticks.cpp) copies
# port 0's right stick into player 1's actions record: x and y (-1 to 1) at +0x14 and +0x18, the
# previous frame's at +0x118 and +0x11C. STICK_LOOK, a function of its own, reads them back and
# turns player 1's look: yaw and pitch floats (degrees) in LOOK_RECORD, zeroed image memory that
# the code reaches through the word at ACTIONS_LOOK, which it fills at the first frame.
STICK_WRITE = 0x00025000
STICK_LOOK = 0x00025100
LOOK_RECORD = 0x0088A000
LOOK_YAW = LOOK_RECORD + 0x10
LOOK_PITCH = LOOK_RECORD + 0x14
ACTIONS_LOOK = PLAYER_ACTIONS + 0x1A0


def stick_layout():
    """Addresses of the right stick's study for the layout header: [(name, value)]."""
    names = ["STICK_WRITE", "STICK_LOOK", "LOOK_RECORD", "LOOK_YAW", "LOOK_PITCH", "ACTIONS_LOOK"]
    return [(name.title().replace("_", ""), globals()[name]) for name in names]


# ---- The GPU services show: fur shells, sprites, patches, a surface's depth, a HUD after 3D ----
#
# When VARROW_SAMPLE_SERVICES is set the scenes start SERVICES_THREAD (converted form only,
# title/sample_services.cpp). It opens the device with a depth buffer and, every frame, draws the
# 3D scene first and one pre-transformed HUD square last, in a 640 x 480 picture:
# - a furred square drawn twice with a vertex program that moves it right by its shell value
#   (c181.x) times v5.x: shell value 0 at SERVICES_FUR_LEFT, then 1, SERVICES_FUR_STEP pixels
#   further right;
# - one point of SERVICES_SPRITE_SIZE pixels, a point sprite over a 2 x 2 texture;
# - a square drawn as the chip's quad primitive;
# - a see-through water square (source alpha blending, depth tested, depth not written) and,
#   after it, an opaque square behind it that overlaps it half-way;
# - the HUD square, pre-transformed, after every 3D draw.
# Its data lies in zeroed image memory filled at run time; the texture is allocated then.

SERVICES_THREAD = 0x00026000  # the show's thread: device, resources, then frames
SERVICES_FRAME = 0x00026100  # one frame: clear, the 3D draws, the HUD, present
SERVICES_DATA = 0x0088D000
SERVICES_PARAMS = SERVICES_DATA + 0x000  # presentation parameters, 13 words
SERVICES_WORDS = SERVICES_DATA + 0x040  # device, frames, vertex shader handle, back buffer
SERVICES_VIEWPORT = SERVICES_DATA + 0x060  # x, y, width, height, min z, max z
SERVICES_TEXTURE = SERVICES_DATA + 0x080  # the sprite's texture header, 20 bytes
SERVICES_IDENTITY = SERVICES_DATA + 0x0C0  # an identity matrix
SERVICES_TEXTS = SERVICES_DATA + 0x100  # the show's texts, written as it starts
SERVICES_DECLARATION = SERVICES_DATA + 0x200
SERVICES_PROGRAM = SERVICES_DATA + 0x240  # header word, then 4 words per instruction
SERVICES_CONSTANTS = SERVICES_DATA + 0x400  # c99 to c103, then c179 to c181
SERVICES_SHELL = SERVICES_DATA + 0x4C0  # the shell value's constant (c181), four floats
SERVICES_VERTICES = SERVICES_DATA + 0x500
SERVICES_DATA_END = SERVICES_DATA + 0x2000

SERVICES_BACKGROUND = 0xFF203040
SERVICES_FUR_COLOUR = [0.4, 0.6, 0.2, 1.0]  # c102: exact in 8 bits: 102, 153, 51
SERVICES_FUR_NORMAL = [0.0, 0.0, -1.0, 0.0]  # c103: the strands' direction, copied to r2
SERVICES_FUR_LIGHT = [0.0, 0.0, -1.0, 0.0]  # c179: the key light's direction
SERVICES_FUR_LEFT, SERVICES_FUR_TOP, SERVICES_FUR_SIDE = 40, 40, 60
SERVICES_FUR_STEP = 80  # pixels between the square at shell value 0 and at 1
SERVICES_SPRITE_X, SERVICES_SPRITE_Y, SERVICES_SPRITE_SIZE = 240, 80, 64
SERVICES_TEXELS = [0xFFE04020, 0xFF20C040, 0xFF4060E0, 0xFFF0F060]  # (0,0) (1,0) (0,1) (1,1)
SERVICES_QUAD = (336, 16, 464, 144)  # left, top, right, bottom
SERVICES_QUAD_COLOUR = 0xFFC08040
SERVICES_WATER = (40, 200, 200, 300)
SERVICES_WATER_COLOUR = 0xC02080F0  # alpha 0xC0: over the depth pass's 0.5
SERVICES_WATER_DEPTH = 0.3
SERVICES_BEHIND = (120, 240, 280, 340)  # drawn after the water, farther away
SERVICES_BEHIND_COLOUR = 0xFFF02060
SERVICES_BEHIND_DEPTH = 0.6
SERVICES_HUD = (400, 320, 600, 440)
SERVICES_HUD_COLOUR = 0xFF60D0B0
SERVICES_REPORT_FRAMES = 20  # the show says so once this many frames are drawn

# The furred program: the position from v0 moved right by c181.x times v5.x (the shell offset,
# in clip units), to the screen through the viewport's scale (c58) and offset (c59); r2 holds
# the strands' direction the fur shading reads; diffuse from c102.
SERVICES_PROGRAM_WORDS = _program([
    _instruction("MOV", a="v0", v=0, temp=12, mac_mask="xyzw"),
    _instruction("MUL", a="c.xxxx", b="v5.xxxx", v=5, const=181, temp=3, mac_mask="x"),
    _instruction("ADD", a="r12", c="r3.xxxx", temp=12, mac_mask="x"),
    _instruction("MUL", "RCC", a="r12", b="c", c="r12.wwww", const=58, temp=12, mac_mask="xyz",
                 ilu_mask="x"),
    _instruction("MAD", a="r12", b="r1.xxxx", c="c", const=59, temp=12, mac_mask="xyz"),
    _instruction("MOV", a="c", const=103, temp=2, mac_mask="xyzw"),
    _instruction("MOV", a="c", const=102, out="d0", out_mask="xyzw"),
])
SERVICES_DECLARATION_WORDS = [0x20000000,  # stream 0
                              0x40420000,  # v0: four floats
                              0x40120005,  # v5: one float
                              0xFFFFFFFF]
SERVICES_STRIDE = 20  # v0, v5
# c99 and c100: the projection rows the fur shading reads back the view position with; c101
# unused; c102 the colour; c103 the strands' direction. Then c179 (the light), c180 (the
# light's colour through the fur, none) and c181 (the shell value, set per draw).
SERVICES_CONSTANT_VALUES = [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 0.0, 0.0],
                            SERVICES_FUR_COLOUR, SERVICES_FUR_NORMAL]
SERVICES_LIGHT_VALUES = [SERVICES_FUR_LIGHT, [0.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0, 0.0]]


def services_header():
    """The show's lines of the layout header: its addresses, numbers and the words it copies."""
    def words(name, values):
        return "constexpr uint32_t k%s[] = {%s};" % (name, ", ".join("0x%08X" % w for w in values))

    def floats(name, values):
        return words(name, [struct.unpack("<I", struct.pack("<f", x))[0] for x in values])

    def title(name):
        return name.title().replace("_", "")

    lines = ["constexpr uint32_t k%s = 0x%08Xu;" % (title(name), globals()[name])
             for name in ("SERVICES_THREAD", "SERVICES_FRAME", "SERVICES_DATA", "SERVICES_PARAMS",
                          "SERVICES_WORDS", "SERVICES_VIEWPORT", "SERVICES_TEXTURE",
                          "SERVICES_IDENTITY", "SERVICES_TEXTS", "SERVICES_DECLARATION",
                          "SERVICES_PROGRAM", "SERVICES_CONSTANTS", "SERVICES_SHELL",
                          "SERVICES_VERTICES", "SERVICES_DATA_END", "SERVICES_BACKGROUND",
                          "SERVICES_QUAD_COLOUR", "SERVICES_WATER_COLOUR",
                          "SERVICES_BEHIND_COLOUR", "SERVICES_HUD_COLOUR")]
    lines += ["constexpr uint32_t k%s = %du;" % (title(name), globals()[name])
              for name in ("SERVICES_FUR_LEFT", "SERVICES_FUR_TOP", "SERVICES_FUR_SIDE",
                           "SERVICES_FUR_STEP", "SERVICES_SPRITE_X", "SERVICES_SPRITE_Y",
                           "SERVICES_SPRITE_SIZE", "SERVICES_STRIDE", "SERVICES_REPORT_FRAMES")]
    lines += ["constexpr uint32_t k%s[4] = {%s};" % (title(name), ", ".join("%du" % v for v in
                                                                          globals()[name]))
              for name in ("SERVICES_QUAD", "SERVICES_WATER", "SERVICES_BEHIND", "SERVICES_HUD")]
    lines += ["constexpr float kServicesWaterDepth = %rf;" % SERVICES_WATER_DEPTH,
              "constexpr float kServicesBehindDepth = %rf;" % SERVICES_BEHIND_DEPTH,
              words("ServicesTexels", SERVICES_TEXELS),
              words("ServicesProgramWords", SERVICES_PROGRAM_WORDS),
              words("ServicesDeclarationWords", SERVICES_DECLARATION_WORDS),
              floats("ServicesConstantValues", [x for v in SERVICES_CONSTANT_VALUES for x in v]),
              floats("ServicesLightValues", [x for v in SERVICES_LIGHT_VALUES for x in v])]
    assert SERVICES_DECLARATION + 4 * len(SERVICES_DECLARATION_WORDS) <= SERVICES_PROGRAM
    assert SERVICES_PROGRAM + 4 * len(SERVICES_PROGRAM_WORDS) <= SERVICES_CONSTANTS
    assert SERVICES_CONSTANTS + 16 * (len(SERVICES_CONSTANT_VALUES) +
                                      len(SERVICES_LIGHT_VALUES)) <= SERVICES_SHELL
    assert SERVICES_VERTICES + 0x400 <= SERVICES_DATA_END
    assert LINK_DATA + LINK_SECTION[2] <= SERVICES_DATA and SERVICES_DATA_END <= IMAGE_END
    return lines
