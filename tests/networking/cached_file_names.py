"""The cache names of a network slave's files, computed independently of the engine.

Reads one path per line, hex-encoded ("-" for the empty path), and prints each path's name:
"empty" for the empty path, else the decimal XXH64 (seed 0x13EC8B7036160A1B) of the path's bytes,
".", and the ASCII letters and digits of the text after the path's last ".", at most 16 of them.
"""

import sys

import xxhash

SEED = 0x13EC8B7036160A1B


def cache_name(path):
    if not path:
        return "empty"
    dot = path.rfind(b".")
    extension = path[dot + 1:] if dot >= 0 else b""
    kept = bytes(c for c in extension if chr(c).isascii() and chr(c).isalnum())[:16]
    return str(xxhash.xxh64(path, seed=SEED).intdigest()) + "." + kept.decode("ascii")


def main():
    with open(sys.argv[1]) as f:
        for line in f.read().splitlines():
            path = b"" if line == "-" else bytes.fromhex(line)
            print(cache_name(path))


main()
