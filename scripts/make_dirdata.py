#!/usr/bin/python3
"""Writes data/dirdata.bin, the Sobol direction-number table the engine loads at start-up.

The numbers are the Joe-Kuo set (primitive polynomials of degree 1 to 18, 21200 dimensions
after dimension 0) as Debian's python3-scipy ships them in
scipy/stats/_sobol_direction_numbers.npz. Only the standard library is used: the .npz is a zip
of two .npy members, read here with zipfile and struct, so numpy need not be importable.

Layout of the output, all little-endian uint32: for each dimension k = 1 ... 21200 in order a
record {d, s, a, m1 ... ms}, where d = k + 1 (the numbering of the published tables, which count
dimensions from 1; the loader does not read it), s the polynomial's degree, a its inner
coefficients with a1 in the most significant of the s - 1 bits, and m the initial direction
integers. The records fill 418213 words; the loader insists on 418214, so one zero word is
appended. The output is a pure function of the input, so every machine gets the same bytes.

Usage: make_dirdata.py [--npz PATH] [--out PATH]
"""

import argparse
import ast
import hashlib
import os
import struct
import sys
import zipfile

DEFAULT_NPZ = "/usr/lib/python3/dist-packages/scipy/stats/_sobol_direction_numbers.npz"
TABLE_WORDS = 418214
NUM_RECORDS = 21200


def read_npy(data):
    """Returns (shape, fortran_order, values) of a little-endian int64 .npy member."""
    if data[:6] != b"\x93NUMPY":
        raise ValueError("not a .npy member")
    major = data[6]
    if major == 1:
        (header_len,) = struct.unpack_from("<H", data, 8)
        start = 10
    else:
        (header_len,) = struct.unpack_from("<I", data, 8)
        start = 12
    header = ast.literal_eval(data[start:start + header_len].decode("latin1"))
    if header["descr"] != "<i8":
        raise ValueError("expected little-endian int64, got " + header["descr"])
    shape = tuple(header["shape"])
    count = 1
    for n in shape:
        count *= n
    body = start + header_len
    if len(data) - body != 8 * count:
        raise ValueError("member size does not match its shape")
    values = struct.unpack_from("<%dq" % count, data, body)
    return shape, header["fortran_order"], values


def build_table(npz_path):
    with zipfile.ZipFile(npz_path) as z:
        poly_shape, _, poly = read_npy(z.read("poly.npy"))
        vinit_shape, vinit_fortran, vinit = read_npy(z.read("vinit.npy"))
    rows, cols = vinit_shape
    if poly_shape != (rows,) or rows < NUM_RECORDS + 1:
        raise ValueError("unexpected table shapes %r %r" % (poly_shape, vinit_shape))

    def m(k, j):
        return vinit[j * rows + k] if vinit_fortran else vinit[k * cols + j]

    words = []
    for k in range(1, NUM_RECORDS + 1):
        p = poly[k]
        s = p.bit_length() - 1
        if s < 1 or s > cols or not (p & 1):
            raise ValueError("bad polynomial %d for dimension %d" % (p, k))
        a = (p >> 1) & ((1 << (s - 1)) - 1)
        mk = [m(k, j) for j in range(s)]
        for j, v in enumerate(mk):
            # Each m_j is odd and below 2^j+1, as direction integers must be.
            if not (v & 1) or v >= (1 << (j + 1)):
                raise ValueError("bad initial integer for dimension %d" % k)
        words += [k + 1, s, a] + mk
    if len(words) >= TABLE_WORDS:
        raise ValueError("table is larger than the loader reads")
    words += [0] * (TABLE_WORDS - len(words))
    return struct.pack("<%dI" % len(words), *words)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--npz", default=DEFAULT_NPZ)
    parser.add_argument("--out", default=os.path.join(here, "..", "data", "dirdata.bin"))
    args = parser.parse_args()

    table = build_table(args.npz)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(table)
    os.replace(tmp, args.out)
    print("%s  %s" % (hashlib.sha256(table).hexdigest(), os.path.basename(args.out)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
