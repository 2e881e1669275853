#!/usr/bin/python3
"""Checks the staged sky data files against their committed checksums (data/skydata.sha256): the
files are made at build time by tools/make_skydata.cpp and must come out the same on every build.
Usage: check_sky_checksums.py RESOURCE_DIR CHECKSUM_FILE"""

import hashlib
import os
import sys


def main():
    resources, sums = sys.argv[1], sys.argv[2]
    failures = 0
    count = 0
    with open(sums) as f:
        for line in f:
            digest, name = line.split()
            with open(os.path.join(resources, name), "rb") as g:
                actual = hashlib.sha256(g.read()).hexdigest()
            count += 1
            if actual != digest:
                print("%s: checksum %s, expected %s" % (name, actual, digest))
                failures += 1
    print("%d files checked, %d differ" % (count, failures))
    return 1 if failures or count != 100 else 0


if __name__ == "__main__":
    sys.exit(main())
