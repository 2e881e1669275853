#!/usr/bin/python3
"""Prints one line per entry of the zip archive given as the only argument, as Python's
zipfile reads it: name, method, UTF-8 flag (bit 11), whether the data is stored at level 0
(deflated size at least the plain size), and whether the entry carries a date, attributes,
extra fields beyond zip64's or a comment."""
import struct
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        extra = info.extra
        ids = []
        while len(extra) >= 4:
            tag, size = struct.unpack("<HH", extra[:4])
            ids.append(tag)
            extra = extra[4 + size:]
        plain = info.file_size
        stored = info.compress_size >= plain
        bare = (info.date_time == (1980, 0, 0, 0, 0, 0) and info.external_attr == 0 and
                info.comment == b"" and all(t == 1 for t in ids))
        print("%s method=%d utf8=%d level0=%d bare=%d" %
              (info.filename, info.compress_type, (info.flag_bits >> 11) & 1, stored, bare))
