#!/usr/bin/env python3
"""The sample title's default.xbe: the writer is deterministic and the build's digests are
the SHA-1 of its output (hashlib and sha1sum as oracles); the file reads back, with a reader
written here from the published format, as a well-formed XBE whose entry point, thunk table,
sections, libraries, certificate, TLS directory, data and texts are where the guest code expects
them; its code disassembles (objdump) to the calls through the thunk table that the guest code
makes, and never calls the one import it only links. The game's data lies at the game build's
own addresses, in the forms the runtime's game-specific changes read."""

import argparse
import hashlib
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
RETAIL = (0xA8FC57AB, 0x5B6D40B6)
DEBUG = (0x94859D4B, 0xEFB1F152)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_xbe(folder, *options):
    path = os.path.join(folder, "out-%d.xbe" % len(os.listdir(folder)))
    subprocess.run([sys.executable, ARGS.make_xbe, path, *options], check=True)
    return read(path)


class Xbe:
    def __init__(self, data):
        self.data = data
        word = lambda at: struct.unpack_from("<I", data, at)[0]
        assert data[:4] == b"XBEH"
        self.base, self.header_size, self.image_size = word(0x104), word(0x108), word(0x10C)
        self.cert = word(0x118)
        self.section_count, self.sections_at = word(0x11C), word(0x120)
        self.stored_entry, self.tls = word(0x128), word(0x12C)
        self.stack_commit = word(0x130)
        self.stored_thunk = word(0x158)
        self.library_count, self.libraries_at = word(0x160), word(0x164)
        self.word = word

    def off(self, address):
        return address - self.base

    def inside(self, address):
        return self.base <= address < self.base + self.image_size

    def decode(self, keys):
        return self.stored_entry ^ keys[0], self.stored_thunk ^ keys[1]

    def sections(self):
        out = []
        for i in range(self.section_count):
            at = self.off(self.sections_at) + 56 * i
            flags, va, vsize, raw, rsize, name_at = struct.unpack_from("<6I", self.data, at)
            name = self.data[self.off(name_at):self.data.index(b"\0", self.off(name_at))]
            out.append((name.decode(), flags, va, vsize, raw, rsize))
        return out

    def libraries(self):
        out = []
        for i in range(self.library_count):
            name, major, minor, build, flags = struct.unpack_from(
                "<8sHHHH", self.data, self.off(self.libraries_at) + 16 * i)
            out.append((name.rstrip(b"\0").decode(), major, minor, build))
        return out

    def file_offset(self, address):
        for _, _, va, _, raw, rsize in self.sections():
            if va <= address < va + rsize:
                return address - va + raw
        raise AssertionError("no section holds %08X" % address)


def layout():
    values = {}
    with open(ARGS.layout) as f:
        for name, value in re.findall(r"constexpr uint32_t (k\w+) = 0x([0-9A-F]{8});", f.read()):
            values[name] = int(value, 16)
    return values


def layout_thunks():
    """{name: (slot address, ordinal)} from the layout header's thunk lines."""
    with open(ARGS.layout) as f:
        found = re.findall(r"constexpr uint32_t kThunk(\w+) = 0x([0-9A-F]{8});  // ordinal (\d+)",
                           f.read())
    return {name: (int(slot, 16), int(ordinal)) for name, slot, ordinal in found}


# The imports in thunk-table order. The first six are the sample's first release of the table:
# their slots must not move (converted code and tests name them by address).
IMPORTS = [("DbgPrint", 8), ("KeDelayExecutionThread", 99), ("KeTickCount", 156),
           ("LaunchDataPage", 164), ("PsTerminateSystemThread", 258),
           ("HalReturnToFirmware", 49), ("KfRaiseIrql", 160), ("KfLowerIrql", 161),
           ("XeImageFileName", 326), ("PsCreateSystemThreadEx", 255),
           ("RtlInitializeCriticalSection", 291), ("RtlEnterCriticalSection", 277),
           ("RtlLeaveCriticalSection", 294), ("NtCreateEvent", 189), ("NtSetEvent", 225),
           ("NtWaitForSingleObject", 233), ("NtClose", 187), ("HalReadSMCTrayState", 9),
           ("MmAllocateContiguousMemory", 165)]
DATA_IMPORTS = ("KeTickCount", "LaunchDataPage", "XeImageFileName")
# Imports the image's own x86 code never calls: unused ones, and those only the converted-only
# functions call (the default picture allocates its textures through MmAllocateContiguousMemory).
NEVER_CALLED = ("HalReturnToFirmware", "HalReadSMCTrayState", "MmAllocateContiguousMemory")


class SampleXbe(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.built = read(os.path.join(ARGS.assets, "default.xbe"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_writer_is_deterministic_and_the_digests_follow_the_files(self):
        self.assertEqual(write_xbe(self.tmp.name), self.built)
        self.assertEqual(write_xbe(self.tmp.name), self.built)
        europe = read(ARGS.europe)
        self.assertEqual(write_xbe(self.tmp.name, "--region", "europe"), europe)
        other = write_xbe(self.tmp.name, "--region", "other")
        digests = {hashlib.sha1(b).hexdigest() for b in (self.built, europe, other)}
        self.assertEqual(len(digests), 3)

        with open(ARGS.digest) as f:
            source = f.read()
        primary = hashlib.sha1(self.built).hexdigest()
        self.assertIn('const char kImageSha1[] = "%s";' % primary, source)
        self.assertIn('kImageAlsoSha1[] = {"%s", nullptr};' % hashlib.sha1(europe).hexdigest(),
                      source)
        out = subprocess.run(["sha1sum", os.path.join(ARGS.assets, "default.xbe")], check=True,
                             capture_output=True, text=True).stdout
        self.assertEqual(out.split()[0], primary)

    def test_header_entry_and_thunk_table(self):
        x = Xbe(self.built)
        self.assertGreaterEqual(len(self.built), 384)
        self.assertEqual(x.base, 0x00010000)
        self.assertLessEqual(x.header_size, 0x1000)
        entry, thunk = x.decode(RETAIL)
        self.assertTrue(x.inside(entry) and x.inside(thunk))
        self.assertFalse(all(x.inside(v) for v in x.decode(DEBUG)))
        lay = layout()
        self.assertEqual(entry, lay["kEntry"])
        self.assertEqual(thunk, lay["kThunkDbgPrint"])
        # Imports by ordinal, bit 31 set, ended by a zero word; the header's slots match.
        at = x.file_offset(thunk)
        ordinals = []
        while x.word(at):
            self.assertTrue(x.word(at) & 0x80000000)
            ordinals.append(x.word(at) & 0x7FFFFFFF)
            at += 4
        self.assertEqual(ordinals, [ordinal for _, ordinal in IMPORTS])
        self.assertEqual(lay["kThunkKeDelayExecutionThread"], thunk + 4)
        self.assertEqual(lay["kThunkHalReturnToFirmware"], thunk + 20)
        thunks = layout_thunks()
        self.assertEqual(sorted(thunks), sorted(name for name, _ in IMPORTS))
        for i, (name, ordinal) in enumerate(IMPORTS):
            self.assertEqual(thunks[name], (thunk + 4 * i, ordinal), name)

        debug = Xbe(write_xbe(self.tmp.name, "--debug-keys"))
        self.assertFalse(all(debug.inside(v) for v in debug.decode(RETAIL)))
        self.assertEqual(debug.decode(DEBUG), (entry, thunk))

    def test_sections_libraries_certificate_and_tls(self):
        x = Xbe(self.built)
        sections = x.sections()
        self.assertEqual([(s[0], s[1]) for s in sections],
                         [(".text", 0x6), (".rdata", 0x3), (".data", 0x3), (".extra", 0x1),
                          (".gtexts", 0x3), (".gmenus", 0x3), (".gvars", 0x3), (".sound", 0x3),
                          ("FXMIX", 0x3), (".glink", 0x3)])
        for name, flags, va, vsize, raw, rsize in sections:
            self.assertTrue(x.inside(va) and va + vsize <= x.base + x.image_size, name)
            self.assertLessEqual(rsize, vsize, name)
            self.assertLessEqual(raw + rsize, len(self.built), name)
            self.assertGreaterEqual(raw, x.header_size, name)
        self.assertEqual(x.libraries(), [("XBOXKRNL", 1, 0, 5849), ("XAPILIB", 1, 0, 5849),
                                         ("D3D8", 1, 0, 5849), ("DSOUND", 1, 0, 5849)])
        self.assertEqual(x.word(x.off(x.cert) + 8), 0x42500001)  # title id
        self.assertEqual(x.stack_commit, 0x10000)
        # The TLS directory lies in .rdata: 8 bytes of template and 8 of zero fill.
        start, end, index, callbacks, zero_fill, _ = struct.unpack_from(
            "<6I", self.built, x.file_offset(x.tls))
        self.assertEqual((end - start, zero_fill), (8, 8))
        self.assertEqual(x.word(x.file_offset(callbacks)), 0)
        self.assertEqual(self.built[x.file_offset(start):x.file_offset(end)],
                         bytes(range(0x11, 0x19)))
        lay = layout()
        message = self.built[x.file_offset(lay["kMessage"]):]
        self.assertTrue(message.startswith(b"Bracken Port sample title is running\n\0"))
        interval = struct.unpack_from("<q", self.built, x.file_offset(lay["kInterval"]))[0]
        self.assertEqual(interval, -1000000)
        # The workers are waited for 10 s at most, relative.
        wait = struct.unpack_from("<q", self.built, x.file_offset(lay["kWaitTimeout"]))[0]
        self.assertEqual(wait, -100000000)

    def test_texts_and_the_named_event(self):
        x = Xbe(self.built)
        lay = layout()

        def text(name):
            at = x.file_offset(lay[name])
            return self.built[at:self.built.index(b"\0", at)].decode()

        self.assertEqual(text("kImagePath"), "\\Device\\CdRom0\\default.xbe")
        self.assertEqual(text("kTextBootPassed"), "sample: boot checks passed\n")
        self.assertEqual(text("kTextCheckFailed"), "sample: boot check failed: %s\n")
        self.assertEqual(text("kTextCounter"), "sample: counter %u of %u\n")
        self.assertEqual(text("kTextMainEnds"), "sample: main thread ends with status %d\n")
        for check in ("KeTickCount", "KfRaiseIrql", "KfLowerIrql", "XeImageFileName"):
            self.assertEqual(text("kName" + check), check)
        # OBJECT_ATTRIBUTES (root, name, attributes) naming an ANSI_STRING of the event's name.
        root, name, attributes = struct.unpack_from(
            "<3I", self.built, x.file_offset(lay["kEventAttributes"]))
        self.assertEqual((root, name, attributes), (0, lay["kEventName"], 0))
        length, maximum, buffer = struct.unpack_from("<HHI", self.built, x.file_offset(name))
        self.assertEqual(buffer, lay["kEventNameText"])
        self.assertEqual((length, maximum), (len(text("kEventNameText")), length + 1))
        self.assertTrue(text("kEventNameText"))
        # The variables start at zero; the critical section is the guest's to initialise.
        for variable in ("kCounter", "kWorkCount", "kRunning", "kStatus", "kEventHandle"):
            self.assertEqual(x.word(x.file_offset(lay[variable])), 0, variable)

        # The system link round: its texts, the hello, and the two addresses it uses as the
        # guest's sockaddr_in (family, port and address in network order): any address and the
        # broadcast, both on port 1000.
        self.assertEqual(text("kLinkTextListening"), "sample: link: listening on port %d\n")
        self.assertEqual(text("kLinkTextHeard"), "sample: link: heard %s from %d.%d.%d.%d port %d\n")
        hello = x.file_offset(lay["kLinkHello"])
        self.assertEqual(self.built[hello:hello + 6], b"hello\0")
        for name, address in (("kLinkAny", b"\0\0\0\0"), ("kLinkEveryone", b"\xff\xff\xff\xff")):
            at = x.file_offset(lay[name])
            self.assertEqual(struct.unpack_from("<H", self.built, at)[0], 2, name)
            self.assertEqual(struct.unpack_from(">H", self.built, at + 2)[0], 1000, name)
            self.assertEqual(self.built[at + 4:at + 8], address, name)
        self.assertEqual(x.word(x.file_offset(lay["kLinkOne"])), 1)

    def test_code_disassembles_to_the_calls_of_the_guest_code(self):
        x = Xbe(self.built)
        name, _, va, _, raw, rsize = x.sections()[0]
        code = os.path.join(self.tmp.name, "text.bin")
        with open(code, "wb") as f:
            f.write(self.built[raw:raw + rsize])
        listing = subprocess.run(
            ["objdump", "-D", "-b", "binary", "-m", "i386", "--adjust-vma=0x%x" % va, code],
            check=True, capture_output=True, text=True).stdout
        lay = layout()
        # One "address: instruction" line per instruction, joined with " ; ", so that checks
        # may name a sequence.
        rows = [line.split("\t") for line in listing.splitlines() if line.count("\t") >= 2]
        starts = {int(row[0].strip().rstrip(":"), 16) for row in rows}
        text = " ; ".join(re.sub(r"\s+", " ", row[2]).strip() for row in rows)
        for name, _ in IMPORTS:
            slot = lay["kThunk" + name]
            if name in DATA_IMPORTS:  # data: the slot holds the block's address, read not called
                self.assertNotIn("call *0x%x" % slot, text, name)
                if name != "LaunchDataPage":
                    self.assertIn("mov 0x%x,%%eax" % slot, text, name)
            elif name in NEVER_CALLED:
                self.assertNotRegex(text, r"0x%x\b" % slot, name)
            else:
                self.assertIn("call *0x%x" % slot, text, name)
        # The register-argument exports get their level in cl, and the level is checked in
        # the KPCR (fs:0x24).
        self.assertIn("mov $0x2,%%cl ; call *0x%x" % lay["kThunkKfRaiseIrql"], text)
        self.assertIn("mov %%edi,%%ecx ; call *0x%x" % lay["kThunkKfLowerIrql"], text)
        self.assertIn("cmpb $0x2,%fs:0x24", text)
        self.assertIn("cmpb $0x0,%fs:0x24", text)
        self.assertIn("repz cmpsb", text)
        # Every function starts an instruction; the thread routines are pushed by address.
        for name in ("kEntry", "kInit", "kBootChecks", "kCheckFailed", "kRunWorkers",
                     "kStartThread", "kWorker", "kNapper"):
            self.assertIn(lay[name], starts, name)
        self.assertIn("call 0x%x" % lay["kInit"], text)
        # The game's scenes are converted code only: called, with no bytes in the image.
        self.assertIn("call 0x%x" % lay["kScenes"], text)
        self.assertFalse(any(va <= lay[name] < va + vsize
                             for _, _, va, vsize, _, _ in x.sections()
                             for name in ("kScenes", "kLinkThread")))
        self.assertIn("push $0x%x ; call 0x%x" % (lay["kWorker"], lay["kStartThread"]), text)
        self.assertIn("push $0x%x ; call 0x%x" % (lay["kNapper"], lay["kStartThread"]), text)
        self.assertIn("incl 0x%x" % lay["kCounter"], text)
        self.assertIn("incl 0x%x" % lay["kWorkCount"], text)
        self.assertIn("jmp 0x%x" % lay["kNapper"], text)
        self.assertIn("movl $0x0,0x%x" % lay["kCounter"], text)
        self.assertEqual(lay["kEntry"], va)
        self.assertEqual(lay["kCodeEnd"], va + rsize)


def wide(x, address):
    """The UTF-16 text at a guest address of the image."""
    at = x.file_offset(address)
    end = at
    while x.data[end:end + 2] != b"\0\0":
        end += 2
    return x.data[at:end].decode("utf-16-le")


class GameData(unittest.TestCase):
    """The game's data where the game build keeps it, read with the reader above."""

    def setUp(self):
        self.x = Xbe(read(os.path.join(ARGS.assets, "default.xbe")))
        self.lay = layout()

    def word(self, address):
        return self.x.word(self.x.file_offset(address))

    def test_image_reaches_the_game_builds_addresses(self):
        self.assertEqual(self.x.base + self.x.image_size, 0x890000)
        for address in (0x5F74B0, 0x75E718, 0x849800, 0x84A5F8):
            self.assertTrue(self.x.inside(address), hex(address))

    def test_menu_tables_and_front_end_texts(self):
        def ids(table):
            out = []
            while True:
                out.append(self.word(table + 12 * len(out)))
                if out[-1] == 0:
                    return out
        self.assertEqual(ids(0x75E760), [0xC9, 0x21, 0x22, 0])  # led by the 0xC9 row
        self.assertEqual(ids(0x75E718), [0x11, 0xC9, 0x12, 0])  # the 0xC9 row second
        record = self.word(0x849800)
        self.assertTrue(self.x.inside(record))
        self.assertEqual(wide(self.x, self.word(record + 0x320)), "Xbox Live")
        self.assertEqual(wide(self.x, self.word(record + 0x460)), "Play on Xbox Live")
        self.assertEqual(wide(self.x, 0x5F74B0), "PM_OPTIONS")
        self.assertEqual(wide(self.x, 0x5F74CC), "PM_XBOX_LIVE")

    def test_string_table(self):
        table = self.lay["kGameStringTable"]
        header, entries, block, last = (self.word(table + 4 * i) for i in range(4))
        self.assertEqual(last, 0)
        count = self.word(header + 4)
        pairs = {}
        for i in range(count):
            key, text = struct.unpack_from("<HI", self.x.data, self.x.file_offset(entries + 6 * i))
            pairs[wide(self.x, block + 2 * key)] = wide(self.x, block + 2 * text)
        self.assertEqual(len(pairs), count)
        self.assertEqual(pairs["FE_ONLINE"], "Xbox Live")
        self.assertEqual(pairs["FE_ARCADE"], "Xbox Live Arcade")
        self.assertEqual(pairs["FE_PARTNERS"], "& Co")
        self.assertIn("FE_TITLE_POSITION_X", pairs)
        # The pause menu's item texts are keys of the table, "FT_Options" too.
        for key in ("PM_OPTIONS", "PM_XBOX_LIVE", "FT_Options"):
            self.assertIn(key, pairs)

    def test_objects_and_movie(self):
        player = self.word(0x84A5F8)
        victim = self.lay["kGameVictimObject"]
        self.assertNotEqual(player, victim)
        self.assertTrue(self.x.inside(player))
        self.assertEqual(self.word(victim + 0x68), 0x2A)
        energy = struct.unpack_from("<h", self.x.data, self.x.file_offset(victim + 0x3AE))[0]
        self.assertEqual(energy, 1000)
        movie = self.lay["kGameMovieRecord"]
        self.assertEqual(self.word(movie + 0x134), 0x80000000)
        self.assertEqual(self.word(movie + 0x13C), 100)


class SoundData(unittest.TestCase):
    """The sound thread's records, samples and effects image, read with the reader above; its
    ADPCM decoded by sox."""

    def setUp(self):
        self.x = Xbe(read(os.path.join(ARGS.assets, "default.xbe")))
        self.lay = layout()

    def words(self, address, count):
        return struct.unpack_from("<%dI" % count, self.x.data, self.x.file_offset(address))

    def format_of(self, address):
        """(tag, channels, rate, align, bits) of a wave format."""
        tag, channels, rate, _, align, bits = struct.unpack_from(
            "<HHIIHH", self.x.data, self.x.file_offset(address))
        return tag, channels, rate, align, bits

    def test_functions_have_no_bytes_and_records_point_at_their_formats(self):
        for name in ("kSoundStart", "kSoundThread", "kSoundStreamCallback"):
            self.assertFalse(any(va <= self.lay[name] < va + vsize
                                 for _, _, va, vsize, _, _ in self.x.sections()), name)
        # Buffer descriptors: size 24, flags, no bytes (the data comes by SetBufferData), the
        # format and the mix-bin list.
        for name, flags, expected, bins in [
                ("kSoundPcmDesc", 0, (1, 1, 24000, 2, 16), []),
                ("kSoundAdpcmDesc", 0, (0x69, 2, 48000, 72, 4), []),
                ("kSoundRightDesc", 0x10, (1, 1, 32000, 2, 16), []),
                ("kSoundBehindDesc", 0x10, (1, 1, 32000, 2, 16), [0, 1, 4, 5]),
                ("kSoundFxDesc", 0, (1, 1, 16000, 2, 16), [10])]:
            size, got_flags, data_bytes, wave, bin_list, _ = self.words(self.lay[name], 6)
            self.assertEqual((size, got_flags, data_bytes), (24, flags, 0), name)
            self.assertEqual(self.format_of(wave), expected, name)
            got_bins = []
            if bin_list:
                count, pairs = self.words(bin_list, 2)
                got_bins = [self.words(pairs + 8 * i, 2)[0] for i in range(count)]
            self.assertEqual(got_bins, bins, name)
        # Streams: the callback one and the one whose packets carry events.
        flags, packets, wave, callback, _, bins = self.words(self.lay["kSoundStreamDesc"], 6)
        self.assertEqual((flags, callback, bins), (0, self.lay["kSoundStreamCallback"], 0))
        self.assertEqual(self.format_of(wave), (1, 1, 22050, 1, 8))
        self.assertEqual(self.words(self.lay["kSoundEventStreamDesc"], 6)[3], 0)
        # 16 packets cut one after another from one run of samples, each with its own words.
        records = [self.words(self.lay["kSoundStreamRecords"] + 20 * i, 5) for i in range(16)]
        for first, second in zip(records, records[1:]):
            self.assertEqual(first[0] + first[1], second[0])
            self.assertEqual(first[3], first[2] + 4)
        self.assertEqual(records[0][0], self.lay["kSoundStreamSamples"])
        self.assertEqual(len({r[2] for r in records}), 16)

    def test_effects_image_is_one_mixer_from_bins_10_and_11_into_bin_1(self):
        image = [s for s in self.x.sections() if s[0] == "FXMIX"][0]
        _, _, va, vsize, raw, rsize = image
        data = self.x.data[raw:raw + rsize]
        skipped, count = struct.unpack_from("<I", data, 0x804)[0], struct.unpack_from(
            "<I", data, 0x80C)[0]
        table = 0x818 + 4 * (skipped + count)
        self.assertEqual(struct.unpack_from("<I", data, table)[0], 1)
        size0, state_at, state_size = struct.unpack_from("<III", data, table + 12)
        self.assertEqual((size0, state_size), (168, 112))  # the 2:1 mixer's sizes
        state = struct.unpack_from("<10I", data, state_at)
        self.assertEqual(state[5:8], (0x1400 + 32 * 10, 0x1400 + 32 * 11, 0x1400 + 32 * 1))
        self.assertEqual(state[4] & 2, 2)  # adds to what bin 1 holds
        self.assertEqual(self.words(self.lay["kSoundFxName"], 2),
                         struct.unpack("<II", b"FXMI" + b"X\0\0\0"))

    def test_adpcm_decodes_to_a_tone_on_each_side(self):
        count = 225 * 72
        start = self.x.file_offset(self.lay["kSoundAdpcmSamples"])
        data = self.x.data[start:start + count]
        fmt = struct.pack("<HHIIHHHH", 0x11, 2, 48000, 48000 * 72 // 65, 72, 4, 2, 65)
        body = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack(
            "<I", len(data)) + data
        with tempfile.TemporaryDirectory() as folder:
            wav = os.path.join(folder, "adpcm.wav")
            with open(wav, "wb") as f:
                f.write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body)
            out = subprocess.run(["sox", wav, "-t", "raw", "-e", "signed", "-b", "16", "-L",
                                  "-"], check=True, capture_output=True).stdout
        samples = struct.unpack("<%dh" % (len(out) // 2), out)
        for side, frequency in ((0, 700), (1, 1100)):
            decoded = samples[side::2]
            # Sample k of each 65-sample block is frame 64 b + k of the tone (the 65th is none).
            errors = [decoded[65 * b + k] - 16383.5 * math.cos(
                2 * math.pi * frequency * (64 * b + k) / 48000)
                for b in range(225) for k in range(64)]
            rms = math.sqrt(sum(e * e for e in errors) / len(errors))
            self.assertLess(rms, 0.03 * 16383.5, side)  # ADPCM's own error, a few percent


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--make-xbe", "--assets", "--europe", "--digest", "--layout"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
