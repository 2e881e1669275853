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

void loadMesh(const std::string& path, Vestra::Mesh& mesh, float scale)
{
    const std::string open_path = FileUtils::toPlatformSlashes(path);
    const std::string ext = StringUtils::toLowerCase(StringUtils::getExtension(open_path));

    if (ext == "vrmesh")
    {
        try
        {
            readVrmesh(Vestra::String(open_path), mesh);
        }
        catch (const Vestra::VestraException& e)
        {
            // The path as the caller gave it, and no closing quote: kept for readers of the text.
            throw Vestra::Exception("Error while reading mesh '" + path + ": " + e.what());
        }
    }
    else if (ext == "obj")
    {
        MTLLibrary unused; // materials are bound by the scene, not by the OBJ's library
        readOBJ(open_path, mesh, false, unused, scale);
    }
    else if (ext == "ply")
        readPLY(open_path, mesh, scale);
    else if (ext == "stl")
        readSTL(open_path, mesh, scale);
    else
        throw Vestra::Exception("Unsupported mesh format '" + ext + "'.");
}

} // namespace MeshFile
