#!/usr/bin/python3
"""Independent reader of the vrmesh layout: prints a canonical dump of one file.

Floats are printed as their 32-bit patterns in decimal so the dump compares exactly.
The last line is the XXH64 (seed 1) content hash computed over the decoded fields.
"""
import struct
import sys

import xxhash
import zstandard

MAGIC = 0x53436F


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise SystemExit("short read")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def string(self):
        return self.take(self.u32())


def main():
    data = open(sys.argv[1], "rb").read()
    r = Reader(data)
    if r.u32() != MAGIC:
        raise SystemExit("bad magic")
    version = r.u32()
    compressed = 0
    if version == 4:
        compressed = r.u32()
        r.u32()
    num_uv = r.u32()
    names = [r.string() for _ in range(r.u32())]
    for _ in range(r.u32()):
        r.string()
        r.u32()

    if compressed:
        size = r.u64()
        frame = r.take(size)
        body = Reader(zstandard.ZstdDecompressor().decompress(frame))
        delta = True
        body_version = 3
    else:
        body = r
        delta = False
        body_version = version

    def floats(count, width):
        raw = body.take(count * width * 4)
        return raw, [struct.unpack_from("<%dI" % width, raw, i * width * 4) for i in range(count)]

    verts_raw, verts = floats(body.u32(), 3)
    normals_raw, normals = floats(body.u32(), 3)
    layout = body.u32() if body_version >= 3 else 0
    uv_raw, uvs = floats(body.u32(), 2)

    def faces(corners):
        n = body.u32()
        words = 2 * corners + 1
        out = []
        prev_v = prev_uv = 0
        for _ in range(n):
            w = list(struct.unpack("<%dI" % words, body.take(4 * words)))
            if delta:
                a = (prev_v + w[0]) & 0xFFFFFFFF
                x = (prev_uv + w[corners]) & 0xFFFFFFFF
                v = [a] + [(a + d) & 0xFFFFFFFF for d in w[1:corners]]
                uv = [x] + [(x + d) & 0xFFFFFFFF for d in w[corners + 1:2 * corners]]
                w = v + uv + [w[2 * corners]]
                prev_v, prev_uv = a, x
            out.append(w)
        return out

    tris = faces(3)
    quads = faces(4) if body_version >= 2 else []

    lines = ["version %d compressed %d" % (version, 1 if compressed else 0),
             "uv_mappings %d" % num_uv, "materials %d" % len(names)]
    lines += ["m " + n.hex() for n in names]
    for label, rows in (("verts", verts), ("normals", normals)):
        lines.append("%s %d" % (label, len(rows)))
        lines += [" ".join(str(c) for c in row) for row in rows]
    lines.append("uv_layout %d" % layout)
    lines.append("uv_pairs %d" % len(uvs))
    lines += [" ".join(str(c) for c in row) for row in uvs]
    for label, rows in (("triangles", tris), ("quads", quads)):
        lines.append("%s %d" % (label, len(rows)))
        lines += [" ".join(str(c) for c in row) for row in rows]

    h = xxhash.xxh64(seed=1)
    h.update(struct.pack("<I", num_uv))
    for n in names:
        h.update(n)
    h.update(verts_raw)
    h.update(normals_raw)
    h.update(struct.pack("<I", layout))
    h.update(uv_raw)
    for rows, corners in ((tris, 3), (quads, 4)):
        for w in rows:
            h.update(struct.pack("<%dI" % (2 * corners + 1), *w))
    lines.append("hash %d" % h.intdigest())
    sys.stdout.write("\n".join(lines) + "\n")


main()
