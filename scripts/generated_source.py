"""The command line shared by the scripts that write C++ sources at build time: the text goes to
--out, written under a temporary name and moved into place so an interrupted build never leaves a
half-written source, or to standard output when --out is absent."""

import argparse
import os
import sys


def write_source(description, source_text):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--out", help="output file (standard output when absent)")
    args = parser.parse_args()
    text = source_text()
    if args.out is None:
        sys.stdout.write(text)
        return 0
    tmp = args.out + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0
