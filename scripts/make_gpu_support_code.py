#!/usr/bin/python3
"""Writes the GPU material environment's support code: the text of
data/gpu/sorrel_opencl_support_code.cl with the line "// @MATERIAL_TABLES@" replaced by the
glossy materials' four look-up tables, taken from the C++ source that make_material_tables.py
wrote, and the line "// @NOISE_TABLES@" by the noise library's four permutations and cell values,
taken from the C++ source that make_noise_tables.py wrote (so the GPU reads the very values the
CPU reads), as OpenCL C constant arrays.

Usage: make_gpu_support_code.py SUPPORT_CODE MATERIAL_TABLES_CPP NOISE_TABLES_CPP --out PATH
"""

import os
import re
import sys

MATERIAL_MARKER = "// @MATERIAL_TABLES@"
NOISE_MARKER = "// @NOISE_TABLES@"
MATERIAL_TABLES = (("float", "lookupGrid64A", "float", "lookupGrid64A"),
                   ("float", "lookupGrid64B", "float", "lookupGrid64B"),
                   ("float", "lookupGrid32", "float", "lookupGrid32"),
                   ("float", "lookupGrid32x16", "float", "lookupGrid32x16"))
NOISE_TABLES = (("uint8_t", "perm_x", "uchar", "vestra_noise_perm_x"),
                ("uint8_t", "perm_y", "uchar", "vestra_noise_perm_y"),
                ("uint8_t", "perm_z", "uchar", "vestra_noise_perm_z"),
                ("uint8_t", "perm_w", "uchar", "vestra_noise_perm_w"),
                ("float", "cell_values", "float", "vestra_noise_cell_values"))


def tables_text(cpp_text, tables, per_row):
    """The OpenCL C constant arrays of the C++ source's tables, (C++ type, C++ name, OpenCL C
    type, OpenCL C name) each."""
    out = []
    for cpp_type, name, cl_type, cl_name in tables:
        m = re.search(r"const " + cpp_type + " " + name + r"\[(\d+)\] = \{(.*?)\};", cpp_text,
                      re.S)
        if m is None:
            raise SystemExit("table " + name + " not found")
        values = [v.strip() for v in m.group(2).split(",") if v.strip()]
        if len(values) != int(m.group(1)):
            raise SystemExit("table " + name + " has " + str(len(values)) + " values")
        rows = [", ".join(values[i:i + per_row]) for i in range(0, len(values), per_row)]
        out.append("__constant " + cl_type + " " + cl_name + "[" + m.group(1) + "] = {\n\t" +
                   ",\n\t".join(rows) + "};\n")
    return "".join(out).rstrip("\n")


def main():
    if len(sys.argv) != 6 or sys.argv[4] != "--out":
        raise SystemExit(__doc__)
    with open(sys.argv[1]) as f:
        support = f.read()
    with open(sys.argv[2]) as f:
        material = tables_text(f.read(), MATERIAL_TABLES, 8)
    with open(sys.argv[3]) as f:
        noise = tables_text(f.read(), NOISE_TABLES, 16)
    for marker in (MATERIAL_MARKER, NOISE_MARKER):
        if support.count(marker) != 1:
            raise SystemExit("the support code must hold the marker " + marker + " once")
    text = support.replace(MATERIAL_MARKER, material).replace(NOISE_MARKER, noise)
    tmp = sys.argv[5] + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, sys.argv[5])
    return 0


if __name__ == "__main__":
    sys.exit(main())
