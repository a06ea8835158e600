"""A small IMA ADPCM encoder for Xbox ADPCM sample data (format tag 0x69).

A block holds 64 frames in 36 bytes per channel: first one 4-byte header per channel (the
block's first sample as signed 16 bits, the step index, a zero byte), then eight groups of one
4-byte word per channel, each word holding the channel's next eight 4-bit codes, low nibble
first. The codes follow the published IMA ADPCM step and index tables, so any IMA ADPCM
decoder (sox reading the same bytes as an IMA ADPCM WAV) gives back what the encoder tracked.
"""

import struct

STEPS = [
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60,
    66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707,
    1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132,
    7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623,
    27086, 29794, 32767]
INDEX_MOVES = [-1, -1, -1, -1, 2, 4, 6, 8]
FRAMES_PER_BLOCK = 64
BYTES_PER_CHANNEL = 36


class Channel:
    def __init__(self):
        self.predicted = 0
        self.index = 0

    def encode(self, sample):
        """The 4-bit code for sample; the decoder's state moves as it will on decoding."""
        step = STEPS[self.index]
        diff = sample - self.predicted
        code = 0
        if diff < 0:
            code = 8
            diff = -diff
        delta = step >> 3
        if diff >= step:
            code |= 4
            diff -= step
            delta += step
        if diff >= step >> 1:
            code |= 2
            diff -= step >> 1
            delta += step >> 1
        if diff >= step >> 2:
            code |= 1
            delta += step >> 2
        self.predicted += -delta if code & 8 else delta
        self.predicted = max(-32768, min(32767, self.predicted))
        self.index = max(0, min(88, self.index + INDEX_MOVES[code & 7]))
        return code


def encode(channels):
    """Xbox ADPCM bytes for equal-length lists of signed 16-bit samples, one list per channel;
    the length is a whole number of 64-frame blocks."""
    count = len(channels[0])
    assert count % FRAMES_PER_BLOCK == 0 and all(len(c) == count for c in channels)
    states = [Channel() for _ in channels]
    out = bytearray()
    for start in range(0, count, FRAMES_PER_BLOCK):
        codes = []
        for samples, state in zip(channels, states):
            state.predicted = samples[start]  # the header carries the block's first sample
            out += struct.pack("<hBB", state.predicted, state.index, 0)
            # Samples 1 to 64 of the block: the 64th belongs to no frame but keeps the block whole.
            end = start + FRAMES_PER_BLOCK
            following = samples[start + 1:end] + [samples[end - 1]]
            codes.append([state.encode(s) for s in following])
        for group in range(8):
            for channel_codes in codes:
                eight = channel_codes[8 * group:8 * group + 8]
                out += bytes(eight[2 * i] | eight[2 * i + 1] << 4 for i in range(4))
    return bytes(out)
