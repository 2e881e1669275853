#pragma once

// Scene graphs built in memory for the OpenGL view's tests: a camera on -y looking along +y, the
// render settings, and material, mesh and model nodes added one by one, with the API materials
// and parameters the preview reads.

#include "api/host/Reference.h"
#include "api/materials/Material.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/Mesh.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Vec3f.h"

#include <string>
#include <vector>

namespace previewtest
{

typedef Vestra::Reference<Vestra::Material> MaterialRef;
typedef Vestra::Reference<Vestra::WavelengthDependentParam> ParamRef;
typedef Vestra::Reference<Vestra::Mesh> MeshRef;

ParamRef rgbParam(double r, double g, double b);
ParamRef uniformParam(double v);
// A texture parameter of the path, with a UV generator when given.
ParamRef textureParam(const std::string& path,
                      const Vestra::Reference<Vestra::TexCoordGenerator>& generator =
                          Vestra::Reference<Vestra::TexCoordGenerator>());
MaterialRef diffuse(const ParamRef& albedo);

// An axis-aligned box of 12 triangles with outward normals; triangle t uses material
// t % num_materials.
MeshRef boxMesh(Vec3f lo, Vec3f hi, uint32_t num_materials = 1);

struct PreviewScene
{
    // Camera at (0, -5, 0) along +y with +z up, 36 mm sensor, 50 mm lens-to-sensor distance;
    // render settings of image_w x image_h.
    explicit PreviewScene(int image_w = 160, int image_h = 120);

    Vestra::SceneNodeRef addMaterial(const MaterialRef& material);
    Vestra::SceneNodeRef addMesh(const MeshRef& mesh);
    Vestra::SceneNodeRef addModel(const Vestra::SceneNodeRef& mesh_node,
                                  const std::vector<Vestra::SceneNodeRef>& materials,
                                  const Vestra::KeyFrame& key_frame = Vestra::KeyFrame());

    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::SceneNodeRef camera;
    Vestra::SceneNodeRef settings;
};

} // namespace previewtest
