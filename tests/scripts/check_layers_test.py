#!/usr/bin/env python3
"""Runs scripts/check_layers.py on small fixture trees and compares its whole output and exit
status with what each tree must give: a clean tree passes, and each kind of break (an include up
the renderer's order, up the layers, into a folder outside the order, into tests/, a file outside
the folders) is reported on its own line."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_layers.py")
LAYERS = "foundation,graphics,renderer,host"
ORDER = "renderer=base,film,world"

# Every fixture starts from this clean tree: includes run down the layers and down the
# renderer's order, within one folder, to system headers and in comments.
CLEAN = {
    "foundation/Lock.h": "#pragma once\n#include <mutex>\n",
    "graphics/Image.h": '#include "foundation/Lock.h"\n',
    "renderer/base/Ray.h": '#include "foundation/Lock.h"\n#include "renderer/base/Hit.h"\n',
    "renderer/base/Hit.h": "// #include \"renderer/world/World.h\" is not an include\n",
    "renderer/film/Film.cpp": '#  include "renderer/base/Ray.h"\n#include "graphics/Image.h"\n',
    "renderer/world/World.h": '#include "renderer/film/Film.h"\n#include "renderer/base/Ray.h"\n',
    "renderer/film/Film.h": "",
    "host/Host.cpp": '#include "renderer/world/World.h"\n',
    "tests/renderer/WorldTest.cpp": '#include "host/Host.h"\n',
}

CASES = [
    ("a clean tree", {}, 0, ""),
    ("one upward include between two folders of the renderer",
     {"renderer/base/Ray.h": '#include "foundation/Lock.h"\n#include "renderer/film/Film.h"\n'}, 1,
     "renderer/base/Ray.h:2: includes renderer/film/Film.h, but film is above base in the order "
     "of renderer\nThe layer order is broken in 1 place.\n"),
    ("an include up the layers",
     {"graphics/Image.h": '#include "foundation/Lock.h"\n#include "renderer/base/Ray.h"\n'}, 1,
     "graphics/Image.h:2: includes renderer/base/Ray.h, but renderer is above graphics in the "
     "layers\nThe layer order is broken in 1 place.\n"),
    ("a folder that the order leaves out, and an include of it",
     {"renderer/extra/Extra.h": "", "renderer/extra/Extra.cpp": '#include "renderer/extra/Extra.h"\n',
      "renderer/film/Film.h": '#include "renderer/extra/Extra.h"\n'}, 1,
     "renderer/extra/: is not in the order of renderer\n"
     "renderer/film/Film.h:1: includes renderer/extra/Extra.h, which is in no folder of the order "
     "of renderer\nThe layer order is broken in 2 places.\n"),
    ("a file outside the folders of an ordered layer",
     {"renderer/Loose.h": '#include "renderer/base/Ray.h"\n'}, 1,
     "renderer/Loose.h: lies in no folder of the order of renderer\n"
     "The layer order is broken in 1 place.\n"),
    ("library code that includes a test header",
     {"host/Host.cpp": '#include "renderer/world/World.h"\n#include "tests/renderer/Fixture.h"\n'}, 1,
     "host/Host.cpp:2: includes tests/renderer/Fixture.h, which is in tests/, not in a library\n"
     "The layer order is broken in 1 place.\n"),
]


def run_case(files):
    with tempfile.TemporaryDirectory() as root:
        tree = dict(CLEAN)
        tree.update(files)
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        r = subprocess.run([sys.executable, SCRIPT, "--root", root, "--layers", LAYERS,
                            "--order", ORDER], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


def main():
    failures = 0
    for name, files, status, output in CASES:
        got_status, got_output = run_case(files)
        if got_status != status or got_output != output:
            failures += 1
            print("FAILED: %s\n  expected status %d and:\n%s  got status %d and:\n%s" %
                  (name, status, output, got_status, got_output))
    print("%d of %d cases passed" % (len(CASES) - failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
