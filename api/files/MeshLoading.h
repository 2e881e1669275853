#pragma once

#include "api/scene/Mesh.h"

#include <string>

namespace MeshFile
{

// Fills the (empty) mesh from the file, choosing the reader by the extension, compared without
// regard to ASCII case: "vrmesh" (scale not applied), "obj", "ply" and "stl" (positions
// multiplied by scale). Backslashes in the path are opened as forward slashes. Every read
// error names the file: a failure of the vrmesh reader becomes Vestra::Exception
// "Error while reading mesh '" + path + ": " + reason, unless it is one of the file mapping's
// that names the file already; an importer's message that does not name the file gets the
// same prefix (keeping its exception type). Any other extension
// is Vestra::Exception "Unsupported mesh format '" + extension + "'.".
void loadMesh(const std::string& path, Vestra::Mesh& mesh, float scale);

} // namespace MeshFile
