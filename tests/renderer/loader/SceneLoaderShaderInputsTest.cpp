// Shader text in the scene graph: the parameter definitions the loader writes, the surface
// programs of parametric surfaces and the meshes made from them, and the way a bad shader input
// reaches the user.

#include "tests/renderer/loader/SceneLoaderTestSupport.h"

#include "api/host/VestraException.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Medium.h"
#include "api/materials/VolumeParam.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/loader/ParametricSurfaceProgram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::String;

namespace
{

// The 0.0 and 1.0 passed before the value do not limit it: the tests hand in -2.5 and 1e22 and
// expect those very numbers in the generated text.
Reference<Vestra::ShaderParam> realParam(const char* name, double value)
{
    return new Vestra::RealShaderParam(String(name), String("d"), 0.0, 1.0, value);
}

Reference<Vestra::ShaderParam> intParam(const char* name, int32_t value)
{
    return new Vestra::IntShaderParam(String(name), String("d"), -10, 10, value);
}

// Takes the three channels separately so that a test can make a single one of them infinite or NaN
// and leave the others ordinary.
Reference<Vestra::ShaderParam> colourParam(const char* name, double r, double g, double b)
{
    const double v[3] = {r, g, b};
    return new Vestra::Colour3ShaderParam(String(name), String("d"), v);
}

// A kind the definitions do not know.
class OtherShaderParam final : public Vestra::ShaderParam
{
public:
    OtherShaderParam() : Vestra::ShaderParam(String("other"), String("d")) {}
    // The code 7 is what makes this kind unrecognised. The definitions must skip such a parameter
    // without an error and still write the ones that follow it in the list.
    int32_t getType() const override { return 7; }
    Reference<Vestra::ShaderParam> clone() const override { return new OtherShaderParam(); }
    void writeXML(Vestra::OStream&, uint32_t) const override {}
    void addToHash(XXH64Hasher&) const override {}
};

// Wraps shader text and parameters as a scene would hold them. The parameters are copied over in
// the order given, and that order matters because the definitions come out in list order. Left
// out, the list is empty and the shader has no parameters.
Reference<Vestra::ShaderInfo> shaderInfo(const std::string& text,
                                         std::vector<Reference<Vestra::ShaderParam>> params = {})
{
    Vestra::Vector<Reference<Vestra::ShaderParam>> list;
    for (const Reference<Vestra::ShaderParam>& p : params)
        list.push_back(p);
    return new Vestra::ShaderInfo(list, Vestra::Vector<String>(), Vestra::Vector<Vestra::Texture>(),
                                  String(text));
}

// The shader text is left empty because only the parameters are of interest: the expected strings
// below hold nothing but parameter definitions, and an empty list gives an empty string.
std::string definitions(std::vector<Reference<Vestra::ShaderParam>> params)
{
    return Vestra::SceneLoader::buildShaderParamSource(shaderInfo("", std::move(params)));
}

// The message of a VestraException from the definitions, or "" when there is none.
std::string definitionError(std::vector<Reference<Vestra::ShaderParam>> params)
{
    try
    {
        // The text itself is dropped, since the only question here is whether building it throws.
        // An exception of another type is not caught and would fail the test.
        definitions(std::move(params));
    }
    catch (const Vestra::VestraException& e)
    {
        return e.what();
    }
    return "";
}

const double INF = std::numeric_limits<double>::infinity();
const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

// Adds to the shared loader fixture what the surface tests need: a resource path, a maker of
// surface nodes, and two helpers that turn a failed build into its message so that tests can
// compare strings.
class SceneLoaderShaderInputsTest : public SceneLoaderFixture
{
protected:
    // Programs need the standard library file VSL_stdlib.txt from the resource directory to build.
    // Without this path each surface test would stop with an error about that file, as one test
    // below provokes on purpose.
    SceneLoaderShaderInputsTest() { context.resourcesPath = PlatformUtils::getResourceDirectoryPath(); }

    // Builds the program directly, without the loader, so the message comes back without the
    // loader's prefix. The program is local, so no state passes from one source to the next, and
    // after a failure it must report that it is not built.
    std::string surfaceError(const std::string& source)
    {
        Vestra::ParametricSurfaceProgram program;
        try
        {
            program.build(context, source);
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_FALSE(program.built());
            return e.what();
        }
        return "";
    }

    // Makes a node ready for the loader. The uid is the key under which the loader keeps the
    // finished mesh, so tests that look into loader->meshes give each node its own. The shader
    // receives the index of the surface, from 0 to surfaces - 1, as its argument s.
    Reference<Vestra::SceneNodeParametricSurface> surfaceNode(Vestra::SceneNodeUID uid,
                                                              const std::string& source,
                                                              int32_t nu, int32_t nv,
                                                              int32_t surfaces = 1)
    {
        Reference<Vestra::SceneNodeParametricSurface> node = new Vestra::SceneNodeParametricSurface();
        node->setName(String("surface"));
        node->setUID(uid);
        node->shader = String(source);
        node->num_u = nu;
        node->num_v = nv;
        node->num_surfaces = surfaces;
        return node;
    }

    // Goes through the loader, so a failure arrives as a SceneLoaderExcep with the loader's
    // prefix. The returned mesh is dropped; callers look in loader->meshes to see whether one was
    // kept. An empty string means that the build succeeded.
    std::string surfaceBuildError(Vestra::SceneNodeParametricSurface& node)
    {
        try
        {
            loader->buildParametricSurface(&node, context);
        }
        catch (const Vestra::SceneLoaderExcep& e)
        {
            return e.what();
        }
        return "";
    }
};

// A unit sphere of radius r: u the longitude, v the polar angle; dP/du x dP/dv points inwards.
std::string sphereSource(double r)
{
    // std::to_string writes six decimals, so 2.0 becomes "2.000000", which the shader language
    // reads as a real number. A radius finer than a millionth would be rounded away.
    const std::string rs = std::to_string(r);
    return "def eval(vec2 uv, int s) vec3 :\n"
           "  let\n"
           "    phi = 6.283185307 * x(uv)\n"
           "    theta = 3.141592654 * y(uv)\n"
           "  in\n"
           "    vec3(cos(phi) * sin(theta), sin(phi) * sin(theta), cos(theta)) * " +
           rs + "\n";
}

// A torus of radii 1 and 0.25 about z.
const char* const TORUS_SOURCE = "def eval(vec2 uv, int s) vec3 :\n"
                                 "  let\n"
                                 "    phi = 6.283185307 * x(uv)\n"
                                 "    psi = 6.283185307 * y(uv)\n"
                                 "    ring = 1.0 + 0.25 * cos(psi)\n"
                                 "  in\n"
                                 "    vec3(ring * cos(phi), ring * sin(phi), 0.25 * sin(psi))\n";

// The angle between two unit vectors, in double.
double angleBetween(const Vec3f& a, double bx, double by, double bz)
{
    const double c = a.x * bx + a.y * by + a.z * bz;
    const double cx = a.y * bz - a.z * by, cy = a.z * bx - a.x * bz, cz = a.x * by - a.y * bx;
    // atan2 uses the ratio of the cross product's length to the dot product, so a small error in
    // the length of a cancels out. With acos, a dot product of 1 - 6e-8 from single precision
    // rounding would already look like an angle of about 3.5e-4.
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), c);
}

// Sums half the length of the cross product of two edges over the triangles. A mesh without
// triangles has area 0, and the winding of a triangle makes no difference because only the length
// is used.
double meshArea(const RayMesh& mesh)
{
    double area = 0.0;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
    {
        const Vec3f& a = mesh.vertices[mesh.triangles[t].vertex_indices[0]].pos;
        const Vec3f& b = mesh.vertices[mesh.triangles[t].vertex_indices[1]].pos;
        const Vec3f& c = mesh.vertices[mesh.triangles[t].vertex_indices[2]].pos;
        // Casting the first operand makes the whole subtraction run in double, so the edges of
        // small triangles lose nothing beyond the rounding already in the stored positions.
        const double e1[3] = {(double)b.x - a.x, (double)b.y - a.y, (double)b.z - a.z};
        const double e2[3] = {(double)c.x - a.x, (double)c.y - a.y, (double)c.z - a.z};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

} // namespace

TEST_F(SceneLoaderShaderInputsTest, DefinitionTextsOfEachKind)
{
    struct Case
    {
        const char* what;
        std::vector<Reference<Vestra::ShaderParam>> params;
        std::string text;
    };
    // The expected texts pin the number format: whole reals have no decimal point, small ones use
    // an exponent without padding (1e-7), and minus zero is written without its sign. The name a_1
    // shows that digits and underscores are accepted.
    const std::vector<Case> cases = {
        {"real 1", {realParam("x", 1.0)}, "def paramx() real : 1\n"},
        {"real 1e-7", {realParam("x", 1e-7)}, "def paramx() real : 1e-7\n"},
        {"real 0.1", {realParam("x", 0.1)}, "def paramx() real : 0.1\n"},
        {"real -0", {realParam("x", -0.0)}, "def paramx() real : 0\n"},
        {"real -2.5", {realParam("x", -2.5)}, "def paramx() real : -2.5\n"},
        {"colour", {colourParam("c", 0.5, 1.0, 0.0)}, "def paramc() vec3 : vec3(0.5, 1, 0)\n"},
        {"negative int", {intParam("n", -7)}, "def paramn() int : -7\n"},
        {"int 0", {intParam("n", 0)}, "def paramn() int : 0\n"},
        {"other kinds add nothing", {new OtherShaderParam(), realParam("a_1", 2.0)},
         "def parama_1() real : 2\n"},
        {"in list order", {intParam("b", 3), realParam("a", 0.25)},
         "def paramb() int : 3\ndef parama() real : 0.25\n"},
        {"empty list", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(definitions(c.params), c.text) << c.what;
    // A null shader info counts as one without parameters: the result is empty text, not an
    // exception.
    EXPECT_EQ(Vestra::SceneLoader::buildShaderParamSource(Reference<Vestra::ShaderInfo>()), "");
}

// Names become part of function names in the generated source, so a character that cannot stand in
// an identifier has to be refused before the compiler sees it. The message quotes the offending
// name in full.
TEST_F(SceneLoaderShaderInputsTest, BadNamesAndNonFiniteValuesAreRefused)
{
    const std::string invalid =
        "Invalid character in shader parameter name: Only alphanumeric and underscore allowed: ";
    EXPECT_EQ(definitionError({realParam("my-param", 1.0)}), invalid + "'my-param'");
    EXPECT_EQ(definitionError({intParam("a b", 1)}), invalid + "'a b'");
    // The two bytes are one accented letter in UTF-8. Neither is an ASCII letter, digit or
    // underscore, so letters outside ASCII are refused as well, and the message gives the bytes
    // back unchanged.
    EXPECT_EQ(definitionError({colourParam("\xc3\xa9", 1, 1, 1)}), invalid + "'\xc3\xa9'");
    // The text would otherwise hold "Inf" or "NaN", which the language does not read.
    EXPECT_EQ(definitionError({realParam("r", INF)}),
              "Shader parameter 'r' has the value Inf; only finite values can be given to a "
              "shader.");
    // One bad channel is enough to refuse a colour. The message names the parameter and the value
    // found, not the channel.
    EXPECT_EQ(definitionError({colourParam("c", 0.5, NAN_VALUE, 0.0)}),
              "Shader parameter 'c' has the value NaN; only finite values can be given to a "
              "shader.");
    // The check goes by characters, and an empty name has none that could be refused, so this list
    // passes without an error.
    EXPECT_EQ(definitionError({realParam("ok", 0.5), realParam("", 0.25)}), "");
}

TEST_F(SceneLoaderShaderInputsTest, GeneratedDefinitionsCompileAndGiveTheirValues)
{
    // Every kind and the number forms of the table, read back by a compiled program.
    const std::string params = definitions(
        {realParam("one", 1.0), realParam("tiny", 1e-7), realParam("big", 1e22),
         realParam("tenth", 0.1), realParam("negzero", -0.0), intParam("n", -7),
         colourParam("c", 0.5, 1.0, 0.0)});
    Vestra::ParametricSurfaceProgram program;
    // The definitions go in front of eval, as they would in a real shader. The tiny and the big
    // value are scaled to about 1 (1e-7 x 1e7 and 1e22 x 1e-22), so one absolute tolerance serves
    // both and a misread exponent would be off by a factor of ten or more.
    program.build(context, params +
                               "def eval(vec2 uv, int s) vec3 :\n"
                               "  if s == 0 then vec3(paramone(), paramtiny() * 1.0e7, "
                               "parambig() * 1.0e-22)\n"
                               "  else if s == 1 then vec3(paramtenth(), paramnegzero(), "
                               "toFloat(paramn()))\n"
                               "  else paramc()\n");
    // The surface index serves as a selector here: each call returns three of the values, so a
    // single compiled program can show them all.
    const Vec3f a = program.eval(0.f, 0.f, 0), b = program.eval(0.f, 0.f, 1),
                c = program.eval(0.f, 0.f, 2);
    EXPECT_EQ(a.x, 1.f);
    EXPECT_NEAR(a.y, 1.f, 1e-6f);
    EXPECT_NEAR(a.z, 1.f, 1e-6f);
    // An exact comparison works because the text 0.1, read as a single precision number, gives the
    // same nearest float as the literal 0.1f.
    EXPECT_EQ(b.x, 0.1f);
    // Zero and minus zero compare equal, so this line would accept either. The sign is pinned by
    // the table of definition texts, not here.
    EXPECT_EQ(b.y, 0.f);
    EXPECT_EQ(b.z, -7.f);
    EXPECT_EQ(c.x, 0.5f);
    EXPECT_EQ(c.y, 1.f);
    EXPECT_EQ(c.z, 0.f);
}

TEST_F(SceneLoaderShaderInputsTest, SurfaceProgramEntriesAndTheirMessages)
{
    struct Case
    {
        const char* source;
        std::string error; // "" when it builds
    };
    // The entry points are looked up by name and argument types, so a wrong argument list reads as
    // a function that was not found, while a wrong return type has a message of its own. The last
    // source declares just (vec2, int) and still builds. evalVertexColour may be absent, but if
    // present it must return vec3.
    const std::vector<Case> cases = {
        {"def eval(vec2 uv, int s) vec2 : uv", "eval(vec2, int, opaque)  must return vec3."},
        {"def f(vec2 uv, int s) vec3 : vec3(1.0)",
         "Failed to find function 'eval(vec2, int, opaque)'"},
        {"def eval(vec2 uv) vec3 : vec3(1.0)",
         "Failed to find function 'eval(vec2, int, opaque)'"},
        {"def eval(vec2 uv, int s) vec3 : vec3(1.0)\n"
         "def evalVertexColour(vec2 uv, int s) real : 1.0",
         "evalVertexColour(vec2, int, opaque)  must return vec3."},
        {"def eval(vec2 uv, int s) vec3 : vec3(1.0)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(surfaceError(c.source), c.error) << c.source;
    // The compiler's own message names the buffer.
    EXPECT_NE(surfaceError("def eval(vec2 uv, int s) vec3 : (").find("buffer"), std::string::npos);

    // Without evalVertexColour there are no vertex colours; with it, its value.
    Vestra::ParametricSurfaceProgram plain;
    // This eval hands its own arguments back, which shows that u, v and the surface index arrive
    // in the right places. 0.25, 0.5 and 3 are exact in single precision, so they can be compared
    // with EXPECT_EQ.
    plain.build(context, "def eval(vec2 uv, int s) vec3 : vec3(x(uv), y(uv), toFloat(s))");
    EXPECT_FALSE(plain.hasVertexColours());
    const Vec3f p = plain.eval(0.25f, 0.5f, 3);
    EXPECT_EQ(p.x, 0.25f);
    EXPECT_EQ(p.y, 0.5f);
    EXPECT_EQ(p.z, 3.f);
    Vestra::ParametricSurfaceProgram coloured;
    coloured.build(context, "def eval(vec2 uv, int s) vec3 : vec3(0.0)\n"
                            "def evalVertexColour(vec2 uv, int s) vec3 : vec3(0.5, x(uv), 1.0)");
    EXPECT_TRUE(coloured.hasVertexColours());
    // The green channel holds x(uv), so 0.75 can come only from the u that was passed in; the
    // other two channels are constants.
    EXPECT_EQ(coloured.evalVertexColour(0.75f, 0.f, 0).y, 0.75f);
    // A second build replaces the first; a failed one leaves nothing.
    EXPECT_THROW(coloured.build(context, "def nothing() real : 1.0"), Vestra::Exception);
    // The flag for vertex colours has to go together with the program. If it kept its value from
    // the earlier build, a caller would ask for colours that no longer have a function behind
    // them.
    EXPECT_FALSE(coloured.built());
    EXPECT_FALSE(coloured.hasVertexColours());
}

TEST_F(SceneLoaderShaderInputsTest, NormalDifferencesAreOneSidedAtTheBorders)
{
    struct Case
    {
        float x, lo, hi;
    };
    // The sample points must stay inside 0 to 1, where a surface is defined. At 0 both lie to the
    // right, at 1 both to the left, and in the middle they lie 5e-6 to either side. At a border
    // the nearer point still keeps 1e-6 away from the border itself.
    const Case cases[] = {
        {0.f, 1e-6f, 5e-6f},
        {1.f, 1.f - 5e-6f, 0.999999f},
        {0.5f, 0.5f - 5e-6f, 0.5f + 5e-6f},
    };
    for (const Case& c : cases)
    {
        // Starting from -1, which is no valid result, makes an output that was left unwritten fail
        // the comparison.
        float lo = -1.f, hi = -1.f;
        Vestra::ParametricSurfaceProgram::differenceStencil(c.x, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.x;
        EXPECT_EQ(hi, c.hi) << c.x;
    }
    // Floats just below 1 are about 6e-8 apart, so 1 - 5e-6 cannot be exactly 0.999995. This shows
    // that the rounded step still lies within 1e-7 of it.
    EXPECT_NEAR(1.f - 5e-6f, 0.999995f, 1e-7f);

    // Over z = u^2 the difference quotient in u is u_lo + u_hi, so the normal's x shows where
    // the program was evaluated: -(1e-6 + 5e-6) at u = 0, a central difference at 0.5.
    Vestra::ParametricSurfaceProgram program;
    program.build(context, "def eval(vec2 uv, int s) vec3 : vec3(x(uv), y(uv), x(uv) * x(uv))");
    // With dP/du = (1, 0, q) and dP/dv = (0, 1, 0) the cross product is (-q, 0, 1). At u = 0 the
    // two samples give q = 1e-6 + 5e-6 = 6e-6, whereas a symmetric pair around 0 would give q = 0,
    // so the 1e-8 tolerance tells them apart.
    const Vec3f at0 = program.evalNormal(0, 0.f, 0.5f);
    EXPECT_NEAR(at0.x, -6e-6f, 1e-8f);
    EXPECT_NEAR(at0.z, 1.f, 1e-6f);
    // Here q is 0.499995 + 0.500005 = 1, so the normal is (-1, 0, 1) scaled to unit length, or
    // about (-0.707, 0, 0.707). The tolerance is wider because single precision rounding of values
    // near 0.25 is divided by a step of only 1e-5.
    const Vec3f at_half = program.evalNormal(0, 0.5f, 0.5f);
    EXPECT_NEAR(at_half.x, -1.f / std::sqrt(2.f), 1e-3f);
    EXPECT_NEAR(at_half.z, 1.f / std::sqrt(2.f), 1e-3f);
    // No length: no normal.
    Vestra::ParametricSurfaceProgram point;
    point.build(context, "def eval(vec2 uv, int s) vec3 : vec3(1.0, 2.0, 3.0)");
    // Both differences are zero, so their cross product has no direction. The result is the zero
    // vector, which a caller can recognise, and not the NaN that dividing by a zero length would
    // give.
    const Vec3f none = point.evalNormal(0, 0.5f, 0.5f);
    EXPECT_EQ(none.x, 0.f);
    EXPECT_EQ(none.y, 0.f);
    EXPECT_EQ(none.z, 0.f);
}

TEST_F(SceneLoaderShaderInputsTest, SurfaceGridsGiveTheirVerticesAndTriangles)
{
    // Each coordinate shows one input: x is u, y is twice v and z is the surface index. A position
    // therefore tells which grid point and which surface a vertex came from.
    const std::string plane = "def eval(vec2 uv, int s) vec3 : vec3(x(uv), y(uv) * 2.0, "
                              "toFloat(s))";
    Reference<Vestra::SceneNodeParametricSurface> node = surfaceNode(31, plane, 3, 2, 2);
    const RefPtr<RayMesh> mesh = loader->buildParametricSurface(node.getPointer(), context);
    ASSERT_TRUE(mesh.nonNull());
    // 3 x 2 points on each of 2 surfaces make 12 vertices. Each surface has 2 x 1 cells of two
    // triangles, which makes 8 triangles in all.
    ASSERT_EQ(mesh->vertices.size(), 12u);
    EXPECT_EQ(mesh->triangles.size(), 8u);
    EXPECT_EQ(mesh->getNumUVSets(), 1u);
    // The second surface starts at vertex 6; vertex base + j num_u + i is (i / 2, j).
    EXPECT_EQ(mesh->vertices[6].pos.z, 1.f);
    EXPECT_EQ(mesh->vertices[5].pos.z, 0.f);
    // Vertex 10 is i = 1, j = 1 of the second surface, so u = 0.5 and v = 1, and the position is
    // (0.5, 2, 1). Vertex 11, checked next, is the last corner with uv (1, 1).
    EXPECT_EQ(mesh->vertices[6 + 1 * 3 + 1].pos.x, 0.5f);
    EXPECT_EQ(mesh->vertices[6 + 1 * 3 + 1].pos.y, 2.f);
    EXPECT_EQ(mesh->uvs[6 + 3 + 2].x, 1.f);
    EXPECT_EQ(mesh->uvs[6 + 3 + 2].y, 1.f);
    // The last four triangles belong to the second surface. An index below 6 would tie it to
    // vertices of the first one.
    for (size_t t = 4; t < 8; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_GE(mesh->triangles[t].vertex_indices[k], 6u);
    // dP/du = (1, 0, 0) and dP/dv = (0, 2, 0) give a cross product along +z, so the order of the
    // two derivatives decides which side the normal is on.
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        EXPECT_EQ(mesh->vertices[v].normal.z, 1.f) << v;
    // The finished mesh is kept under the node's UID, and the map holds the same object that the
    // call returned.
    ASSERT_EQ(loader->meshes.count(31), 1u);
    EXPECT_EQ(loader->meshes.at(31).getPointer(), mesh.getPointer());

    // Built again (a model's reference after the walk): the first mesh stays.
    const RefPtr<RayMesh> again = loader->buildParametricSurface(node.getPointer(), context);
    // The second call returns a mesh of its own but must not replace the stored one, so anything
    // that already refers to the first keeps agreeing with the map.
    EXPECT_NE(again.getPointer(), mesh.getPointer());
    EXPECT_EQ(loader->meshes.at(31).getPointer(), mesh.getPointer());

    // No surfaces: nothing is sampled or allocated, however large the grid.
    Reference<Vestra::SceneNodeParametricSurface> none = surfaceNode(33, plane, 65535, 65535, 0);
    EXPECT_EQ(loader->buildParametricSurface(none.getPointer(), context)->vertices.size(), 0u);

    // A line of points along v: vertices, no triangles, u = 0.
    Reference<Vestra::SceneNodeParametricSurface> line = surfaceNode(32, plane, 1, 4);
    // With a single column num_u - 1 is 0, so u has to be set to 0 and not computed as 0 / 0. The
    // last of the four points has v = 1 and therefore y = 2, and with no second column there are
    // no cells to make triangles from.
    const RefPtr<RayMesh> line_mesh = loader->buildParametricSurface(line.getPointer(), context);
    EXPECT_EQ(line_mesh->vertices.size(), 4u);
    EXPECT_EQ(line_mesh->triangles.size(), 0u);
    EXPECT_EQ(line_mesh->vertices[3].pos.x, 0.f);
    EXPECT_EQ(line_mesh->vertices[3].pos.y, 2.f);
}

TEST_F(SceneLoaderShaderInputsTest, SurfacesThatCannotBeBuiltLeaveNoMesh)
{
    const std::string plane = "def eval(vec2 uv, int s) vec3 : vec3(x(uv), y(uv), 0.0)";
    const std::string prefix = "Error while loading parametric surface: ";
    struct Case
    {
        const char* what;
        std::string source;
        int32_t nu, nv, surfaces;
        std::string error;
    };
    // The counts probe the limit from several sides. 65536 x 65536 is 4294967296, one more than
    // the largest 32-bit number. 65536 x 32768 still fits by itself and goes over only with the 3
    // surfaces. The largest counts multiply to about 1e28, which even 64 bits cannot hold, so a
    // plain product would overflow. In the last case 1 / x(uv) is infinite at the very first
    // point.
    const std::vector<Case> cases = {
        {"eval of vec2", "def eval(vec2 uv, int s) vec2 : uv", 2, 2, 1,
         prefix + "eval(vec2, int, opaque)  must return vec3."},
        {"negative num_u", plane, -1, 2, 1,
         prefix + "num_u, num_v and num_surfaces must not be negative (-1, 2, 1)."},
        {"negative num_surfaces", plane, 2, 2, -3,
         prefix + "num_u, num_v and num_surfaces must not be negative (2, 2, -3)."},
        {"beyond 32-bit indices", plane, 65536, 65536, 1,
         prefix + "num_u x num_v x num_surfaces (65536 x 65536 x 1) is beyond the 32-bit vertex "
                  "indices of a mesh."},
        {"beyond them by the count", plane, 65536, 32768, 3,
         prefix + "num_u x num_v x num_surfaces (65536 x 32768 x 3) is beyond the 32-bit vertex "
                  "indices of a mesh."},
        {"the largest counts", plane, 2147483647, 2147483647, 2147483647,
         prefix + "num_u x num_v x num_surfaces (2147483647 x 2147483647 x 2147483647) is "
                  "beyond the 32-bit vertex indices of a mesh."},
        {"a point at infinity", "def eval(vec2 uv, int s) vec3 : vec3(1.0 / x(uv), 0.0, 0.0)", 2,
         2, 1, prefix + "eval gave a position that is not finite at (u, v) = (0, 0) of surface 0."},
    };
    // Raised before each use, so each case has its own key and the check for a leftover mesh
    // cannot be confused by another case.
    Vestra::SceneNodeUID uid = 40;
    for (const Case& c : cases)
    {
        Reference<Vestra::SceneNodeParametricSurface> node =
            surfaceNode(++uid, c.source, c.nu, c.nv, c.surfaces);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(surfaceBuildError(*node), c.error) << c.what;
        // Refused before anything of the grid's size was allocated or evaluated.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  20.0)
            << c.what;
        EXPECT_EQ(loader->meshes.count(uid), 0u) << c.what;
    }

    // Beyond the machine's memory but within the indices.
    const uint64_t memory = PlatformUtils::getPhysicalMemorySize();
    ASSERT_GT(memory, 0u);
    // 65535 x 65535 is 4294836225, just below the index limit, so here the memory check has to
    // refuse the grid. On a machine with enough memory to fail this condition the step is skipped,
    // because the grid might really be built there.
    if (memory / 160 < 4294967295ull)
    {
        Reference<Vestra::SceneNodeParametricSurface> node =
            surfaceNode(++uid, plane, 65535, 65535, 1);
        const std::string error = surfaceBuildError(*node);
        // The comparison covers only the end of the message, so the wording before it may change
        // without breaking the test.
        EXPECT_NE(error.find("would take more memory than the machine has."), std::string::npos)
            << error;
    }

    // Without the standard library file the cause is the file's.
    context.resourcesPath = dir.file("no_resources");
    // The same source and a small grid pass the checks on the counts, which leaves the library
    // file as the one thing that can fail. The changed resource path is not put back, so a step
    // that needs a working compiler has to come before this one.
    Reference<Vestra::SceneNodeParametricSurface> node = surfaceNode(++uid, plane, 2, 2);
    const std::string error = surfaceBuildError(*node);
    // rfind with position 0 looks only at the start of the string, so this asks whether the
    // message begins with the prefix.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_NE(error.find("VSL_stdlib.txt"), std::string::npos) << error;
    EXPECT_EQ(loader->meshes.count(uid), 0u);
}

TEST_F(SceneLoaderShaderInputsTest, PointsWithoutANormalTakeANeighboursOrThePlanes)
{
    // The sphere's poles have dP/du = 0: their vertices take the next ring's normals, which
    // point nearly along -z at v = 0 (the inward normal of the cap).
    Reference<Vestra::SceneNodeParametricSurface> sphere = surfaceNode(60, sphereSource(1.0), 9, 9);
    const RefPtr<RayMesh> mesh = loader->buildParametricSurface(sphere.getPointer(), context);
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
    {
        const Vec3f& n = mesh->vertices[v].normal;
        // A vertex left with the zero vector, as evalNormal gives at the poles, would fail here,
        // so this covers the replacement on all 81 vertices.
        EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.f, 1e-5f) << v;
    }
    for (int i = 0; i < 9; ++i)
    {
        // The ring next to the pole lies at a polar angle of 180 / 8 = 22.5 degrees, where the
        // inward normal has z = -cos(22.5) = -0.924. That is why the bound is -0.9 and not
        // something nearer to -1.
        EXPECT_LT(mesh->vertices[i].normal.z, -0.9f) << i;
        EXPECT_GT(mesh->vertices[8 * 9 + i].normal.z, 0.9f) << i;
    }

    // A surface that is one point has no valid normal anywhere: the grid's plane has none
    // either, so +z.
    Reference<Vestra::SceneNodeParametricSurface> point =
        surfaceNode(61, "def eval(vec2 uv, int s) vec3 : vec3(1.0, 2.0, 3.0)", 3, 3);
    const RefPtr<RayMesh> point_mesh = loader->buildParametricSurface(point.getPointer(), context);
    ASSERT_EQ(point_mesh->vertices.size(), 9u);
    // A 3 x 3 grid has cells for eight triangles, but with all the points in one place none of
    // them has an area, and they are left out of the mesh.
    EXPECT_EQ(point_mesh->triangles.size(), 0u);
    for (size_t v = 0; v < 9; ++v)
        EXPECT_EQ(point_mesh->vertices[v].normal.z, 1.f);

    // A plane that stops moving in u beyond u = 0.5: the column next to the fold takes its
    // neighbour's normal, the last column (no valid neighbour) the grid plane's.
    Reference<Vestra::SceneNodeParametricSurface> creased = surfaceNode(
        62, "def eval(vec2 uv, int s) vec3 : if x(uv) < 0.5 then vec3(x(uv), y(uv), 0.0) else "
            "vec3(0.5, y(uv), 0.0)",
        5, 3);
    const RefPtr<RayMesh> creased_mesh =
        loader->buildParametricSurface(creased.getPointer(), context);
    // The columns lie at u = 0, 0.25, 0.5, 0.75 and 1. At 0.5 the samples still differ in x
    // (0.499995 against 0.5), so that column has a normal of its own. At 0.75 and 1 they do not,
    // and both replacements must give exactly +z.
    for (size_t v = 0; v < creased_mesh->vertices.size(); ++v)
    {
        const Vec3f& n = creased_mesh->vertices[v].normal;
        EXPECT_EQ(n.x, 0.f) << v;
        EXPECT_EQ(n.y, 0.f) << v;
        EXPECT_EQ(n.z, 1.f) << v;
    }
}

TEST_F(SceneLoaderShaderInputsTest, SphereAndTorusNormalsAreTheAnalyticOnes)
{
    // The differences span 1e-5 in single precision: each evaluated coordinate carries a few
    // roundings of the largest one, so a difference quotient's direction is off by up to about
    // 4 eps |P| / |dP| in each coordinate, which sets the bound per point (the central
    // difference's own error, of order 1e-10 here, is below it).
    struct Surface
    {
        const char* name;
        std::string source;
        // The analytic unit normal (as dP/du x dP/dv points), the largest coordinate and the two
        // derivatives' lengths at (u, v).
        std::function<void(double u, double v, double n[3], double& p, double& du, double& dv)>
            analytic;
        // The range of v that is tested. It leaves out the sphere's poles, where du goes to 0 and
        // the error bound, which divides by it, would grow without limit.
        float v_lo, v_hi;
    };
    const double two_pi = 2.0 * M_PI;
    const Surface surfaces[] = {
        {"sphere", sphereSource(2.0),
         [&](double u, double v, double n[3], double& p, double& du, double& dv)
         {
             const double phi = two_pi * u, theta = M_PI * v;
             n[0] = -std::cos(phi) * std::sin(theta); // inwards
             n[1] = -std::sin(phi) * std::sin(theta);
             n[2] = -std::cos(theta);
             // The position is the radius 2 times the unit normal with its sign reversed, so the
             // largest coordinate can be read off the normal.
             p = 2.0 * std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
             du = 2.0 * two_pi * std::sin(theta);
             dv = 2.0 * M_PI;
         },
         0.1f, 0.9f}, // away from the poles
        {"torus", TORUS_SOURCE,
         [&](double u, double v, double n[3], double& p, double& du, double& dv)
         {
             const double phi = two_pi * u, psi = two_pi * v, ring = 1.0 + 0.25 * std::cos(psi);
             // For the torus dP/du x dP/dv points away from the tube, so unlike the sphere's this
             // normal is the outward one.
             n[0] = std::cos(psi) * std::cos(phi);
             n[1] = std::cos(psi) * std::sin(phi);
             n[2] = std::sin(psi);
             p = std::max({std::fabs(ring * std::cos(phi)), std::fabs(ring * std::sin(phi)),
                           std::fabs(0.25 * std::sin(psi))});
             du = two_pi * ring;
             dv = two_pi * 0.25;
         },
         0.f, 1.f},
    };
    // The step is the full distance between the two samples of a central difference, 2 x 5e-6, and
    // eps is that of float because the program computes in single precision.
    const double eps = std::numeric_limits<float>::epsilon(), step = 1e-5;
    for (const Surface& surface : surfaces)
    {
        Vestra::ParametricSurfaceProgram program;
        program.build(context, surface.source);
        double worst = 0.0;
        int within_1e3 = 0, count = 0;
        // 21 x 21 points, with the borders u = 0 and u = 1 included.
        for (int j = 0; j <= 20; ++j)
            for (int i = 0; i <= 20; ++i)
            {
                const float u = (float)i / 20.f;
                const float v = surface.v_lo + (surface.v_hi - surface.v_lo) * (float)j / 20.f;
                double n[3], p, du, dv;
                surface.analytic(u, v, n, p, du, dv);
                const double angle = angleBetween(program.evalNormal(0, u, v), n[0], n[1], n[2]);
                // On the sphere's equator at u = 0.25, p is 2, du about 12.57 and dv about 6.28,
                // so the bound is 4 x 1.19e-7 x 2 x (7958 + 15915), or about 0.023 rad. Where a
                // derivative is short the bound widens in proportion.
                const double bound = 4.0 * eps * p * (1.0 / (du * step) + 1.0 / (dv * step));
                EXPECT_LE(angle, bound) << surface.name << " at " << u << ", " << v;
                worst = std::max(worst, angle);
                within_1e3 += angle <= 1e-3;
                ++count;
            }
        // These figures are printed for information and are not checked. The test itself rests on
        // the bound at each point.
        std::printf("%s: worst normal angle %.2e rad; %d of %d points within 1e-3\n",
                    surface.name, worst, within_1e3, count);
    }
}

TEST_F(SceneLoaderShaderInputsTest, SphereMeshAreaConvergesAtSecondOrder)
{
    // Inscribed triangles: the area error falls as the square of the grid step, so halving the
    // step divides it by four.
    const double exact = 4.0 * M_PI * 4.0;
    double errors[3];
    // The number of cells from pole to pole. There are twice as many around, so the angle step is
    // the same both ways: 2 pi / (2 n) = pi / n. Each grid needs one more point than cells in each
    // direction.
    const int sizes[3] = {16, 32, 64};
    for (int k = 0; k < 3; ++k)
    {
        Reference<Vestra::SceneNodeParametricSurface> node =
            surfaceNode(70 + k, sphereSource(2.0), 2 * sizes[k] + 1, sizes[k] + 1);
        const RefPtr<RayMesh> mesh = loader->buildParametricSurface(node.getPointer(), context);
        // Triangles with their corners on the sphere lie inside it, so their total area stays
        // below the exact one and the error must be positive.
        errors[k] = exact - meshArea(*mesh);
        EXPECT_GT(errors[k], 0.0) << sizes[k];
    }
    for (int k = 0; k < 2; ++k)
    {
        // Compares 16 with 32 cells and 32 with 64. A scheme of first order would give a ratio
        // near 2, well outside the limits of ten per cent around 4.
        const double ratio = errors[k] / errors[k + 1];
        EXPECT_GT(ratio, 3.6) << sizes[k];
        EXPECT_LT(ratio, 4.4) << sizes[k];
    }
}

TEST_F(SceneLoaderShaderInputsTest, BadShaderInputsReachTheUserInsideTheMaterialsError)
{
    Reference<Vestra::DiffuseMaterial> m = new Vestra::DiffuseMaterial();
    m->name = String("painted");
    m->albedo = new Vestra::ShaderWavelengthDependentParam(
        shaderInfo("def eval(vec3 pos) vec3 : vec3(paramk())", {realParam("my-param", 0.5)}));
    const std::string invalid =
        "Invalid character in shader parameter name: Only alphanumeric and underscore allowed: ";
    // Asks the loader for the material under UID 90 and returns the message of the failure, or an
    // empty string when it loads. Since the same UID is used throughout, a failed attempt must not
    // leave an entry that would answer the next one.
    auto loadError = [&](Vestra::Material* material) -> std::string
    {
        try
        {
            loader->getMaterial(material, context, 90, false);
        }
        catch (const Vestra::SceneLoaderExcep& e)
        {
            return e.what();
        }
        return "";
    };
    // The wrapper adds the material's kind and name in front and a full stop at the end. The
    // message about the shared colour below has a full stop already and so ends with two.
    EXPECT_EQ(loadError(m.getPointer()),
              "Error while loading diffuse material 'painted': " + invalid + "'my-param'.");

    // In the material's shared shader info, and a non-finite colour.
    m->albedo = new Vestra::ShaderWavelengthDependentParam(
        shaderInfo("def eval(vec3 pos) vec3 : vec3(1.0)"));
    // The shared info carries parameters but no shader text. The albedo shader is valid by itself,
    // so the error can come only from the shared list.
    m->shared_shader_info = shaderInfo("", {colourParam("tint", INF, 0, 0)});
    EXPECT_EQ(loadError(m.getPointer()),
              "Error while loading diffuse material 'painted': Shader parameter 'tint' has the "
              "value Inf; only finite values can be given to a shader..");

    // A compile error of the shader: the compiler's message, with its buffer, in the material's.
    m->shared_shader_info = Reference<Vestra::ShaderInfo>();
    m->albedo = new Vestra::ShaderWavelengthDependentParam(shaderInfo("def eval(vec3 pos) vec3 : ("));
    const std::string compile = loadError(m.getPointer());
    // The first check is that the message begins with the material's prefix, the next that the
    // compiler's own text, which speaks of a buffer, is kept inside it.
    EXPECT_EQ(compile.rfind("Error while loading diffuse material 'painted': ", 0), 0u) << compile;
    EXPECT_NE(compile.find("buffer"), std::string::npos) << compile;
    EXPECT_EQ(loader->materials.count(90), 0u);

    // The shared parameters and the parameter's own reach the shader.
    m->shared_shader_info = shaderInfo("", {realParam("k", 0.25)});
    // The shader calls one parameter from each list. If either definition were missing from the
    // source, the call would name an unknown function and compilation would fail.
    m->albedo = new Vestra::ShaderWavelengthDependentParam(
        shaderInfo("def eval(vec3 pos) vec3 : vec3(paramk(), paramj(), 0.0)",
                   {realParam("j", 0.75)}));
    EXPECT_EQ(loadError(m.getPointer()), "");
}
