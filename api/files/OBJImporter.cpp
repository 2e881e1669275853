/*
 * Turns the text of an OBJ model into vertices, polygons and material names of a mesh, in one pass
 * from front to back. read() takes a line at a time, picks a handler by the keyword and then drops
 * whatever the handler left of the line. Positions and normals are collected in lists while
 * texture coordinates go straight to the mesh; a face looks up what has been read so far, so its
 * positions and normals must come before it. Faces also share the current material and the map
 * that reuses vertices. Errors leave by exception, with the mesh partly filled.
 */
#include "api/files/OBJImporter.h"

#include "api/files/VertexKeyMap.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/NameMap.h"
#include "foundation/TextScanner.h"

#include <limits>
#include <string>
#include <vector>

namespace
{

// Size of the corner arrays in the reader. readFace() takes no corners beyond this count, and
// read() drops the rest of the line.
const int MAX_FACE_CORNERS = 256;

std::string lineText(uint32_t line)
{
    return std::to_string(line);
}

class OBJReader
{
public:
    OBJReader(const char* data, uint32_t size, const std::string& path_, Vestra::Mesh& mesh_,
              bool load_materials_, MTLLibrary& library_, float scale_)
        : s(data, size), path(path_), mesh(mesh_), load_materials(load_materials_),
          library(library_), scale(scale_), mesh_had_materials(!mesh_.used_materials.empty()),
          line(0), num_texcoords(0), current_material(-1)
    {
    }

    void read()
    {
        while (s.position < s.size)
        {
            skipLineStartBlanks();
            // The count starts at 0 and goes up before the line is looked at, so messages number
            // lines from 1.
            ++line;
            if (s.position < s.size && s.text[s.position] == '#')
            {
                skipToNextLine();
                continue;
            }
            std::string_view keyword;
            s.parseAlphaToken(keyword);
            if (keyword.size() == 1)
            {
                if (keyword[0] == 'v')
                    readPosition();
                else if (keyword[0] == 'f')
                    readFace();
            }
            else if (keyword == "vt")
                readTexCoord();
            else if (keyword == "vn")
                readNormal();
            else if (keyword == "usemtl")
                readUseMaterial();
            else if (keyword == "mtllib")
                readMaterialLibrary();
            // Handlers may leave text behind, such as a fourth value after "v". Skipping it here
            // also passes lines with unknown keywords, so the loop advances on every round.
            skipToNextLine();
        }
        // Reached only after the last line; an exception from a handler leaves before it.
        mesh.endOfModel();
    }

private:
    bool atLineEnd() const
    {
        // The end of the data counts as a line end, so a face on a last line without LF ends
        // normally instead of failing for a missing integer.
        return s.position >= s.size || s.text[s.position] == '\n' || s.text[s.position] == '\r';
    }

    void skipLineStartBlanks()
    {
        while (s.position < s.size && (s.text[s.position] == ' ' || s.text[s.position] == '\t'))
            ++s.position;
    }

    // Past the line end at or after the position: LF, CR LF or a lone CR.
    void skipPastLineEnd()
    {
        while (s.position < s.size && s.text[s.position] != '\n' && s.text[s.position] != '\r')
            ++s.position;
        // CR and LF are tested in turn, so CR LF passes as one line end. Two of them in a row take
        // two calls, which keeps the line count right across blank lines.
        if (s.position < s.size && s.text[s.position] == '\r')
            ++s.position;
        if (s.position < s.size && s.text[s.position] == '\n')
            ++s.position;
    }

    void skipToNextLine() { skipPastLineEnd(); }

    // Blanks, tabs and line continuations: a backslash joins the next line to this one.
    void skipBlanks()
    {
        while (s.position < s.size)
        {
            const char c = s.text[s.position];
            if (c == ' ' || c == '\t')
                ++s.position;
            else if (c == '\\')
            {
                // Whatever stands between the backslash and the line end is dropped too. "f 1 2 \"
                // followed by a line "3 4" is thus one face with four corners.
                ++s.position;
                skipPastLineEnd();
            }
            else
                break;
        }
    }

    // Stops at the first missing number. Entries before it are already written by then, so callers
    // use the array only when this returns true.
    bool parseFloats(float* out, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            skipBlanks();
            if (!s.parseFloat(out[i]))
                return false;
        }
        return true;
    }

    void readPosition()
    {
        float p[3];
        if (!parseFloats(p, 3))
            throw Vestra::Exception("Parse error while reading position on line " + lineText(line));
        // The scale is applied here, once per position; vertices made later copy the scaled value.
        positions.push_back(Vec3f(p[0] * scale, p[1] * scale, p[2] * scale));
    }

    void readTexCoord()
    {
        float t[2];
        if (!parseFloats(t, 2))
            throw Vestra::Exception("Parse error while reading tex coord on line " +
                                    lineText(line));
        // The mesh is told of its single UV set before the first pair is added, and only when the
        // file has pairs.
        if (num_texcoords == 0)
            mesh.setMaxNumTexcoordSets(1);
        const Vec2f pair(t[0], t[1]);
        mesh.addUVs(&pair, 1);
        // Counted here because resolve() needs the number of pairs so far for negative indices.
        ++num_texcoords;
    }

    void readNormal()
    {
        float n[3];
        if (!parseFloats(n, 3))
            throw Vestra::Exception("Parse error while reading normal on line " + lineText(line));
        // Stored as read: neither scaled nor brought to unit length here.
        normals.push_back(Vec3f(n[0], n[1], n[2]));
    }

    void readUseMaterial()
    {
        skipBlanks();
        std::string_view token;
        s.parseNonWSToken(token);
        const std::string name(token);
        if (material_indices.isInserted(name))
            current_material = material_indices.getValue(name);
        else
        {
            // New names are numbered by first use: "red", "blue", "red" gives the indices 0, 1 and
            // 0.
            current_material = (int64_t)material_indices.size();
            material_indices.insert(name, (uint32_t)current_material);
            addMaterialName(name);
        }
    }

    // The name map already tells that the name is new. The mesh's own test looks through all
    // its names, which would make a file of many distinct "usemtl" names take quadratic time,
    // so it is only used for a mesh that came with names of its own.
    void addMaterialName(const std::string& name)
    {
        if (mesh_had_materials)
            mesh.addMaterialUsed(Vestra::String(name));
        else
            mesh.used_materials.push_back(Vestra::String(name));
    }

    void readMaterialLibrary()
    {
        skipBlanks();
        std::string_view token;
        s.parseNonWSToken(token);
        if (!load_materials)
            return;
        const std::string mtl_path =
            FileUtils::join(FileUtils::getDirectory(path), std::string(token));
        // A library that does not exist is passed over without an error.
        if (FileUtils::fileExists(mtl_path))
            MeshFile::readMTL(mtl_path, library);
    }

    // A one-based index, or a negative one counting back from the end of the list read so
    // far. Zero is refused by the caller; the result may lie outside the list.
    static int64_t resolve(int32_t k, size_t list_size)
    {
        // With 8 entries read, 3 gives 2, -1 gives 7 and -9 gives -1, which the callers' range
        // checks refuse.
        return k > 0 ? (int64_t)k - 1 : (int64_t)list_size + k;
    }

    // Takes corners of the forms "p", "p/t", "p//n" and "p/t/n" and turns each into a mesh vertex.
    // The polygon is added only after the whole list is read, so a bad corner adds no polygon,
    // though vertices of earlier corners may already be in the mesh.
    void readFace()
    {
        int num_corners = 0;
        while (true)
        {
            skipBlanks();
            // The limit is tested before a corner is parsed, so the writes into the corner arrays
            // below stay in bounds.
            if (atLineEnd() || num_corners == MAX_FACE_CORNERS)
                break;

            int32_t k;
            if (!s.parseInt(k))
                throw Vestra::Exception("syntax error: no integer following 'f' (line " +
                                        lineText(line) + ")");
            if (k == 0)
                throw Vestra::Exception(
                    "Position index invalid. (index '0' out of bounds, on line " + lineText(line) +
                    ")");
            const int64_t pos_index = resolve(k, positions.size());

            int64_t uv_index = 0;
            bool has_normal = false;
            int64_t normal_index = 0;
            if (s.position < s.size && s.text[s.position] == '/')
            {
                ++s.position;
                int32_t t;
                // A missing integer is no error at this place: "1//2" has none between its slashes
                // and keeps UV index 0.
                if (s.parseInt(t))
                {
                    if (t == 0)
                        throw Vestra::Exception(
                            "Invalid tex coord index. (index '0' out of bounds, on line " +
                            lineText(line) + ")");
                    uv_index = resolve(t, num_texcoords);
                    // The mesh range-checks texture-coordinate indices with the polygon, but
                    // one that counts back past the first pair would wrap to a huge index.
                    if (uv_index < 0)
                        throw Vestra::Exception("Invalid tex coord index. (index '" +
                                                std::to_string(uv_index) +
                                                "' out of bounds, on line " + lineText(line) + ")");
                }
                if (s.position < s.size && s.text[s.position] == '/')
                {
                    ++s.position;
                    int32_t n;
                    if (!s.parseInt(n))
                        throw Vestra::Exception("syntax error: no integer following '/' (line " +
                                                lineText(line) + ")");
                    if (n == 0)
                        throw Vestra::Exception(
                            "Invalid normal index. (index '0' out of bounds, on line " +
                            lineText(line) + ")");
                    normal_index = resolve(n, normals.size());
                    has_normal = true;
                }
            }

            // Both range checks must come before the list lookups below. They compare with what
            // has been read so far, so an index to a later "v" or "vn" line is refused.
            if (pos_index < 0 || pos_index >= (int64_t)positions.size())
                throw Vestra::Exception("Position index invalid. (index '" +
                                        std::to_string(pos_index) + "' out of bounds, on line " +
                                        lineText(line) + ")");
            if (has_normal && (normal_index < 0 || normal_index >= (int64_t)normals.size()))
                throw Vestra::Exception("Normal index invalid. (index '" +
                                        std::to_string(normal_index) + "' out of bounds, on line " +
                                        lineText(line) + ")");

            // The index fits 32 bits: the text is limited to 32-bit sizes and each position takes
            // several bytes of it.
            const uint32_t key_pos = (uint32_t)pos_index;
            const uint32_t key_normal = has_normal ? (uint32_t)normal_index : 0;
            uint32_t vertex_index;
            // Corners with the same position and normal share a vertex. UVs are not part of the
            // key, since they are passed with the polygon. A cube with 8 positions and one normal
            // per side gets 24 vertices, 4 for each side.
            if (!vertex_map.find(key_pos, key_normal, vertex_index))
            {
                if (has_normal)
                    mesh.addVertexWithNormal(positions[key_pos], normals[key_normal]);
                else
                    mesh.addVertex(positions[key_pos]);
                // This count must follow the mesh's own numbering, so the mesh has to start
                // without vertices and each addition above must be matched by one step here.
                vertex_index = num_vertices++;
                vertex_map.insert(key_pos, key_normal, vertex_index);
            }
            corner_vertices[num_corners] = vertex_index;
            // Without texture coordinates the mesh ignores UV indices; they are kept 0 then.
            corner_uvs[num_corners] = mesh.num_uv_mappings == 0 ? 0 : (uint32_t)uv_index;
            ++num_corners;
        }

        // Also catches an "f" with nothing after it, which arrives here with 0 corners.
        if (num_corners < 3)
            throw Vestra::Exception("Invalid number of vertices in face: " +
                                    std::to_string(num_corners) + " (line " + lineText(line) + ")");

        // No "usemtl" has come yet, so the map is empty and index 0 is free. A later "usemtl
        // default" finds this same entry.
        if (current_material < 0)
        {
            material_indices.insert("default", 0);
            addMaterialName("default");
            current_material = 0;
        }
        const uint32_t mat = (uint32_t)current_material;

        if (num_corners == 3)
            mesh.addTriangle(corner_vertices, corner_uvs, mat);
        else if (num_corners == 4)
            mesh.addQuad(corner_vertices, corner_uvs, mat);
        else
            for (int k = 2; k < num_corners; ++k)
            {
                // A fan around the first corner: five corners give (0,1,2), (0,2,3) and (0,3,4),
                // so n corners give n - 2 triangles.
                const uint32_t v[3] = {corner_vertices[0], corner_vertices[k - 1],
                                       corner_vertices[k]};
                const uint32_t uv[3] = {corner_uvs[0], corner_uvs[k - 1], corner_uvs[k]};
                mesh.addTriangle(v, uv, mat);
            }
    }

    TextScanner s;
    const std::string& path;
    Vestra::Mesh& mesh;
    const bool load_materials;
    MTLLibrary& library;
    const float scale;
    const bool mesh_had_materials;

    uint32_t line;
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;
    size_t num_texcoords;
    NameMap<uint32_t> material_indices;
    int64_t current_material; // -1 until a face or "usemtl" chooses one.
    VertexKeyMap vertex_map;
    uint32_t num_vertices = 0;
    uint32_t corner_vertices[MAX_FACE_CORNERS];
    uint32_t corner_uvs[MAX_FACE_CORNERS];
};

} // namespace

namespace MeshFile
{

void readOBJFromMemory(const char* data, uint64_t size, const std::string& path, Vestra::Mesh& mesh,
                       bool load_materials, MTLLibrary& library, float scale)
{
    // The scanner takes a 32-bit size. Without this test the cast would drop the upper bits, and a
    // text of 4294967306 bytes would be read as one of 10.
    if (size > std::numeric_limits<uint32_t>::max())
        throw Vestra::Exception("OBJ file '" + path + "' is larger than 4 GB.");
    OBJReader reader(data, (uint32_t)size, path, mesh, load_materials, library, scale);
    reader.read();
}

void readOBJ(const std::string& path, Vestra::Mesh& mesh, bool load_materials, MTLLibrary& library,
             float scale)
{
    // The mapping must last until the read returns, because the reader works on its bytes.
    MemoryMappedFile file(path);
    readOBJFromMemory((const char*)file.fileData(), file.fileSize(), path, mesh, load_materials,
                      library, scale);
}

} // namespace MeshFile
