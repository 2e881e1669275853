#!/usr/bin/env python3
"""Hashed identifier names and resource file names, written independently with python3-xxhash.

Usage: hashed_name_reference.py NAME_SEED FILE_SEED NAMES_IN RESULTS_OUT

NAMES_IN holds names as a 4-byte little-endian length followed by the name's bytes. RESULTS_OUT
gets one line per name: the 33-character hashed name, a blank, and the upper-case hexadecimal
(no leading zeros) of the name's XXH64 with FILE_SEED.
"""
import struct
import sys

import xxhash


def hashed_name(name, seed):
    h = xxhash.xxh64(name, seed=seed).intdigest()
    return "l" + "".join("l" if (h >> i) & 1 else "1" for i in range(32))


def main():
    name_seed, file_seed = int(sys.argv[1], 0), int(sys.argv[2], 0)
    data = open(sys.argv[3], "rb").read()
    lines = []
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from("<I", data, pos)
        name = data[pos + 4:pos + 4 + n]
        pos += 4 + n
        file_hash = xxhash.xxh64(name, seed=file_seed).intdigest()
        lines.append("%s %X\n" % (hashed_name(name, name_seed), file_hash))
    with open(sys.argv[4], "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
