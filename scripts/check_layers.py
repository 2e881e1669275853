#!/usr/bin/env python3
"""Checks that the libraries include one another in one direction only.

  check_layers.py --root DIR --layers L1,L2,... [--order LIB=F1,F2,...]...

The layers are the top-level library folders, lowest first; a layer that is not there is
skipped. A file of a layer may include files of its own layer and of layers before it, never of
a layer after it, nor of any other folder of the tree (tests/, bench/, tools/, ...). A layer
given an --order is cut into sub-folders, lowest first: each of its files lies in one of them,
and includes files of its own sub-folder and of sub-folders before it only.

Only quoted includes are read ('#include "path"'), by their path from the root, as the code
writes them. Prints one line per include (or folder) that breaks the order and exits with 1;
prints nothing and exits with 0 when there is none.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".inc", ".c", ".cc", ".cpp")


def parse_order(text):
    name, sep, folders = text.partition("=")
    if not sep or not name or not folders:
        raise argparse.ArgumentTypeError("expected LIB=F1,F2,...: " + text)
    return name, folders.split(",")


def sources(root, layer):
    top = os.path.join(root, layer)
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(dirpath, name)
                yield os.path.relpath(path, root).replace(os.sep, "/")


def check(root, layers, orders):
    present = [layer for layer in layers if os.path.isdir(os.path.join(root, layer))]
    rank = {layer: i for i, layer in enumerate(layers)}
    sub_rank = {lib: {f: i for i, f in enumerate(folders)} for lib, folders in orders.items()}
    # Folders of the tree that hold no library: nothing in a library may include from them.
    others = {name for name in os.listdir(root)
              if os.path.isdir(os.path.join(root, name)) and name not in rank}
    problems = []
    unlisted = set()

    def sub_folder(path):
        parts = path.split("/")
        return parts[1] if len(parts) > 2 else None

    for layer in present:
        for path in sources(root, layer):
            own_sub = sub_folder(path) if layer in orders else None
            if layer in orders and own_sub not in sub_rank[layer]:
                if own_sub is None:
                    problems.append("%s: lies in no folder of the order of %s" % (path, layer))
                elif own_sub not in unlisted:
                    unlisted.add(own_sub)
                    problems.append("%s/%s/: is not in the order of %s" % (layer, own_sub, layer))
                own_sub = None
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    top = target.split("/")[0]
                    where = "%s:%d: includes %s" % (path, number, target)
                    if top in rank:
                        if rank[top] > rank[layer]:
                            problems.append("%s, but %s is above %s in the layers" %
                                            (where, top, layer))
                        elif top == layer and layer in orders and own_sub is not None:
                            sub = sub_folder(target)
                            if sub not in sub_rank[layer]:
                                problems.append("%s, which is in no folder of the order of %s" %
                                                (where, layer))
                            elif sub_rank[layer][sub] > sub_rank[layer][own_sub]:
                                problems.append("%s, but %s is above %s in the order of %s" %
                                                (where, sub, own_sub, layer))
                    elif top in others:
                        problems.append("%s, which is in %s/, not in a library" % (where, top))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--layers", required=True, help="the layers, lowest first, comma-separated")
    parser.add_argument("--order", action="append", default=[], type=parse_order,
                        help="LIB=F1,F2,...: the sub-folders of a layer, lowest first")
    args = parser.parse_args()
    layers = args.layers.split(",")
    orders = dict(args.order)
    for lib in orders:
        if lib not in layers:
            parser.error("--order names %s, which is not a layer" % lib)
    problems = check(os.path.abspath(args.root), layers, orders)
    for p in problems:
        print(p)
    if problems:
        print("The layer order is broken in %d place%s." % (len(problems),
                                                          "" if len(problems) == 1 else "s"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
