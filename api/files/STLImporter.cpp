#include "api/files/STLImporter.h"

#include "foundation/Exception.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/TextScanner.h"

#include <cstring>
#include <limits>

namespace
{

const char* const SIZE_TOO_SMALL = "Invalid file.  (file size too small)";

const uint64_t BINARY_HEADER_SIZE = 84;
const uint64_t BINARY_RECORD_SIZE = 50;

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipBlanks(TextScanner& s)
{
    while (s.position < s.size && isBlank(s.text[s.position]))
        ++s.position;
}

void skipWhitespace(TextScanner& s)
{
    while (s.position < s.size && isWhite(s.text[s.position]))
        ++s.position;
}

// Past the rest of the line and its one line end (LF, CR LF or a lone CR).
void skipLine(TextScanner& s)
{
    while (s.position < s.size && s.text[s.position] != '\n' && s.text[s.position] != '\r')
        ++s.position;
    if (s.position < s.size && s.text[s.position] == '\r')
        ++s.position;
    if (s.position < s.size && s.text[s.position] == '\n')
        ++s.position;
}

void expect(TextScanner& s, const char* word)
{
    if (!s.parseCString(word))
        throw Vestra::Exception(std::string("Invalid file, expected '") + word + "'");
}

// Three numbers, blanks before each; one that does not parse stays 0.
Vec3f parseThreeFloats(TextScanner& s)
{
    float v[3] = {0.f, 0.f, 0.f};
    for (int i = 0; i < 3; ++i)
    {
        skipBlanks(s);
        float x;
        if (s.parseFloat(x))
            v[i] = x;
    }
    return Vec3f(v[0], v[1], v[2]);
}

uint32_t readUInt32LE(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

float readFloatLE(const uint8_t* p)
{
    const uint32_t bits = readUInt32LE(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A binary file's header may begin with "solid" too; its size then matches its triangle
// count exactly, which no ASCII file can do: bytes 80 to 83 of text give a count of at least
// 0x09090909, that is a file of more than 7 GB.
bool isBinaryWithSolidHeader(const uint8_t* data, uint64_t size)
{
    if (size < BINARY_HEADER_SIZE)
        return false;
    const uint64_t n = readUInt32LE(data + 80);
    return BINARY_HEADER_SIZE + BINARY_RECORD_SIZE * n == size;
}

void readBinary(const uint8_t* data, uint64_t size, Vestra::Mesh& mesh, float scale)
{
    if (size < BINARY_HEADER_SIZE)
        throw Vestra::Exception(SIZE_TOO_SMALL);
    const uint64_t n = readUInt32LE(data + 80);
    if (BINARY_HEADER_SIZE + BINARY_RECORD_SIZE * n > size)
        throw Vestra::Exception(SIZE_TOO_SMALL);
    // Vertex indices are 32-bit; only a file of more than 70 GB could exceed them.
    if (3 * n > std::numeric_limits<uint32_t>::max())
        throw Vestra::Exception("Invalid file.  (too many triangles)");

    mesh.verts.resize(3 * n);
    mesh.triangles.resize(n);
    Vec3f* verts = mesh.verts.data();
    Vestra::Triangle* tris = mesh.triangles.data();
    for (uint64_t i = 0; i < n; ++i)
    {
        const uint8_t* rec = data + BINARY_HEADER_SIZE + BINARY_RECORD_SIZE * i + 12;
        for (int v = 0; v < 3; ++v)
            verts[3 * i + v] =
                Vec3f(readFloatLE(rec + 12 * v) * scale, readFloatLE(rec + 12 * v + 4) * scale,
                      readFloatLE(rec + 12 * v + 8) * scale);
        Vestra::Triangle& t = tris[i];
        for (int v = 0; v < 3; ++v)
        {
            t.vertex_indices[v] = (uint32_t)(3 * i + v);
            t.uv_indices[v] = 0;
        }
        t.mat_index = 0;
    }
}

void readASCII(const uint8_t* data, uint64_t size, Vestra::Mesh& mesh, float scale)
{
    if (size > std::numeric_limits<uint32_t>::max())
        throw Vestra::Exception("Invalid file.  (ASCII file larger than 4 GB)");
    TextScanner s((const char*)data, (uint32_t)size);

    expect(s, "solid");
    skipLine(s);
    skipBlanks(s);

    std::string_view keyword;
    if (!s.parseAlphaToken(keyword))
        throw Vestra::Exception("Invalid file, expected 'facet' or 'endsolid'");

    while (keyword.size() == 5)
    {
        if (keyword != "facet")
            throw Vestra::Exception("Invalid file, expected 'endsolid'");
        skipBlanks(s);
        expect(s, "normal");
        parseThreeFloats(s);

        skipWhitespace(s);
        expect(s, "outer");
        skipBlanks(s);
        expect(s, "loop");
        skipWhitespace(s);

        // The triangle goes in only once its three corners are read, so a file that
        // fails half way never leaves a face over positions that do not exist.
        const size_t c = mesh.verts.size();
        for (int v = 0; v < 3; ++v)
        {
            expect(s, "vertex");
            const Vec3f p = parseThreeFloats(s);
            skipWhitespace(s);
            mesh.verts.push_back(Vec3f(p.x * scale, p.y * scale, p.z * scale));
        }
        Vestra::Triangle t;
        for (int v = 0; v < 3; ++v)
        {
            t.vertex_indices[v] = (uint32_t)(c + v);
            t.uv_indices[v] = 0;
        }
        t.mat_index = 0;
        mesh.triangles.push_back(t);

        expect(s, "endloop");
        skipWhitespace(s);
        expect(s, "endfacet");
        skipWhitespace(s);
        s.parseAlphaToken(keyword);
    }

    if (keyword != "endsolid")
        throw Vestra::Exception("Invalid file, expected 'endsolid'");
}

} // namespace

namespace MeshFile
{

void readSTLFromMemory(const uint8_t* data, uint64_t size, Vestra::Mesh& mesh, float scale)
{
    if (size < 5)
        throw Vestra::Exception(SIZE_TOO_SMALL);
    if (std::memcmp(data, "solid", 5) == 0 && !isBinaryWithSolidHeader(data, size))
        readASCII(data, size, mesh, scale);
    else
        readBinary(data, size, mesh, scale);
    mesh.endOfModel();
}

void readSTL(const std::string& path, Vestra::Mesh& mesh, float scale)
{
    MemoryMappedFile file(path);
    readSTLFromMemory((const uint8_t*)file.fileData(), file.fileSize(), mesh, scale);
}

} // namespace MeshFile
