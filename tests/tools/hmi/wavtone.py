#!/usr/bin/env python3
"""wavtone.py WAV first|last: the tone (Hz, by zero crossings of the left
channel) of the first or the last quarter second of sound in a 16-bit stereo
48 kHz WAV file as the audio stand-in writes it; leading and trailing
silence are left out. Prints 0 until the file holds a quarter second of
sound."""
import struct
import sys

RATE = 48000
WINDOW = RATE // 4
SOUND = 1000


def main(path, which):
    data = open(path, 'rb').read()[44:]
    left = [v[0] for v in struct.iter_unpack('<hh', data[:len(data) // 4 * 4])]
    loud = [i for i, v in enumerate(left) if abs(v) > SOUND]
    if not loud:
        print(0)
        return
    # Past the first or before the last 20 ms of sound, away from its edge.
    if which == 'first':
        begin = loud[0] + RATE // 50
    else:
        begin = max(loud[0], loud[-1] - RATE // 50 - WINDOW)
    window = left[begin:begin + WINDOW]
    crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
    print(crossings / 2 / (len(window) / RATE) if len(window) == WINDOW else 0)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
