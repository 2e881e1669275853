#pragma once

#include "api/scene/SceneNode.h"
#include "api/host/Vector.h"

#include <cstdint>
#include <string>

namespace Vestra
{

class SceneNodeRoot;

// Material files: a "scenedata" document holding one material node and the material nodes it
// refers to (".vrm"), or that document packed with its textures into an archive (".pvrm").
// Every failure is a Vestra::Exception.

// The nodes to write for a material, in writing order: the nodes whose UIDs it reports (each
// once, skipping UIDs that name no node, the root and the material itself), then the material.
void collectMaterialNodes(const SceneNodeRef& material_node, Vector<SceneNodeRef>& nodes_out);

// Writes the nodes as a material file at path, or, when packed, into a new temporary .vrm file
// that is then packed with its textures into an archive at path.
void writeMaterialFile(const std::string& path, const Vector<SceneNodeRef>& nodes, bool packed,
                       int32_t compatibility_version);

// A packed material unless the path's extension, in lower case, is exactly "vrm".
void saveMaterialFile(const std::string& path, const SceneNodeRef& material_node,
                      int32_t compatibility_version);

// Parses a material file, or a packed material (".pvrm" in any letter case) after unpacking
// it below base_dir, and adds its nodes to the root. Material files find what they name in
// their own folder, then in the running program's folder. A parse failure is raised as
// "Failed to parse material: " + the parser's message.
void loadMaterialFile(const std::string& base_dir, const std::string& path, SceneNodeRoot& root);

// Unpacks the packed material below base_dir + "/unpacked_materials" and returns the path of
// the material file in it: the last ".vrm" entry of the folder listing that parses as XML.
std::string unpackMaterialFile(const std::string& packed_path, const std::string& base_dir);

} // namespace Vestra
