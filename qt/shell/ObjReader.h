#pragma once

#include "api/host/Reference.h"
#include "api/scene/Mesh.h"
#include "api/scene/SceneNodeRoot.h"

#include <cstdint>
#include <string>

// The Import Model action's reader of Wavefront OBJ files. The file is parsed by the mesh
// importer (positions at scale 1, normals, texture coordinates, the "usemtl" names; material
// libraries are not read) into a new mesh, and the scene receives three kinds of node: the mesh
// node (normal smoothing on), one plain grey diffuse material node per material name the mesh
// uses, in the order of first use, and last a model node that places the mesh at the origin
// without rotation. Parsing and adding are separate steps so that a large file is parsed
// without the root's mutex held.
namespace ObjReader
{

// The mesh of the file, validated and with its bounds. Throws Vestra::Exception (the
// importer's messages), Vestra::VestraException (the mesh's own checks) or
// FileUtils::FileUtilsExcep; nothing of the scene is touched.
Vestra::Reference<Vestra::Mesh> parse(const std::string& path);
// The same over text in memory; path names the file in messages.
Vestra::Reference<Vestra::Mesh> parseMemory(const char* data, uint64_t size, const std::string& path);

// Adds the mesh, material and model nodes for the parsed mesh to the root, holding its mutex
// (recursive, so the caller may hold it too). The nodes are marked dirty (bit 1) and take the
// root's next free identifiers; the model node is the root's last node afterwards.
void addToScene(const Vestra::Reference<Vestra::Mesh>& mesh, Vestra::SceneNodeRoot& root);

// parse, then addToScene: a file that fails adds nothing.
void read(const std::string& path, const Vestra::Reference<Vestra::SceneNodeRoot>& root);

} // namespace ObjReader
