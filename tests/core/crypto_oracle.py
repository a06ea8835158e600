"""Independent results for the crypto tests: SHA-1 and HMAC-SHA-1 from hashlib/hmac, RC4 from
a plain implementation of the published algorithm.

Input lines: "sha <data hex>", "hmac <key hex> <data1 hex> <data2 hex>", "rc4 <key hex> <data hex>"
("-" stands for empty). Output: one hex line per input line.
"""
import hashlib
import hmac
import sys


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def rc4(key, data):
    s = list(range(256))
    j = 0
    if key:
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) % 256
            s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for byte in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


for line in open(sys.argv[1]):
    parts = line.split()
    if parts[0] == "sha":
        print(hashlib.sha1(unhex(parts[1])).hexdigest())
    elif parts[0] == "hmac":
        print(hmac.new(unhex(parts[1]), unhex(parts[2]) + unhex(parts[3]), hashlib.sha1).hexdigest())
    elif parts[0] == "rc4":
        print(rc4(unhex(parts[1]), unhex(parts[2])).hex() or "-")
