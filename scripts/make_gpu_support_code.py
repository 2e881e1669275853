#!/usr/bin/python3
"""Writes the GPU material environment's support code: the text of
data/gpu/sorrel_opencl_support_code.cl with the line "// @MATERIAL_TABLES@" replaced by the
glossy materials' four look-up tables, taken from the C++ source that make_material_tables.py
wrote (so the GPU reads the very values the CPU reads), as OpenCL C constant arrays.

Usage: make_gpu_support_code.py SUPPORT_CODE TABLES_CPP --out PATH
"""

import os
import re
import sys

MARKER = "// @MATERIAL_TABLES@"
NAMES = ("lookupGrid64A", "lookupGrid64B", "lookupGrid32", "lookupGrid32x16")


def tables_text(cpp_text):
    out = []
    for name in NAMES:
        m = re.search(r"const float " + name + r"\[(\d+)\] = \{(.*?)\};", cpp_text, re.S)
        if m is None:
            raise SystemExit("table " + name + " not found")
        values = [v.strip() for v in m.group(2).split(",") if v.strip()]
        if len(values) != int(m.group(1)):
            raise SystemExit("table " + name + " has " + str(len(values)) + " values")
        rows = [", ".join(values[i:i + 8]) for i in range(0, len(values), 8)]
        out.append("__constant float " + name + "[" + m.group(1) + "] = {\n\t" +
                   ",\n\t".join(rows) + "};\n")
    return "".join(out)


def main():
    if len(sys.argv) != 5 or sys.argv[3] != "--out":
        raise SystemExit(__doc__)
    with open(sys.argv[1]) as f:
        support = f.read()
    with open(sys.argv[2]) as f:
        tables = tables_text(f.read())
    if support.count(MARKER) != 1:
        raise SystemExit("the support code must hold the marker once")
    text = support.replace(MARKER, tables.rstrip("\n"))
    tmp = sys.argv[4] + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, sys.argv[4])
    return 0


if __name__ == "__main__":
    sys.exit(main())
