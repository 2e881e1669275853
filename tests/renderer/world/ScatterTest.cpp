#include "renderer/world/Scatter.h"

#include "api/scene/SceneNodeModel.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/geometry/MeshTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/world/ObjectTestSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/shaders/ScatterShader.h"
#include "api/materials/ShaderInfo.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Tri = std::array<Vec3f, 3>;

const int32_t kTargetUID = 7;

// A square of side 2 tilted about the x axis (unit normal (0, -0.6, 0.8)), as two triangles.
std::vector<Tri> tiltedSquare()
{
    const Vec3f a(0.f, 0.f, 0.f), b(2.f, 0.f, 0.f), c(2.f, 1.6f, 1.2f), d(0.f, 1.6f, 1.2f);
    return {Tri{a, b, c}, Tri{a, c, d}};
}

// A flat square [x0, x0 + side] x [z0, z0 + side] at height y, facing +y, as two triangles.
std::vector<Tri> floorSquare(float x0, float z0, float side, float y = 0.f)
{
    const Vec3f a(x0, y, z0), b(x0, y, z0 + side), c(x0 + side, y, z0 + side),
        d(x0 + side, y, z0);
    return {Tri{a, b, c}, Tri{a, c, d}};
}

RefPtr<Material> materialWithUID(int32_t uid)
{
    RefPtr<Material> m = objtest::plainMaterial();
    m->materialUID = uid;
    return m;
}

// The target: one material slot per triangle (slot i holds the UID uids[i]) or one slot for all.
RefPtr<Object> targetObject(const std::vector<Tri>& tris, const std::vector<int32_t>& uids = {})
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("target");
    for (size_t i = 0; i < tris.size(); ++i)
    {
        meshtest::addRawTriangle(*mesh, tris[i][0], tris[i][1], tris[i][2]);
        if (!uids.empty())
            mesh->triangles[i].tri_mat_index = static_cast<uint32_t>(i) << 1;
    }
    std::vector<RefPtr<Material>> materials;
    if (uids.empty())
        materials.push_back(materialWithUID(100));
    for (int32_t uid : uids)
        materials.push_back(materialWithUID(uid));
    RefPtr<Object> o = objtest::makeObject(RefPtr<Geometry>(mesh.release()), materials);
    o->source_node_uid = kTargetUID;
    return o;
}

ProtoObjectGroup group(double weight, const Matrix3f& transform = Matrix3f::identity())
{
    ProtoObjectGroup g;
    g.geometry = objtest::flatTriangles({0.1f});
    g.materials.push_back(objtest::plainMaterial());
    g.transform = transform;
    g.weight = weight;
    return g;
}

Matrix3f matrix(std::initializer_list<float> e)
{
    return Matrix3f(std::vector<float>(e).data());
}

// The placement of one instance: position and base matrix.
struct Placed
{
    float v[12];
};

Placed placedOf(const Object& o)
{
    const Matrix4f m = o.getTransformPath().getObjectToWorldMatrix(0.0);
    Placed p;
    for (unsigned int r = 0; r < 3; ++r)
        p.v[r] = m.elem(r, 3);
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            p.v[3 + 3 * r + c] = m.elem(r, c);
    return p;
}

std::vector<Placed> placements(const std::vector<RefPtr<Object>>& objects)
{
    std::vector<Placed> out;
    for (const RefPtr<Object>& o : objects)
        out.push_back(placedOf(*o));
    return out;
}

// The Python model's answer for a scatter over the given target.
struct Model
{
    long candidates = -1;
    std::vector<Placed> placed;
};

std::string floatText(float x)
{
    std::ostringstream s;
    s.precision(9);
    s << x;
    return s.str();
}

// The model's input for a scatter over the given target (one material UID per triangle).
std::string modelCase(const Scatter& s, const std::vector<Tri>& tris,
                      const std::vector<int32_t>& uids)
{
    std::ostringstream j;
    j << "{\"tris\": [";
    for (size_t i = 0; i < tris.size(); ++i)
    {
        j << (i ? ", [" : "[");
        for (int k = 0; k < 3; ++k)
            j << (k ? ", [" : "[") << floatText(tris[i][k].x) << ", " << floatText(tris[i][k].y)
              << ", " << floatText(tris[i][k].z) << "]";
        j << "]";
    }
    j << "], \"tri_uids\": [";
    for (size_t i = 0; i < tris.size(); ++i)
        j << (i ? ", " : "") << (uids.empty() ? 100 : uids[i]);
    j << "], \"target_uid\": "
      << (s.target_materials.empty() ? std::string("null") : std::to_string(s.target_materials[0]))
      << ", \"density\": " << floatText(static_cast<float>(s.density)) << ", \"seed\": " << s.seed
      << ", \"evenness\": " << s.evenness << ", \"z_offset\": " << s.z_offset
      << ", \"scale_sd\": " << s.scale_std_dev << ", \"height_sd\": " << s.height_std_dev
      << ", \"orient_normal\": " << (s.orient_normal ? "true" : "false") << ", \"groups\": [";
    for (size_t g = 0; g < s.proto_object_groups.size(); ++g)
    {
        j << (g ? ", " : "") << "{\"weight\": " << s.proto_object_groups[g].weight
          << ", \"transform\": [";
        for (int k = 0; k < 9; ++k)
            j << (k ? ", " : "") << floatText(s.proto_object_groups[g].transform.e[k]);
        j << "]}";
    }
    j << "]}";
    return j.str();
}

// The model's answers for a list of cases, in one run.
std::vector<Model> runModel(const std::vector<std::string>& cases)
{
    std::string list = "[";
    for (size_t i = 0; i < cases.size(); ++i)
        list += (i ? ", " : "") + cases[i];
    list += "]";
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 " VESTRA_SOURCE_DIR
        "/tests/renderer/world/scatter_placement_reference.py '" + list + "'");
    EXPECT_EQ(r.exit_status, 0) << list;
    std::vector<Model> models;
    std::istringstream in(r.output);
    std::string word;
    while (in >> word)
    {
        if (word == "N")
        {
            models.emplace_back();
            in >> models.back().candidates;
            continue;
        }
        Placed p;
        p.v[0] = std::stof(word);
        for (int k = 1; k < 12; ++k)
            in >> p.v[k];
        if (!models.empty())
            models.back().placed.push_back(p);
    }
    EXPECT_EQ(models.size(), cases.size());
    return models;
}

class ScatterTest : public ::testing::Test
{
protected:
    ScatterTest() { node.setUID(static_cast<Vestra::SceneNodeUID>(kTargetUID)); }

    // A scatter over the target node with one group of weight 1.
    RefPtr<Scatter> makeScatter(double density, double evenness = 0.0)
    {
        RefPtr<Scatter> s(new Scatter());
        s->name = "grass";
        s->density = density;
        s->evenness = evenness;
        s->seed = 1234;
        s->target_node = &node;
        s->proto_object_groups.push_back(group(1.0));
        return s;
    }

    std::vector<RefPtr<Object>> run(Scatter& s)
    {
        std::vector<RefPtr<Object>> out;
        s.doScatter(world, log, out);
        return out;
    }

    const std::string& lastLine() const
    {
        static const std::string none;
        return log.msgs.empty() ? none : log.msgs.back();
    }

    Vestra::SceneNodeModel node;
    // Its worker pool serves the camera's set-up; its build is the world build.
    pathtest::TestWorld scene;
    World& world = scene.world;
    BufferedPrintOutput log;
};

void expectSamePlacements(const std::vector<Placed>& got, const std::vector<Placed>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        for (int k = 0; k < 12; ++k)
            ASSERT_EQ(got[i].v[k], want[i].v[k]) << "instance " << i << " value " << k;
}

float distance(const Placed& a, const Placed& b)
{
    const float dx = a.v[0] - b.v[0], dy = a.v[1] - b.v[1], dz = a.v[2] - b.v[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Native shader entries for the tests: one pair records every call and keeps everything, the
// other scales candidates by 2 or 1/2 (exact in floating point) and keeps the even ones.
struct ShaderCalls
{
    std::vector<int32_t> scale, create;
    std::vector<Vec4f> points;
};
ShaderCalls& shaderCalls()
{
    static ShaderCalls calls;
    return calls;
}
float recordScale(int32_t index)
{
    shaderCalls().scale.push_back(index);
    return 1.f;
}
bool recordCreate(int32_t index, const Vec4f* pos)
{
    shaderCalls().create.push_back(index);
    shaderCalls().points.push_back(*pos);
    return true;
}
float twiceOrHalf(int32_t index)
{
    return index % 4 == 0 ? 2.f : 0.5f;
}
bool keepEven(int32_t index, const Vec4f*)
{
    return index % 2 == 0;
}
} // namespace

// Every draw, the spacing hash, the normal deviates, the basis, the turn and the group choice,
// bit for bit against the independent model.
TEST_F(ScatterTest, PlacementMatchesTheModelBitForBit)
{
    struct Case
    {
        double density, evenness, scale_sd, height_sd, z_offset;
        bool orient_normal, two_groups, material_test;
    };
    const Case cases[] = {
        {20.0, 0.0, 0.0, 0.0, 0.0, true, false, false},
        {15.0, 0.5, 0.3, 0.2, 0.25, false, true, false},
        {12.0, 1.0, 0.5, 0.0, -1.5, true, true, true},
        {40.0, 0.8, 0.0, 2.5, 0.0, true, false, true}, // heights often at the 0.001 floor
    };
    const std::vector<int32_t> uids = {55, 66};
    std::vector<RefPtr<Scatter>> scatters;
    std::vector<std::string> inputs;
    for (const Case& c : cases)
    {
        RefPtr<Scatter> s = makeScatter(c.density, c.evenness);
        s->seed = 77;
        s->scale_std_dev = c.scale_sd;
        s->height_std_dev = c.height_sd;
        s->z_offset = c.z_offset;
        s->orient_normal = c.orient_normal;
        if (c.two_groups)
        {
            s->proto_object_groups.push_back(group(3.0, matrix({0.5f, 0, 0.1f, 0, 2, 0, -0.3f, 0, 1})));
            s->proto_object_groups[0].transform = matrix({0, -1, 0, 1, 0, 0, 0, 0, 1.5f});
        }
        if (c.material_test)
            s->target_materials.push_back(66);
        scatters.push_back(s);
        inputs.push_back(modelCase(*s, tiltedSquare(), uids));
    }
    const std::vector<Model> models = runModel(inputs);
    ASSERT_EQ(models.size(), scatters.size());
    world.addObject(targetObject(tiltedSquare(), uids));
    for (size_t i = 0; i < scatters.size(); ++i)
    {
        const Case& c = cases[i];
        EXPECT_EQ(models[i].candidates,
                  static_cast<long>(Scatter::candidateCount(c.density, 4.f, c.evenness)));
        ASSERT_GT(models[i].placed.size(), 5u);
        expectSamePlacements(placements(run(*scatters[i])), models[i].placed);
    }
}

TEST_F(ScatterTest, TheSameSeedGivesTheSameInstancesAndAnotherSeedOthers)
{
    world.addObject(targetObject(tiltedSquare()));
    RefPtr<Scatter> s = makeScatter(30.0, 0.7);
    s->scale_std_dev = 0.2;
    s->orient_normal = true;
    const std::vector<Placed> first = placements(run(*s));
    ASSERT_GT(first.size(), 10u);
    expectSamePlacements(placements(run(*s)), first);
    s->seed = 1235;
    const std::vector<Placed> other = placements(run(*s));
    ASSERT_FALSE(other.empty());
    EXPECT_NE(other[0].v[0], first[0].v[0]);
}

// Candidate counts ceil(density A (3 e^2 + 1)) and spacing radii sqrt(e) 0.7 / sqrt(density).
TEST_F(ScatterTest, CandidateCountsAndSpacingRadii)
{
    struct Case
    {
        double density;
        float area;
        double evenness;
        float count, radius;
    };
    const Case cases[] = {
        {0.0, 4.f, 0.5, 0.f, 0.f},     {10.0, 4.f, 0.0, 40.f, 0.f},
        {10.0, 4.f, 1.0, 160.f, 0.7f / std::sqrt(10.f)},
        {2.5, 3.f, 0.5, 14.f, std::sqrt(0.5f) * 0.7f / std::sqrt(2.5f)},
        {1.0, 0.2f, 0.0, 1.f, 0.f}, // ceil of a fraction
        {5.0, 0.f, 1.0, 0.f, 0.7f / std::sqrt(5.f)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Scatter::candidateCount(c.density, c.area, c.evenness), c.count)
            << c.density << " " << c.area << " " << c.evenness;
        if (c.density > 0.0) // without density there are no candidates to keep apart
        {
            EXPECT_NEAR(Scatter::spacingRadius(c.density, c.evenness), c.radius, 1e-6f);
        }
    }
}

TEST_F(ScatterTest, DensityZeroPlacesNothingAndReportsZero)
{
    world.addObject(targetObject(tiltedSquare()));
    RefPtr<Scatter> s = makeScatter(0.0, 0.5);
    EXPECT_TRUE(run(*s).empty());
    ASSERT_EQ(log.msgs.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lastLine(), std::regex("Scatter 'grass': Num objects scattered: 0, elapsed time: [0-9]+\\.[0-9]{3} s")))
        << lastLine();
}

// Without evenness every candidate is placed, however close; with evenness 1 four times as many
// candidates are drawn and no two placed ones lie closer than the radius, while the spacing is
// not overdone either.
TEST_F(ScatterTest, EvennessSpacesTheInstances)
{
    world.addObject(targetObject(tiltedSquare()));
    const double density = 50.0;
    RefPtr<Scatter> loose = makeScatter(density, 0.0);
    const std::vector<Placed> all = placements(run(*loose));
    EXPECT_EQ(all.size(), 200u);
    EXPECT_EQ(lastLine().substr(0, 44), "Scatter 'grass': Num objects scattered: 200,");
    float closest_loose = 1e30f;
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            closest_loose = std::min(closest_loose, distance(all[i], all[j]));

    RefPtr<Scatter> even = makeScatter(density, 1.0);
    const std::vector<Placed> spaced = placements(run(*even));
    const float r = Scatter::spacingRadius(density, 1.0);
    EXPECT_FLOAT_EQ(r, 0.7f / std::sqrt(50.f));
    EXPECT_LT(closest_loose, 0.5f * r);
    ASSERT_GT(spaced.size(), 20u);
    EXPECT_LT(spaced.size(), 800u);
    float closest = 1e30f;
    for (size_t i = 0; i < spaced.size(); ++i)
        for (size_t j = i + 1; j < spaced.size(); ++j)
            closest = std::min(closest, distance(spaced[i], spaced[j]));
    EXPECT_GE(closest, r * (1.f - 1e-6f));
    EXPECT_LT(closest, 1.2f * r);
}

// Evenness outside [0, 1] (which the loader never stores) is taken as the nearer end.
TEST_F(ScatterTest, OutOfRangeEvennessIsTakenAsTheNearerEnd)
{
    world.addObject(targetObject(tiltedSquare()));
    const double cases[][2] = {{5.0, 1.0}, {-2.0, 0.0},
                               {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    for (const auto& c : cases)
    {
        RefPtr<Scatter> s = makeScatter(30.0, c[1]);
        const std::vector<Placed> want = placements(run(*s));
        s->evenness = c[0];
        expectSamePlacements(placements(run(*s)), want);
    }
}

// With orient_normal off the basis before the turn is t = y, b = -x, n = z, whatever the surface
// normal: the base matrix is the turn Rz(theta) of that basis.
TEST_F(ScatterTest, WithoutNormalOrientationInstancesStandAlongWorldZ)
{
    world.addObject(targetObject(tiltedSquare()));
    RefPtr<Scatter> s = makeScatter(10.0);
    const std::vector<Placed> placed = placements(run(*s));
    ASSERT_EQ(placed.size(), 40u);
    float min_angle = 10.f, max_angle = -10.f;
    for (const Placed& p : placed)
    {
        const float* L = p.v + 3;
        EXPECT_EQ(L[0], L[4]);  // -sin
        EXPECT_EQ(L[1], -L[3]); // -cos, cos
        EXPECT_EQ(L[2], 0.f);
        EXPECT_EQ(L[5], 0.f);
        EXPECT_EQ(L[6], 0.f);
        EXPECT_EQ(L[7], 0.f);
        EXPECT_EQ(L[8], 1.f);
        EXPECT_NEAR(L[0] * L[0] + L[3] * L[3], 1.f, 1e-6f);
        const float angle = std::atan2(-L[0], L[3]);
        min_angle = std::min(min_angle, angle);
        max_angle = std::max(max_angle, angle);
    }
    EXPECT_GT(max_angle - min_angle, 4.f); // the turns spread round the circle
}

// Which objects are scattered over: the node's object (found anew each call), or every object
// holding the target material, once however many of its slots hold it.
TEST_F(ScatterTest, TargetsAreResolvedEveryCall)
{
    // A node that matches no object, without target material.
    world.addObject(targetObject(tiltedSquare()));
    world.objects[0]->source_node_uid = 8;
    RefPtr<Scatter> s = makeScatter(10.0);
    EXPECT_TRUE(run(*s).empty());
    EXPECT_TRUE(s->target_object.isNull());
    EXPECT_TRUE(std::regex_match(
        lastLine(), std::regex("Scatter 'grass': Num objects scattered: 0, elapsed time: .* s")));

    // Matched, then gone: the earlier target is not scattered over again.
    world.objects[0]->source_node_uid = kTargetUID;
    EXPECT_EQ(run(*s).size(), 40u);
    EXPECT_EQ(s->target_object.getPointer(), world.objects[0].getPointer());
    world.objects.clear();
    world.addObject(targetObject(floorSquare(0, 0, 1)));
    world.objects[0]->source_node_uid = 9;
    EXPECT_TRUE(run(*s).empty());
    EXPECT_TRUE(s->target_object.isNull());

    // By material: both slots of the first object and one of the second hold UID 66; the
    // third object has none. Each target gets its own candidates.
    world.objects.clear();
    world.addObject(targetObject(tiltedSquare(), {66, 66}));
    world.addObject(targetObject(floorSquare(5, 5, 1), {66, 12}));
    world.addObject(targetObject(floorSquare(9, 9, 1), {11, 12}));
    s->target_node = nullptr;
    s->target_materials = {66};
    const std::vector<Placed> placed = placements(run(*s));
    size_t on_first = 0, on_second = 0;
    for (const Placed& p : placed)
    {
        if (p.v[0] <= 2.f)
            ++on_first;
        else if (p.v[0] >= 5.f && p.v[0] <= 6.f && p.v[2] >= 5.f && p.v[2] <= 6.f)
            ++on_second;
        else
            ADD_FAILURE() << "instance at " << p.v[0] << ", " << p.v[1] << ", " << p.v[2];
    }
    EXPECT_EQ(on_first, 40u);
    // Only the half of the second square holding the material keeps its candidates.
    EXPECT_GT(on_second, 1u);
    EXPECT_LT(on_second, 10u);
}

// The shader is asked about the candidates that pass the spacing test, by their index on their
// target: counted from 0 on each target, the candidates the spacing test rejected included, at
// the surface point without the z offset.
TEST_F(ScatterTest, TheShaderSeesEachTargetsCandidatesCountedFromZero)
{
    world.addObject(targetObject(tiltedSquare(), {66, 66}));       // area 4
    world.addObject(targetObject(floorSquare(5, 5, 1), {66, 66})); // area 1
    RefPtr<Scatter> s = makeScatter(20.0, 0.5);
    s->target_node = nullptr;
    s->target_materials = {66};
    s->z_offset = 0.25;
    s->evaluator = new ScatterShaderEvaluator(recordScale, recordCreate);
    shaderCalls() = ShaderCalls();
    const std::vector<Placed> placed = placements(run(*s));
    const ShaderCalls& calls = shaderCalls();

    // Every placed instance was asked about once, scale first, at its own point.
    ASSERT_EQ(calls.create.size(), placed.size());
    EXPECT_EQ(calls.scale, calls.create);
    for (size_t j = 0; j < placed.size(); ++j)
    {
        EXPECT_EQ(calls.points[j][0], placed[j].v[0]) << j;
        EXPECT_EQ(calls.points[j][1], placed[j].v[1]) << j;
        EXPECT_EQ(calls.points[j][2] + 0.25f, placed[j].v[2]) << j;
    }

    // Two runs of rising indices, one per target, each from 0 and below that target's count.
    std::vector<std::vector<int32_t>> runs;
    for (size_t j = 0; j < calls.create.size(); ++j)
    {
        if (j == 0 || calls.create[j] <= calls.create[j - 1])
            runs.emplace_back();
        runs.back().push_back(calls.create[j]);
    }
    ASSERT_EQ(runs.size(), 2u);
    const uint32_t counts[2] = {static_cast<uint32_t>(Scatter::candidateCount(20.0, 4.f, 0.5)),
                                static_cast<uint32_t>(Scatter::candidateCount(20.0, 1.f, 0.5))};
    EXPECT_EQ(counts[0], 140u);
    EXPECT_EQ(counts[1], 35u);
    for (int t = 0; t < 2; ++t)
    {
        const std::vector<int32_t>& r = runs[static_cast<size_t>(t)];
        EXPECT_EQ(r.front(), 0) << t;
        EXPECT_LT(r.back(), static_cast<int32_t>(counts[t])) << t;
        // Candidates the spacing test turned away still took their index.
        EXPECT_GT(static_cast<size_t>(r.back()) + 1, r.size()) << t;
    }
    for (size_t j = 0; j < runs[0].size(); ++j)
        EXPECT_LE(placed[j].v[0], 2.f) << j; // the first run lies on the first target
    for (size_t j = runs[0].size(); j < placed.size(); ++j)
        EXPECT_GE(placed[j].v[0], 5.f) << j;
}

// The shader's factor multiplies an instance's scale; its veto removes that candidate alone,
// every other one keeps its place, turn and group. Without evenness candidate i is instance i.
TEST_F(ScatterTest, TheShaderScalesAndVetoesCandidatesWithoutMovingTheOthers)
{
    world.addObject(targetObject(tiltedSquare()));
    RefPtr<Scatter> s = makeScatter(20.0);
    s->scale_std_dev = 0.3;
    s->height_std_dev = 0.2;
    s->orient_normal = true;
    s->proto_object_groups.push_back(group(2.0, matrix({1, 0, 0.5f, 0, 3, 0, 0, 0, 1})));
    const std::vector<Placed> all = placements(run(*s));
    ASSERT_EQ(all.size(), 80u);

    // The same functions as plain entries and as a compiled scatter shader.
    const Vestra::Reference<Vestra::ShaderInfo> shader = new Vestra::ShaderInfo(
        Vestra::Vector<Vestra::Reference<Vestra::ShaderParam>>(), Vestra::Vector<Vestra::String>(),
        Vestra::Vector<Vestra::Texture>(),
        Vestra::String("def evalScale(int i) float : if i - (i / 4) * 4 == 0 then 2.0 else 0.5\n"
                       "def evalCreate(int i, vec3 p) bool : i - (i / 2) * 2 == 0\n"));
    const RefPtr<ScatterShaderEvaluator> evaluators[] = {
        new ScatterShaderEvaluator(twiceOrHalf, keepEven),
        compileScatterShader(*shader, PlatformUtils::getResourceDirectoryPath(), "")};
    for (const RefPtr<ScatterShaderEvaluator>& evaluator : evaluators)
    {
        s->evaluator = evaluator;
        const std::vector<Placed> kept = placements(run(*s));
        ASSERT_EQ(kept.size(), all.size() / 2);
        EXPECT_TRUE(std::regex_search(lastLine(), std::regex("Num objects scattered: 40,")));
        for (size_t j = 0; j < kept.size(); ++j)
        {
            const Placed& want = all[2 * j];
            const float factor = twiceOrHalf(static_cast<int32_t>(2 * j));
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(kept[j].v[k], want.v[k]) << j;
            for (int k = 3; k < 12; ++k)
                ASSERT_EQ(kept[j].v[k], factor * want.v[k]) << j << " " << k;
        }
    }
}

TEST_F(ScatterTest, AScatterWithoutGroupsPlacesNothing)
{
    world.addObject(targetObject(tiltedSquare()));
    RefPtr<Scatter> s = makeScatter(10.0, 0.5);
    s->proto_object_groups.clear();
    EXPECT_TRUE(run(*s).empty());
    EXPECT_EQ(lastLine().substr(0, 42), "Scatter 'grass': Num objects scattered: 0,");
}

// Counts that no spatial hash could hold are refused before anything is allocated or placed,
// also when only a later target asks for them.
TEST_F(ScatterTest, UnmanageableCandidateCountsAreRefused)
{
    const double huge_for_four = static_cast<double>(Scatter::MAX_CANDIDATES) / 4.0 * 1.001;
    for (const double density : {1e30, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), huge_for_four})
    {
        world.objects.clear();
        world.addObject(targetObject(floorSquare(0, 0, 0.1f), {66, 66}));
        world.addObject(targetObject(floorSquare(3, 3, 2), {66, 66})); // area 4
        RefPtr<Scatter> s = makeScatter(density, 0.0);
        s->target_materials = {66};
        log.msgs.clear();
        EXPECT_TRUE(run(*s).empty()) << density;
        ASSERT_EQ(log.msgs.size(), 1u);
        EXPECT_EQ(lastLine(), "Error while doing scattering: Scatter 'grass' needs more than "
                              "67108864 candidates on one target; nothing was scattered.");
    }
}

// A failing instance transform ends the call with the error line; the instances made before it
// stay. Group 1's singular transform fails at its first choice.
TEST_F(ScatterTest, AnObjectErrorKeepsTheInstancesMadeSoFar)
{
    world.addObject(targetObject(tiltedSquare()));
    RefPtr<Scatter> s = makeScatter(20.0);
    s->proto_object_groups.push_back(group(0.2, matrix({0, 0, 0, 0, 0, 0, 0, 0, 0})));
    const Model m = runModel({modelCase(*s, tiltedSquare(), {})}).at(0);
    size_t first_singular = 0;
    while (first_singular < m.placed.size() && m.placed[first_singular].v[11] != 0.f)
        ++first_singular;
    ASSERT_GT(first_singular, 0u);
    ASSERT_LT(first_singular, m.placed.size());

    const std::vector<RefPtr<Object>> out = run(*s);
    ASSERT_EQ(log.msgs.size(), 1u);
    EXPECT_EQ(lastLine(),
              "Error while doing scattering: base transformation matrix is not invertible");
    expectSamePlacements(placements(out),
                         std::vector<Placed>(m.placed.begin(), m.placed.begin() + first_singular));
}

// Only points inside every view plane of the camera survive culling.
TEST_F(ScatterTest, ViewCullingKeepsThePointsTheCameraSees)
{
    SobolTestSupport::ensureLoaded();
    world.setCamera(cornell::makeCamera(scene.tasks));
    world.addObject(targetObject(floorSquare(-10, -10, 20)));
    RefPtr<Scatter> s = makeScatter(1.0);
    EXPECT_EQ(run(*s).size(), 400u);
    s->view_culling = true;
    const std::vector<Placed> seen = placements(run(*s));
    EXPECT_GT(seen.size(), 5u);
    EXPECT_LT(seen.size(), 200u);
    const std::vector<Vec4f> planes = world.getCameraClipPlanes();
    ASSERT_FALSE(planes.empty());
    for (const Placed& p : seen)
        for (const Vec4f& pl : planes)
            EXPECT_LT(pl[0] * p.v[0] + pl[1] * p.v[1] + pl[2] * p.v[2], pl[3]);
}

// The world build places the instances after refining its own objects and keeps them, with or
// without a camera; its log carries the summary line.
TEST_F(ScatterTest, TheWorldBuildAddsTheInstances)
{
    SobolTestSupport::ensureLoaded();
    for (const bool with_camera : {true, false})
    {
        pathtest::TestWorld w;
        if (with_camera)
            w.world.setCamera(cornell::makeCamera(w.tasks));
        w.world.addObject(targetObject(tiltedSquare()));
        RefPtr<Scatter> s = makeScatter(10.0);
        s->z_offset = 0.2; // above the target, so that rays from above meet the instances first
        w.world.addScatter(s);
        w.settings.merging = false;
        w.build();
        EXPECT_EQ(w.world.objects.size(), 41u) << with_camera;
        bool summary = false;
        for (const std::string& line : w.log.msgs)
            summary = summary || line.rfind("Scatter 'grass': Num objects scattered: 40,", 0) == 0;
        EXPECT_TRUE(summary);
        bool emitter_line = false;
        for (const std::string& line : w.log.msgs)
            emitter_line = emitter_line ||
                           std::regex_match(line, std::regex("Building emitter info took [0-9]+\\.[0-9]{3} s"));
        EXPECT_TRUE(emitter_line);
        ASSERT_NE(w.world.object_tree, nullptr);
        // The instances are in the tree: a ray straight down onto the middle of one meets an
        // instance, not the target below.
        const Placed p = placedOf(*w.world.objects[1]);
        const float third = 0.1f / 3.f;
        const float x = p.v[0] + (p.v[3] + p.v[4]) * third, y = p.v[1] + (p.v[6] + p.v[7]) * third;
        HitInfo hit;
        const Object* met = nullptr;
        const Ray down(Vec4f(x, y, p.v[2] + 1.f, 1.f), Vec4f(0.f, 0.f, -1.f, 0.f), 0.f);
        w.world.object_tree->traceRay(down, w.context, met, hit, 10.f, 0.0);
        EXPECT_NE(met, nullptr);
        EXPECT_NE(met, w.world.objects[0].getPointer());
    }
}
