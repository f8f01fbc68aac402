#!/usr/bin/env python3
"""manytracks.py MP3 FOLDER COUNT: COUNT copies of a tag-less MP3 file in
FOLDER, ten folders "Album 00".."Album 09" of tracks "Track 0000".., each
copy with an ID3v2.3 tag of its own title, artist, album and track number,
so that every file is a distinct entry of the media database. Quick where
an encoder run per file is not: the audio bytes are shared."""
import os
import struct
import sys


def frame(name, text):
    body = b'\x00' + text.encode('latin-1')
    return name.encode() + struct.pack('>I', len(body)) + b'\x00\x00' + body


def synchsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])


def main(mp3, folder, count):
    audio = open(mp3, 'rb').read()
    for i in range(count):
        album = 'Album %02d' % (i % 10)
        frames = (frame('TIT2', 'Track %04d' % i) + frame('TPE1', 'Artist %d' % (i % 3)) +
                  frame('TALB', album) + frame('TRCK', str(i // 10 + 1)))
        tag = b'ID3\x03\x00\x00' + synchsafe(len(frames)) + frames
        os.makedirs(os.path.join(folder, album), exist_ok=True)
        with open(os.path.join(folder, album, 'Track %04d.mp3' % i), 'wb') as f:
            f.write(tag + audio)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
