#!/usr/bin/python3
"""Writes the archives of the unpacking tests into the folder given as the only argument.

The archives are made by Python's zipfile, which does not share our code, and then, for the
hostile ones, edited byte by byte where zipfile would refuse to write what an attacker can."""
import os
import stat
import struct
import sys
import zipfile

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


def write_zip(name, entries, method=zipfile.ZIP_DEFLATED):
    """entries: (name, bytes) or (ZipInfo, bytes) pairs, written in order."""
    os.makedirs(os.path.dirname(path(name)) or out, exist_ok=True)
    with zipfile.ZipFile(path(name), "w", method) as z:
        for entry, data in entries:
            z.writestr(entry, data)


def link_info(name):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    return info


def patch_central_sizes(name, size):
    """Makes every central directory record claim `size` unpacked bytes."""
    data = bytearray(open(path(name), "rb").read())
    pos = 0
    while True:
        pos = data.find(b"PK\x01\x02", pos)
        if pos < 0:
            break
        struct.pack_into("<I", data, pos + 24, size)
        pos += 4
    open(path(name), "wb").write(bytes(data))


good = [("scene.vrs", b"<scene>\n</scene>\n"),
        ("a.png", bytes(range(256)) * 40),
        ("sub/", b""),
        ("sub/b.txt", b"below"),
        ("empty.txt", b"")]
write_zip("good.zip", good)

write_zip("dotdot.zip", [("ok.txt", b"ok"), ("../x", b"escape")])
write_zip("inner_dotdot.zip", [("ok.txt", b"ok"), ("sub/../../x", b"escape")])
write_zip("absolute.zip", [("ok.txt", b"ok"), ("/etc/x", b"escape")])
write_zip("drive.zip", [("ok.txt", b"ok"), ("C:/x", b"escape")])
write_zip("backslash.zip", [("ok.txt", b"ok"), ("sub\\..\\..\\x", b"escape")])
write_zip("link.zip", [("ok.txt", b"ok"), (link_info("link"), b"/etc/passwd")])

# Nine entries of 64 KiB of zeros that claim almost 4 GiB each: 36 GiB in all.
write_zip("bomb.zip", [("z%d.bin" % i, bytes(65536)) for i in range(9)])
patch_central_sizes("bomb.zip", 0xFFFFFFFE)

# Three entries of 64 KiB that claim almost 4 GiB each: 12 GiB in all, more than the total
# allows although each claim alone would pass it.
write_zip("total_bomb.zip", [("t%d.bin" % i, os.urandom(65536)) for i in range(3)],
          zipfile.ZIP_STORED)
patch_central_sizes("total_bomb.zip", 0xFFFFFFFE)

# A real bomb: 64 MiB and one byte of zeros deflate about a thousand-fold. At exactly 64 MiB
# an entry may inflate as far as it likes.
with zipfile.ZipFile(path("ratio_bomb.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("ok.txt", b"ok")
    z.writestr("big.bin", bytes(64 * 2**20 + 1))
with zipfile.ZipFile(path("zeros_64mb.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("zeros.bin", bytes(64 * 2**20))

write_zip("many.zip", [("f%06d" % i, b"") for i in range(100001)], zipfile.ZIP_STORED)

with zipfile.ZipFile(path("dup.zip"), "w") as z:
    z.writestr("a.txt", b"first")
    import warnings
    warnings.simplefilter("ignore")
    z.writestr("a.txt", b"second")

with zipfile.ZipFile(path("no_entries.zip"), "w") as z:
    pass

# The stored bytes of the only entry changed after the CRC was written.
write_zip("bad_crc.zip", [("c.txt", b"checksum me")], zipfile.ZIP_STORED)
data = bytearray(open(path("bad_crc.zip"), "rb").read())
pos = data.find(b"checksum me")
data[pos] ^= 0x01
open(path("bad_crc.zip"), "wb").write(bytes(data))

write_zip("first/scene.pvrs", [("scene.vrs", b"<scene>one</scene>\n")])
write_zip("second/scene.pvrs", [("scene.vrs", b"<scene>two</scene>\n")])
write_zip("my scene .pvrs", [("x.txt", b"x")])
for stem_name in ["...pvrs", "..pvrs", ".pvrs", " .pvrs"]:
    write_zip(stem_name, [("x.txt", b"x")])
write_zip("three.zip", [("1.txt", b"1"), ("2.txt", b"2"), ("3.txt", b"3")])
