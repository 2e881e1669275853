/*
 * Builds small scene graphs in memory out of API nodes, materials and parameters. The free
 * functions make the parts: colour, number and texture parameters, a diffuse material and a box
 * mesh. PreviewScene makes the root with its camera and render settings, and its add functions
 * wrap a part in a node, hang it on that root and return it. A model comes last, since it refers
 * to the mesh node and the material nodes that the earlier calls returned.
 */
#include "tests/qt/renderview/PreviewSceneBuilder.h"

#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"

namespace previewtest
{

ParamRef rgbParam(double r, double g, double b)
{
    return new Vestra::ConstantWavelengthDependentParam(new Vestra::RGBSpectrum(r, g, b, 1.0));
}

ParamRef uniformParam(double v)
{
    return new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(v));
}

ParamRef textureParam(const std::string& path,
                      const Vestra::Reference<Vestra::TexCoordGenerator>& generator)
{
    Vestra::Reference<Vestra::TextureWavelengthDependentParam> p =
        new Vestra::TextureWavelengthDependentParam();
    p->texture.path = Vestra::String(path);
    p->texture.tex_coord_generation = generator;
    return p;
}

MaterialRef diffuse(const ParamRef& albedo)
{
    Vestra::Reference<Vestra::DiffuseMaterial> m = new Vestra::DiffuseMaterial();
    m->albedo = albedo;
    return m;
}

// num_materials must be at least 1, as it divides the triangle counter. lo must not exceed hi on
// any axis, or the normals and winding of that axis's two faces point inwards.
MeshRef boxMesh(Vec3f lo, Vec3f hi, uint32_t num_materials)
{
    MeshRef mesh = new Vestra::Mesh();
    const float lo_a[3] = {lo.x, lo.y, lo.z}, hi_a[3] = {hi.x, hi.y, hi.z};
    uint32_t t = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
        {
            // The two other axes follow in cyclic order, so that u cross v points along +axis: for
            // axis 1 (y) they are 2 (z) and 0 (x), and z cross x is +y.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const uint32_t base = (uint32_t)mesh->verts.size();
            for (int c = 0; c < 4; ++c)
            {
                float p[3];
                p[axis] = side ? hi_a[axis] : lo_a[axis];
                // Corners 0 to 3 go round the face as (lo, lo), (hi, lo), (hi, hi), (lo, hi) in u
                // and v.
                p[u] = (c == 1 || c == 2) ? hi_a[u] : lo_a[u];
                p[v] = (c >= 2) ? hi_a[v] : lo_a[v];
                float n[3] = {0, 0, 0};
                n[axis] = side ? 1.f : -1.f;
                mesh->addVertexWithNormal(Vec3f(p[0], p[1], p[2]), Vec3f(n[0], n[1], n[2]));
            }
            // Counter-clockwise seen from outside.
            const uint32_t a[3] = {base, base + 1, base + 2}, b[3] = {base, base + 2, base + 3};
            // On the low side the outward direction is -axis, so the last two corners of each
            // triangle swap places.
            const uint32_t fa[3] = {base, base + 2, base + 1}, fb[3] = {base, base + 3, base + 2};
            const uint32_t uv[3] = {0, 0, 0};
            // The counter runs on across faces: with two materials, each face gets one triangle of
            // material 0 and one of material 1.
            mesh->addTriangle(side ? a : fa, uv, t++ % num_materials);
            mesh->addTriangle(side ? b : fb, uv, t++ % num_materials);
        }
    mesh->endOfModel();
    mesh->num_materials_referenced = num_materials;
    return mesh;
}

PreviewScene::PreviewScene(int image_w, int image_h)
{
    root = new Vestra::SceneNodeRoot();
    Vestra::Reference<Vestra::SceneNodeCamera> cam = new Vestra::SceneNodeCamera();
    cam->forwards = Vec3d(0, 1, 0);
    cam->up = Vec3d(0, 0, 1);
    cam->setPosition(Vec3d(0, -5, 0));
    cam->sensor_width = 0.036;
    cam->lens_sensor_dist = 0.05;
    root->addNode(cam);
    camera = cam;
    Vestra::Reference<Vestra::SceneNodeRenderSettings> rs = new Vestra::SceneNodeRenderSettings();
    rs->width.set(image_w);
    rs->height.set(image_h);
    root->addNode(rs);
    settings = rs;
}

Vestra::SceneNodeRef PreviewScene::addMaterial(const MaterialRef& material)
{
    Vestra::Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
    node->material = material;
    root->addNode(node);
    return node;
}

Vestra::SceneNodeRef PreviewScene::addMesh(const MeshRef& mesh)
{
    Vestra::Reference<Vestra::SceneNodeMesh> node = new Vestra::SceneNodeMesh();
    node->mesh = mesh;
    root->addNode(node);
    return node;
}

// The nodes passed in are only linked to the model, not added to the root here.
Vestra::SceneNodeRef PreviewScene::addModel(const Vestra::SceneNodeRef& mesh_node,
                                            const std::vector<Vestra::SceneNodeRef>& materials,
                                            const Vestra::KeyFrame& key_frame)
{
    Vestra::Reference<Vestra::SceneNodeModel> node = new Vestra::SceneNodeModel();
    node->setGeometry(mesh_node);
    Vestra::Vector<Vestra::SceneNodeRef> list;
    for (const Vestra::SceneNodeRef& m : materials)
        list.push_back(m);
    node->setMaterials(list);
    node->keyframes.push_back(key_frame);
    node->rotation = new Vestra::MatrixRotation();
    root->addNode(node);
    return node;
}

} // namespace previewtest
