#!/usr/bin/python3
"""Makes the test pictures of the picture library into a directory.

make_pictures.py corpus DIR   JPEGs of PIL, ImageMagick and cjpeg: baseline
                              and progressive, grey and colour, odd sizes,
                              restart markers, CMYK
make_pictures.py exif DIR     JPEGs with EXIF written by exiftool, in both
                              byte orders, with GPS and interoperability data
make_pictures.py big DIR W H [progressive]   one JPEG of W x H pixels
make_pictures.py png DIR      PNGs of every colour type and depth, palettes
                              with and without tRNS, interlaced, gAMA; PIL's
                              and ImageMagick's
make_pictures.py gif DIR      GIFs: global and local maps, transparency,
                              interlaced, animated, an image inside a larger
                              screen; PIL's and ImageMagick's
make_pictures.py hostile DIR  broken and extreme PNGs, GIFs and BMPs (see
                              hostile() for what each one is)
make_pictures.py bmp DIR      BMPs of 1, 4, 8, 16, 24 and 32 bits, top-down,
                              masks in each header layout, OS/2 core header
"""
import os
import random
import shutil
import struct
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import formats  # noqa: E402


def pattern(w, h, mode="RGB", seed=1):
    rnd = random.Random(seed)
    img = Image.new("RGB", (w, h))
    img.putdata([((x * 5 + rnd.randrange(24)) % 256, (y * 3 + x) % 256, (x * y // 7 + rnd.randrange(16)) % 256)
                 for y in range(h) for x in range(w)])
    return img.convert(mode) if mode != "RGB" else img


def convert_tool():
    for name in ("convert-im6.q16", "/usr/bin/convert"):
        path = shutil.which(name)
        if path:
            return path
    raise SystemExit("ImageMagick's convert is missing")


def corpus(out):
    pil = [
        ("rgb_101x67", (101, 67), "RGB", {}),
        ("rgb_101x67_prog", (101, 67), "RGB", {"progressive": True}),
        ("rgb_444_203x99", (203, 99), "RGB", {"subsampling": 0}),
        ("grey_77x45", (77, 45), "L", {}),
        ("grey_77x45_prog", (77, 45), "L", {"progressive": True}),
        ("rgb_1x1", (1, 1), "RGB", {}),
        ("rgb_17x9_prog", (17, 9), "RGB", {"progressive": True}),
        ("rgb_333x211", (333, 211), "RGB", {}),
        ("rgb_64x48", (64, 48), "RGB", {}),
        ("rgb_1600x1200", (1600, 1200), "RGB", {}),
        # Rows wider than the decoder's 16 KB row batch.
        ("rgb_wide_6007x5", (6007, 5), "RGB", {}),
        ("rgb_wide_6007x5_prog", (6007, 5), "RGB", {"progressive": True}),
    ]
    for name, size, mode, opts in pil:
        pattern(*size, mode=mode).save(os.path.join(out, name + ".jpg"), quality=88, **opts)
    conv = convert_tool()
    magick = [
        ("im_plasma_150x97", ["-size", "150x97", "-seed", "7", "plasma:"], []),
        ("im_plasma_150x97_prog", ["-size", "150x97", "-seed", "7", "plasma:"], ["-interlace", "JPEG"]),
        ("im_grey_99x61", ["-size", "99x61", "-seed", "3", "plasma:"], ["-colorspace", "Gray"]),
        ("im_cmyk_40x30", ["-size", "40x30", "-seed", "5", "plasma:"], ["-colorspace", "CMYK"]),
    ]
    for name, source, opts in magick:
        subprocess.run([conv] + source + opts + ["-quality", "85", os.path.join(out, name + ".jpg")], check=True)
    ppm = os.path.join(out, "source.ppm")
    pattern(131, 77, seed=4).save(ppm)
    for name, opts in (("rst_rows_131x77", ["-restart", "1"]),
                       ("rst_blocks_131x77_prog", ["-restart", "5B", "-progressive"])):
        with open(os.path.join(out, name + ".jpg"), "wb") as f:
            subprocess.run(["cjpeg"] + opts + [ppm], stdout=f, check=True)
    os.remove(ppm)


def exif(out):
    for order in ("II", "MM"):
        path = os.path.join(out, "exif_%s.jpg" % order)
        pattern(64, 40).save(path, quality=80)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-ExifByteOrder=" + order, "-Make=Maker " + order,
                        "-Model=Model X", "-Orientation#=6", "-GPSVersionID=2.2.0.0", "-GPSLatitude=48.51",
                        "-GPSLatitudeRef=S", "-GPSLongitude=11.57", "-GPSLongitudeRef=W", "-InteropIndex=R98",
                        "-ExposureTime=1/200", "-FNumber=2.8", "-ISO=100",
                        "-DateTimeOriginal=2024:01:02 03:04:05", "-XResolution=72", "-FocalLength=35",
                        "-ExposureCompensation=-0.7", "-ExifImageWidth=64", "-ExifImageHeight=40", path],
                       check=True)


def big(out, w, h, progressive):
    name = "big_%dx%d%s.jpg" % (w, h, "_prog" if progressive else "")
    # A gradient, noise and a mirrored gradient: a file of a photo's size.
    grad = Image.linear_gradient("L").resize((w, h))
    img = Image.merge("RGB", (grad, Image.effect_noise((w, h), 40), grad.transpose(Image.FLIP_LEFT_RIGHT)))
    img.save(os.path.join(out, name), quality=80, progressive=progressive)


def save(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def noise(x, y, seed, mod):
    return (x * 7919 + y * 104729 + seed * 31 + (x * y) % 13) % mod


def pngs(out):
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        save(out, "grey%d_23x11.png" % depth, formats.png(23, 11, 0, depth, lambda x, y: (noise(x, y, depth, top + 1),)))
    save(out, "grey2_i_19x13.png", formats.png(19, 13, 0, 2, lambda x, y: (noise(x, y, 5, 4),), interlace=True))
    save(out, "greyalpha8_17x9.png", formats.png(17, 9, 4, 8, lambda x, y: (noise(x, y, 1, 256), noise(y, x, 2, 256))))
    save(out, "greyalpha16_17x9.png",
         formats.png(17, 9, 4, 16, lambda x, y: (noise(x, y, 1, 65536), noise(y, x, 2, 65536))))
    rgb = lambda s, m: lambda x, y: (noise(x, y, s, m), noise(y, x, s + 1, m), noise(x + y, y, s + 2, m))
    rgba = lambda s, m: lambda x, y: rgb(s, m)(x, y) + (noise(x, x + y, s + 3, m),)
    save(out, "rgb8_31x17.png", formats.png(31, 17, 2, 8, rgb(1, 256)))
    save(out, "rgb16_31x17.png", formats.png(31, 17, 2, 16, rgb(2, 65536)))
    save(out, "rgba8_31x17.png", formats.png(31, 17, 6, 8, rgba(3, 256)))
    save(out, "rgba16_31x17.png", formats.png(31, 17, 6, 16, rgba(4, 65536)))
    save(out, "rgb8_i_33x21.png", formats.png(33, 21, 2, 8, rgb(5, 256), interlace=True))
    save(out, "rgba16_i_29x19.png", formats.png(29, 19, 6, 16, rgba(6, 65536), interlace=True))
    save(out, "rgb8_1x1.png", formats.png(1, 1, 2, 8, rgb(7, 256)))
    save(out, "rgb8_i_3x2.png", formats.png(3, 2, 2, 8, rgb(8, 256), interlace=True))
    for depth in (1, 2, 4, 8):
        n = 1 << depth
        pal = [((i * 37) % 256, (i * 91) % 256, (255 - i * 13) % 256) for i in range(n)]
        idx = lambda x, y, n=n: (noise(x, y, 9, n),)
        save(out, "pal%d_21x10.png" % depth, formats.png(21, 10, 3, depth, idx, palette=pal))
        trns = bytes((i * 53) % 256 for i in range(max(1, n // 2)))
        save(out, "pal%d_trns_21x10.png" % depth, formats.png(21, 10, 3, depth, idx, palette=pal, trns=trns))
    pal = [(i, 255 - i, (i * 7) % 256) for i in range(256)]
    save(out, "pal8_trns_i_27x15.png", formats.png(27, 15, 3, 8, lambda x, y: (noise(x, y, 3, 256),), palette=pal,
                                                    trns=bytes(range(0, 256, 2)), interlace=True))
    # gAMA of the assumed default: the samples stay as they are.
    save(out, "rgb8_gamma45455_15x7.png", formats.png(15, 7, 2, 8, rgb(9, 256), gamma=0.45455))
    # gAMA 1.0: corrected towards the screen gamma of 2.2.
    save(out, "rgb8_gamma1_16x16.png", formats.png(16, 16, 2, 8, lambda x, y: (x * 16 + y, y * 16, 255 - x * 16),
                                                   gamma=1.0))
    save(out, "pal4_gamma1_16x1.png", formats.png(16, 1, 3, 4, lambda x, y: (x,), gamma=1.0,
                                                  palette=[(i * 17, i * 8, 255 - i * 16) for i in range(16)]))
    pattern(61, 37).save(os.path.join(out, "pil_rgb_61x37.png"))
    pattern(100, 60).save(os.path.join(out, "pil_rgb_100x60.png"))
    pattern(61, 37, mode="RGBA").save(os.path.join(out, "pil_rgba_61x37.png"))
    subprocess.run([convert_tool(), "-size", "47x29", "-seed", "2", "plasma:", "-interlace", "PNG",
                    os.path.join(out, "im_plasma_i_47x29.png")], check=True)


def gifs(out):
    colors = [((i * 41) % 256, (i * 73) % 256, (i * 151) % 256) for i in range(256)]
    idx = lambda w, h, n, s: [noise(x, y, s, n) for y in range(h) for x in range(w)]
    save(out, "global_37x23.gif", formats.gif(37, 23, [formats.gif_frame(37, 23, idx(37, 23, 200, 1))], colors[:200]))
    save(out, "local_37x23.gif", formats.gif(37, 23, [formats.gif_frame(37, 23, idx(37, 23, 16, 2), local=colors[100:116])],
                                             colors[:4]))
    save(out, "nomapglobal_local_20x9.gif", formats.gif(20, 9, [formats.gif_frame(20, 9, idx(20, 9, 8, 3),
                                                                                   local=colors[:8])]))
    save(out, "transparent_29x11.gif", formats.gif(29, 11, [formats.gif_frame(29, 11, idx(29, 11, 16, 4),
                                                                               transparent=5)], colors[:16],
                                                   comment=True))
    save(out, "interlaced_33x27.gif", formats.gif(33, 27, [formats.gif_frame(33, 27, idx(33, 27, 64, 5),
                                                                              interlace=True)], colors[:64]))
    save(out, "interlaced_10x10.gif", formats.gif(10, 10, [formats.gif_frame(10, 10, [y * 10 + x for y in range(10)
                                                                                       for x in range(10)],
                                                                              interlace=True)], colors[:128]))
    # Animated: the first frame (100 x 50) sits inside a 200 x 200 screen.
    frames = [formats.gif_frame(100, 50, idx(100, 50, 32, 6), left=30, top=40, transparent=False),
              formats.gif_frame(200, 200, idx(200, 200, 32, 7), local=colors[32:64])]
    save(out, "anim_first100x50.gif", formats.gif(200, 200, frames, colors[:32]))
    big = [i % 256 for i in range(300 * 40)]
    save(out, "wide_codes_300x40.gif", formats.gif(300, 40, [formats.gif_frame(300, 40, [noise(x, y, 8, 256)
                                                                                         for y in range(40)
                                                                                         for x in range(300)])],
                                                   colors))
    del big
    img = Image.open(os.path.join(out, "global_37x23.gif"))
    pattern(45, 33).convert("P", palette=Image.ADAPTIVE, colors=50).save(os.path.join(out, "pil_45x33.gif"))
    subprocess.run([convert_tool(), "-size", "41x27", "-seed", "4", "plasma:", "-colors", "30",
                    os.path.join(out, "im_plasma_41x27.gif")], check=True)
    img.close()


def bmps(out):
    pal = lambda n: [((i * 67) % 256, (i * 29) % 256, (200 - i * 3) % 256) for i in range(n)]

    def packed(w, h, bpp, seed, n):
        rows = []
        for y in range(h):
            rows.append(formats.pack_row([noise(x, y, seed, n) for x in range(w)], bpp))
        return rows

    save(out, "bpp1_33x9.bmp", formats.bmp(33, 9, 1, packed(33, 9, 1, 1, 2), pal(2)))
    save(out, "bpp4_9x7.bmp", formats.bmp(9, 7, 4, packed(9, 7, 4, 2, 16), pal(16)))
    save(out, "bpp4_used10_13x5.bmp", formats.bmp(13, 5, 4, packed(13, 5, 4, 3, 10), pal(10)))
    save(out, "bpp8_31x13.bmp", formats.bmp(31, 13, 8, packed(31, 13, 8, 4, 256), pal(256), colours_used=0))
    save(out, "bpp8_topdown_31x13.bmp", formats.bmp(31, 13, 8, packed(31, 13, 8, 5, 200), pal(200), top_down=True))
    save(out, "bpp8_gap_17x6.bmp", formats.bmp(17, 6, 8, packed(17, 6, 8, 6, 20), pal(20), gap=10))
    rgb = lambda w, h, s, n: [bytes(noise(x * n + c, y, s, 256) for x in range(w) for c in range(n)) for y in range(h)]
    save(out, "bpp24_35x17.bmp", formats.bmp(35, 17, 24, rgb(35, 17, 7, 3)))
    save(out, "bpp24_topdown_35x17.bmp", formats.bmp(35, 17, 24, rgb(35, 17, 8, 3), top_down=True))
    save(out, "bpp24_v5_21x8.bmp", formats.bmp(21, 8, 24, rgb(21, 8, 9, 3), header=124))
    save(out, "bpp32_19x11.bmp", formats.bmp(19, 11, 32, rgb(19, 11, 10, 4)))
    save(out, "bpp32_masks_19x11.bmp", formats.bmp(19, 11, 32, rgb(19, 11, 11, 4), header=108, compression=3,
                                                   masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)))
    save(out, "core_bpp8_15x6.bmp", formats.bmp(15, 6, 8, packed(15, 6, 8, 12, 256), pal(256), header=12))
    save(out, "core_bpp24_15x6.bmp", formats.bmp(15, 6, 24, rgb(15, 6, 13, 3), header=12))
    # 16 bits: 5-5-5, 5-6-5 by masks in each header layout, and 4-4-4 masks.
    v16 = lambda w, h, s: [b"".join(struct.pack("<H", noise(x, y, s, 65536)) for x in range(w)) for y in range(h)]
    save(out, "bpp16_555_23x9.bmp", formats.bmp(23, 9, 16, v16(23, 9, 14)))
    save(out, "bpp16_565_h40_23x9.bmp", formats.bmp(23, 9, 16, v16(23, 9, 15), compression=3,
                                                    masks=(0xF800, 0x07E0, 0x001F)))
    save(out, "bpp16_565_h52_23x9.bmp", formats.bmp(23, 9, 16, v16(23, 9, 16), header=52, compression=3,
                                                    masks=(0xF800, 0x07E0, 0x001F)))
    save(out, "bpp16_444_h108_23x9.bmp", formats.bmp(23, 9, 16, v16(23, 9, 17), header=108, compression=3,
                                                     masks=(0x0F00, 0x00F0, 0x000F, 0xF000)))
    save(out, "bpp16_comp5_23x9.bmp", formats.bmp(23, 9, 16, v16(23, 9, 18), compression=5))
    pattern(43, 21).save(os.path.join(out, "pil_rgb_43x21.bmp"))
    for name, opts in (("im_palette_37x19.bmp", ["-compress", "None"]), ("im_palette_rle_37x19.bmp", [])):
        subprocess.run([convert_tool(), "-size", "37x19", "-seed", "6", "plasma:", "-type", "Palette"] + opts +
                       [os.path.join(out, name)], check=True)
    # The 16-bit rule computed here, beside the decoder: 5-5-5 and 5-6-5
    # (compression 0 and any other but 3) and masks, each channel's top
    # bit moved to bit 7 and the low bits left 0.
    for name in sorted(os.listdir(out)):
        if name.startswith("bpp16_"):
            expect16(os.path.join(out, name))


def hostile(out):
    """Each file's name says what is wrong with it; the tests hold what the
    decoders must answer."""
    colors = [((i * 41) % 256, (i * 73) % 256, (i * 151) % 256) for i in range(256)]
    # GIF: indexes 4 to 7 beyond a map of 4 colours (the first row is index 1).
    idx = [1] * 12 + [4 + (i % 4) for i in range(12 * 5)]
    save(out, "gif_index_beyond_map_12x6.gif", formats.gif(12, 6, [formats.gif_frame(12, 6, idx, min_size=3)],
                                                           colors[:4]))
    save(out, "gif_no_map_8x4.gif", formats.gif(8, 4, [formats.gif_frame(8, 4, [1] * 32)]))
    two = formats.gif_frame(8, 4, [5] * 16 + [2] * 16, transparent=5)
    two = two[:8] + b"\x21\xF9\x04\x00\x00\x00\x05\x00" + two[8:]
    save(out, "gif_two_gce_8x4.gif", formats.gif(8, 4, [two], colors[:8]))
    save(out, "gif_gce_flag0_8x4.gif", formats.gif(8, 4, [formats.gif_frame(8, 4, [5] * 32, transparent=False)],
                                                   colors[:8]))
    save(out, "gif_gce_idx5_8x4.gif", formats.gif(8, 4, [formats.gif_frame(8, 4, [5] * 16 + [2] * 16, transparent=5)],
                                                  colors[:8]))
    save(out, "gif_terminate_only.gif", formats.gif(10, 10, [], colors[:4]))
    huge = formats.gif_frame(1, 1, [0])
    huge = huge[:1] + struct.pack("<HHHH", 0, 0, 65535, 65535) + huge[9:]
    save(out, "gif_huge_desc.gif", formats.gif(65535, 65535, [huge], colors[:4]))
    # PNG.
    good = formats.png(40, 30, 2, 8, lambda x, y: (x * 6, y * 8, (x ^ y) & 0xFF))
    bad_crc = bytearray(good)
    at = good.index(b"IDAT") + 20
    bad_crc[at] ^= 0x55
    save(out, "png_idat_corrupt_40x30.png", bytes(bad_crc))
    zero = bytearray(good)
    zero[16:20] = b"\0\0\0\0"
    save(out, "png_width0.png", bytes(zero))
    row = lambda x, y: (x & 0xFF, y & 0xFF, 7, 255)
    save(out, "png_rgba_i_1000x1000.png", formats.png(1000, 1000, 6, 8, row, interlace=True))
    save(out, "png_rgba_i_1100x1000.png", formats.png(1100, 1000, 6, 8, row, interlace=True))
    save(out, "png_rgba_1100x1000.png", formats.png(1100, 1000, 6, 8, row))
    # BMP.
    grey = [(i, i, i) for i in range(256)]
    rows24 = lambda w, h: [bytes((x * 3 + c + y) & 0xFF for x in range(w) for c in range(3)) for y in range(h)]
    save(out, "bmp_width20000_1row.bmp", formats.bmp(20000, 1, 24, rows24(20000, 1)))
    save(out, "bmp_width20001.bmp", formats.bmp(20001, 1, 24, []))
    save(out, "bmp_width_negative.bmp", formats.bmp(-5, 1, 24, []))
    save(out, "bmp_height_min.bmp", formats.bmp(1, -2147483648, 24, []))
    save(out, "bmp_width0_height_min.bmp", formats.bmp(0, -2147483648, 24, []))
    save(out, "bmp_pixels_over_limit.bmp", formats.bmp(20000, 3356, 24, []))
    save(out, "bmp_pixels_at_limit_nodata.bmp", formats.bmp(20000, 3355, 24, []))
    save(out, "bmp_colours300.bmp", formats.bmp(4, 2, 8, [b"\0" * 4] * 2, grey, colours_used=300))
    save(out, "bmp_index_beyond_used.bmp", formats.bmp(4, 2, 8, [b"\x00\x01\x09\x00"] * 2, grey[:4]))
    save(out, "bmp_bpp1_one_colour.bmp", formats.bmp(8, 1, 1, [b"\x01"], grey[:1]))
    save(out, "bmp_rle8.bmp", formats.bmp(4, 1, 8, [b"\0" * 4], grey, compression=1))
    save(out, "bmp_bpp2.bmp", formats.bmp(4, 1, 2, [b"\0"], grey[:4]))
    wrap = bytearray(formats.bmp(4, 1, 24, rows24(4, 1)))
    wrap[10:14] = struct.pack("<I", 20)
    save(out, "bmp_offset_inside_header.bmp", bytes(wrap))
    save(out, "bmp_zero_height.bmp", formats.bmp(4, 0, 24, []))


def expect16(path):
    data = open(path, "rb").read()
    offset, hsize = struct.unpack_from("<I", data, 10)[0], struct.unpack_from("<I", data, 14)[0]
    w, h, _, _, comp = struct.unpack_from("<iiHHI", data, 18)
    if comp == 3:
        masks = struct.unpack_from("<III", data, 54 if hsize == 40 else 54)
    elif comp == 0:
        masks = (0x7C00, 0x03E0, 0x001F)
    else:
        masks = (0xF800, 0x07E0, 0x001F)

    def channel(v, m):
        top = m.bit_length() - 1
        v &= m
        return (v >> (top - 7) if top >= 7 else v << (7 - top)) & 0xFF

    stride = (w * 2 + 3) // 4 * 4
    rows = []
    for i in range(abs(h)):
        row = bytearray()
        for x in range(w):
            v = struct.unpack_from("<H", data, offset + i * stride + 2 * x)[0]
            row += bytes(channel(v, m) for m in masks)
        rows.append(bytes(row))
    if h > 0:
        rows.reverse()
    with open(path + ".expect.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, abs(h)) + b"".join(rows))


if __name__ == "__main__":
    what, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    if what == "corpus":
        corpus(out)
    elif what == "exif":
        exif(out)
    elif what == "png":
        pngs(out)
    elif what == "gif":
        gifs(out)
    elif what == "bmp":
        bmps(out)
    elif what == "hostile":
        hostile(out)
    elif what == "big":
        big(out, int(sys.argv[3]), int(sys.argv[4]), len(sys.argv) > 5)
    else:
        raise SystemExit(__doc__)
