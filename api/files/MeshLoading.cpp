#include "api/files/MeshLoading.h"

#include "api/files/MeshFile.h"
#include "api/files/OBJImporter.h"
#include "api/files/PLYImporter.h"
#include "api/files/STLImporter.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"

namespace MeshFile
{

namespace
{

// The path as the caller gave it, and no closing quote: kept for readers of the text.
std::string meshErrorText(const std::string& path, const std::string& reason)
{
    return "Error while reading mesh '" + path + ": " + reason;
}

bool namesFile(const std::string& message, const std::string& path, const std::string& open_path)
{
    return message.find(path) != std::string::npos || message.find(open_path) != std::string::npos;
}

} // namespace

void loadMesh(const std::string& path, Vestra::Mesh& mesh, float scale)
{
    const std::string open_path = FileUtils::toPlatformSlashes(path);
    const std::string ext = StringUtils::toLowerCase(StringUtils::getExtension(open_path));

    if (ext == "vrmesh")
    {
        // Every failure is told with the path: a bare "Read past end of buffer." from the body
        // stream does not say which of a scene's meshes is broken. The mapping's messages
        // name the file already and pass unchanged.
        try
        {
            readVrmesh(Vestra::String(open_path), mesh);
        }
        catch (const Vestra::VestraException& e)
        {
            throw Vestra::Exception(meshErrorText(path, e.what()));
        }
        catch (const Vestra::Exception& e)
        {
            if (namesFile(e.what(), path, open_path))
                throw;
            throw Vestra::Exception(meshErrorText(path, e.what()));
        }
        return;
    }
    if (ext != "obj" && ext != "ply" && ext != "stl")
        throw Vestra::Exception("Unsupported mesh format '" + ext + "'.");

    // The importers' own messages mostly name a line or a field, not the file; those get the
    // path in front. Each kind of exception keeps its type.
    try
    {
        if (ext == "obj")
        {
            MTLLibrary unused; // materials are bound by the scene, not by the OBJ's library
            readOBJ(open_path, mesh, false, unused, scale);
        }
        else if (ext == "ply")
            readPLY(open_path, mesh, scale);
        else
            readSTL(open_path, mesh, scale);
    }
    catch (const Vestra::VestraException& e)
    {
        if (namesFile(e.what(), path, open_path))
            throw;
        throw Vestra::VestraException(meshErrorText(path, e.what()));
    }
    catch (const Vestra::Exception& e)
    {
        if (namesFile(e.what(), path, open_path))
            throw;
        throw Vestra::Exception(meshErrorText(path, e.what()));
    }
}

} // namespace MeshFile
