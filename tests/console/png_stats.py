#!/usr/bin/python3
"""Prints the mean and the largest value of a PNG file's colour channels (8-bit steps):

  png_stats.py FILE   prints "size W H mean M max X"
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_compare import decode  # noqa: E402


def main(path):
    w, h, channels, rows = decode(path)
    colours = 1 if channels <= 2 else 3
    total = 0
    largest = 0
    for row in rows:
        for x in range(w):
            for k in range(colours):
                v = row[x * channels + k]
                total += v
                largest = max(largest, v)
    print("size %d %d mean %.3f max %d" % (w, h, total / float(w * h * colours), largest))


if __name__ == "__main__":
    main(sys.argv[1])
