#pragma once

#include "api/scene/Mesh.h"
#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/host/String.h"

#include <cstdint>

namespace Vestra
{

// One API mesh in the scene graph, with the subdivision and shading settings the engine
// applies to it. When the scene is written, the mesh goes to a content-named mesh file
// beside the scene ("mesh_" + content hash + ".vrmesh" in the mesh directory) and the element
// refers to that file; LoadDependencies reads the file the node names, once per pass for each
// (file, scale), and shares the mesh among the nodes that name it.
class SceneNodeMesh : public SceneNode
{
public:
    SceneNodeMesh();
    ~SceneNodeMesh() override;

    SceneNodeRef clone() const override; // null: mesh nodes are not copied
    void updateReferences(const NodeRefMap& map) override;
    // Mesh files are created only when the options name a scene file or a mesh directory
    // (a scene is being saved); a node serialised with default options, as for a message,
    // writes its element and touches no file.
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override; // UID and name only

    // The mesh file a write of the scene at scene_path (in directory) uses, as a path to open.
    // An existing file of the content name is trusted only when it holds this very mesh; one
    // holding another mesh (the content hash is not collision-free) moves this mesh to the
    // next free name "mesh_<hash>_<n>.vrmesh". Needs the mesh.
    String getMeshFilePath(const String& directory, const String& meshDirectory,
                           const String& scene_path) const;

    String path;
    Reference<Mesh> mesh;
    int32_t max_num_subdivisions;
    int32_t num_smoothings;
    double subdivide_pixel_threshold;
    double subdivide_curvature_threshold;
    double displacement_error_threshold;
    bool view_dependent_subdivision;
    bool subdivision_smoothing;
    bool normal_smoothing;
    double scale;
};

// The mesh directory used when none is given: "<scene file name without extension>_meshes"
// beside the scene file. For a relative scene path the result is relative to directory (the
// scene's own directory), the way every path written into the scene is read back; an
// absolute scene path gives an absolute directory.
String getDefaultMeshDirectory(const String& directory, const String& path);

} // namespace Vestra
