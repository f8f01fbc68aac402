#!/usr/bin/python3
"""Makes the test pictures of the picture library into a directory.

make_pictures.py corpus DIR   JPEGs of PIL, ImageMagick and cjpeg: baseline
                              and progressive, grey and colour, odd sizes,
                              restart markers, CMYK
make_pictures.py exif DIR     JPEGs with EXIF written by exiftool, in both
                              byte orders, with GPS and interoperability data
make_pictures.py big DIR W H [progressive]   one JPEG of W x H pixels
"""
import os
import random
import shutil
import subprocess
import sys

from PIL import Image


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


if __name__ == "__main__":
    what, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    if what == "corpus":
        corpus(out)
    elif what == "exif":
        exif(out)
    elif what == "big":
        big(out, int(sys.argv[3]), int(sys.argv[4]), len(sys.argv) > 5)
    else:
        raise SystemExit(__doc__)
