#!/usr/bin/env python3
"""Makes the tagged tree of the whole-unit import benchmark once.

   bench/tools/unit/make_tree.py FOLDER [TRACKS]

FOLDER/tree gets TRACKS files (default 5000) in folders of 25 tracks, one
album a folder, eight albums an artist folder; the files take turns among
MP3, FLAC, Ogg Vorbis and AAC in MP4, each a copy of one short tone of that
format (ffmpeg -c copy, one ffmpeg run an album) with tags of its own:
title, artist, album, genre, year and track number. FOLDER/done holds the
track count of a finished tree; a finished tree of that count is left as it
is, so that the benchmark makes it only once.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys

PER_ALBUM = 25
ALBUMS_PER_ARTIST = 8
FORMATS = (("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"], ["-id3v2_version", "3"]),
           ("flac", ["-c:a", "flac"], []),
           ("ogg", ["-c:a", "libvorbis", "-q:a", "3"], []),
           ("m4a", ["-c:a", "aac", "-b:a", "128k"], []))


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args], check=True)


def make_tones(work):
    tones = {}
    for n, (ext, codec, _) in enumerate(FORMATS):
        path = os.path.join(work, "tone." + ext)
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100:duration=2" % (330 + 110 * n),
               "-ac", "2", *codec, path)
        tones[ext] = path
    return tones


def albums(tree, tracks):
    """Yields each album's folder and its tracks' (path, format index, tags)."""
    for first in range(0, tracks, PER_ALBUM):
        album = first // PER_ALBUM
        artist = album // ALBUMS_PER_ARTIST
        folder = os.path.join(tree, "Artist %02d" % artist, "Album %03d" % album)
        songs = []
        for n in range(first, min(first + PER_ALBUM, tracks)):
            kind = n % len(FORMATS)
            number = n % PER_ALBUM + 1
            tags = {"title": "Song %04d" % n, "artist": "Artist %02d" % artist, "album": "Album %03d" % album,
                    "genre": "Genre %d" % (album % 13), "date": str(1970 + album % 50), "track": str(number)}
            songs.append((os.path.join(folder, "%02d Song %04d.%s" % (number, n, FORMATS[kind][0])), kind, tags))
        yield folder, songs


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_tree.py FOLDER [TRACKS]")
    work = sys.argv[1]
    tracks = int(sys.argv[2]) if len(sys.argv) == 3 else 5000
    try:
        with open(os.path.join(work, "done")) as done:
            if done.read().strip() == str(tracks):
                return
    except OSError:
        pass
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    tones = make_tones(work)

    inputs = [arg for ext, _, _ in FORMATS for arg in ("-i", tones[ext])]

    def copy(album):
        folder, songs = album
        os.makedirs(folder, exist_ok=True)
        outputs = []
        for path, kind, tags in songs:
            outputs += ["-map", "%d:a" % kind, "-map_metadata", "-1", "-c", "copy", *FORMATS[kind][2]]
            outputs += [arg for key, value in tags.items() for arg in ("-metadata", "%s=%s" % (key, value))]
            outputs.append(path)
        ffmpeg(*inputs, *outputs)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(copy, albums(tree, tracks)))
    with open(os.path.join(work, "done"), "w") as done:
        done.write("%d\n" % tracks)


if __name__ == "__main__":
    main()
