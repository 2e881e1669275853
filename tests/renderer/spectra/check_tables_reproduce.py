#!/usr/bin/python3
"""Runs the table scripts again and checks that they write, byte for byte, the sources the build
compiled. Usage: check_tables_reproduce.py GENERATED_DIR"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
# First: it fixes the linear algebra to one thread before numpy loads, as in the build's run.
import make_mie_tables  # noqa: E402
import make_material_tables  # noqa: E402
import make_noise_tables  # noqa: E402
import make_sky_tables  # noqa: E402


def main():
    generated = sys.argv[1]
    failures = 0
    for module, name in [(make_noise_tables, "NoiseTablesData.cpp"),
                         (make_material_tables, "MaterialTablesData.cpp"),
                         (make_mie_tables, "MieTablesData.cpp"),
                         (make_sky_tables, "SkyTablesData.cpp")]:
        with open(os.path.join(generated, name)) as f:
            built = f.read()
        again = module.source_text()
        if again != built:
            print("%s: a second run differs from the built file" % name)
            failures += 1
        else:
            print("%s: reproduced (%d bytes)" % (name, len(again)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
