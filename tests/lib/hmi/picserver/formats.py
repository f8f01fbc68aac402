"""Writers of PNG, GIF and BMP files with every field under the caller's
control, for the decoder tests: colour types and bit depths, interlacing,
transparency, colour maps and header layouts, including broken ones. The
reference tools (netpbm, PIL) read what they write; nothing here decodes."""
import struct
import zlib

# ---------------------------------------------------------------- PNG

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    """samples: a flat list of sample values of one row."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    out, acc, bits = bytearray(), 0, 0
    for v in samples:
        acc = (acc << depth) | v
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png(w, h, color_type, depth, pixel, interlace=False, palette=None, trns=None, gamma=None, filt=0):
    """pixel(x, y) gives the tuple of samples of one pixel."""
    ch = CHANNELS[color_type]
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, w, dx))
        ys = list(range(y0, h, dy))
        if not xs or not ys:
            continue
        for y in ys:
            samples = [s for x in xs for s in pixel(x, y)]
            assert all(len(pixel(x, y)) == ch for x in xs[:1])
            raw.append(0)
            raw += pack_row(samples, depth)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color_type, 0, 0,
                                                                    1 if interlace else 0))
    if gamma is not None:
        out += png_chunk(b"gAMA", struct.pack(">I", int(round(gamma * 100000))))
    if palette is not None:
        out += png_chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    data = zlib.compress(bytes(raw), 9)
    # Several IDAT chunks: the progressive reader must join them.
    for i in range(0, len(data), 5000):
        out += png_chunk(b"IDAT", data[i:i + 5000])
    return out + png_chunk(b"IEND", b"")

# ---------------------------------------------------------------- GIF


def lzw(indices, min_size):
    """GIF's variable-length LZW, emitted as giflib's encoder does."""
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    out, acc, nbits = bytearray(), 0, 0
    size, nxt = min_size + 1, eoi + 1
    table = {(i,): i for i in range(clear)}

    def emit(code):
        nonlocal acc, nbits, size
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
        if nxt >= (1 << size) and code <= 4095 and size < 12:
            size += 1

    emit(clear)
    w = ()
    for k in indices:
        wk = w + (k,)
        if not w or wk in table:
            w = wk
            continue
        emit(table[w])
        if nxt >= 4095:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            size, nxt = min_size + 1, eoi + 1
        else:
            table[wk] = nxt
            nxt += 1
        w = (k,)
    if w:
        emit(table[w])
    emit(eoi)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out += bytes([len(part)]) + part
    return bytes(out) + b"\x00"


def color_table(colors):
    """The colours padded to a power of two, and the size bits."""
    bits = 1
    while (1 << bits) < len(colors):
        bits += 1
    padded = list(colors) + [(0, 0, 0)] * ((1 << bits) - len(colors))
    return bytes(c for rgb in padded for c in rgb), bits - 1


def gif_frame(w, h, indices, left=0, top=0, local=None, interlace=False, transparent=None, min_size=None):
    """One image, with a graphic control extension when transparent is not
    None (an int index, or False for a GCE without transparency)."""
    out = b""
    if transparent is not None:
        flags = 1 if transparent is not False else 0
        out += b"\x21\xF9\x04" + bytes([flags, 0, 0, transparent or 0]) + b"\x00"
    packed = 0x40 if interlace else 0
    table = b""
    if local is not None:
        table, bits = color_table(local)
        packed |= 0x80 | bits
    out += b"\x2C" + struct.pack("<HHHHB", left, top, w, h, packed) + table
    rows = list(range(h))
    if interlace:
        rows = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
    stream = [indices[y * w + x] for y in rows for x in range(w)]
    if min_size is None:
        min_size = max(2, max(stream).bit_length() if stream else 2)
    return out + bytes([min_size]) + sub_blocks(lzw(stream, min_size))


def gif(sw, sh, frames, global_colors=None, comment=False):
    packed, table = 0, b""
    if global_colors is not None:
        table, bits = color_table(global_colors)
        packed = 0x80 | 0x70 | bits
    out = b"GIF89a" + struct.pack("<HHBBB", sw, sh, packed, 0, 0) + table
    if comment:
        out += b"\x21\xFE" + sub_blocks(b"made for the decoder tests")
    if len(frames) > 1:
        out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    return out + b"".join(frames) + b"\x3B"

# ---------------------------------------------------------------- BMP


def bmp(w, h, bpp, rows, palette=None, header=40, compression=0, masks=None, top_down=False, colours_used=None,
        gap=0):
    """rows: the stored bytes of each row, first stored row first, without
    padding. masks: red, green, blue (and alpha) masks for compression 3."""
    stride = (w * bpp + 31) // 32 * 4
    pixels = b"".join(r + b"\x00" * (stride - len(r)) for r in rows)
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bpp)
        pal = b"".join(bytes([b, g, r]) for r, g, b in (palette or []))
    else:
        used = colours_used if colours_used is not None else (len(palette) if palette else 0)
        info = struct.pack("<IiiHHIIiiII", header, w, -h if top_down else h, 1, bpp, compression, len(pixels),
                           2835, 2835, used, 0)
        extra = b""
        if compression == 3:
            m = b"".join(struct.pack("<I", v) for v in masks)
            if header == 40:
                extra = m[:12]
            else:
                info += m[:16 if header > 55 else 12]
        info += b"\x00" * (header - len(info)) if header > 40 else b""
        info += extra
        pal = b"".join(bytes([b, g, r, 0]) for r, g, b in (palette or []))
    offset = 14 + len(info) + len(pal) + gap
    body = info + pal + b"\x00" * gap + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body
