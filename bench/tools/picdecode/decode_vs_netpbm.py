#!/usr/bin/env python3
"""Full-size decoding of a 16-megapixel photo: picdecode beside djpeg (JPEG)
and giftopnm (GIF) on the same files, in one run. The pictures are made by
ImageMagick in a temporary folder; each program writes its netpbm output to
/dev/null. The runs alternate (ours, the peer, ours, ...); each figure is the
median of the runs, the processor time is user + system of the whole process
and the peak is its largest resident size, both as the kernel accounts the
finished child. The peak is also set against the bytes of the decoded picture
(width x height x channels: 3 for the JPEG, 4 for the GIF's RGBA).

  bench/tools/picdecode/decode_vs_netpbm.py [BUILD_DIR] [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 4896, 3264


def measure(argv):
    """Processor seconds (user + system) and peak MiB of one run."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed" % argv[0])
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def compare(name, ours, peer, decoded_bytes, runs):
    figures = {"ours": [], "peer": []}
    measure(ours)
    measure(peer)  # warm-up: files in the page cache, libraries loaded
    for _ in range(runs):
        figures["ours"].append(measure(ours))
        figures["peer"].append(measure(peer))
    ratios = [o[0] / p[0] for o, p in zip(figures["ours"], figures["peer"])]
    cpu = {k: statistics.median(f[0] for f in v) for k, v in figures.items()}
    peak = {k: statistics.median(f[1] for f in v) for k, v in figures.items()}
    decoded = decoded_bytes / 1048576.0
    print("%-5s picdecode %6.3f s %6.1f MiB | %-9s %6.3f s %6.1f MiB | cpu ratio %.2f (median of pairs, %.2f-%.2f)"
          " | peak / decoded picture (%.1f MiB) %.2f"
          % (name, cpu["ours"], peak["ours"], os.path.basename(peer[0]), cpu["peer"], peak["peer"],
             statistics.median(ratios), min(ratios), max(ratios), decoded, peak["ours"] / decoded))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    picdecode = os.path.join(build, "bin", "picdecode")
    with tempfile.TemporaryDirectory(prefix="qrn-picbench-") as work:
        jpeg = os.path.join(work, "photo.jpg")
        gif = os.path.join(work, "photo.gif")
        subprocess.run(["convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "plasma:fractal", "-quality", "85", jpeg],
                       check=True)
        subprocess.run(["convert", jpeg, "-colors", "256", gif], check=True)
        print("%d x %d pixels, %d runs each, alternated" % (WIDTH, HEIGHT, runs))
        compare("JPEG", [picdecode, jpeg, "/dev/null"], ["djpeg", "-pnm", "-outfile", "/dev/null", jpeg],
                WIDTH * HEIGHT * 3, runs)
        compare("GIF", [picdecode, gif, "/dev/null"], ["giftopnm", gif], WIDTH * HEIGHT * 4, runs)


if __name__ == "__main__":
    main()
