#!/usr/bin/python3
"""Writes tagged copies of an MP3 file for the tag reader tests.

Usage: make_tagged_mp3.py BASE.mp3 OUTDIR

Writes cover.jpg (the embedded picture's bytes) and v22.mp3, v23.mp3,
v23unsync.mp3, v24.mp3, v1.mp3 and ape_v1.mp3. ID3v2.3 and 2.4 tags and the
APEv2 tag are written with mutagen; ID3v2.2, the unsynchronised copy and
ID3v1 are written here, since mutagen writes neither 2.2 nor
unsynchronisation.
"""
import os
import shutil
import struct
import sys

from mutagen.apev2 import APEv2
from mutagen.id3 import APIC, COMM, ID3, TALB, TCON, TIT2, TPE1, TRCK, TYER

base, out = sys.argv[1], sys.argv[2]
with open(base, "rb") as f:
    audio = f.read()

# Many 0xFF bytes, so that unsynchronisation has work to do.
cover = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes((i * 37) & 0xFF if i % 5 else 0xFF for i in range(3000))
with open(os.path.join(out, "cover.jpg"), "wb") as f:
    f.write(cover)


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2_mutagen(name, version, title):
    path = os.path.join(out, name)
    with open(path, "wb") as f:
        f.write(audio)
    tags = ID3()
    tags.add(TIT2(encoding=1 if version == 3 else 3, text=title))
    tags.add(TPE1(encoding=0, text="Art\xefst"))
    tags.add(TALB(encoding=3, text="Alb\u00fcm \u2603"))
    tags.add(TRCK(encoding=0, text="4/9"))
    tags.add(TCON(encoding=0, text="(17)"))
    tags.add(TYER(encoding=0, text="2003"))
    tags.add(COMM(encoding=1, lang="eng", desc="d", text="A comment"))
    tags.add(APIC(encoding=0, mime="image/png", type=0, desc="other", data=b"\x89PNG" + bytes(100)))
    tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="front", data=cover))
    tags.save(path, v2_version=version, v1=0)
    return path


def unsync(data):
    out_bytes = bytearray()
    for i, b in enumerate(data):
        out_bytes.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out_bytes.append(0)
    return bytes(out_bytes)


def id3v1(title, artist, album, year, comment, track, genre):
    def field(s, n):
        return s.encode("latin-1")[:n].ljust(n, b"\0")
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
            + field(comment, 28) + b"\0" + bytes([track, genre]))


id3v2_mutagen("v23.mp3", 3, "Title \u00e9 v23")
id3v2_mutagen("v24.mp3", 4, "Title \u00e9 v24")

# The v2.3 file with its tag unsynchronised as a whole.
src = id3v2_mutagen("v23unsync.mp3", 3, "Title \u00e9 unsync")
with open(src, "rb") as f:
    data = f.read()
size = ((data[6] * 128 + data[7]) * 128 + data[8]) * 128 + data[9]
body = unsync(data[10:10 + size])
with open(src, "wb") as f:
    f.write(b"ID3\x03\x00\x80" + synchsafe(len(body)) + body + data[10 + size:])


def frame22(fid, body):
    return fid + struct.pack(">I", len(body))[1:] + body


frames = (frame22(b"TT2", b"\0Title v22") + frame22(b"TP1", b"\x01\xff\xfeA\0r\0t\0")
          + frame22(b"TAL", b"\0Album v22") + frame22(b"TRK", b"\x0012")
          + frame22(b"TCO", b"\0Jazz")
          + frame22(b"PIC", b"\0JPG\x03front\0" + cover))
body = frames + bytes(64)
with open(os.path.join(out, "v22.mp3"), "wb") as f:
    f.write(b"ID3\x02\x00\x00" + synchsafe(len(body)) + body + audio)

with open(os.path.join(out, "v1.mp3"), "wb") as f:
    f.write(audio + id3v1("Title v1", "Artist v1", "Album v1", "1987", "c1", 3, 13))

# APEv2 (with header) written by mutagen, then an ID3v1 tag after it.
ape = os.path.join(out, "ape_v1.mp3")
with open(ape, "wb") as f:
    f.write(audio)
tags = APEv2()
tags["Catalog"] = "X-1"
tags.save(ape)
with open(ape, "ab") as f:
    f.write(id3v1("Title ape", "Artist ape", "Album ape", "1990", "", 2, 17))
