"""Just enough of a 32-bit x86 assembler for the sample title's functions.

Instructions go in as bytes; the helpers below encode the few forms the sample uses. Labels may
be used before they are placed: short jumps, near calls and 32-bit absolute addresses of labels
are filled in by finish().
"""

import struct

# Condition codes of the short jumps.
JMP, JE, JNE = 0xEB, 0x74, 0x75


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


class Asm:
    def __init__(self, origin):
        self.origin = origin
        self.code = bytearray()
        self.labels = {}
        self.fixups = []  # (offset in code, kind, label)
        self.functions = []  # (name, address), in order

    def here(self):
        return self.origin + len(self.code)

    def function(self, name):
        """Starts a function on the next 16-byte boundary (padded with int3)."""
        while len(self.code) % 16:
            self.code += b"\xCC"
        self.functions.append((name, self.here()))
        self.label(name)

    def label(self, name):
        if name in self.labels:
            raise ValueError("label %s placed twice" % name)
        self.labels[name] = self.here()

    def outside(self, name, address):
        """Names a function that lies outside this code (converted form only, no bytes here),
        so that call() can reach it."""
        self.labels[name] = address

    def __call__(self, *parts):
        for part in parts:
            self.code += part

    def jump(self, opcode, label):
        """jmp short, or a short conditional jump, to a label."""
        self.code += bytes([opcode, 0])
        self.fixups.append((len(self.code) - 1, "rel8", label))

    def call(self, label):
        """call near to a label."""
        self.code += b"\xE8" + bytes(4)
        self.fixups.append((len(self.code) - 4, "rel32", label))

    def push_address(self, label):
        """push imm32 of a label's address."""
        self.code += b"\x68" + bytes(4)
        self.fixups.append((len(self.code) - 4, "abs32", label))

    def finish(self):
        for offset, kind, label in self.fixups:
            target = self.labels[label]
            if kind == "abs32":
                self.code[offset:offset + 4] = u32(target)
                continue
            size = 1 if kind == "rel8" else 4
            delta = target - (self.origin + offset + size)
            if size == 1:
                if not -128 <= delta < 128:
                    raise ValueError("short jump to %s out of range" % label)
                self.code[offset] = delta & 0xFF
            else:
                self.code[offset:offset + 4] = struct.pack("<i", delta)
        return bytes(self.code)


# Encoders of single instructions.

def push(value):
    """push imm8 (sign-extended) or imm32."""
    if -128 <= value < 128:
        return b"\x6A" + struct.pack("<b", value)
    return b"\x68" + u32(value)


def push_mem(address):
    return b"\xFF\x35" + u32(address)  # push dword [address]


def call_mem(address):
    return b"\xFF\x15" + u32(address)  # call dword [address]


def mov_mem_imm(address, value):
    return b"\xC7\x05" + u32(address) + u32(value)  # mov dword [address], imm32


def inc_mem(address):
    return b"\xFF\x05" + u32(address)  # inc dword [address]


def dec_mem(address):
    return b"\xFF\x0D" + u32(address)  # dec dword [address]


def cmp_mem_imm(address, value):
    """cmp dword [address], imm8 or imm32."""
    if -128 <= value < 128:
        return b"\x83\x3D" + u32(address) + struct.pack("<b", value)
    return b"\x81\x3D" + u32(address) + u32(value)


def mov_eax_mem(address):
    return b"\xA1" + u32(address)  # mov eax, [address]


def add_esp(value):
    return b"\x83\xC4" + struct.pack("<b", value)  # add esp, imm8


def ret(pop=0):
    return b"\xC3" if pop == 0 else b"\xC2" + struct.pack("<H", pop)
