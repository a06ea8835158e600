#!/usr/bin/env python3
"""Two programs started together share one cache folder's shader record: one writes, the other
only reads, and neither file is damaged.

Each round starts two shaderlog_peer processes at once over the same folder (after a first round
the folder already holds records, and in some rounds shaders.rec ends in a cut record, which the
writer must repair while the other program reads). Both ask to write, as the game program's
instances 0 and 1 do; exactly one may. The writer appends its records while the reader loads the
files over and over. Afterwards the files are parsed here, independently: headers, whole records
only, every record of the writer present once and in order.
"""
import os
import struct
import subprocess
import sys
import tempfile

BUILD = 0x5EED5EED5EED5EED
COUNT = 150


def parse_records(data):
    assert data[:4] == b"XSRC", "shaders.rec magic"
    version, build = struct.unpack_from("<IQ", data, 4)
    assert (version, build) == (1, BUILD), "shaders.rec header"
    at, records = 16, []
    while at < len(data):
        assert at + 3 <= len(data), f"cut record head at {at}"
        kind, length = struct.unpack_from("<BH", data, at)
        assert kind in (1, 2, 3), f"kind {kind} at {at}"
        assert at + 3 + length <= len(data), f"cut record at {at}"
        records.append((kind, data[at + 3:at + 3 + length]))
        at += 3 + length
    return records


def parse_programs(data):
    assert data[:8] == b"XSVP" + struct.pack("<I", 1), "shader_programs.bin header"
    at, programs = 8, []
    while at < len(data):
        assert at + 12 <= len(data), f"cut program head at {at}"
        pid, count = struct.unpack_from("<QI", data, at)
        assert count <= 544 and at + 12 + 4 * count <= len(data), f"cut program at {at}"
        programs.append((pid, struct.unpack_from(f"<{count}I", data, at + 12)))
        at += 12 + 4 * count
    return programs


def round_trip(peer, folder, tags):
    procs = [subprocess.Popen([peer, folder, str(tag), str(COUNT)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for tag in tags]
    roles = [p.stdout.readline().split() for p in procs]
    for p in procs:
        p.stdin.write("go\n")
        p.stdin.flush()
    results = [p.stdout.readline().split() for p in procs]
    for p in procs:
        p.stdin.close()
    logs = [p.stderr.read() for p in procs]
    codes = [p.wait() for p in procs]
    assert codes == [0, 0], f"exit codes {codes}\n{logs}"
    writers = [r for r in roles if r[1] == "writing"]
    assert len(writers) == 1, f"roles {roles}\n{logs}"
    for role, result in zip(roles, results):
        assert result[0] == ("added" if role[1] == "writing" else "read"), result
    reader_log = logs[[r[1] for r in roles].index("reading")]
    assert "is in use by another game program, reading it only" in reader_log, reader_log
    return int(writers[0][2])


def main():
    peer = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        expected_records, expected_programs = [], []
        for number in range(4):
            records_path = os.path.join(folder, "shaders.rec")
            if number % 2 == 1:
                with open(records_path, "ab") as f:
                    f.write(b"\x02\x60\x01" + bytes(40))  # a record cut short
            writer = round_trip(peer, folder, (2 * number + 1, 2 * number + 2))
            for i in range(COUNT):
                body = bytearray((i * 7) & 0xFF for _ in range(352))
                body[0], body[1], body[2] = writer, i & 0xFF, i >> 8
                expected_records.append((2, bytes(body)))
                expected_programs.append(((writer << 32) | i, (i, writer)))
            with open(records_path, "rb") as f:
                records = parse_records(f.read())
            with open(os.path.join(folder, "shader_programs.bin"), "rb") as f:
                programs = parse_programs(f.read())
            assert records == expected_records, f"round {number}: {len(records)} records"
            assert programs == expected_programs, f"round {number}: {len(programs)} programs"
            strays = set(os.listdir(folder)) - {"shaders.rec", "shader_programs.bin"}
            assert not strays, strays
    print("one writer per round, files whole")
    return 0


if __name__ == "__main__":
    sys.exit(main())
