#pragma once

#include "api/scene/Mesh.h"

#include <string>

namespace MeshFile
{

// Fills the (empty) mesh from the file, choosing the reader by the extension, compared without
// regard to ASCII case: "vrmesh" (scale not applied), "obj", "ply" and "stl" (positions
// multiplied by scale). Backslashes in the path are opened as forward slashes. A vrmesh
// format error becomes Vestra::Exception "Error while reading mesh '" + path + ": " + reason;
// any other extension is Vestra::Exception "Unsupported mesh format '" + extension + "'.".
void loadMesh(const std::string& path, Vestra::Mesh& mesh, float scale);

} // namespace MeshFile
