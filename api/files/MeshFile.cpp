#include "api/files/MeshFile.h"

#include "api/host/VestraException.h"
#include "api/files/ZstdCompression.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/XXH64Hasher.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Vestra::Mesh;
using Vestra::Quad;
using Vestra::Triangle;
using Vestra::VestraException;

namespace MeshFile
{

namespace
{

const uint32_t MAGIC = 0x53436F; // "oCS\0"
const uint32_t WRITTEN_VERSION = 4;
const uint32_t MAX_STRING_LENGTH = 1024;
const uint32_t MAX_COUNT = 0x80000000u; // counts with the top bit set are refused

// A frame recording a body larger than this many times its own size, plus a little, is refused
// before any array is sized from the body's counts. Real meshes compress by a few times at level 1;
// even the most regular grids stay far below this, while a small crafted frame claiming gigabytes
// does not.
const uint64_t MAX_EXPANSION = 1024;
const uint64_t EXPANSION_SLACK = 1 << 20;

void checkConsistency(const Mesh& mesh)
{
    if (mesh.num_uv_mappings != 0 && mesh.uv_pairs.size() % mesh.num_uv_mappings != 0)
        throw VestraException(
            "Mesh uv_pairs.size() must be a multiple of num_uv_mappings.  uv_pairs.size(): " +
            std::to_string(mesh.uv_pairs.size()) +
            ", num_uv_mappings: " + std::to_string(mesh.num_uv_mappings));
    if (!mesh.normals.empty() && mesh.normals.size() != mesh.verts.size())
        throw VestraException("Must be zero normals, or normals.size() must equal verts.size()");
}

void putU32(std::vector<uint8_t>& out, uint32_t x)
{
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &x, 4);
}

void putBytes(std::vector<uint8_t>& out, const void* data, size_t n)
{
    const size_t at = out.size();
    out.resize(at + n);
    if (n)
        std::memcpy(out.data() + at, data, n);
}

// Name of a scratch file beside the target, unique within the process and between processes.
std::string temporaryPathFor(const std::string& path)
{
    static std::atomic<uint64_t> counter(0);
    return path + ".tmp" + std::to_string((long long)getpid()) + "_" +
           std::to_string(counter.fetch_add(1));
}

// Bounds-tested reads over the mapped file; every short read is "Read failed.".
struct MapCursor
{
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;

    uint64_t remaining() const { return size - pos; }

    void need(uint64_t n) const
    {
        if (n > remaining())
            throw VestraException("Read failed.");
    }
    uint32_t u32()
    {
        need(4);
        uint32_t x;
        std::memcpy(&x, data + pos, 4);
        pos += 4;
        return x;
    }
    uint64_t u64()
    {
        need(8);
        uint64_t x;
        std::memcpy(&x, data + pos, 8);
        pos += 8;
        return x;
    }
    uint32_t count()
    {
        const uint32_t n = u32();
        if (n >= MAX_COUNT)
            throw VestraException("Vector too long.");
        return n;
    }
    void string(Vestra::String* out)
    {
        const uint32_t len = u32();
        if (len > MAX_STRING_LENGTH)
            throw VestraException("String too long.");
        need(len);
        if (out)
            out->assign(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
    }
    // Resizes the array only once its bytes are known to be present.
    template <class T> void array(Vestra::Vector<T>& v)
    {
        const uint32_t n = count();
        need((uint64_t)n * sizeof(T));
        v.resize(n);
        if (n)
            std::memcpy(static_cast<void*>(v.data()), data + pos, (size_t)n * sizeof(T));
        pos += (uint64_t)n * sizeof(T);
    }
};

uint32_t readLayout(uint32_t layout)
{
    if (layout > 1)
        throw VestraException("Invalid uv_layout value " + std::to_string(layout));
    return layout;
}

// Sums modulo 2^32 undo the differences exactly, including those that went down.
template <int N>
void undoDeltaRecord(uint32_t* vi, uint32_t* uvi, uint32_t& prev_v, uint32_t& prev_uv)
{
    const uint32_t a = prev_v + vi[0];
    vi[0] = a;
    for (int k = 1; k < N; ++k)
        vi[k] += a;
    const uint32_t x = prev_uv + uvi[0];
    uvi[0] = x;
    for (int k = 1; k < N; ++k)
        uvi[k] += x;
    prev_v = a;
    prev_uv = x;
}

void undoDelta(Vestra::Vector<Triangle>& v)
{
    uint32_t prev_v = 0, prev_uv = 0;
    for (Triangle& t : v)
        undoDeltaRecord<3>(t.vertex_indices, t.uv_indices, prev_v, prev_uv);
}

void undoDelta(Vestra::Vector<Quad>& v)
{
    uint32_t prev_v = 0, prev_uv = 0;
    for (Quad& q : v)
        undoDeltaRecord<4>(q.vertex_indices, q.uv_indices, prev_v, prev_uv);
}

// First index against the previous record's first index, the others against this record's.
template <int N, class Face>
void deltaRecord(const Face& f, Face& out, uint32_t& prev_v, uint32_t& prev_uv)
{
    out.vertex_indices[0] = f.vertex_indices[0] - prev_v;
    out.uv_indices[0] = f.uv_indices[0] - prev_uv;
    for (int k = 1; k < N; ++k)
    {
        out.vertex_indices[k] = f.vertex_indices[k] - f.vertex_indices[0];
        out.uv_indices[k] = f.uv_indices[k] - f.uv_indices[0];
    }
    out.mat_index = f.mat_index;
    prev_v = f.vertex_indices[0];
    prev_uv = f.uv_indices[0];
}

// Delta-codes the faces a chunk at a time into the compressor.
template <int N, class Face>
bool addFaces(ZstdCompression::StreamCompressor& z, const Vestra::Vector<Face>& faces)
{
    const uint32_t n = (uint32_t)faces.size();
    if (!z.add(&n, 4))
        return false;
    const size_t CHUNK = 4096;
    std::vector<Face> chunk(CHUNK);
    uint32_t prev_v = 0, prev_uv = 0;
    for (size_t i = 0; i < faces.size(); i += CHUNK)
    {
        const size_t m = std::min(CHUNK, faces.size() - i);
        for (size_t j = 0; j < m; ++j)
            deltaRecord<N>(faces[i + j], chunk[j], prev_v, prev_uv);
        if (!z.add(chunk.data(), m * sizeof(Face)))
            return false;
    }
    return true;
}

// Reads the decompressed body straight into the mesh arrays, with no copy of the whole body.
// The frame's recorded size bounds every count before its array is allocated.
class BodyReader
{
public:
    BodyReader(const uint8_t* frame, uint64_t frame_size, uint64_t content_size)
        : z(frame, (size_t)frame_size), remaining(content_size)
    {
    }

    uint32_t u32()
    {
        uint32_t x;
        take(&x, 4);
        return x;
    }
    uint32_t count()
    {
        const uint32_t n = u32();
        if (n >= MAX_COUNT)
            throw VestraException("Vector too long.");
        return n;
    }
    template <class T> void array(Vestra::Vector<T>& v)
    {
        const uint32_t n = count();
        if ((uint64_t)n * sizeof(T) > remaining)
            pastEnd();
        v.resize(n);
        take(v.data(), (uint64_t)n * sizeof(T));
    }
    // Face records arrive raw and are decoded in place.
    template <class Face> void faces(Vestra::Vector<Face>& v)
    {
        const uint32_t n = count();
        if ((uint64_t)n * sizeof(Face) > remaining)
            throw VestraException("Read past end of file.");
        v.resize(n);
        take(v.data(), (uint64_t)n * sizeof(Face));
        undoDelta(v);
    }

private:
    // Running past the recorded size is the buffer stream's failure; a frame that holds less
    // than it records, or does not decode, is refused as damaged.
    [[noreturn]] static void pastEnd() { throw Vestra::Exception("Read past end of buffer."); }

    void take(void* dst, uint64_t n)
    {
        if (n > remaining)
            pastEnd();
        if (n == 0)
            return;
        if (z.read(dst, (size_t)n) != ZstdCompression::StreamDecompressor::Ok)
            throw VestraException("Failed to decompress mesh data.");
        remaining -= n;
    }

    ZstdCompression::StreamDecompressor z;
    uint64_t remaining;
};

// A file's faces may name anything; the renderer indexes its arrays with them.
template <int N>
void checkFaceIndices(const Mesh& mesh, const uint32_t* vi, const uint32_t* uvi, const char* kind)
{
    for (int k = 0; k < N; ++k)
        if (vi[k] >= mesh.verts.size())
            throw VestraException(
                std::string(kind) +
                " vertex index is out of bounds. (vertex index=" + std::to_string(vi[k]) + ")");
    if (mesh.num_uv_mappings != 0)
        for (int k = 0; k < N; ++k)
            if ((uint64_t)mesh.num_uv_mappings * uvi[k] >= mesh.uv_pairs.size())
                throw VestraException(std::string(kind) + " uv index is out of bounds. (uv index=" +
                                      std::to_string(uvi[k]) + ")");
}

void checkAllFaceIndices(const Mesh& mesh)
{
    for (const Triangle& t : mesh.triangles)
        checkFaceIndices<3>(mesh, t.vertex_indices, t.uv_indices, "Triangle");
    for (const Quad& q : mesh.quads)
        checkFaceIndices<4>(mesh, q.vertex_indices, q.uv_indices, "Quad");
}

void readCompressedBody(MapCursor& in, Mesh& mesh)
{
    const uint64_t s = in.u64();
    in.need(s);
    const uint8_t* frame = in.data + in.pos;

    uint64_t content_size = 0;
    const ZstdCompression::ContentSizeResult r =
        ZstdCompression::frameContentSize(frame, (size_t)s, content_size);
    if (r == ZstdCompression::ContentSizeError)
        throw VestraException("Failed to decompress mesh data.");
    if (r == ZstdCompression::ContentSizeUnknown)
        content_size = 0; // an empty body: the first read below fails
    if (content_size > MAX_EXPANSION * s + EXPANSION_SLACK)
        throw VestraException("Compressed mesh data too large.");

    BodyReader b(frame, s, content_size);
    b.array(mesh.verts);
    b.array(mesh.normals);
    mesh.uv_layout = readLayout(b.u32());
    b.array(mesh.uv_pairs);
    b.faces(mesh.triangles);
    b.faces(mesh.quads);
}

} // namespace

uint64_t computeMeshHash(const Mesh& mesh)
{
    XXH64Hasher h(1);
    h.updateValue(mesh.num_uv_mappings);
    for (const Vestra::String& name : mesh.used_materials)
        if (!name.empty())
            h.update(name.data(), name.size());
    h.update(mesh.verts.data(), mesh.verts.size() * sizeof(Vec3f));
    h.update(mesh.normals.data(), mesh.normals.size() * sizeof(Vec3f));
    h.updateValue(mesh.uv_layout);
    h.update(mesh.uv_pairs.data(), mesh.uv_pairs.size() * sizeof(Vec2f));
    h.update(mesh.triangles.data(), mesh.triangles.size() * sizeof(Triangle));
    h.update(mesh.quads.data(), mesh.quads.size() * sizeof(Quad));
    return h.digest();
}

void writeVrmesh(const std::string& path, const Mesh& mesh)
{
    checkConsistency(mesh);

    // Header, material names and the (empty) UV-set names; checked before any file exists.
    std::vector<uint8_t> head;
    putU32(head, MAGIC);
    putU32(head, WRITTEN_VERSION);
    putU32(head, 1); // compressed
    putU32(head, 1); // reserved
    putU32(head, mesh.num_uv_mappings);
    if (mesh.used_materials.size() >= MAX_COUNT)
        throw VestraException("Vector too long.");
    putU32(head, (uint32_t)mesh.used_materials.size());
    for (const Vestra::String& name : mesh.used_materials)
    {
        if (name.size() > MAX_STRING_LENGTH)
            throw VestraException("String too long.");
        putU32(head, (uint32_t)name.size());
        putBytes(head, name.data(), name.size());
    }
    putU32(head, 0); // UV-set names
    for (uint64_t n : {(uint64_t)mesh.verts.size(), (uint64_t)mesh.normals.size(),
                       (uint64_t)mesh.uv_pairs.size(), (uint64_t)mesh.triangles.size(),
                       (uint64_t)mesh.quads.size()})
        if (n >= MAX_COUNT)
            throw VestraException("Vector too long.");
    const uint64_t body_size =
        24 + 12 * (uint64_t)mesh.verts.size() + 12 * (uint64_t)mesh.normals.size() +
        8 * (uint64_t)mesh.uv_pairs.size() + 28 * (uint64_t)mesh.triangles.size() +
        36 * (uint64_t)mesh.quads.size();

    const std::string temp_path = temporaryPathFor(path);
    FILE* f = FileUtils::openFile(FileUtils::toFileStreamPath(temp_path), "wb");
    if (!f)
        throw VestraException("Failed to open file '" + path + "' for writing.");

    // The body is compressed as it is produced, straight from the mesh arrays into the file;
    // the frame's size is filled in once it is known.
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    uint64_t packed_size = 0;
    ok = ok && std::fwrite(&packed_size, 1, 8, f) == 8;
    if (ok)
    {
        ZstdCompression::StreamCompressor z(1, body_size,
                                            [&](const void* data, size_t n)
                                            {
                                                ok = ok && std::fwrite(data, 1, n, f) == n;
                                                packed_size += n;
                                            });
        const uint32_t counts[3] = {(uint32_t)mesh.verts.size(), (uint32_t)mesh.normals.size(),
                                    (uint32_t)mesh.uv_pairs.size()};
        bool z_ok = z.add(&counts[0], 4) &&
                    z.add(mesh.verts.data(), mesh.verts.size() * sizeof(Vec3f)) &&
                    z.add(&counts[1], 4) &&
                    z.add(mesh.normals.data(), mesh.normals.size() * sizeof(Vec3f)) &&
                    z.add(&mesh.uv_layout, 4) && z.add(&counts[2], 4) &&
                    z.add(mesh.uv_pairs.data(), mesh.uv_pairs.size() * sizeof(Vec2f)) &&
                    addFaces<3>(z, mesh.triangles) && addFaces<4>(z, mesh.quads) && z.finish();
        ok = ok && z_ok;
    }
    ok = ok && std::fseek(f, (long)head.size(), SEEK_SET) == 0 &&
         std::fwrite(&packed_size, 1, 8, f) == 8;
    ok = (std::fclose(f) == 0) && ok;
    if (ok)
    {
        try
        {
            FileUtils::moveFile(temp_path, path);
            return;
        }
        catch (const FileUtils::FileUtilsExcep&)
        {
        }
    }
    try
    {
        FileUtils::deleteFile(temp_path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
    throw VestraException("Error while writing to '" + path + "'.");
}

void readVrmeshFromMemory(const uint8_t* data, uint64_t size, Mesh& mesh)
{
    MapCursor in{data, size, 0};
    if (in.u32() != MAGIC)
        throw VestraException("Invalid magic number.");
    const uint32_t version = in.u32();
    if (version < 1 || version > 4)
        throw VestraException("Unsupported format version " + std::to_string(version) + ".");
    bool compressed = false;
    if (version == 4)
    {
        compressed = in.u32() != 0;
        in.u32(); // reserved
    }

    mesh.num_uv_mappings = in.u32();

    const uint32_t num_names = in.count();
    in.need((uint64_t)num_names * 4); // each name holds at least its length word
    mesh.used_materials.resize(num_names);
    for (uint32_t i = 0; i < num_names; ++i)
        in.string(&mesh.used_materials[i]);

    const uint32_t num_set_names = in.count();
    in.need((uint64_t)num_set_names * 8);
    for (uint32_t i = 0; i < num_set_names; ++i)
    {
        in.string(nullptr); // UV-set names are read and dropped
        in.u32();
    }

    if (compressed)
        readCompressedBody(in, mesh);
    else
    {
        in.array(mesh.verts);
        in.array(mesh.normals);
        mesh.uv_layout = version >= 3 ? readLayout(in.u32()) : 0;
        in.array(mesh.uv_pairs);
        in.array(mesh.triangles);
        if (version >= 2)
            in.array(mesh.quads);
    }

    // Indices first: a mesh with faces past its arrays is never closed as if it were sound.
    checkAllFaceIndices(mesh);
    mesh.endOfModel();
}

void readVrmesh(const Vestra::String& path, Mesh& mesh)
{
    MemoryMappedFile file(FileUtils::toFileStreamPath(path.toStdString()));
    readVrmeshFromMemory(static_cast<const uint8_t*>(file.fileData()), file.fileSize(), mesh);
}

bool isVrmeshCompressed(const std::string& path)
{
    MemoryMappedFile file(FileUtils::toFileStreamPath(path));
    MapCursor in{static_cast<const uint8_t*>(file.fileData()), file.fileSize(), 0};
    if (in.u32() != MAGIC)
        throw VestraException("Invalid magic number.");
    const uint32_t version = in.u32();
    if (version < 1 || version > 4)
        throw VestraException("Unsupported format version " + std::to_string(version) + ".");
    if (version < 4)
        return false;
    return in.u32() != 0;
}

} // namespace MeshFile
