/*
 * Checks the vrmesh format, its content hash and the errors raised by the reader, the writer and
 * the general loader. Meshes go out through the writer and back through the reader, and are
 * compared as text dumps that hold floats as bit patterns, so rounding cannot hide a difference.
 * Hand-built byte strings supply older versions, limit values and damaged input. These are
 * assembled from the inside out: a body, where wanted a zstd frame around it, then the header.
 * Python and the zstd command-line tool serve as independent judges, so both must be installed for
 * the tests to pass.
 */
#include "api/scene/Mesh.h"
#include "api/files/MeshFile.h"
#include "api/files/MeshLoading.h"
#include "api/host/VestraException.h"
#include "api/files/ZstdCompression.h"
#include "foundation/Exception.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using Vestra::Mesh;
using Vestra::VestraException;

namespace
{

// Gives the float's bit pattern, for example 1065353216 for 1.0f, so that 0 and -0 count as
// different and equal NaN patterns as the same. memcpy does this without breaking the aliasing
// rules.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Two digits per byte keep a name on one dump line even if it holds blanks or newlines: "red"
// gives 726564. The cast to uint8_t is needed where char is signed; a byte from 0x80 up would
// otherwise give a negative index.
std::string hexOf(const Vestra::String& s)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
    {
        out += digits[(uint8_t)s[i] >> 4];
        out += digits[(uint8_t)s[i] & 15];
    }
    return out;
}

// The same canonical text the independent Python reader prints.
std::string dump(const Mesh& m, uint32_t version, int compressed)
{
    // Version and compression flag come from the caller, since the mesh does not hold them. Field
    // order, separators and line breaks must match the Python script exactly, as the two outputs
    // are compared as whole strings. The bounding box and the material slot count are not printed,
    // so a test that cares about them must check them itself.
    std::ostringstream o;
    o << "version " << version << " compressed " << compressed << "\n";
    o << "uv_mappings " << m.num_uv_mappings << "\nmaterials " << m.used_materials.size() << "\n";
    for (const Vestra::String& n : m.used_materials)
        o << "m " << hexOf(n) << "\n";
    o << "verts " << m.verts.size() << "\n";
    for (const Vec3f& v : m.verts)
        o << bits(v.x) << " " << bits(v.y) << " " << bits(v.z) << "\n";
    o << "normals " << m.normals.size() << "\n";
    for (const Vec3f& v : m.normals)
        o << bits(v.x) << " " << bits(v.y) << " " << bits(v.z) << "\n";
    o << "uv_layout " << m.uv_layout << "\nuv_pairs " << m.uv_pairs.size() << "\n";
    for (const Vec2f& v : m.uv_pairs)
        o << bits(v.x) << " " << bits(v.y) << "\n";
    o << "triangles " << m.triangles.size() << "\n";
    for (const Vestra::Triangle& t : m.triangles)
        o << t.vertex_indices[0] << " " << t.vertex_indices[1] << " " << t.vertex_indices[2] << " "
          << t.uv_indices[0] << " " << t.uv_indices[1] << " " << t.uv_indices[2] << " "
          << t.mat_index << "\n";
    o << "quads " << m.quads.size() << "\n";
    for (const Vestra::Quad& q : m.quads)
    {
        for (uint32_t x : q.vertex_indices)
            o << x << " ";
        for (uint32_t x : q.uv_indices)
            o << x << " ";
        o << q.mat_index << "\n";
    }
    o << "hash " << MeshFile::computeMeshHash(m) << "\n";
    return o.str();
}

std::string pythonDump(const std::string& path)
{
    // VESTRA_SOURCE_DIR has to be a string literal, because it is joined to its neighbours at
    // compile time. The single quotes keep a path with blanks in one argument.
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 " VESTRA_SOURCE_DIR
                                                     "/tests/api/files/tools/vrmesh_dump.py '" +
                                                     path + "'");
    // An ASSERT macro would not compile here, since it returns without a value; the caller
    // therefore still gets the output after a failure.
    EXPECT_EQ(r.exit_status, 0);
    return r.output;
}

// A mesh that exercises every field: names (one empty, one of 1024 bytes), normals, two UV
// sets, first vertex indices that go down, UV indices that go down, a quad.
void fillRich(Mesh& m)
{
    m.addMaterialUsed("red");
    m.addMaterialUsed("");
    // 1024 bytes is the longest name that the writer and the reader accept; the refusal tests use
    // 1025.
    m.addMaterialUsed(std::string(1024, 'x'));
    m.setMaxNumTexcoordSets(2);
    for (int i = 0; i < 8; ++i)
    {
        // The values reach from about 3e-7 up to 1e30, and many have no exact binary form, so a
        // path through decimal text or rounding would change their bits. Eight calls with two
        // pairs each give 16 UV pairs.
        const Vec2f uv[2] = {Vec2f(0.125f * i, -1.5f), Vec2f(3.0e-7f * i, 1e30f)};
        m.addUVs(uv, 2);
        m.addVertexWithNormal(Vec3f(0.1f * i, (float)(i * i), -2.5f + i), Vec3f((float)i, 1, 0.3f));
    }
    const uint32_t uv_a[3] = {3, 1, 2}, uv_b[3] = {0, 7, 0};
    // The first indices run 5, 2, 7, so the stored differences are 5, -3 and 5, and the negative
    // one has to survive unsigned arithmetic.
    const uint32_t t0[3] = {5, 6, 7}, t1[3] = {2, 0, 1}, t2[3] = {7, 1, 3};
    m.addTriangle(t0, uv_a, 2);
    m.addTriangle(t1, uv_b, 0);
    m.addTriangle(t2, uv_a, 1);
    const uint32_t q[4] = {4, 3, 2, 1}, quv[4] = {6, 5, 0, 7};
    // Material index 3 has no name, as only 0 to 2 were added. The slot count follows the highest
    // index, 3 + 1 = 4, not the number of names.
    m.addQuad(q, quv, 3);
    m.addQuad(q, quv, 0);
    m.endOfModel();
}

// Little-endian builder for hand-made files.
struct Bytes
{
    std::vector<uint8_t> b;
    // Pushes the lowest byte first, whatever the byte order of the machine: 0x53436F becomes 6F 43
    // 53 00. Returning the object lets calls be chained in file order.
    Bytes& u32(uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)(x >> (8 * i)));
        return *this;
    }
    Bytes& u64(uint64_t x)
    {
        for (int i = 0; i < 8; ++i)
            b.push_back((uint8_t)(x >> (8 * i)));
        return *this;
    }
    Bytes& f(float x) { return u32(bits(x)); }
    // Writes a 32-bit length and then the characters, with no terminator: "mat" becomes 03 00 00
    // 00 6D 61 74.
    Bytes& str(const std::string& s)
    {
        u32((uint32_t)s.size());
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Appends the bytes as they are; a caller that needs a length in front has to write it first.
    Bytes& raw(const std::vector<uint8_t>& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// Header of a version-4 file up to and including the UV-set names.
Bytes header4(uint32_t compressed, uint32_t uv_sets = 0)
{
    Bytes h;
    // Seven words, 28 bytes. The last two are the counts of material names and of UV-set names,
    // both zero; the name tests cut off these 8 bytes to put in their own.
    h.u32(0x53436F).u32(4).u32(compressed).u32(1).u32(uv_sets).u32(0).u32(0);
    return h;
}

// A plain version-3 body with one triangle over three vertices.
Bytes oneTriangleBody(uint32_t a, uint32_t b, uint32_t c, uint32_t layout = 0)
{
    Bytes body;
    // After three positions come zero normals, the layout word, zero UV pairs, one triangle of
    // seven words and the quad count, 88 bytes in all. With a = 0 the triangle has the same words
    // in plain and delta-coded form, because the differences are then taken from 0. That is why
    // the same body also serves for compressed files.
    body.u32(3).f(0).f(0).f(0).f(1).f(0).f(0).f(0).f(1).f(0);
    body.u32(0).u32(layout).u32(0);
    body.u32(1).u32(a).u32(b).u32(c).u32(0).u32(0).u32(0).u32(0);
    body.u32(0); // quads
    return body;
}

std::vector<uint8_t> zstd(const std::vector<uint8_t>& in)
{
    // The buffer starts at the worst-case size and is then cut to the number of bytes that the
    // compressor reports.
    std::vector<uint8_t> out(ZstdCompression::compressBound(in.size()));
    out.resize(ZstdCompression::compress(out.data(), out.size(), in.data(), in.size(), 1));
    return out;
}

Bytes compressedFile(const Bytes& body)
{
    const std::vector<uint8_t> frame = zstd(body.b);
    Bytes f = header4(1);
    // The frame is preceded by its own length in 64 bits. The reader checks this length against
    // the file, so the two have to agree unless a test wants the mismatch.
    f.u64(frame.size()).raw(frame);
    return f;
}

// Reads the file and returns "ok" or the message, prefixed with the exception type. The prefix
// matters because the reader throws both types: "Read past end of buffer." arrives as Exception,
// "Read past end of file." as VestraException. Pass out to look at the mesh afterwards; otherwise
// it is dropped.
std::string readError(const std::string& path, Mesh* out = nullptr)
{
    Mesh local;
    Mesh& m = out ? *out : local;
    try
    {
        MeshFile::readVrmesh(Vestra::String(path), m);
    }
    catch (const VestraException& e)
    {
        return "VestraException: " + e.what();
    }
    catch (const Vestra::Exception& e)
    {
        return "Exception: " + e.what();
    }
    return "ok";
}

// Uses the same prefixes as readError but goes through the general loader, which also takes obj,
// ply and stl files and adds the file name to the message.
std::string loadError(const std::string& path)
{
    Mesh m;
    try
    {
        MeshFile::loadMesh(path, m, 1.0f);
    }
    catch (const VestraException& e)
    {
        return "VestraException: " + e.what();
    }
    catch (const Vestra::Exception& e)
    {
        return "Exception: " + e.what();
    }
    return "ok";
}

void expectSameMesh(const Mesh& a, const Mesh& b)
{
    // Both sides get the same version and flag, so these two cannot cause a difference.
    EXPECT_EQ(dump(a, 0, 0), dump(b, 0, 0));
    EXPECT_EQ(MeshFile::computeMeshHash(a), MeshFile::computeMeshHash(b));
}

} // namespace

TEST(MeshFileTest, RoundTripIsBitExactAndPythonReadsIt)
{
    ExternalTool::ScratchDir dir;
    Mesh m;
    fillRich(m);
    const std::string path = dir.file("rich.vrmesh");
    MeshFile::writeVrmesh(path, m);

    Mesh back;
    MeshFile::readVrmesh(Vestra::String(path), back);
    expectSameMesh(m, back);
    EXPECT_EQ(back.num_materials_referenced, 4u);
    // The bounding box is not in the dump, so it is checked here. The highest y comes from the
    // last vertex: 7 * 7 = 49.
    EXPECT_EQ(back.getAABB().max.y, 49.0f);
    EXPECT_EQ(back.used_materials[2].size(), 1024u);

    // The independent reader decodes the same fields, and its xxhash over them equals ours.
    EXPECT_EQ(pythonDump(path), dump(m, 4, 1));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(MeshFileTest, UVLayoutOneIsWrittenUnchanged)
{
    ExternalTool::ScratchDir dir;
    Mesh m;
    fillRich(m);
    m.uv_layout = 1;
    MeshFile::writeVrmesh(dir.file("l1.vrmesh"), m);
    Mesh back;
    MeshFile::readVrmesh(Vestra::String(dir.file("l1.vrmesh")), back);
    EXPECT_EQ(back.uv_layout, 1u);
    expectSameMesh(m, back);
}

TEST(MeshFileTest, HashEqualsXXH64OverTheFieldBytes)
{
    // Computed by python3-xxhash straight from the field bytes, not through our files.
    Mesh m;
    fillRich(m);
    std::ostringstream script;
    // The script feeds xxh64, with seed 1, the same fields in the same order as the library.
    // Splitting the data into several updates does not alter the result; only the sequence of
    // bytes counts.
    script << "import struct, xxhash\nh = xxhash.xxh64(seed=1)\nh.update(struct.pack('<I', "
           << m.num_uv_mappings << "))\n";
    // Names are hashed without their lengths, so the empty second name adds nothing and "red" is
    // followed directly by the 1024 letters.
    script << "h.update(b'red')\nh.update(b'x' * 1024)\n";
    // Passes floats as integer bit patterns, so no decimal rounding can occur on the way to
    // Python. It walks the memory from the first component, which relies on the vectors lying next
    // to each other without padding and on the array not being empty.
    auto floats = [&](const float* p, size_t n)
    {
        script << "h.update(struct.pack('<" << n << "I'";
        for (size_t i = 0; i < n; ++i)
            script << "," << bits(p[i]);
        script << "))\n";
    };
    floats(&m.verts[0].x, 3 * m.verts.size());
    floats(&m.normals[0].x, 3 * m.normals.size());
    script << "h.update(struct.pack('<I', " << m.uv_layout << "))\n";
    floats(&m.uv_pairs[0].x, 2 * m.uv_pairs.size());
    // Triangles take 7 words and quads 9, so three triangles and two quads need 7 * 3 + 9 * 2 =
    // 39. The count in the format must equal the number of arguments, or struct.pack raises an
    // error.
    script << "h.update(struct.pack('<" << 7 * m.triangles.size() + 9 * m.quads.size() << "I'";
    for (const Vestra::Triangle& t : m.triangles)
        for (uint32_t w : {t.vertex_indices[0], t.vertex_indices[1], t.vertex_indices[2],
                           t.uv_indices[0], t.uv_indices[1], t.uv_indices[2], t.mat_index})
            script << "," << w;
    for (const Vestra::Quad& q : m.quads)
    {
        for (uint32_t w : q.vertex_indices)
            script << "," << w;
        for (uint32_t w : q.uv_indices)
            script << "," << w;
        script << "," << q.mat_index;
    }
    script << "))\nprint(h.intdigest())\n";
    ExternalTool::ScratchDir dir;
    const std::string py = dir.write("hash.py", script.str());
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + py + "'");
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, std::to_string(MeshFile::computeMeshHash(m)) + "\n");

    // The bounding box and slot count are not hashed; every hashed field is.
    Mesh same;
    fillRich(same);
    // Both fields get values far from the real ones, yet the hash must stay the same.
    same.aabb.min.x = -1000;
    same.num_materials_referenced = 77;
    EXPECT_EQ(MeshFile::computeMeshHash(same), MeshFile::computeMeshHash(m));
    // Each new value has to differ from what fillRich stored, or an equal hash would be correct:
    // quads[1].uv_indices[3], for one, was 7 and becomes 1. Several changes hit the last element
    // of an array, such as uv_pairs[15] of 16, which would expose a hash that stops too early.
    const std::vector<std::function<void(Mesh&)>> changes = {
        [](Mesh& x) { x.num_uv_mappings = 3; },
        [](Mesh& x) { x.used_materials[0] = "rec"; },
        [](Mesh& x) { x.verts[7].z = 0; },
        [](Mesh& x) { x.normals[0].x = 0.5f; },
        [](Mesh& x) { x.uv_layout = 1; },
        [](Mesh& x) { x.uv_pairs[15].y = 2; },
        [](Mesh& x) { x.triangles[2].mat_index = 9; },
        [](Mesh& x) { x.quads[1].uv_indices[3] = 1; },
    };
    for (size_t i = 0; i < changes.size(); ++i)
    {
        // A fresh mesh for each change keeps the changes from adding up, so a failure points to
        // one field.
        Mesh changed;
        fillRich(changed);
        changes[i](changed);
        EXPECT_NE(MeshFile::computeMeshHash(changed), MeshFile::computeMeshHash(m))
            << "change " << i;
    }
}

TEST(MeshFileTest, EmptyMeshLayoutAndDeltaWords)
{
    ExternalTool::ScratchDir dir;
    Mesh empty;
    empty.endOfModel();
    const std::string path = dir.file("empty.vrmesh");
    MeshFile::writeVrmesh(path, empty);
    const std::vector<uint8_t> file = ExternalTool::readBytes(path);
    Bytes expected_head = header4(1);
    // The fixed part is 28 bytes of header and 8 bytes of frame length, so the frame starts at
    // byte 36 and must run to the end of the file.
    ASSERT_GT(file.size(), expected_head.b.size() + 8);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 28), expected_head.b);
    uint64_t s;
    std::memcpy(&s, file.data() + 28, 8);
    EXPECT_EQ(s, file.size() - 36);
    // The zstd command-line tool, not our library wrapper, judges the frame.
    const std::string frame_path = dir.write("frame.zst", file.data() + 36, (size_t)s);
    const ExternalTool::Result r =
        ExternalTool::run("zstd -q -d -c '" + frame_path + "' | od -An -tx1 | tr -d ' \\n'");
    // 48 hex digits are 24 zero bytes, or six words: the counts of positions, normals, UV pairs,
    // triangles and quads, plus the layout word.
    EXPECT_EQ(r.output, std::string(48, '0'));

    // First vertex indices 5 then 2: the second difference is written as 2^32 - 3.
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.addVertex(Vec3f((float)i, (float)(i % 3), (float)(i % 2)));
    const uint32_t uv[3] = {0, 0, 0};
    const uint32_t a[3] = {5, 6, 7}, b[3] = {2, 4, 0};
    m.addTriangle(a, uv, 0);
    m.addTriangle(b, uv, 0);
    m.endOfModel();
    // The expected words below hold two triangles, so both must still be there after endOfModel.
    ASSERT_EQ(m.triangles.size(), 2u);
    const std::string p2 = dir.file("down.vrmesh");
    MeshFile::writeVrmesh(p2, m);
    const std::vector<uint8_t> f2 = ExternalTool::readBytes(p2);
    uint64_t s2;
    std::memcpy(&s2, f2.data() + 28, 8);
    // The frame header records the size of the content, which is needed to make the output buffer
    // exactly that large before decompression.
    uint64_t content = 0;
    ASSERT_EQ(ZstdCompression::frameContentSize(f2.data() + 36, (size_t)s2, content),
              ZstdCompression::ContentSizeKnown);
    std::vector<uint8_t> body((size_t)content);
    ASSERT_TRUE(
        ZstdCompression::decompressExactly(body.data(), body.size(), f2.data() + 36, (size_t)s2));
    // With eight positions of 12 bytes this is 4 + 96 + 16 = 116, the offset of the first triangle
    // word, just after the triangle count.
    const size_t tri_at = 4 + 8 * 12 + 4 + 4 + 4 + 4; // counts, positions, layout
    // Two triangles of seven words each, 56 bytes.
    std::vector<uint32_t> words(14);
    std::memcpy(words.data(), body.data() + tri_at, 56);
    // A triangle's first index is stored relative to the first index of the triangle before it,
    // starting from 0, and its other two relative to its own first. 5, 6, 7 becomes 5, 1, 2. Then
    // 2, 4, 0 becomes 2 - 5 = -3, 4 - 2 = 2 and 0 - 2 = -2, with the negative values wrapped to 32
    // bits.
    EXPECT_EQ(words, (std::vector<uint32_t>{5, 1, 2, 0, 0, 0, 0, 0xFFFFFFFDu, 2, 0xFFFFFFFEu, 0, 0,
                                            0, 0}));
    // Reading adds the differences up again with the same wrap-around, so 5 + 0xFFFFFFFD comes
    // back as 2.
    Mesh back;
    MeshFile::readVrmesh(Vestra::String(p2), back);
    expectSameMesh(m, back);
}

TEST(MeshFileTest, WriterRefusals)
{
    ExternalTool::ScratchDir dir;
    struct Case
    {
        const char* label;
        std::function<void(Mesh&)> fill;
        std::string path;
        std::string message;
    };
    // Each mesh breaks one rule: 3 pairs do not divide into 2 sets, one normal stands against two
    // vertices, and a name is one byte over the limit. The last case has a valid empty mesh but a
    // folder that does not exist.
    const std::vector<Case> cases = {
        {"2 sets and 3 pairs",
         [](Mesh& m)
         {
             m.setMaxNumTexcoordSets(2);
             for (int i = 0; i < 3; ++i)
                 m.uv_pairs.push_back(Vec2f(0, 0));
         },
         dir.file("a.vrmesh"),
         "Mesh uv_pairs.size() must be a multiple of num_uv_mappings.  uv_pairs.size(): 3, "
         "num_uv_mappings: 2"},
        {"normal count",
         [](Mesh& m)
         {
             m.addVertex(Vec3f(0, 0, 0));
             m.addVertex(Vec3f(0, 0, 0));
             m.normals.push_back(Vec3f(0, 0, 1));
         },
         dir.file("b.vrmesh"), "Must be zero normals, or normals.size() must equal verts.size()"},
        {"name of 1025 bytes", [](Mesh& m) { m.addMaterialUsed(std::string(1025, 'n')); },
         dir.file("c.vrmesh"), "String too long."},
        {"folder missing", [](Mesh&) {}, dir.file("no/such/d.vrmesh"),
         "Failed to open file '" + dir.file("no/such/d.vrmesh") + "' for writing."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Mesh m;
        c.fill(m);
        // This text stays in place if the writer throws nothing, so a missing refusal shows up as
        // a mismatch.
        std::string got = "(no exception)";
        try
        {
            MeshFile::writeVrmesh(c.path, m);
        }
        catch (const VestraException& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, c.message);
    }
    // Refused before any file was created, and no scratch file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

TEST(MeshFileTest, ReadsOlderVersionsAndPlainBodies)
{
    ExternalTool::ScratchDir dir;
    // Version 1: no layout word, no quads; version 2: quads; version 3: layout.
    Bytes v1;
    // After magic and version come zero UV sets, one material name and zero UV-set names. Then
    // follow three positions, zero normals, zero UV pairs and one triangle, with which the file
    // ends.
    v1.u32(0x53436F).u32(1).u32(0).u32(1).str("mat").u32(0);
    v1.u32(3).f(0).f(0).f(0).f(1).f(0).f(0).f(0).f(1).f(0).u32(0).u32(0);
    v1.u32(1).u32(0).u32(1).u32(2).u32(0).u32(0).u32(0).u32(0);
    Mesh m1;
    m1.uv_layout = 1; // a version-1 file sets it to 0
    EXPECT_EQ(readError(dir.write("v1.vrmesh", v1.b.data(), v1.b.size()), &m1), "ok");
    EXPECT_EQ(m1.uv_layout, 0u);
    EXPECT_EQ(m1.triangles.size(), 1u);
    EXPECT_EQ(m1.quads.size(), 0u);
    EXPECT_EQ(m1.used_materials[0], Vestra::String("mat"));

    Bytes v2;
    v2.u32(0x53436F).u32(2).u32(0).u32(0).u32(0);
    // Four positions, then zero normals, zero UV pairs and zero triangles. There is no layout word
    // between the normals and the UV pairs in this version.
    v2.u32(4).f(0).f(0).f(0).f(1).f(0).f(0).f(1).f(1).f(0).f(0).f(1).f(0).u32(0).u32(0).u32(0);
    v2.u32(1).u32(0).u32(1).u32(2).u32(3).u32(0).u32(0).u32(0).u32(0).u32(5);
    Mesh m2;
    EXPECT_EQ(readError(dir.write("v2.vrmesh", v2.b.data(), v2.b.size()), &m2), "ok");
    EXPECT_EQ(m2.uv_layout, 0u);
    ASSERT_EQ(m2.quads.size(), 1u);
    EXPECT_EQ(m2.quads[0].vertex_indices[3], 3u);
    // The only quad uses material index 5, so 5 + 1 = 6 slots are needed although the file has no
    // names.
    EXPECT_EQ(m2.num_materials_referenced, 6u);

    // Version 4 with compressed 0: plain body with layout and quads, not delta-coded; UV-set
    // names are accepted and leave no trace.
    Bytes v4;
    // The fourth word, 77 here and 1 in header4, is accepted whatever it holds. Each of the two
    // UV-set names is followed by one more word.
    v4.u32(0x53436F).u32(4).u32(0).u32(77).u32(1).u32(0).u32(2).str("uv0").u32(0).str("second").u32(
        1);
    v4.u32(3).f(0).f(0).f(0).f(1).f(0).f(0).f(0).f(1).f(0).u32(0).u32(1);
    v4.u32(3).f(0).f(0).f(1).f(0).f(0).f(1).u32(1).u32(2).u32(1).u32(0).u32(2).u32(1).u32(0).u32(0);
    v4.u32(1).u32(2).u32(1).u32(0).u32(0).u32(2).u32(1).u32(0).u32(0).u32(1);
    v4.u32(0xDEADBEEF); // bytes after the body are ignored
    const std::string p4 = dir.write("v4.vrmesh", v4.b.data(), v4.b.size());
    Mesh m4;
    EXPECT_EQ(readError(p4, &m4), "ok");
    EXPECT_EQ(m4.uv_layout, 1u);
    EXPECT_EQ(m4.num_uv_mappings, 1u);
    ASSERT_EQ(m4.triangles.size(), 1u);
    // Taken as differences, the stored 2, 1, 0 would decode to 2, 3, 2, and vertex 3 does not
    // exist here. Delta coding thus applies only to compressed bodies.
    EXPECT_EQ(m4.triangles[0].vertex_indices[0], 2u);
    EXPECT_EQ(m4.triangles[0].vertex_indices[2], 0u); // read as written, not delta-decoded
    EXPECT_EQ(m4.triangles[0].uv_indices[1], 1u);
    EXPECT_EQ(m4.quads[0].vertex_indices[0], 2u);
    EXPECT_FALSE(MeshFile::isVrmeshCompressed(p4));
    EXPECT_EQ(pythonDump(p4), dump(m4, 4, 0));
}

TEST(MeshFileTest, ReaderRefusals)
{
    ExternalTool::ScratchDir dir;
    // 2^31 is the first count refused for its length alone; one less passes that test and fails
    // later, when the data runs out.
    const uint32_t big = 0x80000000u;
    Bytes long_name = header4(0);
    // Removes the two zero counts at the end of the header so that a name list can take their
    // place.
    long_name.b.resize(long_name.b.size() - 8);
    long_name.u32(1).str(std::string(1025, 'a'));
    Bytes name_1024 = header4(0);
    name_1024.b.resize(name_1024.b.size() - 8);
    // After the longest permitted name the file goes on with a UV-set name count and a full body,
    // so that this case can be read to the end.
    name_1024.u32(1).str(std::string(1024, 'a')).u32(0).raw(oneTriangleBody(0, 1, 2).b);

    // The frame begins with the four bytes of the zstd magic number and goes on with filler, so it
    // is recognised as a frame but cannot be decoded.
    std::vector<uint8_t> garbage_frame(40, 0x5A);
    garbage_frame[0] = 0x28;
    garbage_frame[1] = 0xB5;
    garbage_frame[2] = 0x2F;
    garbage_frame[3] = 0xFD;

    // A valid frame header claiming 2^40 bytes of content, followed by little data.
    const std::vector<uint8_t> frame = zstd(oneTriangleBody(0, 1, 2).b);
    std::vector<uint8_t> bomb = {0x28, 0xB5, 0x2F, 0xFD, 0xC0}; // 8-byte content size field
    // The size field is little-endian, so a 1 in byte 5 stands for 2^(8 * 5) = 2^40.
    for (int i = 0; i < 8; ++i)
        bomb.push_back(i == 5 ? 1 : 0);
    bomb.insert(bomb.end(), 16, 0);

    // The body of the streaming tool does not record its size in the header.
    Bytes body_unknown;
    {
        // zstd reads from a pipe here and cannot know the input size when it writes the frame
        // header. od turns the binary output into hex text, which the loop below converts back to
        // bytes.
        const ExternalTool::Result r = ExternalTool::run("printf 'x' | zstd -q -c | od -An -tx1");
        std::istringstream in(r.output);
        unsigned x;
        std::vector<uint8_t> f;
        while (in >> std::hex >> x)
            f.push_back((uint8_t)x);
        body_unknown = header4(1);
        body_unknown.u64(f.size()).raw(f);
    }

    Bytes wrong_size_frame = header4(1);
    {
        std::vector<uint8_t> fr = frame;
        // The recorded length is one byte more than the file holds, so the reader has to stop
        // before it decompresses anything.
        wrong_size_frame.u64(fr.size() + 1).raw(fr);
    }
    Bytes tri_count_too_big;
    {
        Bytes body = oneTriangleBody(0, 1, 2);
        // Cuts off the quad count, the triangle of 28 bytes and the triangle count. The new count
        // then promises two triangles where only one follows.
        body.b.resize(body.b.size() - 4 - 28 - 4);
        body.u32(2).u32(0).u32(1).u32(2).u32(0).u32(0).u32(0).u32(0);
        tri_count_too_big = compressedFile(body);
    }
    Bytes positions_too_many;
    {
        Bytes body;
        // A thousand positions need 12000 bytes, but only 12 follow the count.
        body.u32(1000).f(1).f(2).f(3);
        positions_too_many = compressedFile(body);
    }

    // A frame cut short: its header still records the whole body.
    Bytes truncated_frame = header4(1);
    {
        Bytes body;
        body.u32(4000);
        // The product wraps modulo 2^32, which scatters the bits. The mask clears the top two, so
        // each word read as a float is finite, not negative and below 2.
        for (int i = 0; i < 12000; ++i)
            body.u32((uint32_t)(i * 2654435761u) & 0x3FFFFFFFu); // positions hard to compress
        body.u32(0).u32(0).u32(0).u32(0).u32(0);
        std::vector<uint8_t> fr = zstd(body.b);
        // Half of the frame is dropped, and the length written next is that of the remaining half.
        // The length check therefore passes, and the gap is noticed only during decompression.
        fr.resize(fr.size() / 2);
        truncated_frame.u64(fr.size()).raw(fr);
    }
    struct Case
    {
        const char* label;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The refusals follow the order in which the file is read: magic, version, header words,
    // names, then the body. In the "not a zstd frame" case the recorded length, 40 - 4 = 36,
    // equals the bytes supplied, so the failure comes from decoding and not from the length check.
    const std::vector<Case> cases = {
        {"empty file", {}, "VestraException: Read failed."},
        {"three bytes", {0x6F, 0x43, 0x53}, "VestraException: Read failed."},
        {"bad magic", Bytes().u32(0x53436E).u32(4).b, "VestraException: Invalid magic number."},
        {"version 0", Bytes().u32(0x53436F).u32(0).b,
         "VestraException: Unsupported format version 0."},
        {"version 5", Bytes().u32(0x53436F).u32(5).b,
         "VestraException: Unsupported format version 5."},
        {"ends before reserved", Bytes().u32(0x53436F).u32(4).u32(1).b,
         "VestraException: Read failed."},
        {"name count 2^31", Bytes().u32(0x53436F).u32(3).u32(0).u32(big).b,
         "VestraException: Vector too long."},
        // 2^31 - 1 passes the length test and is then refused for want of data, unallocated.
        {"name count 2^31-1", Bytes().u32(0x53436F).u32(3).u32(0).u32(big - 1).b,
         "VestraException: Read failed."},
        {"name of 1025 bytes", long_name.b, "VestraException: String too long."},
        {"name of 1024 bytes", name_1024.b, "ok"},
        {"position count beyond data", header4(0).u32(big - 1).f(0).b,
         "VestraException: Read failed."},
        {"position count 2^31", header4(0).u32(big).b, "VestraException: Vector too long."},
        {"uv_layout 2", header4(0).raw(oneTriangleBody(0, 1, 2, 2).b).b,
         "VestraException: Invalid uv_layout value 2"},
        {"vertex index out of range", header4(0).raw(oneTriangleBody(0, 3, 2).b).b,
         "VestraException: Triangle vertex index is out of bounds. (vertex index=3)"},
        {"compressed vertex index out of range",
         compressedFile(oneTriangleBody(0, 1, 0xFFFFFFFFu)).b,
         "VestraException: Triangle vertex index is out of bounds. (vertex index=4294967295)"},
        {"compressed size beyond file", wrong_size_frame.b, "VestraException: Read failed."},
        {"not a zstd frame",
         header4(1).u64(garbage_frame.size() - 4).raw(std::vector<uint8_t>(36, 7)).b,
         "VestraException: Failed to decompress mesh data."},
        {"corrupt zstd frame", header4(1).u64(garbage_frame.size()).raw(garbage_frame).b,
         "VestraException: Failed to decompress mesh data."},
        {"frame claiming 2^40 bytes", header4(1).u64(bomb.size()).raw(bomb).b,
         "VestraException: Compressed mesh data too large."},
        {"frame cut short", truncated_frame.b, "VestraException: Failed to decompress mesh data."},
        {"frame without content size", body_unknown.b, "Exception: Read past end of buffer."},
        {"positions beyond body", positions_too_many.b, "Exception: Read past end of buffer."},
        {"triangle count beyond body", tri_count_too_big.b,
         "VestraException: Read past end of file."},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].label);
        // The index in the name gives each case a file of its own.
        const std::string p = dir.write("case" + std::to_string(i) + ".vrmesh",
                                        cases[i].bytes.data(), cases[i].bytes.size());
        EXPECT_EQ(readError(p), cases[i].message);
        // The loader names the file in every error, whichever layer raised it.
        if (cases[i].message != "ok")
        {
            // Cuts the type prefix at the first ": ", so colons further on in the message are
            // kept. "VestraException: Read failed." leaves "Read failed."
            const std::string reason = cases[i].message.substr(cases[i].message.find(": ") + 2);
            EXPECT_EQ(loadError(p), "Exception: Error while reading mesh '" + p + ": " + reason);
        }
    }
    EXPECT_EQ(readError(dir.file("missing.vrmesh")),
              "Exception: Failed to open file '" + dir.file("missing.vrmesh") + "'");
    // The mapping's message names the file already.
    EXPECT_EQ(loadError(dir.file("missing.vrmesh")),
              "Exception: Failed to open file '" + dir.file("missing.vrmesh") + "'");
}

TEST(MeshFileTest, LoaderNamesTheFileInImporterErrors)
{
    ExternalTool::ScratchDir dir;
    // Each text is broken for the importer that its extension selects, so three importers are
    // covered.
    const struct
    {
        const char* name;
        std::string text;
        std::string message; // with PATH for the file's path
    } cases[] = {
        {"bad.obj", "v 1 2 x\n",
         "Exception: Error while reading mesh 'PATH: Parse error while reading position on line 1"},
        {"bad.ply", "not a ply file\n",
         "Exception: Error while reading mesh 'PATH: could not read header."},
        {"bad.stl", "solid x\nfacet\n",
         "Exception: Error while reading mesh 'PATH: Invalid file, expected 'normal'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string p = dir.write(c.name, c.text);
        std::string expected = c.message;
        // The scratch folder is known only at run time, so the path is put in here; 4 is the
        // length of "PATH", which each message must contain.
        expected.replace(expected.find("PATH"), 4, p);
        EXPECT_EQ(loadError(p), expected);
    }
    // A message that already names the file is not wrapped again.
    const std::string missing = dir.file("missing.ply");
    EXPECT_EQ(loadError(missing), "Exception: could not open file '" + missing + "' for reading.");
}

TEST(MeshFileTest, UVAndQuadIndicesFromFilesAreChecked)
{
    ExternalTool::ScratchDir dir;
    // Two sets and four pairs: UV indices 0 and 1 exist, 2 does not; 2^31 * 2 wraps to 0 in
    // 32 bits and must still be refused.
    auto file = [&](uint32_t uv_index, bool quad)
    {
        Bytes f = header4(0, 2);
        f.u32(4).f(0).f(0).f(0).f(1).f(0).f(0).f(0).f(1).f(0).f(1).f(1).f(0).u32(0).u32(0);
        // Four pairs shared by two sets leave two UV indices, so 1 is the last valid one.
        f.u32(4).f(0).f(0).f(0).f(0).f(0).f(0).f(0).f(0);
        // With quad set, the body has no triangles and one quad with uv_index at its last corner.
        // Otherwise it has one triangle with uv_index at the middle corner, followed by a zero
        // quad count.
        if (quad)
            f.u32(0).u32(1).u32(0).u32(1).u32(2).u32(3).u32(0).u32(1).u32(1).u32(uv_index).u32(0);
        else
            f.u32(1).u32(0).u32(1).u32(2).u32(0).u32(uv_index).u32(1).u32(0).u32(0);
        return f.b;
    };
    const struct
    {
        uint32_t uv;
        bool quad;
        const char* message;
    } cases[] = {
        {1, false, "ok"},
        {2, false, "VestraException: Triangle uv index is out of bounds. (uv index=2)"},
        {0x80000000u, false,
         "VestraException: Triangle uv index is out of bounds. (uv index=2147483648)"},
        {1, true, "ok"},
        {2, true, "VestraException: Quad uv index is out of bounds. (uv index=2)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        const std::vector<uint8_t> bytes = file(c.uv, c.quad);
        EXPECT_EQ(readError(dir.write("f.vrmesh", bytes.data(), bytes.size())), c.message);
    }
}

TEST(MeshFileTest, CompressionProbe)
{
    ExternalTool::ScratchDir dir;
    // None of these inputs has a body, so the answer must come from the first words alone. Version
    // 3 has no flag word and gives false after 8 bytes; version 4 needs the third word, where any
    // value but 0, here 2, counts as compressed.
    const struct
    {
        std::vector<uint8_t> bytes;
        const char* result;
    } cases[] = {
        {{}, "Read failed."},
        {Bytes().u32(0x11).u32(4).b, "Invalid magic number."},
        {Bytes().u32(0x53436F).b, "Read failed."},
        {Bytes().u32(0x53436F).u32(9).b, "Unsupported format version 9."},
        {Bytes().u32(0x53436F).u32(3).b, "false"},
        {Bytes().u32(0x53436F).u32(4).b, "Read failed."},
        {Bytes().u32(0x53436F).u32(4).u32(0).b, "false"},
        {Bytes().u32(0x53436F).u32(4).u32(2).b, "true"},
    };
    for (const auto& c : cases)
    {
        const std::string p = dir.write("p.vrmesh", c.bytes.data(), c.bytes.size());
        std::string got;
        try
        {
            // The flag is turned into text so that one expected string covers both answers and
            // errors.
            got = MeshFile::isVrmeshCompressed(p) ? "true" : "false";
        }
        catch (const VestraException& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, c.result);
    }
}
