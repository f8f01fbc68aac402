#!/usr/bin/python3
"""Independent browse orders of a medium database, for the browse-list tests.

usage: browse_order.py DBFILE LANGUAGE

Reads the rows with Python's sqlite3 module and sorts them itself with ICU
(python3-icu) set up as the media database sorts names: the language's
collator, numeric collation off, empty names first; titles and playlists
break ties by rowid, the other types have unique names. Prints each list as

  L <key> <SELECT COUNT answer>
  <id> <name as UTF-8 hex>
  ...

Keys: titles, playlists, albums, artists, genres, albums-of-artist:<id>,
titles-of-album:<id>, albums-of-genre:<id>, artists-of-genre:<id>.
"""
import sqlite3
import sys

import icu


def main():
    path, language = sys.argv[1], sys.argv[2]
    collator = icu.Collator.createInstance(icu.Locale(language))
    collator.setAttribute(icu.UCollAttribute.NUMERIC_COLLATION, icu.UCollAttributeValue.OFF)
    key = lambda name: collator.getSortKey(name or "")

    db = sqlite3.connect("file:%s?immutable=1" % path, uri=True)
    # The schema names the collation; Python's own version of it lets the
    # count queries use the name indexes.
    db.create_collation("EXTERNALCOLLATOR", lambda a, b: collator.compare(a, b))

    files = db.execute("SELECT rowid, Title, AlbumID, ArtistID, GenreID FROM Files").fetchall()
    names = {}
    for table in ("Albums", "Artists", "Genres"):
        names[table] = dict(db.execute("SELECT ID, Name FROM %s" % table).fetchall())
    playlists = db.execute("SELECT rowid, Name FROM Playlists").fetchall()

    out = []

    def emit(listkey, rows, count_sql, args=()):
        count = db.execute(count_sql, args).fetchone()[0]
        out.append("L %s %d" % (listkey, count))
        for rowid, name in rows:
            out.append("%d %s" % (rowid, (name or "").encode("utf-8").hex()))

    def by_name_then_rowid(rows):
        return sorted(rows, key=lambda r: (key(r[1]), r[0]))

    def by_name(table, ids):
        return sorted(((i, names[table][i]) for i in ids if i in names[table]), key=lambda r: key(r[1]))

    emit("titles", by_name_then_rowid([(f[0], f[1]) for f in files]), "SELECT COUNT(*) FROM Files")
    emit("playlists", by_name_then_rowid(playlists), "SELECT COUNT(*) FROM Playlists")
    for table, key_name in (("Albums", "albums"), ("Artists", "artists"), ("Genres", "genres")):
        emit(key_name, by_name(table, names[table].keys()), "SELECT COUNT(*) FROM %s" % table)

    column = {"Albums": 2, "Artists": 3, "Genres": 4}

    def grouped(listed, by):
        groups = {}
        for f in files:
            if f[column[by]] is not None and f[column[listed]] is not None:
                groups.setdefault(f[column[by]], set()).add(f[column[listed]])
        return groups

    for artist, albums in sorted(grouped("Albums", "Artists").items()):
        emit("albums-of-artist:%d" % artist, by_name("Albums", albums),
             "SELECT COUNT(DISTINCT AlbumID) FROM Files WHERE ArtistID=?", (artist,))
    for genre, albums in sorted(grouped("Albums", "Genres").items()):
        emit("albums-of-genre:%d" % genre, by_name("Albums", albums),
             "SELECT COUNT(DISTINCT AlbumID) FROM Files WHERE GenreID=?", (genre,))
    for genre, artists in sorted(grouped("Artists", "Genres").items()):
        emit("artists-of-genre:%d" % genre, by_name("Artists", artists),
             "SELECT COUNT(DISTINCT ArtistID) FROM Files WHERE GenreID=?", (genre,))
    titles_of_album = {}
    for f in files:
        titles_of_album.setdefault(f[2], []).append((f[0], f[1]))
    for album, titles in sorted(titles_of_album.items()):
        emit("titles-of-album:%d" % album, by_name_then_rowid(titles),
             "SELECT COUNT(*) FROM Files WHERE AlbumID=?", (album,))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
