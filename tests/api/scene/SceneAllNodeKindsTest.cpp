// A scene holding one node of every kind is written as a whole file that an outside parser
// accepts, with each node's element at the top level.

#include "api/scene/ApertureShape.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/materials/ShaderInfo.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vestra;

namespace
{

TEST(SceneAllNodeKindsTest, SceneWithEveryNodeKindPassesXmllint)
{
    // root_ref owns the scene; root is only a typed view of the same object and is valid as long
    // as root_ref lives.
    SceneNodeRef root_ref(new SceneNodeRoot());
    SceneNodeRoot& root = static_cast<SceneNodeRoot&>(*root_ref);

    // Nodes are set up through plain pointers and then wrapped for the root. The reference count
    // lives in the node itself, so wrapping one pointer several times, as with red and mesh_node
    // below, is fine while the root holds it.
    SceneNodeCamera* camera = new SceneNodeCamera();
    // The file names, the material name and the note hold characters that XML reserves, so the
    // file parses only if each of them is escaped.
    camera->aperture_shape = new ApertureImage("bokeh <hex>.png");
    camera->obstacle_map_path = "dust&dirt.png";
    camera->setPosition(Vec3d(0, -5, 1));
    root.addNode(SceneNodeRef(camera));
    root.addNode(SceneNodeRef(SceneNodeRenderSettings::getDefaults()));
    root.addNode(SceneNodeRef(new SceneNodeTonemapping(1.0)));

    SceneNodeMaterial* red = new SceneNodeMaterial();
    red->name = "red & \"hot\"";
    root.addNode(SceneNodeRef(red));
    root.addNode(SceneNodeRef(new SceneNodeMedium()));

    SceneNodeMesh* mesh_node = new SceneNodeMesh();
    Reference<Mesh> mesh(new Mesh());
    mesh->addMaterialUsed("red");
    mesh->addVertex(Vec3f(0, 0, 0));
    mesh->addVertex(Vec3f(1, 0, 0));
    mesh->addVertex(Vec3f(0, 1, 0));
    // The triangle's corners are indices into the three vertices added above, so the vertices come
    // first; endOfModel follows once the geometry is complete.
    const uint32_t v[3] = {0, 1, 2};
    const uint32_t uv[3] = {0, 0, 0};
    mesh->addTriangle(v, uv, 0);
    mesh->endOfModel();
    mesh_node->mesh = mesh;
    root.addNode(SceneNodeRef(mesh_node));

    SceneNodeModel* model = new SceneNodeModel();
    model->rotation = new AxisRotation(0, 0, 1, 0.5);
    // The model points at the mesh and material that are already in the root, so these are shared
    // and not new nodes.
    model->setGeometry(SceneNodeRef(mesh_node));
    model->setMaterial(0, SceneNodeRef(red));
    Reference<IESProfile> ies(new IESProfile());
    ies->path = "spot.ies";
    ies->setMaterial(SceneNodeRef(red));
    model->ies_profiles.push_back(ies);
    root.addNode(SceneNodeRef(model));

    SceneNodeSphere* sphere = new SceneNodeSphere();
    sphere->setMaterial(SceneNodeRef(red));
    root.addNode(SceneNodeRef(sphere));

    SceneNodeBackgroundSettings* background = new SceneNodeBackgroundSettings();
    Reference<Material> sky(new DiffuseMaterial());
    // XML forbids a bare "]]>" in character data, so the name must be changed on output. This
    // material belongs to the background node and is not added to the root.
    sky->name = "sky]]>";
    background->background_material = sky;
    root.addNode(SceneNodeRef(background));

    SceneNodeMetaData* meta = new SceneNodeMetaData();
    meta->note = "a < b & c";
    // The spaces at both ends must survive writing and parsing.
    meta->author = "  padded  ";
    root.addNode(SceneNodeRef(meta));

    SceneNodeParametricSurface* surface = new SceneNodeParametricSurface();
    // The "]]>" inside the code would end a CDATA section too early. The Python step below checks
    // that the parser gets the code back unchanged.
    surface->shader = "def eval(vec3 pos) float : x < y && z ]]> w";
    surface->num_u = 4;
    surface->num_v = 5;
    surface->num_surfaces = 2;
    root.addNode(SceneNodeRef(surface));

    SceneNodeDisplacedQuad* quad = new SceneNodeDisplacedQuad();
    quad->shader = new ShaderInfo(Vector<Reference<ShaderParam>>(), Vector<String>(),
                                  Vector<Texture>(), "def displace() : 1 < 2");
    quad->x_span = 2;
    quad->y_span = 3;
    root.addNode(SceneNodeRef(quad));
    root.addNode(SceneNodeRef(new SceneNodeScatter()));

    SceneNodeSectionPlane* plane = new SceneNodeSectionPlane();
    // Stores the model's UID as a number, not a reference to the node.
    plane->object_list.push_back(model->getUID());
    root.addNode(SceneNodeRef(plane));

    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("all.vrs");
    root.writeSceneFile(path, false, nullptr);
    // xmllint reports on stderr; the redirection brings its messages into the output that is shown
    // when the check fails.
    const auto lint = ExternalTool::run("xmllint --noout '" + path + "' 2>&1");
    EXPECT_EQ(lint.exit_status, 0) << lint.output;

    // Tags are collected in a set and sorted, so neither the order of the nodes nor repeated kinds
    // matter. The bar printed after the author makes its trailing spaces visible.
    const auto r = ExternalTool::run(
        "/usr/bin/python3 -c \"from lxml import etree\n"
        "e = etree.parse('" +
        path +
        "').getroot()\n"
        "print(e.tag, ' '.join(sorted(set(c.tag for c in e))))\n"
        "print(e.find('parametric_surface').find('shader').findtext('shader'))\n"
        "print(e.find('metadata').findtext('note') + '|' + e.find('metadata').findtext('author') "
        "+ '|')\n"
        "print(e.find('parametric_surface').findtext('num_surfaces'))\"");
    EXPECT_EQ(r.exit_status, 0);
    // The root tag comes first, then 14 child tags, one for each kind added above. Some differ
    // from the class names: a model is written as model2 and render settings as renderer_settings.
    EXPECT_EQ(r.output, "scene background_settings camera displaced_quad material medium mesh "
                        "metadata model2 parametric_surface renderer_settings scatter "
                        "section_plane sphere tonemapping\n"
                        "def eval(vec3 pos) float : x < y && z ]]> w\n"
                        "a < b & c|  padded  |\n"
                        "2\n");
}

} // namespace
