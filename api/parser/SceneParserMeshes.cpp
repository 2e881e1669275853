/*
 * Builds a mesh node from its XML element and reads fixed-size float vectors out of text.
 * parseMesh takes the settings first, then gets the geometry from one of three sources: two
 * embedded formats or an external file. External meshes go through external_mesh_cache, so nodes
 * with the same resolved path and scale can share one Mesh. The finished node is entered in
 * mesh_name_map, where models, mesh lights and exit portals look it up by name, so a mesh has to
 * be parsed before the elements that use it.
 */
#include "api/files/EmbeddedMesh2Parser.h"
#include "api/files/EmbeddedMeshParser.h"
#include "api/files/MeshLoading.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/parser/SceneParser.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "foundation/TextScanner.h"

#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// N floats separated (or started, with a sign) by white space, nothing else.
template <int N> bool parseFloatsFromText(const char* text, float* out)
{
    const size_t len = std::strlen(text);
    // The scanner is given its size as 32 bits; without this test the cast below would cut a
    // longer text and its tail would go unchecked.
    if (len > 0xFFFFFFFFu)
        return false;
    TextScanner scanner(text, (uint32_t)len);
    for (int i = 0; i < N; ++i)
    {
        while (scanner.position < scanner.size && isBlank(text[scanner.position]))
            ++scanner.position;
        float f;
        // f != f holds only for NaN, so a NaN is refused just like a syntax error. Elements of out
        // filled before a failure stay written.
        if (!scanner.parseFloat(f) || f != f)
            return false;
        out[i] = f;
    }
    // Trailing blanks are allowed, further text is not. With N = 3, "1 2 3 " is scanned to its end
    // and passes, while "1 2 3 4" stops at the 4 and fails.
    while (scanner.position < scanner.size && isBlank(text[scanner.position]))
        ++scanner.position;
    return scanner.position == scanner.size;
}

} // namespace

void SceneParser::parseVec2FromText(const char* text, float* out)
{
    if (!parseFloatsFromText<2>(text, out))
        throw SceneParserExcep(std::string("syntax error while parsing Vec2"));
}

void SceneParser::parseVec3FromText(const char* text, float* out)
{
    if (!parseFloatsFromText<3>(text, out))
        throw SceneParserExcep("Syntax error while parsing real 3-vector from '" +
                               std::string(text) + "'");
}

SceneNodeRef SceneParser::parseMesh(pugi::xml_node element, const String& base_directory)
{
    Reference<SceneNodeMesh> node(new SceneNodeMesh());
    if (element.child("uid"))
        node->setUID(parseUInt(element.child("uid")));
    else
        node->setUID(0xFFFFFFFFu);
    node->setName(getChildString(element, "name"));

    node->normal_smoothing = getChildBoolOrDefault(element, "normal_smoothing", true);
    node->max_num_subdivisions = getChildIntOrDefault(element, "max_num_subdivisions", 0);
    node->num_smoothings = getChildIntOrDefault(element, "num_smoothings", 2);
    node->subdivide_pixel_threshold =
        getChildRealOrDefault(element, "subdivide_pixel_threshold", 0.0);
    node->subdivision_smoothing = getChildBoolOrDefault(element, "subdivision_smoothing", true);
    node->subdivide_curvature_threshold =
        getChildRealOrDefault(element, "subdivide_curvature_threshold", 0.0);
    node->view_dependent_subdivision =
        getChildBoolOrDefault(element, "view_dependent_subdivision", false);
    node->displacement_error_threshold =
        getChildRealOrDefault(element, "displacement_error_threshold", 0.0);
    // Stays 1.0 whenever the geometry is loaded here, because the scale is then handed to the
    // loader. Only an external mesh left unloaded records its scale in the node.
    node->scale = 1.0;

    // The sources are tried in a fixed order, whatever their order in the document: an element
    // with both "embedded" and "external" uses the first and never looks at the second.
    if (pugi::xml_node embedded = element.child("embedded"))
    {
        Reference<Mesh> mesh(new Mesh());
        node->mesh = mesh;
        const float scale = (float)getChildRealOrDefault(element, "scale", 1.0);
        try
        {
            EmbeddedMeshParser reader;
            reader.parse(embedded, *mesh, scale);
        }
        catch (const Exception& e)
        {
            throw SceneParserExcep("VestraModelParserExcep: " + e.what() + " " + context(embedded));
        }
        catch (const VestraException& e)
        {
            throw SceneParserExcep("Error while loading mesh: " + e.what() + " " +
                                   context(embedded));
        }
    }
    else if (pugi::xml_node embedded_2 = element.child("embedded_2"))
    {
        Reference<Mesh> mesh(new Mesh());
        node->mesh = mesh;
        const float scale = (float)getChildRealOrDefault(element, "scale", 1.0);
        try
        {
            EmbeddedMesh2Parser reader;
            reader.parse(embedded_2, *mesh, scale);
        }
        catch (const Exception& e)
        {
            throw SceneParserExcep("VestraModelParser2Excep: " + e.what() + " " +
                                   context(embedded_2));
        }
        catch (const VestraException& e)
        {
            throw SceneParserExcep("Error while loading mesh: " + e.what() + " " +
                                   context(embedded_2));
        }
    }
    else if (pugi::xml_node external = element.child("external"))
    {
        node->path = getChildPath(external, "path");
        const double scale = getChildRealOrDefault(element, "scale", 1.0);
        // Without loading, node->mesh stays null and the node keeps path and scale for later.
        // parseModel, parseMeshLight and parseExitPortal refuse such a mesh, since they need its
        // material list.
        if (!loadExternalMeshes)
            node->scale = scale;
        else
        {
            try
            {
                const String full = resolvePath(base_directory, node->path);
                // The scale is part of the key because it is passed to loadMesh: one file used at
                // scale 1 and at scale 2 needs two entries. A hit is shared, so a change made to
                // the mesh through one node shows in the others.
                if (Mesh* cached = external_mesh_cache.findMesh<Mesh>(full, scale))
                    node->mesh = cached;
                else
                {
                    Reference<Mesh> mesh(new Mesh());
                    MeshFile::loadMesh(full.toStdString(), *mesh, (float)scale);
                    node->mesh = mesh;
                    // Inserted only after loadMesh has returned, so a load that threw leaves no
                    // half-filled mesh in the cache.
                    external_mesh_cache.insert(full, scale,
                                               Reference<ThreadSafeRefCounted>(mesh.getPointer()));
                }
            }
            catch (const Exception& e)
            {
                throw SceneParserExcep(e.what() + " " + context(external));
            }
        }
    }
    else
        throw SceneParserExcep(
            "Mesh not created. (missing 'embedded', 'embedded_2' or 'external' element) " +
            context(element));

    // Comes last, so an element that failed to parse does not become visible to later lookups by
    // name.
    mesh_name_map.insert(node->getName(), node);
    return SceneNodeRef(node);
}

} // namespace Vestra
