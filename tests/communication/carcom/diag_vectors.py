#!/usr/bin/env python3
"""Reference vectors for the diagnosis and coding records, computed from the
byte, bit and nibble positions of the record layouts with python's struct.

  diag_vectors.py coding     accessor reads of a fixed image, then the image
                             after the write sequence, then the wire form
  diag_vectors.py vehicle    the same for the vehicle configuration
  diag_vectors.py measurement  the default response image and the image after
                             the write sequence (wire forms, hex)
"""
import struct
import sys


def pattern(n, seed):
    return bytearray((i * 37 + seed * 11 + (i * i) % 7) & 0xFF for i in range(n))


CODING_FLAGS = ([(b, bit) for b in (4, 5, 6, 7) for bit in range(8)] +
                [(8, bit) for bit in range(7)] + [(12, 0)] +
                [(13, bit) for bit in (0, 1, 2, 3, 4, 7)] +
                [(b, bit) for b in (14, 15) for bit in range(6)] +
                [(16, bit) for bit in (0, 1, 2, 3, 6, 7)] +
                [(19, bit) for bit in (0, 1, 4, 5)] +
                [(20, bit) for bit in range(8)] +
                [(21, bit) for bit in (4, 5, 6)] +
                [(22, bit) for bit in (0, 1, 2)] +
                [(23, bit) for bit in (0, 1, 2)] +
                [(24, bit) for bit in range(8)])
CODING_NIBBLES = [(0, 0)] + [(b, low) for b in (1, 2, 9, 10) for low in (0, 4)]
CODING_BYTES = [3, 11, 17, 18]
CODING_TWO_BITS = [(13, 5), (16, 4), (19, 2), (19, 6), (22, 6)]


def coding_fields():
    """(name, kind, byte, low bit) in the order the test walks them."""
    fields = [("getByte%dBit%d" % (b, bit), "flag", b, bit) for b, bit in CODING_FLAGS]
    fields += [("getByte%dBits%dto%d" % (b, low, low + 3), "nibble", b, low) for b, low in CODING_NIBBLES]
    fields += [("getByte%d" % b, "byte", b, 0) for b in CODING_BYTES]
    fields += [("getByte%dBits%dto%d" % (b, low, low + 1), "two", b, low) for b, low in CODING_TWO_BITS]
    return fields


def read_field(image, kind, b, low):
    v = image[b]
    if kind == "flag":
        return (v >> low) & 1
    if kind == "nibble":
        return (v >> low) & 0xF
    if kind == "byte":
        return v
    return (v >> low) & 3


def write_field(image, kind, b, low, value):
    v = image[b]
    if kind == "flag":
        bit = 1 if value == 1 else 0
        v = (v & ~(1 << low)) | (bit << low)
    elif kind == "nibble":
        v = (v & ~(0xF << low)) | ((value & 0xF) << low)
    elif kind == "byte":
        v = value & 0xFF
    elif (b, low) == (13, 5):
        stored = value if value <= 2 else 3
        v = (v & ~(3 << low)) | (stored << low)
    else:
        stored = value if 1 <= value <= 3 else 0
        v = (v & ~(3 << low)) | (stored << low)
    image[b] = v & 0xFF


def write_value(k, kind):
    # The same sequence the test writes: small values, some out of range.
    return (k * 7 + 3) % (300 if kind == "byte" else 20 if kind == "nibble" else 5)


def coding():
    image = pattern(25, 1)
    for name, kind, b, low in coding_fields():
        print(name, read_field(image, kind, b, low))
    for k, (name, kind, b, low) in enumerate(coding_fields()):
        write_field(image, kind, b, low, write_value(k, kind))
    print("image", image.hex())
    print("wire", (struct.pack("<25s", bytes(image)) + struct.pack("<b", 1)).hex())


def vehicle():
    image = pattern(30, 2)
    reads = [("getByte%dBit%d" % (b, bit), (image[b] >> bit) & 1)
             for b, bits in ((0, range(8)), (1, range(8)), (2, (0, 1, 7)), (3, range(5)), (5, (0,)),
                             (6, (0,)), (7, (6, 7)), (8, (0, 5)), (20, (2,)))
             for bit in bits]
    for low in (2, 4):
        v = (image[2] >> low) & 3
        reads.append(("getByte2Bits%dto%d" % (low, low + 1), 0 if v == 3 else v))
    reads.append(("getByte4", image[4] if image[4] <= 1 else 0))
    reads.append(("getByte6", image[6]))
    v = image[10] & 3
    reads.append(("getByte10Bits0to1", 0 if v == 3 else v))
    reads.append(("getByte12Bits0to6", image[12] & 0x7F))
    for name, value in reads:
        print(name, value)
    # Writers: byte 8 bit 5 with 1 then 7; byte 10 with 2, then 3 (stores 0).
    image[8] |= 0x20
    image[8] &= ~0x20 & 0xFF
    image[10] = (image[10] & ~3) | 2
    print("image", image.hex())
    image[10] = image[10] & ~3 & 0xFF
    print("image", image.hex())


def measurement():
    entry = struct.pack(">BBB2s5sBIBB", 0, 255, 255, b"--", b"-----", 0xFF, 0xFFFFFFFF, 255, 0xF0)
    block = struct.pack(">B20sHHH20sH20sHHHB", 255, b"-" * 20, 0xFFFF, 0xFFFF, 0xFFFF, b"-" * 20,
                        0xFFFF, b"-" * 20, 0xFFFF, 0xFFFF, 0xFFFF, 255)
    print("default", (struct.pack("<i", 0) + entry + entry + struct.pack("<i", 255) + block).hex())
    # The write sequence of the test.
    entry0 = struct.pack(">BBB2s5sBIBB", 1, 0, 0x1B, b"AB", b"CARD1", 0xA3, 0x12345678, 0x13, 0x70)
    entry1 = struct.pack(">BBB2s5sBIBB", 0, 1, 255, b"--", b"-----", 0xF5, 0xFFFFFFFF, 255, 0xF0)
    block = struct.pack(">B20sHHH20sH20sHHHB", 9, b"abcdefghijklmnopqrst", 1, 0x0203, 0xFFFF,
                        b"abc" + b" " * 17, 1234, b"-" * 20, 0xFFFF, 0x8000, 65535, 1)
    print("filled", (struct.pack("<i", 0x05) + entry0 + entry1 + struct.pack("<i", 255) + block).hex())


{"coding": coding, "vehicle": vehicle, "measurement": measurement}[sys.argv[1]]()
