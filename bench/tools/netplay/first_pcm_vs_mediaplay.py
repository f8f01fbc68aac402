#!/usr/bin/env python3
"""Time to the first PCM at the audio-service stand-in for a network stream:
a netplay stream step beside mediaplay of the same URL, in one run. A
5-second tone made with sox and lame is served by python's http.server on
this machine's first non-loopback IPv4 address (the network task does not
send loopback locations to the decoder). Each program is started with
--out/OUT.wav and the clock runs from its start until the WAV file that
audiosvc writes grows past its header; the runs alternate (netplay,
mediaplay, ...) and each figure is the median.

  bench/tools/netplay/first_pcm_vs_mediaplay.py [BUILD_DIR] [RUNS]
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

WAV_HEADER = 44


def own_address():
    """The first non-loopback IPv4 address (the one a route out would use)."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("192.0.2.1", 9))
        return probe.getsockname()[0]
    finally:
        probe.close()


def first_pcm(argv, wav, root):
    """Seconds from the start of argv until wav holds PCM."""
    env = dict(os.environ, QRN_ROOT=root)
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    seen = None
    while child.poll() is None and seen is None:
        try:
            if os.stat(wav).st_size > WAV_HEADER:
                seen = time.monotonic() - start
        except FileNotFoundError:
            pass
        time.sleep(0.001)
    child.wait()
    os.unlink(wav)
    if seen is None:
        sys.exit("%s wrote no PCM" % argv[0])
    return seen


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as d:
        subprocess.run("sox -n -r 44100 -c 2 t.wav synth 5 sine 440 vol 0.5 && lame --quiet t.wav t.mp3",
                       shell=True, cwd=d, check=True)
        address = own_address()
        with socket.socket() as s:
            s.bind((address, 0))
            port = s.getsockname()[1]
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", address,
                                   "--directory", d], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            url = "http://%s:%d/t.mp3" % (address, port)
            for _ in range(100):
                try:
                    socket.create_connection((address, port), 0.1).close()
                    break
                except OSError:
                    time.sleep(0.05)
            wav = os.path.join(d, "out.wav")
            tools = {
                "netplay stream": [os.path.join(build, "bin", "netplay"), "--out", wav, "stream", url, "1", "1"],
                "mediaplay": [os.path.join(build, "bin", "mediaplay"), url, wav, "--type", "1"],
            }
            times = {name: [] for name in tools}
            for _ in range(runs):
                for name, argv in tools.items():
                    root = tempfile.mkdtemp(dir=d)
                    times[name].append(first_pcm(argv, wav, root))
        finally:
            server.terminate()
            server.wait()
    print("time to the first PCM at audiosvc, median of %d runs, %s" % (runs, url))
    for name, values in times.items():
        print("  %-16s %7.1f ms  (min %.1f, max %.1f)" % (name, statistics.median(values) * 1000,
                                                         min(values) * 1000, max(values) * 1000))


if __name__ == "__main__":
    main()
