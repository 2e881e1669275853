/*
 * Turns the older inline mesh form into calls on a Mesh, in two passes over the children. The
 * first adds one UV entry and one vertex for each "vertex" element; the second goes through the
 * triangle sets, giving each new material name the next index and adding the triangles under it.
 * The UV set count is taken beforehand, since it sizes the array that is passed along with every
 * vertex. endOfModel comes last, after both passes have succeeded.
 */
#include "api/files/EmbeddedMeshParser.h"

#include "api/parser/SceneParser.h"
#include "foundation/Exception.h"

#include <cstring>
#include <sstream>

namespace Vestra
{

uint32_t countUVSets(pugi::xml_node element, const char* child_name)
{
    uint32_t n = 0;
    for (pugi::xml_node c = element.child(child_name); c; c = c.next_sibling(child_name))
    {
        uint32_t here = 0;
        // The highest attribute present decides, whether or not the lower ones exist: a child with
        // only "uv2" gives 3, so that index 2 is valid.
        if (c.attribute("uv3"))
            here = 4;
        else if (c.attribute("uv2"))
            here = 3;
        else if (c.attribute("uv1"))
            here = 2;
        else if (c.attribute("uv0"))
            here = 1;
        if (here > n)
            n = here;
    }
    // This is 0 when no child has the given name or none carries a UV attribute.
    return n;
}

namespace
{

// "uv0" to "uv3" as the set index, else -1.
int uvSetIndex(const char* name)
{
    // The final test for the terminator refuses longer names such as "uv10".
    if (name[0] == 'u' && name[1] == 'v' && name[2] >= '0' && name[2] <= '3' && name[3] == 0)
        return name[2] - '0';
    return -1;
}

} // namespace

void EmbeddedMeshParser::parse(pugi::xml_node element, Mesh& mesh, float scale)
{
    const uint32_t num_sets = countUVSets(element, "vertex");
    uvs.assign(num_sets, Vec2f(0.f, 0.f));
    mesh.setMaxNumTexcoordSets(num_sets);

    try
    {
        for (pugi::xml_node v = element.child("vertex"); v; v = v.next_sibling("vertex"))
        {
            // Cleared for each vertex, so a set that this vertex does not name is passed on as
            // zero and not as the value of the vertex before.
            for (Vec2f& uv : uvs)
                uv = Vec2f(0.f, 0.f);
            bool have_pos = false;
            bool have_normal = false;
            float pos[3];
            float normal[3];
            for (pugi::xml_attribute a = v.first_attribute(); a; a = a.next_attribute())
            {
                const char* name = a.name();
                if (std::strcmp(name, "pos") == 0)
                {
                    SceneParser::parseVec3FromText(a.value(), pos);
                    have_pos = true;
                }
                else if (std::strcmp(name, "normal") == 0)
                {
                    SceneParser::parseVec3FromText(a.value(), normal);
                    have_normal = true;
                }
                else
                {
                    const int k = uvSetIndex(name);
                    // Attributes that are neither a position, a normal nor a UV set fall through
                    // here without an error.
                    if (k >= 0 && (uint32_t)k < num_sets)
                    {
                        float uv[2];
                        SceneParser::parseVec2FromText(a.value(), uv);
                        uvs[k] = Vec2f(uv[0], uv[1]);
                    }
                }
            }
            if (!have_pos)
                throw Exception("Vertex element was missing 'pos' attribute.");
            // Added for every vertex, even when there are no UV sets, so that UV entries and
            // vertices stay in step. The triangles rely on this when they use one index for both.
            mesh.addUVs(uvs);
            // The normal is a direction and is not multiplied by the scale.
            const Vec3f p(pos[0] * scale, pos[1] * scale, pos[2] * scale);
            if (have_normal)
                mesh.addVertexWithNormal(p, Vec3f(normal[0], normal[1], normal[2]));
            else
                mesh.addVertex(p);
        }
    }
    catch (const SceneParserExcep& e)
    {
        // Callers get Vestra::Exception for bad vertex numbers as well; the message text is all
        // that is carried over.
        throw Exception(e.what());
    }

    for (pugi::xml_node set = element.child("triangle_set"); set;
         set = set.next_sibling("triangle_set"))
    {
        // pugixml returns an empty string for a missing child, so sets without a "material_name"
        // share the empty name and therefore one index.
        const std::string material = set.child("material_name").text().get();
        uint32_t mat_index;
        const auto found = material_indices.find(material);
        if (found == material_indices.end())
        {
            // The map's size before the insertion is the next free index: the first name gets 0,
            // the second different name 1, and a repeated name takes the branch below and keeps
            // its number.
            mat_index = (uint32_t)material_indices.size();
            material_indices[material] = mat_index;
            mesh.addMaterialUsed(String(material));
        }
        else
            mat_index = found->second;

        for (pugi::xml_node tri = set.child("tri"); tri; tri = tri.next_sibling("tri"))
        {
            // The numbers may follow a comment or a nested element, so the search goes on to the
            // first text or CDATA child.
            pugi::xml_node text = tri.first_child();
            while (text && text.type() != pugi::node_pcdata && text.type() != pugi::node_cdata)
                text = text.next_sibling();
            if (!text)
                throw Exception("Found 'tri' element with no text child.");
            std::istringstream stream(text.value());
            uint32_t indices[3];
            // Extraction skips white space, line breaks included, before each number and fails
            // when fewer than three are present.
            for (uint32_t& index : indices)
                if (!(stream >> index))
                    throw Exception("syntax error while parsing 'tri' element.");
            // The same array serves as vertex and UV indices, because both lists were filled
            // together.
            mesh.addTriangle(indices, indices, mat_index);
        }
    }

    mesh.endOfModel();
}

} // namespace Vestra
