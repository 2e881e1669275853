/*
 * Turns a compact inline mesh element into calls on a Mesh. One pass first counts the UV sets,
 * because the mesh must be told their number and the uvs array sized before any data arrives. A
 * second pass walks the children in document order and hands over vertices, UV entries, polygons
 * and material names, and endOfModel closes the mesh. Any unknown child element ends the parse
 * with an exception, and so does an unknown attribute on a vertex, UV or polygon element.
 */
#include "api/files/EmbeddedMesh2Parser.h"

#include "api/files/EmbeddedMeshParser.h"
#include "api/parser/SceneParser.h"
#include "foundation/Exception.h"
#include "foundation/TextScanner.h"

#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Exactly n unsigned integers separated and surrounded by white space.
bool parseIndices(const char* text, uint32_t* out, uint32_t n)
{
    // The scanner holds its size and position in 32 bits, so the length is capped before the cast.
    TextScanner scanner(text, (uint32_t)std::min<size_t>(std::strlen(text), 0xFFFFFFFFu));
    for (uint32_t i = 0; i < n; ++i)
    {
        while (scanner.position < scanner.size && isBlank(text[scanner.position]))
            ++scanner.position;
        // On failure the earlier elements of out are already overwritten, so callers must drop the
        // array when the result is false.
        if (!scanner.parseUnsignedInt(out[i]))
            return false;
    }
    while (scanner.position < scanner.size && isBlank(text[scanner.position]))
        ++scanner.position;
    // Anything left over is an error: with n = 3, "1 2 3 " is accepted, while "1 2 3 4" stops at
    // the 4 and is refused.
    return scanner.position == scanner.size;
}

int uvSetIndex(const char* name)
{
    // The characters are tested left to right and && stops at the first mismatch, so a name
    // shorter than three letters is not read past its terminator. "uv2" gives 2, while "uv4" and
    // "uv10" give -1.
    if (name[0] == 'u' && name[1] == 'v' && name[2] >= '0' && name[2] <= '3' && name[3] == 0)
        return name[2] - '0';
    return -1;
}

// "t" (three corners) and "q" (four corners).
template <uint32_t N>
void readPolygon(pugi::xml_node element, Mesh& mesh, const char* kind, const char* kind_title)
{
    uint32_t v[N];
    // The zeros stand when the element has no "uv" attribute, so all its corners then use UV entry
    // 0. The array v has no such default and is used only once have_v is set.
    uint32_t uv[N] = {};
    uint32_t m = 0;
    bool have_v = false;
    bool have_m = false;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
    {
        const char* name = a.name();
        if (std::strcmp(name, "v") == 0)
        {
            if (!parseIndices(a.value(), v, N))
                throw Exception("syntax error while parsing vertex indices");
            have_v = true;
        }
        else if (std::strcmp(name, "uv") == 0)
        {
            if (!parseIndices(a.value(), uv, N))
                throw Exception("syntax error while parsing uv indices");
        }
        else if (std::strcmp(name, "m") == 0)
        {
            // m is a single value, so it is read as a list of length 1, which also refuses
            // trailing text.
            if (!parseIndices(a.value(), &m, 1))
                throw Exception("syntax error while parsing material index ('m')");
            have_m = true;
        }
        else
            throw Exception("Unexpected element '" + std::string(name) + "' while parsing " + kind +
                            ".");
    }
    if (!have_v)
        throw Exception(std::string(kind_title) + " element was missing 'v' attribute.");
    if (!have_m)
        throw Exception(std::string(kind_title) + " element was missing 'm' attribute.");
    // N is fixed per instantiation, 3 or 4, so the array lengths match the mesh method that is
    // called.
    if (N == 3)
        mesh.addTriangle(v, uv, m);
    else
        mesh.addQuad(v, uv, m);
}

} // namespace

void EmbeddedMesh2Parser::parse(pugi::xml_node element, Mesh& mesh, float scale)
{
    // The count is the highest set used by any "uvs" child: if one has "uv0" and another "uv1", it
    // is 2 for the whole mesh.
    const uint32_t num_sets = countUVSets(element, "uvs");
    uvs.assign(num_sets, Vec2f(0.f, 0.f));
    mesh.setMaxNumTexcoordSets(num_sets);

    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
    {
        // Comments and text between the children are not elements and are passed over.
        if (c.type() != pugi::node_element)
            continue;
        const char* name = c.name();
        if (std::strcmp(name, "v") == 0)
        {
            // p and n start uninitialised, so these flags decide whether they may be read.
            bool have_p = false;
            bool have_n = false;
            float p[3];
            float n[3];
            for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
            {
                if (std::strcmp(a.name(), "p") == 0)
                {
                    SceneParser::parseVec3FromText(a.value(), p);
                    have_p = true;
                }
                else if (std::strcmp(a.name(), "n") == 0)
                {
                    SceneParser::parseVec3FromText(a.value(), n);
                    have_n = true;
                }
                else
                    throw Exception("Unexpected attribute '" + std::string(a.name()) +
                                    "' while parsing vertex.");
            }
            if (!have_p)
                throw Exception("Vertex element was missing 'pos' attribute.");
            // The scale applies to the position alone; the normal is passed on as written.
            const Vec3f pos(p[0] * scale, p[1] * scale, p[2] * scale);
            if (have_n)
                mesh.addVertexWithNormal(pos, Vec3f(n[0], n[1], n[2]));
            else
                mesh.addVertex(pos);
        }
        else if (std::strcmp(name, "uvs") == 0)
        {
            for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
            {
                // The result also serves as the index into uvs, so -1 has to be refused before it
                // is used.
                const int k = uvSetIndex(a.name());
                if (k < 0)
                    throw Exception("Unexpected attribute '" + std::string(a.name()) +
                                    "' while parsing vertex.");
                float uv[2];
                SceneParser::parseVec2FromText(a.value(), uv);
                // The count looked at this very element, so k is inside the array.
                if ((uint32_t)k < uvs.size())
                    uvs[k] = Vec2f(uv[0], uv[1]);
            }
            // The whole array goes to the mesh, whichever sets this element names. It is not
            // cleared between elements, so a set left out here keeps the value read last, or zero
            // if there was none.
            mesh.addUVs(uvs);
        }
        else if (std::strcmp(name, "t") == 0)
            readPolygon<3>(c, mesh, "triangle", "Triangle");
        else if (std::strcmp(name, "q") == 0)
            readPolygon<4>(c, mesh, "quad", "Quad");
        else if (std::strcmp(name, "used_material_name") == 0)
            mesh.addMaterialUsed(String(c.text().get()));
        else if (std::strcmp(name, "expose_uv_set") == 0)
        {
        }
        else
            throw Exception("Unexpected element '" + std::string(name) + "'.");
    }

    // Reached only when all children were read without an exception.
    mesh.endOfModel();
}

} // namespace Vestra
