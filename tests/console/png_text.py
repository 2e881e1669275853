#!/usr/bin/python3
"""Prints a PNG file's size and its text chunks, read from the chunk layout itself:

  png_text.py FILE   prints "size W H", then one "key=value" line per tEXt chunk
"""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos = 8
    lines = []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
            lines.insert(0, "size %d %d" % (w, h))
        elif kind == b"tEXt":
            key, value = body.split(b"\0", 1)
            lines.append("%s=%s" % (key.decode("latin-1"), value.decode("latin-1")))
        pos += 12 + length
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1])
