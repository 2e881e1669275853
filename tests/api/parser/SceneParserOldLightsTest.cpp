/*
 * Checks how the parser turns old kinds of elements, such as rectangle lights, mesh lights, exit
 * portals, material aliases and layer names, into ordinary scene nodes and settings. A light or
 * portal comes back as a list of nodes with the material before the model, and the model points at
 * its mesh and material. Some tests call one parse method on a single element; others write a
 * scene file to a scratch folder and parse it whole, which also gives the nodes their UIDs. The
 * parser keeps its name maps, light counter, layer list and warnings from call to call, so a mesh
 * or material must be read before the element that names it.
 */
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "tests/api/parser/SceneParserElementFixture.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Vestra;

// Casts a node to its concrete type and records a failure when the type is wrong. It uses EXPECT
// because the fatal ASSERT macros only work in functions that return void.
template <class T> Reference<T> as(const SceneNodeRef& r)
{
    T* p = dynamic_cast<T*>(r.getPointer());
    EXPECT_NE(nullptr, p);
    return Reference<T>(p);
}

// Gives the bit pattern of a float. Comparing patterns tells -0 from +0, which == does not, and
// memcpy reads them without breaking the aliasing rules.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// The value 3 is what the rectangle light test expects to find again in the base emission.
const char* const kSpectrum = "<spectrum><uniform><value>3</value></uniform></spectrum>";

// The sizes are text, so a test can pass the exact spelling that the parser has to convert, such
// as "2.5e-3" or "1e39". The extra elements go after the spectrum.
std::string rectangleLight(const std::string& width, const std::string& height,
                           const std::string& extra = "")
{
    return "<rectanglelight><pos>5 0 3</pos><width>" + width + "</width><height>" + height +
           "</height>" + kSpectrum + extra + "</rectanglelight>";
}

// An embedded mesh with the given used-material names.
std::string mesh(const std::string& name, const std::vector<std::string>& materials,
                 const std::string& uid = "")
{
    // The uid argument is a whole uid element or nothing, not just the number.
    std::string m = "<mesh><name>" + name + "</name>" + uid + "<embedded_2>";
    for (const std::string& n : materials)
        m += "<used_material_name>" + n + "</used_material_name>";
    // The triangle uses material index 0 whatever the list holds, even when it is empty.
    return m + "<v p='0 0 0'/><v p='1 0 0'/><v p='0 1 0'/><t v='0 1 2' m='0'/></embedded_2>"
               "</mesh>";
}

// GoogleTest builds a new fixture object for each test, so the counter, name maps and warnings of
// one test do not reach the next.
class SceneParserOldLightsTest : public SceneParserElementFixture
{
protected:
    // Runs before each test body. The settings file goes into the folder that parseScene passes
    // for both of its directory arguments.
    void SetUp() override { dir.write("inifile.xml", "<config><renderer_settings/></config>"); }

    SceneNodeRootRef parseScene(const std::string& body)
    {
        // The file name is fixed, so a second call in one test replaces the first scene.
        const std::string path = dir.write("scene.vrs", "<scene>" + body + "</scene>");
        return parser.parseSceneFile(String(path), {String(dir.path()), String(dir.path())},
                                     String());
    }

    // The result is a plain reference into the material node and does not keep it alive; the
    // caller's node list has to outlive it.
    const DiffuseMaterial& emitter(const SceneNodeRef& material_node)
    {
        const Reference<SceneNodeMaterial> n = as<SceneNodeMaterial>(material_node);
        const DiffuseMaterial* d = dynamic_cast<const DiffuseMaterial*>(n->material.getPointer());
        EXPECT_NE(nullptr, d);
        return *d;
    }

    // The base folder "/s" shows up in the resolved profile paths.
    Vector<SceneNodeRef> meshLight(const std::string& children)
    {
        return parser.parseMeshLight(element("<meshlight>" + children + "</meshlight>"),
                                     String("/s"));
    }

    ExternalTool::ScratchDir dir;
};

// Three lights in one file: numbered names, each node given the next free UID in the order
// mesh, material, model, and every field of the converted form.
TEST_F(SceneParserOldLightsTest, RectangleLightsInASceneFile)
{
    // The earlier mesh has UID 40, so the next free one is 41 and the three lights take 41 to 49.
    const SceneNodeRootRef root = parseScene(
        "<mesh><name>earlier</name><uid>40</uid><embedded_2><v p='0 0 0'/><v p='1 0 0'/>"
        "<v p='0 1 0'/><t v='0 1 2' m='0'/></embedded_2></mesh>" +
        rectangleLight("2", "1") + rectangleLight("1", "1", "<layer>2</layer>") +
        rectangleLight("1", "1",
                       "<efficacy_scale><overall_luminous_efficacy>15</overall_luminous_efficacy>"
                       "<power_drawn>60</power_drawn></efficacy_scale>"));
    EXPECT_TRUE(parser.getWarnings().empty());
    // The counter holds the number for the next light: after lights 0, 1 and 2 it is 3.
    EXPECT_EQ(parser.rectangle_light_counter, 3);

    for (int n = 0; n < 3; ++n)
    {
        SCOPED_TRACE(n);
        // Three nodes per light make the step 3. For n = 1 the mesh is 44, the material 45 and the
        // model 46.
        const SceneNode* mesh_node = root->findNode(41 + 3 * n);
        const SceneNode* material_node = root->findNode(42 + 3 * n);
        const SceneNode* model_node = root->findNode(43 + 3 * n);
        ASSERT_NE(nullptr, mesh_node);
        ASSERT_NE(nullptr, material_node);
        ASSERT_NE(nullptr, model_node);
        EXPECT_EQ(mesh_node->getName().toStdString(), "Rectangle Light Mesh " + std::to_string(n));
        EXPECT_EQ(material_node->getName().toStdString(),
                  "Rectangle Light Material " + std::to_string(n));
        // The model's name carries no number, unlike those of the mesh and the material.
        EXPECT_EQ(model_node->getName().toStdString(), "Rectangle Light Object");

        // static_cast does not check the type; the fixed UID order is what makes this node the
        // model.
        const SceneNodeModel& model = static_cast<const SceneNodeModel&>(*model_node);
        EXPECT_EQ(model.geometry.getPointer(), mesh_node);
        ASSERT_EQ(model.materials.size(), 1u);
        EXPECT_EQ(model.materials[0].getPointer(), material_node);
        EXPECT_EQ(model.scale, 1.0);
        EXPECT_TRUE(model.ies_profiles.empty());
        ASSERT_EQ(model.keyframes.size(), 1u);
        // Only the position differs from a default key frame, so the comparison also covers time
        // and the other fields that keyFramesEqual looks at.
        KeyFrame at;
        at.pos = Vec3d(5, 0, 3);
        EXPECT_TRUE(keyFramesEqual(model.keyframes[0], at));
        // The light element has no rotation, yet the model gets an explicit identity matrix and
        // not a null reference.
        const MatrixRotation* rotation =
            dynamic_cast<const MatrixRotation*>(model.rotation.getPointer());
        ASSERT_NE(nullptr, rotation);
        EXPECT_TRUE(rotation->isIdentity());

        const SceneNodeMaterial& m = static_cast<const SceneNodeMaterial&>(*material_node);
        const DiffuseMaterial* d = dynamic_cast<const DiffuseMaterial*>(m.material.getPointer());
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(d->name.toStdString(), "Rectangle Light Material " + std::to_string(n));
        // Only the second light has a layer element; the others fall back to layer 0.
        EXPECT_EQ(d->layer, n == 1 ? 2u : 0u);
        // The spectrum goes into base_emission alone. Albedo and emission stay null.
        EXPECT_TRUE(d->albedo.isNull());
        EXPECT_TRUE(d->emission.isNull());
        EXPECT_FALSE(d->random_triangle_colours);
        const ConstantWavelengthDependentParam* e =
            dynamic_cast<const ConstantWavelengthDependentParam*>(d->base_emission.getPointer());
        ASSERT_NE(nullptr, e);
        const UniformSpectrum* u = dynamic_cast<const UniformSpectrum*>(e->spectrum.getPointer());
        ASSERT_NE(nullptr, u);
        EXPECT_EQ(u->value, 3.0);

        if (n == 2)
        {
            ASSERT_EQ(model.emission_scales.size(), 1u);
            const EmissionScale& s = *model.emission_scales[0];
            EXPECT_EQ(s.measure, EmissionScale::LuminousFlux);
            // The flux is efficacy times power: 15 * 60 = 900. Lights without an efficacy scale
            // have no emission scale at all.
            EXPECT_EQ(s.value, 900.0);
            // Neither a material nor a UID is set on a rectangle light's scale, whereas a mesh
            // light's scale points to its material.
            EXPECT_TRUE(s.material.isNull());
            EXPECT_EQ(s.material_uid, NO_UID);
        }
        else
            EXPECT_TRUE(model.emission_scales.empty());
    }

    // Width 2 and height 1: the rectangle around the origin, two triangles, one UV set.
    const Mesh& g = *static_cast<const SceneNodeMesh*>(root->findNode(41))->mesh;
    ASSERT_EQ(g.used_materials.size(), 1u);
    // The mesh calls its one slot "default", not by the name of the light's material; the model
    // fills that slot through its own materials list.
    EXPECT_EQ(g.used_materials[0].toStdString(), "default");
    EXPECT_EQ(g.num_uv_mappings, 1u);
    EXPECT_TRUE(g.normals.empty());
    // Half of width 2 gives x = -1 and 1, half of height 1 gives y = -0.5 and 0.5. The corners lie
    // around the origin because the light's position is held in the key frame.
    const float want_verts[4][3] = {{-1, -0.5f, 0}, {-1, 0.5f, 0}, {1, 0.5f, 0}, {1, -0.5f, 0}};
    const float want_uvs[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    ASSERT_EQ(g.verts.size(), 4u);
    ASSERT_EQ(g.uv_pairs.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(g.verts[i].x, want_verts[i][0]) << i;
        EXPECT_EQ(g.verts[i].y, want_verts[i][1]) << i;
        EXPECT_EQ(g.verts[i].z, want_verts[i][2]) << i;
        EXPECT_EQ(g.uv_pairs[i].x, want_uvs[i][0]) << i;
        EXPECT_EQ(g.uv_pairs[i].y, want_uvs[i][1]) << i;
    }
    // The two triangles share the diagonal from corner 0 to corner 2. There is one UV pair per
    // vertex in the same order, so the same indices serve both.
    const uint32_t want_tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    ASSERT_EQ(g.triangles.size(), 2u);
    for (size_t t = 0; t < 2; ++t)
        for (size_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(g.triangles[t].vertex_indices[k], want_tris[t][k]);
            EXPECT_EQ(g.triangles[t].uv_indices[k], want_tris[t][k]);
            EXPECT_EQ(g.triangles[t].mat_index, 0u);
        }
}

// The corners are the float of each size times +-0.5, bit for bit as numpy computes them in
// float32; the sign of each size decides the winding.
TEST_F(SceneParserOldLightsTest, RectangleCornersAreFloat32AndFollowTheSignedSizes)
{
    // Besides decimals that float cannot hold exactly and negative sizes, the list has edge cases:
    // 1e39 overflows to infinity, 3.4e38 is still finite, 1e-46 becomes zero, and 16777217, which
    // is 2^24 + 1, rounds to 16777216.
    const std::vector<std::pair<std::string, std::string>> sizes = {
        {"0.1", "0.1"},   {"0.3", "0.7"},     {"2.5e-3", "1"},  {"123.456789", "0.2"},
        {"-0.1", "0.3"},  {"0.3", "-0.1"},    {"-0.6", "-0.9"}, {"1e39", "3.4e38"},
        {"1e-46", "0.5"}, {"16777217", "0.1"}};
    // The script converts each text to double and then to float32 before multiplying, and it lists
    // the corners in the order of the mesh's vertices. The errstate block keeps numpy quiet when
    // 1e39 overflows.
    std::string py = "import numpy as np\n"
                     "for w, h in [";
    for (const auto& s : sizes)
        py += "('" + s.first + "', '" + s.second + "'),";
    py += "]:\n"
          "    with np.errstate(over='ignore'):\n"
          "        w32, h32 = np.float32(float(w)), np.float32(float(h))\n"
          "        for sx, sy in [(-0.5, -0.5), (-0.5, 0.5), (0.5, 0.5), (0.5, -0.5)]:\n"
          "            x, y = w32 * np.float32(sx), h32 * np.float32(sy)\n"
          "            print(int(x.view(np.uint32)), int(y.view(np.uint32)))\n";
    const std::string script = dir.write("corners.py", py);
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + script + "'");
    // The script needs Python with numpy. If it fails, the test stops here and does not compare
    // against empty output.
    ASSERT_EQ(r.exit_status, 0);
    std::istringstream expected(r.output);

    for (const auto& s : sizes)
    {
        SCOPED_TRACE(s.first + " x " + s.second);
        const Vector<SceneNodeRef> nodes =
            parser.parseRectangleLight(element(rectangleLight(s.first, s.second)));
        ASSERT_EQ(nodes.size(), 3u);
        const Mesh& g = *as<SceneNodeMesh>(nodes[0])->mesh;
        ASSERT_EQ(g.verts.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            uint32_t x = 0, y = 0;
            expected >> x >> y;
            EXPECT_EQ(bits(g.verts[i].x), x) << i;
            EXPECT_EQ(bits(g.verts[i].y), y) << i;
            // The bits of z must be those of +0; a negative zero would have its sign bit set and
            // fail.
            EXPECT_EQ(bits(g.verts[i].z), 0u) << i;
        }
    }
    // Ten sizes with four corners each need 80 numbers. A failed read leaves the stream in a
    // failed state, so this one check after the loop catches output that was too short.
    ASSERT_TRUE(static_cast<bool>(expected));

    // The z of each triangle's right-hand normal: -z for two sizes of one sign, +z otherwise.
    const struct
    {
        const char* w;
        const char* h;
        float z_sign;
    } windings[] = {{"2", "1", -1}, {"-2", "1", 1}, {"2", "-1", 1}, {"-2", "-1", -1}};
    for (const auto& c : windings)
    {
        SCOPED_TRACE(std::string(c.w) + " x " + c.h);
        const Vector<SceneNodeRef> nodes =
            parser.parseRectangleLight(element(rectangleLight(c.w, c.h)));
        const Mesh& g = *as<SceneNodeMesh>(nodes[0])->mesh;
        ASSERT_EQ(g.triangles.size(), 2u);
        for (const Triangle& t : g.triangles)
        {
            const Vec3f& a = g.verts[t.vertex_indices[0]];
            const Vec3f& b = g.verts[t.vertex_indices[1]];
            const Vec3f& d = g.verts[t.vertex_indices[2]];
            // The z part of (b - a) x (d - a). For 2 by 1 the first triangle is (-1, -0.5), (-1,
            // 0.5), (1, 0.5), which gives 0 * 1 - 1 * 2 = -2, so it faces -z. Negating one size
            // mirrors the rectangle and flips the sign; negating both turns it back.
            const float z = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
            EXPECT_EQ(z > 0 ? 1.0f : -1.0f, c.z_sign);
        }
    }
}

// A failed light makes no node and leaves the counter, so the next one is still number 0.
TEST_F(SceneParserOldLightsTest, RectangleLightFailuresAndWarnings)
{
    // The first three cases also lack a spectrum, yet they report pos, width and height, so these
    // are read before the spectrum. The last case has a spectrum and fails only in its efficacy
    // scale.
    const struct
    {
        const char* text;
        const char* child; // whose context ends the message; null for the element's own
        std::string message;
    } cases[] = {
        {"<rectanglelight><width>1</width><height>1</height></rectanglelight>", nullptr,
         "could not find element 'pos'."},
        {"<rectanglelight><pos>0 0 0</pos><height>1</height></rectanglelight>", nullptr,
         "could not find element 'width'."},
        {"<rectanglelight><pos>0 0 0</pos><width>1</width><height>x</height></rectanglelight>",
         "height", "Failed to parse double from 'x'."},
        {"<rectanglelight><pos>0 0 0</pos><width>1</width><height>1</height></rectanglelight>",
         nullptr, "Failed to find expected element 'spectrum'."},
        {"<rectanglelight><pos>0 0 0</pos><width>1</width><height>1</height>"
         "<spectrum><uniform><value>1</value></uniform></spectrum><efficacy_scale>"
         "<power_drawn>1</power_drawn></efficacy_scale></rectanglelight>",
         "efficacy_scale", "could not find element 'overall_luminous_efficacy'."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const pugi::xml_node e = element(c.text);
        // A missing child is reported at the element that should hold it, a bad value at the child
        // that holds the text.
        const pugi::xml_node where = c.child ? e.child(c.child) : e;
        EXPECT_EQ(messageOf([&] { parser.parseRectangleLight(e); }), c.message + ctx(where));
        EXPECT_EQ(parser.rectangle_light_counter, 0);
    }
    EXPECT_TRUE(parser.getWarnings().empty());

    // The first unexpected child warns once, in the light and in its efficacy scale alike.
    const pugi::xml_node warned =
        element("<rectanglelight><colour/><pos>0 0 0</pos><width>1</width><height>1</height>" +
                std::string(kSpectrum) +
                "<efficacy_scale><x/><overall_luminous_efficacy>1</overall_luminous_efficacy>"
                "<power_drawn>2</power_drawn><y/></efficacy_scale><z/></rectanglelight>");
    const Vector<SceneNodeRef> nodes = parser.parseRectangleLight(warned);
    EXPECT_EQ(nodes[0]->getName().toStdString(), "Rectangle Light Mesh 0");
    // Of the four unexpected children, "colour" and "z" in the light and "x" and "y" in the scale,
    // only the first of each pair is reported. The light's own warning comes before the scale's.
    ASSERT_EQ(parser.getWarnings().size(), 2u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(),
              "Found unexpected element 'colour'." + ctx(warned));
    EXPECT_EQ(parser.getWarnings()[1].toStdString(),
              "Found unexpected element 'x'." + ctx(warned.child("efficacy_scale")));
}

TEST_F(SceneParserOldLightsTest, MeshLightConvertsAnEarlierMesh)
{
    // Two material names, so the test can tell the first slot from the rest. The mesh has to be
    // parsed first, since the light finds it by name.
    parser.parseMesh(element(mesh("lamp", {"glow", "frame"}, "<uid>7</uid>")), String());
    // The texture, the odd child of the first profile and the second profile all have no effect,
    // and none of them causes a warning.
    const Vector<SceneNodeRef> nodes = meshLight(
        "<texture><path>ignored.png</path></texture><mesh_name>lamp</mesh_name>"
        "<pos>1 2 3</pos><scale>4</scale><rotation><matrix>0 1 0 1 0 0 0 0 1</matrix></rotation>"
        "<ies_profile><path> a.ies </path><whatever/></ies_profile>"
        "<ies_profile><path>b.ies</path></ies_profile>"
        "<efficacy_scale><overall_luminous_efficacy>15</overall_luminous_efficacy>"
        "<power_drawn>60</power_drawn></efficacy_scale>" +
        std::string(kSpectrum));
    EXPECT_TRUE(parser.getWarnings().empty());
    // Two nodes and not three: the mesh already has a node, so only a material and a model are
    // made.
    ASSERT_EQ(nodes.size(), 2u);

    const Reference<SceneNodeMaterial> material = as<SceneNodeMaterial>(nodes[0]);
    // The new material takes the name of the mesh's first used material.
    EXPECT_EQ(material->getName().toStdString(), "glow");
    // The parse method leaves the UIDs unset. In a scene file, parseSceneFile hands them out
    // later.
    EXPECT_EQ(material->getUID(), NO_UID);
    const DiffuseMaterial& d = emitter(nodes[0]);
    EXPECT_EQ(d.layer, 0u);
    EXPECT_TRUE(d.albedo.isNull());
    EXPECT_TRUE(d.emission.isNull());
    EXPECT_NE(nullptr,
              dynamic_cast<const ConstantWavelengthDependentParam*>(d.base_emission.getPointer()));

    const Reference<SceneNodeModel> model = as<SceneNodeModel>(nodes[1]);
    EXPECT_EQ(model->getName().toStdString(), "Mesh Light Object");
    EXPECT_EQ(model->getUID(), NO_UID);
    const Reference<SceneNodeMesh> lamp = parser.mesh_name_map.find(String("lamp"))->value;
    // The model keeps both the pointer to the existing mesh node and that node's UID.
    EXPECT_EQ(model->geometry.getPointer(), lamp.getPointer());
    EXPECT_EQ(model->geometry_uid, 7u);
    EXPECT_EQ(model->scale, 4.0);
    const MatrixRotation* rotation =
        dynamic_cast<const MatrixRotation*>(model->rotation.getPointer());
    ASSERT_NE(nullptr, rotation);
    // This entry is 0 in an identity matrix, so a 1 shows that the given matrix was kept.
    EXPECT_EQ(rotation->matrix[1], 1.0);
    ASSERT_EQ(model->keyframes.size(), 1u);
    EXPECT_EQ(model->keyframes[0].pos.z, 3.0);
    // One material, for material index 0 only; the mesh keeps both names.
    ASSERT_EQ(model->materials.size(), 1u);
    EXPECT_EQ(model->materials[0].getPointer(), material.getPointer());
    EXPECT_EQ(lamp->mesh->used_materials.size(), 2u);

    // Only the first of the two profiles is kept. Its path is trimmed and joined to "/s", and it
    // applies to the light's new material.
    ASSERT_EQ(model->ies_profiles.size(), 1u);
    EXPECT_EQ(model->ies_profiles[0]->path.toStdString(), "/s/a.ies");
    EXPECT_EQ(model->ies_profiles[0]->material.getPointer(), material.getPointer());
    ASSERT_EQ(model->emission_scales.size(), 1u);
    EXPECT_EQ(model->emission_scales[0]->measure, EmissionScale::LuminousFlux);
    // Same rule as for rectangle lights: 15 * 60 = 900.
    EXPECT_EQ(model->emission_scales[0]->value, 900.0);
    EXPECT_EQ(model->emission_scales[0]->material.getPointer(), material.getPointer());

    // Defaults: identity rotation, scale 1, nothing attached.
    const Vector<SceneNodeRef> plain =
        meshLight("<mesh_name>lamp</mesh_name><pos>0 0 0</pos>" + std::string(kSpectrum));
    // Index 1 is the model; index 0 is the material.
    const Reference<SceneNodeModel> p = as<SceneNodeModel>(plain[1]);
    EXPECT_EQ(p->scale, 1.0);
    EXPECT_TRUE(p->rotation->isIdentity());
    EXPECT_TRUE(p->ies_profiles.empty());
    EXPECT_TRUE(p->emission_scales.empty());
}

// A mesh that is unknown, not loaded, or lists no material cannot be a light or a portal.
TEST_F(SceneParserOldLightsTest, MeshLightAndExitPortalFailures)
{
    // With loading off, "later" is known by name but has no geometry.
    parser.loadExternalMeshes = false;
    parser.parseMesh(element("<mesh><name>later</name><external><path>x.obj</path></external>"
                             "</mesh>"),
                     String());
    // This mesh is loaded but lists no materials. It goes straight into the name map, and a mesh
    // light rejects it with the same message as an unloaded mesh.
    Reference<SceneNodeMesh> bare(new SceneNodeMesh());
    bare->mesh = new Mesh();
    parser.mesh_name_map.insert(String("bare"), bare);
    // A usable mesh, for the cases that must fail for some other reason.
    parser.parseMesh(element(mesh("plain", {"a"})), String());

    const std::string tail = "<pos>0 0 0</pos>" + std::string(kSpectrum);
    const pugi::xml_node undefined_light =
        element("<meshlight><mesh_name>nope</mesh_name>" + tail + "</meshlight>");
    const pugi::xml_node undefined_portal =
        element("<exit_portal><mesh_name>nope</mesh_name><pos>0 0 0</pos></exit_portal>");
    const pugi::xml_node unloaded_portal =
        element("<exit_portal><mesh_name>later</mesh_name><pos>0 0 0</pos></exit_portal>");
    const pugi::xml_node no_pos =
        element("<exit_portal><mesh_name>plain</mesh_name><scale>2</scale></exit_portal>");
    // This light lacks a spectrum and names an unloaded mesh, so its message shows which of the
    // two is noticed first.
    const pugi::xml_node no_spectrum =
        element("<meshlight><mesh_name>later</mesh_name><pos>0 0 0</pos></meshlight>");
    // Mesh, position and spectrum are all valid here, which leaves the profile path as the only
    // cause of the error.
    const pugi::xml_node confined =
        element("<meshlight><mesh_name>plain</mesh_name><ies_profile><path>../x.ies</path>"
                "</ies_profile>" +
                tail + "</meshlight>");

    // The calls run while the array is being filled, from top to bottom as a braced list
    // guarantees. The last one switches confine_paths on, so it must stay last or it would affect
    // the cases after it.
    const struct
    {
        std::string message;
        std::string expected;
    } cases[] = {
        {messageOf([&] { parser.parseMeshLight(undefined_light, String("/s")); }),
         "Model tried to use undefined mesh 'nope'. " + ctx(undefined_light)},
        {messageOf([&] { parser.parseExitPortal(undefined_portal); }),
         "Model tried to use undefined mesh 'nope'. " + ctx(undefined_portal)},
        {messageOf([&] { meshLight("<mesh_name>later</mesh_name>" + tail); }),
         "Invalid mesh when parsing meshlight."},
        {messageOf([&] { meshLight("<mesh_name>bare</mesh_name>" + tail); }),
         "Invalid mesh when parsing meshlight."},
        // The spectrum is read before the mesh is checked.
        {messageOf([&] { parser.parseMeshLight(no_spectrum, String("/s")); }),
         "Failed to find expected element 'spectrum'." + ctx(no_spectrum)},
        {messageOf([&] { parser.parseExitPortal(unloaded_portal); }),
         "Exit portal tried to use mesh 'later', whose geometry is not loaded. " +
             ctx(unloaded_portal)},
        {messageOf([&] { parser.parseExitPortal(no_pos); }),
         "could not find element 'pos'." + ctx(no_pos)},
        {messageOf(
             [&]
             {
                 parser.confine_paths = true;
                 // The scratch folder replaces "/s" as the base because the message names the base
                 // folder.
                 parser.parseMeshLight(confined, String(dir.path()));
             }),
         "The path '../x.ies' leads outside the folder of the document ('" + dir.path() + "')."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, c.expected);
    EXPECT_TRUE(parser.getWarnings().empty());
}

TEST_F(SceneParserOldLightsTest, ExitPortalTakesEveryMaterialSlot)
{
    // Three material names, so that filling every slot differs from filling only the first as a
    // mesh light does.
    parser.parseMesh(element(mesh("window", {"a", "b", "c"}, "<uid>3</uid>")), String());
    parser.parseMesh(element(mesh("none", {})), String());
    const Vector<SceneNodeRef> nodes = parser.parseExitPortal(
        element("<exit_portal><mesh_name>window</mesh_name><pos>1 1 1</pos><scale>2</scale>"
                "<rotation><axis_rotation><axis>0 0 1</axis><angle>1</angle></axis_rotation>"
                "</rotation><spectrum/></exit_portal>"));
    ASSERT_EQ(parser.getWarnings().size(), 1u); // "spectrum" is not a portal's
    ASSERT_EQ(nodes.size(), 2u);
    const Reference<SceneNodeMaterial> material = as<SceneNodeMaterial>(nodes[0]);
    EXPECT_EQ(material->getName().toStdString(), "Exit Portal Material");
    // The material object has its own type for portals; it is not a diffuse emitter like those of
    // the lights.
    EXPECT_EQ(material->material->getType(), Material::ExitPortal);
    const Reference<SceneNodeModel> model = as<SceneNodeModel>(nodes[1]);
    EXPECT_EQ(model->getName().toStdString(), "Exit Portal Object");
    EXPECT_EQ(model->geometry_uid, 3u);
    EXPECT_EQ(model->scale, 2.0);
    // Type 1 is what the axis_rotation form of the rotation element gives.
    EXPECT_EQ(model->rotation->getType(), 1);
    ASSERT_EQ(model->keyframes.size(), 1u);
    EXPECT_EQ(model->keyframes[0].pos.x, 1.0);
    // One material node is referenced three times, once for each of a, b and c.
    ASSERT_EQ(model->materials.size(), 3u);
    for (const SceneNodeRef& m : model->materials)
        EXPECT_EQ(m.getPointer(), material.getPointer());
    // The portal's material is not entered in the name map, so other elements cannot refer to it
    // by this name.
    EXPECT_FALSE(parser.isMaterialNameDefined(String("Exit Portal Material")));

    const Vector<SceneNodeRef> empty = parser.parseExitPortal(
        element("<exit_portal><mesh_name>none</mesh_name><pos>0 0 0</pos></exit_portal>"));
    // A portal accepts a loaded mesh without material names and ends with an empty list, where a
    // mesh light would throw.
    EXPECT_TRUE(as<SceneNodeModel>(empty[1])->materials.empty());
}

// Nodes of old lights in an included file get the next free UIDs (they have none to shift);
// the mesh they use keeps its shifted UID and stays their geometry.
TEST_F(SceneParserOldLightsTest, OldLightsInAnIncludedFile)
{
    // The order inside the file decides the UIDs checked below: mesh, mesh light, rectangle light.
    dir.write("inc.xml", "<scenedata>" + mesh("lamp", {"glow"}, "<uid>5</uid>") +
                             "<meshlight><mesh_name>lamp</mesh_name><pos>0 0 0</pos>" + kSpectrum +
                             "</meshlight>" + rectangleLight("1", "1") + "</scenedata>");
    const SceneNodeRootRef root =
        parseScene("<material><name>m</name><uid>2</uid><diffuse/></material>"
                   "<include><pathname>inc.xml</pathname></include>");
    EXPECT_TRUE(parser.getWarnings().empty());
    // UIDs in the included file are shifted by 10000000, so the mesh's 5 becomes 10000005.
    const SceneNode* lamp = root->findNode(10000005);
    ASSERT_NE(nullptr, lamp);
    // Numbering goes on after the shifted mesh: 10000006 and 10000007 for the mesh light's
    // material and model, then 10000008 to 10000010 for the rectangle light's three nodes.
    const char* const names[] = {"glow", "Mesh Light Object", "Rectangle Light Mesh 0",
                                 "Rectangle Light Material 0", "Rectangle Light Object"};
    for (uint32_t i = 0; i < 5; ++i)
    {
        const SceneNode* n = root->findNode(10000006 + i);
        ASSERT_NE(nullptr, n) << i;
        EXPECT_EQ(n->getName().toStdString(), names[i]);
    }
    const SceneNodeModel& light = static_cast<const SceneNodeModel&>(*root->findNode(10000007));
    EXPECT_EQ(light.geometry.getPointer(), lamp);
    // The geometry comes first and the material second. The model was parsed while the mesh still
    // had UID 5, so this shows that its reference follows the shift.
    const Vector<SceneNodeUID> referenced = light.getReferencedUIDs();
    ASSERT_GE(referenced.size(), 2u);
    EXPECT_EQ(referenced[0], 10000005u);
    EXPECT_EQ(referenced[1], 10000006u);
}

TEST_F(SceneParserOldLightsTest, AliasesNameMaterialsReadEarlier)
{
    // The materials are put straight into the map under their own names, which is all an alias
    // needs to find them.
    Reference<SceneNodeMaterial> glass(new SceneNodeMaterial());
    glass->setName(String("glass"));
    Reference<SceneNodeMaterial> steel(new SceneNodeMaterial());
    steel->setName(String("steel"));
    parser.material_name_map.insert(String("glass"), glass);
    parser.material_name_map.insert(String("steel"), steel);
    auto alias = [&](const std::string& current, const std::string& new_name)
    {
        parser.parseAliasMaterial(element("<alias_material><current_name>" + current +
                                          "</current_name><new_name>" + new_name +
                                          "</new_name></alias_material>"));
    };

    alias("glass", "window");
    alias("steel", "window"); // the first alias of a name stays
    alias("window", "pane");  // an alias of an alias changes nothing
    alias("steel", "glass");  // a material's own name is found before any alias
    alias("steel", "");
    // Asking for "window" returns the glass node itself, so an alias adds a second name and makes
    // no new material.
    EXPECT_EQ(parser.getMaterialByName(String("window")).getPointer(), glass.getPointer());
    // The call that tried to create "pane" from the alias "window" threw nothing, yet no such name
    // exists.
    EXPECT_FALSE(parser.isMaterialNameDefined(String("pane")));
    EXPECT_EQ(parser.getMaterialByName(String("glass")).getPointer(), glass.getPointer());
    EXPECT_EQ(parser.getMaterialByName(String("")).getPointer(), steel.getPointer());
    EXPECT_TRUE(parser.getWarnings().empty());

    // A current_name that matches no material at all is an error, unlike the alias of an alias
    // above.
    const pugi::xml_node forward =
        element("<alias_material><current_name>later</current_name><new_name>x</new_name>"
                "</alias_material>");
    EXPECT_EQ(messageOf([&] { parser.parseAliasMaterial(forward); }),
              "Tried to create an alias for the material with name 'later', which has not been "
              "defined.  " +
                  ctx(forward));
    const pugi::xml_node no_new =
        element("<alias_material><current_name>glass</current_name><extra/></alias_material>");
    EXPECT_EQ(messageOf([&] { parser.parseAliasMaterial(no_new); }),
              "could not find element 'new_name'." + ctx(no_new));
    // The element has an unexpected child and also lacks new_name. The warning is recorded
    // although the call then throws.
    ASSERT_EQ(parser.getWarnings().size(), 1u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(),
              "Found unexpected element 'extra'." + ctx(no_new));
    // The failed call left no entry behind under its new name.
    EXPECT_FALSE(parser.isMaterialNameDefined(String("x")));
}

// An alias in a scene file names only materials before it, and models bind through it.
TEST_F(SceneParserOldLightsTest, AliasesInASceneFile)
{
    const std::string material = "<material><name>red</name><uid>1</uid><diffuse/></material>";
    const std::string alias = "<alias_material><current_name>red</current_name>"
                              "<new_name>crimson</new_name></alias_material>";
    // The mesh asks for "crimson", a name only the alias provides, and the model must end up with
    // the material of UID 1.
    const SceneNodeRootRef root =
        parseScene(material + alias + mesh("box", {"crimson"}) +
                   "<model><mesh_name>box</mesh_name><pos>0 0 0</pos></model>");
    // The model has no uid element, so it is looked up by type; the scene contains just one.
    const SceneNode* model = nullptr;
    for (size_t i = 0; i < root->nodes.size(); ++i)
        if (root->nodes[i]->getType() == SceneNodeType::Model)
            model = root->nodes[i].getPointer();
    ASSERT_NE(nullptr, model);
    const SceneNodeModel& m = static_cast<const SceneNodeModel&>(*model);
    ASSERT_EQ(m.materials.size(), 1u);
    EXPECT_EQ(m.materials[0].getPointer(), root->findNode(1));

    // A fresh parser is needed because the first one has already read "red", and the alias would
    // then find it.
    SceneParser second;
    // The alias stands before its material, so the name is still unknown when the alias is read.
    const std::string path = dir.write("forward.vrs", "<scene>" + alias + material + "</scene>");
    // This second document only supplies a node for ctx. The alias is the first child of the scene
    // in both texts, so the context comes out the same.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(("<scene>" + alias + "</scene>").c_str()));
    EXPECT_EQ(messageOf(
                  [&] {
                      second.parseSceneFile(String(path), {String(dir.path()), String(dir.path())},
                                            String());
                  }),
              "Tried to create an alias for the material with name 'red', which has not been "
              "defined.  " +
                  ctx(doc.document_element().first_child()));
}

// Covers the limits of the index, the gaps between named layers, renaming, and the errors.
TEST_F(SceneParserOldLightsTest, LayerNamesFillTheCollectedList)
{
    auto name = [&](const std::string& index, const std::string& text)
    {
        parser.parseLayerName(element("<layer_name><layer_index>" + index +
                                      "</layer_index><layer_name>" + text +
                                      "</layer_name></layer_name>"));
    };
    // Out of range: ignored, and nothing is allocated for them.
    for (const char* index : {"-1", "65536", "70000", "2147483647", "-2147483648"})
    {
        // Valid indices run from 0 to 65535, so 65536 is the first one too high. The values do
        // parse as integers, and they are dropped without an exception or a warning.
        name(index, "far");
        EXPECT_EQ(parser.collected_layer_settings.size(), 0u) << index;
    }

    // The higher index comes first: 3 grows the list to four entries, and 1 then fills a gap
    // without growing it.
    name("3", "key");
    name("1", "fill");
    // A reference to the parser's own list, so the effects of the later calls show up here too.
    const Vector<LayerSettingRef>& list = parser.collected_layer_settings;
    ASSERT_EQ(list.size(), 4u);
    // Indices that were skipped hold null references, not default layers.
    EXPECT_TRUE(list[0].isNull());
    EXPECT_TRUE(list[2].isNull());
    EXPECT_EQ(list[1]->name.toStdString(), "fill");
    const LayerSetting& key = *list[3];
    EXPECT_EQ(key.name.toStdString(), "key");
    EXPECT_TRUE(key.enabled);
    // A new layer starts enabled, with a scale of 1 in X, Y and Z and a gain of 1.
    const XYZLayerScale* scale = dynamic_cast<const XYZLayerScale*>(key.layer_scale.getPointer());
    ASSERT_NE(nullptr, scale);
    EXPECT_EQ(scale->xyz[0], 1.0);
    EXPECT_EQ(scale->xyz[1], 1.0);
    EXPECT_EQ(scale->xyz[2], 1.0);
    EXPECT_EQ(scale->gain, 1.0);

    // A second name for an index renames it and keeps the rest.
    list[3]->enabled = false;
    // The layer was just disabled, which is not the default. If renaming built a new setting, both
    // this pointer and the flag would differ afterwards.
    const LayerSetting* before = list[3].getPointer();
    const LayerScale* scale_before = list[3]->layer_scale.getPointer();
    name("3", "rim");
    EXPECT_EQ(list[3].getPointer(), before);
    EXPECT_EQ(list[3]->name.toStdString(), "rim");
    EXPECT_FALSE(list[3]->enabled);
    EXPECT_EQ(list[3]->layer_scale.getPointer(), scale_before);
    EXPECT_EQ(list.size(), 4u);

    // The top of the range costs one empty reference per index below it.
    name("65535", "top");
    // The length is the highest index plus one: 65535 + 1 = 65536.
    ASSERT_EQ(list.size(), 65536u);
    size_t made = 0;
    for (size_t i = 0; i < list.size(); ++i)
        made += list[i].nonNull() ? 1 : 0;
    // Only the layers at 1, 3 and 65535 exist; the rename of 3 added none.
    EXPECT_EQ(made, 3u);
    EXPECT_EQ(list[65535]->name.toStdString(), "top");
    EXPECT_TRUE(parser.getWarnings().empty());

    // A fraction is an error, not rounded or cut to 1, and the message points to the layer_index
    // child.
    const pugi::xml_node bad =
        element("<layer_name><layer_index>1.5</layer_index><layer_name>a</layer_name>"
                "</layer_name>");
    EXPECT_EQ(messageOf([&] { parser.parseLayerName(bad); }),
              "Parse error while parsing integer from '1.5'." + ctx(bad.child("layer_index")));
    // The index 99999 is out of range, yet the missing name still throws, so the name is read
    // before the index can cause the element to be ignored.
    const pugi::xml_node unnamed = element("<layer_name><layer_index>99999</layer_index>"
                                           "</layer_name>");
    EXPECT_EQ(messageOf([&] { parser.parseLayerName(unnamed); }),
              "could not find element 'layer_name'." + ctx(unnamed));
}

// The core gives the collected names to the render settings when the scene names no layers
// itself; the unnamed ones become default layers there.
TEST_F(SceneParserOldLightsTest, LayerNamesReachTheRenderSettings)
{
    // The names come out of order and one index is negative, so the result has to be placed by
    // index and not by order of appearance.
    const std::string names = "<layer_name><layer_index>3</layer_index><layer_name>key"
                              "</layer_name></layer_name>"
                              "<layer_name><layer_index>1</layer_index><layer_name>fill"
                              "</layer_name></layer_name>"
                              "<layer_name><layer_index>-1</layer_index><layer_name>x"
                              "</layer_name></layer_name>";
    const SceneNodeRootRef root = parseScene(names);
    const SceneNodeRenderSettingsRef settings =
        root->getRenderSettings().downcast<SceneNodeRenderSettings>();
    // The highest valid index is 3, which gives four layers. The empty entries 0 and 2 are named
    // after their index, and the layer at -1 leaves no trace.
    const char* const want[] = {"Layer 0", "fill", "Layer 2", "key"};
    ASSERT_EQ(settings->layer_settings.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(settings->layer_settings[i]->name.toStdString(), want[i]) << i;
    EXPECT_TRUE(parser.getWarnings().empty());
}

} // namespace
