#!/usr/bin/python3
"""The letter table a database browser should hand out for the title list.

usage: letter_table.py DBFILE LANGUAGE

Sorts the titles of the Files table with ICU (python3-icu) as the media
database sorts names (the language's collator, numeric collation off, ties
by rowid) and puts each title under its ICU alphabetic-index bucket, except
that titles from "0" on that ICU puts in the underflow bucket (digits) count
under "0". Prints one line per letter in list order: the letter's code (the
first bytes, at most four, of its label in UTF-8, as a big-endian number)
and the list position of its first title.
"""
import sqlite3
import sys

import icu


def code(label):
    data = label.encode("utf-8")[:4]
    while data and len(data) < len(label.encode("utf-8")) and (data[-1] & 0xC0) == 0x80:
        data = data[:-1]
    return int.from_bytes(data, "big") if data else 0


def main():
    path, language = sys.argv[1], sys.argv[2]
    locale = icu.Locale(language)
    collator = icu.Collator.createInstance(locale)
    collator.setAttribute(icu.UCollAttribute.NUMERIC_COLLATION, icu.UCollAttributeValue.OFF)
    primary = icu.Collator.createInstance(locale)
    primary.setStrength(icu.Collator.PRIMARY)
    index = icu.AlphabeticIndex(locale).buildImmutableIndex()

    db = sqlite3.connect("file:%s?immutable=1" % path, uri=True)
    titles = db.execute("SELECT rowid, Title FROM Files").fetchall()
    titles.sort(key=lambda r: (collator.getSortKey(r[1] or ""), r[0]))
    last = None
    for position, (_, title) in enumerate(titles):
        label, kind = index.getBucket(index.getBucketIndex(title or ""))
        if kind == icu.UAlphabeticIndexLabelType.UNDERFLOW and primary.compare(title or "", "0") >= 0:
            label = "0"
        if label != last:
            print(code(label), position)
            last = label


if __name__ == "__main__":
    main()
