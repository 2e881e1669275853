#!/usr/bin/python3
"""An independent reader and writer of raw image (.vri) files, from the documented layout.

  vri_reference.py dump FILE           prints a canonical description of FILE
  vri_reference.py write FILE VERSION  writes a small fixed file of that header version

The dump lists every header field and chunk, with all binary values as hex of their
little-endian bytes, so that a caller can compare it with what it meant to write.
"""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("file ends early at byte %d" % self.pos)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def f64raw(self):
        return self.take(8)

    def string(self, limit):
        n = self.u32()
        if n > limit:
            raise ValueError("string of %d bytes" % n)
        return self.take(n)


def dump(path):
    r = Reader(open(path, "rb").read())
    out = []
    magic = r.u32()
    if magic != 0x03F8707D:
        raise ValueError("bad magic")
    version = r.u32()
    out.append("version %d" % version)
    out.append("sample_count %s" % r.f64raw().hex())
    out.append("width %d" % r.u32())
    out.append("height %d" % r.u32())
    out.append("supersample %d" % r.u32())
    out.append("render_time %s" % r.f64raw().hex())
    out.append("seed %d" % r.u32())
    out.append("scene_path %s" % r.string(100000).hex())
    if version >= 8:
        out.append("scene_data %s" % r.string(1000000).hex())
    out.append("stream_version %d" % r.u32())
    while True:
        code = r.u32()
        if code == 101:
            break
        if code != 100:
            raise ValueError("chunk code %d" % code)
        tag = r.string(10000).decode()
        if tag in ("layers", "region_layers"):
            count = r.u32()
            out.append("chunk %s %d" % (tag, count))
            for _ in range(count):
                name = r.string(10000)
                v, w, h = struct.unpack("<III", r.take(12))
                out.append("image %s %d %d %d %s" % (name.hex(), v, w, h, r.take(w * h * 12).hex()))
        elif tag in ("alpha", "region_alpha", "spectral"):
            v, w, h, c = struct.unpack("<IIII", r.take(16))
            out.append("map %s %d %d %d %d %s" % (tag, v, w, h, c, r.take(w * h * c * 4).hex()))
        else:
            raise ValueError("tag %s" % tag)
    out.append("end")
    if r.pos != len(r.data):
        raise ValueError("%d bytes after the end" % (len(r.data) - r.pos))
    print("\n".join(out))


def write(path, version):
    b = bytearray()
    b += struct.pack("<II", 0x03F8707D, version)
    b += struct.pack("<d", 1234.5678)
    b += struct.pack("<III", 3, 2, 1)
    b += struct.pack("<d", 0.1)
    b += struct.pack("<I", 42)
    scene_path = b"scenes/a.vrs"
    b += struct.pack("<I", len(scene_path)) + scene_path
    if version >= 8:
        scene_data = b"<scenedata/>"
        b += struct.pack("<I", len(scene_data)) + scene_data
    b += struct.pack("<I", 1)
    b += struct.pack("<I", 100) + struct.pack("<I", 6) + b"layers" + struct.pack("<I", 1)
    b += struct.pack("<I", 4) + b"main" + struct.pack("<III", 1, 3, 2)
    b += struct.pack("<18f", *[i * 0.5 - 1 for i in range(18)])
    b += struct.pack("<I", 100) + struct.pack("<I", 5) + b"alpha"
    b += struct.pack("<IIII", 1, 3, 2, 1) + struct.pack("<6f", *[i * 0.25 for i in range(6)])
    b += struct.pack("<I", 101)
    open(path, "wb").write(b)


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        dump(sys.argv[2])
    elif sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(2)
