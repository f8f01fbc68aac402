#!/usr/bin/python3
"""The records a database browser should give for one list, for the tests.

usage: database_lists.py DBFILE LANGUAGE CODE [ID1 [ID2 [ID3]]]

Reads the rows with Python's sqlite3 module and sorts them itself with ICU
(python3-icu) as the media database sorts names: the language's collator,
numeric collation off, ties by rowid. The titles of an album with a name are
listed by track number, then file name; other title lists by title. Prints
the three filter names, one per line, then one line per entry:

  category lists: 2052|ROWID|NAME
  title lists:    2049|ROWID*4+3|FILE NAME|TITLE|ALBUM ID|ARTIST ID

Query codes: 1 artists, 2 albums, 3 genres, 5 albums of artist ID1, 6 artists
of genre ID1, 7 albums of genre ID1 and artist ID2, 8 playlists, 257 titles,
258 titles of artist ID1 and album ID2, 259 titles of album ID1, 260 titles
of genre ID1, artist ID2 and album ID3.
"""
import sqlite3
import sys

import icu


def main():
    path, language, code = sys.argv[1], sys.argv[2], int(sys.argv[3])
    ids = [int(a) for a in sys.argv[4:]] + [0, 0, 0]
    collator = icu.Collator.createInstance(icu.Locale(language))
    collator.setAttribute(icu.UCollAttribute.NUMERIC_COLLATION, icu.UCollAttributeValue.OFF)
    key = lambda name: collator.getSortKey(name or "")

    db = sqlite3.connect("file:%s?immutable=1" % path, uri=True)
    db.create_collation("EXTERNALCOLLATOR", lambda a, b: collator.compare(a, b))
    files = db.execute("SELECT rowid, Name, Title, TrackNumber, AlbumID, ArtistID, GenreID FROM Files").fetchall()
    names = {}
    for table in ("Albums", "Artists", "Genres"):
        names[table] = dict(db.execute("SELECT ID, Name FROM %s" % table).fetchall())
    column = {"Albums": 4, "Artists": 5, "Genres": 6}

    # {list code: (filter tables, listed table or None for titles)}
    lists = {1: ([], "Artists"), 2: ([], "Albums"), 3: ([], "Genres"), 5: (["Artists"], "Albums"),
             6: (["Genres"], "Artists"), 7: (["Genres", "Artists"], "Albums"), 257: ([], None),
             258: (["Artists", "Albums"], None), 259: (["Albums"], None), 260: (["Genres", "Artists", "Albums"], None)}
    out = []
    if code == 8:
        out += ["", "", ""]
        rows = db.execute("SELECT rowid, Name FROM Playlists").fetchall()
        for rowid, name in sorted(rows, key=lambda r: (key(r[1]), r[0])):
            out.append("2052|%d|%s" % (rowid, name))
    else:
        filters, listed = lists[code]
        chosen = [f for f in files if all(f[column[t]] == ids[i] for i, t in enumerate(filters))]
        out += [names[t].get(ids[i], "") for i, t in enumerate(filters)] + [""] * (3 - len(filters))
        if listed is not None:
            found = {f[column[listed]] for f in chosen if f[column[listed]] is not None}
            for rowid in sorted(found, key=lambda i: (key(names[listed][i]), i)):
                out.append("2052|%d|%s" % (rowid, names[listed][rowid]))
        else:
            if filters and filters[-1] == "Albums" and names["Albums"].get(ids[len(filters) - 1]):
                chosen.sort(key=lambda f: (f[3] if f[3] is not None else 999999999, f[1], f[0]))
            else:
                chosen.sort(key=lambda f: (key(f[2]), f[0]))
            for f in chosen:
                out.append("2049|%d|%s|%s|%d|%d" % (f[0] * 4 + 3, f[1], f[2], f[4] or 0, f[5] or 0))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
