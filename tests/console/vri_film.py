#!/usr/bin/python3
"""Reads a raw image (.vri) with the independent reader of the tests and prints its film:

  vri_film.py FILE   prints "samples S width W height H film_y Y layers N"

S is the header's sample count, W x H the header's image size and Y the sum of the middle
(Y) channel of the first light layer over every film pixel.
"""
import struct
import sys
import os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "renderer",
                                "film"))
import vri_reference  # noqa: E402


def main(path):
    r = vri_reference.Reader(open(path, "rb").read())
    if r.u32() != 0x03F8707D:
        raise ValueError("bad magic")
    version = r.u32()
    samples = struct.unpack("<d", r.f64raw())[0]
    width = r.u32()
    height = r.u32()
    r.u32()  # super-sample factor
    r.f64raw()  # render time
    r.u32()  # seed
    r.string(100000)
    if version >= 8:
        r.string(1000000)
    r.u32()  # stream version
    film_y = None
    layers = 0
    while True:
        code = r.u32()
        if code == 101:
            break
        if code != 100:
            raise ValueError("chunk code %d" % code)
        tag = r.string(10000).decode()
        if tag in ("layers", "region_layers"):
            count = r.u32()
            for _ in range(count):
                r.string(10000)
                _, w, h = struct.unpack("<III", r.take(12))
                pixels = struct.unpack("<%df" % (w * h * 3), r.take(w * h * 12))
                if tag == "layers":
                    layers += 1
                    if film_y is None:
                        film_y = sum(pixels[1::3])
        elif tag in ("alpha", "region_alpha", "spectral"):
            _, w, h, c = struct.unpack("<IIII", r.take(16))
            r.take(w * h * c * 4)
        else:
            raise ValueError("tag %s" % tag)
    print("samples %r width %d height %d film_y %r layers %d" %
          (samples, width, height, film_y, layers))


if __name__ == "__main__":
    main(sys.argv[1])
