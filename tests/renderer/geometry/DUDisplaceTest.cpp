/*
 * Tests displacement from the splitting of work into ranges up to whole meshes. The level tests
 * weld a RayMesh into polygons and vertices, run one displacement pass over them with a list of
 * materials, and compare positions, normals and curvature with values worked out by hand. The mesh
 * tests displace the vertex records of a RayMesh in place, either directly or through the mesh's
 * own subdivision step. Tests with varying worker counts then demand results that are equal byte
 * for byte, because the passes run on several threads.
 */
#include "renderer/geometry/DU.h"
#include "foundation/PrintOutput.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"
#include "tests/renderer/geometry/DUTestSupport.h"
#include "tests/renderer/geometry/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

using DU::DUQuad;
using DU::DUVertex;

namespace
{

// ---- DU::runRangeTasks ----

struct RangeLog
{
    // Guards ranges, since tasks on different workers append to it at the same time.
    std::mutex mutex;
    // Filled in the order in which tasks run, which varies, so the test sorts it before comparing.
    std::vector<std::pair<size_t, size_t>> ranges;
};

// Notes the range it was given instead of working on it. The constructor takes the shared data,
// then begin and end, which is the form runRangeTasks creates tasks in.
class RecordRangeTask : public Vestra::Task
{
public:
    RecordRangeTask(RangeLog& log_, size_t begin_, size_t end_)
        : log(&log_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->ranges.push_back(std::make_pair(begin, end));
    }
    // Not owned: the log has to outlive every task that points to it.
    RangeLog* log;
    size_t begin, end;
};

// The chunk size is the item count divided by the workers, rounded up. Ten items from 5 to 15 on
// three workers give chunks of 4, 4 and 2. Five items on four workers give chunks of 2, so three
// tasks cover them and the fourth is left out.
TEST(DURunRangeTasks, SplitsRangesIntoCeilingChunks)
{
    using Ranges = std::vector<std::pair<size_t, size_t>>;
    struct Case
    {
        size_t workers, begin, end;
        Ranges expected;
    };
    const Case cases[] = {
        {0, 0, 10, {{0, 10}}},                       // no workers: one task
        {8, 0, 3, {{0, 1}, {1, 2}, {2, 3}}},         // more workers than items
        {4, 0, 8, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}}, // exact division
        {3, 5, 15, {{5, 9}, {9, 13}, {13, 15}}},     // inexact, offset begin
        {4, 0, 5, {{0, 2}, {2, 4}, {4, 5}}},         // a chunk that would be empty
        {4, 7, 7, {}},                               // empty range
        {4, 9, 3, {}},                               // begin after end
    };
    for (const Case& c : cases)
    {
        TaskManager tm(c.workers);
        RangeLog log;
        // The log is read without its lock straight afterwards, which relies on this call
        // returning only when all tasks have finished.
        DU::runRangeTasks<RecordRangeTask>(tm, &log, c.begin, c.end);
        std::sort(log.ranges.begin(), log.ranges.end());
        EXPECT_EQ(log.ranges, c.expected)
            << c.workers << " workers, [" << c.begin << ", " << c.end << ")";
    }
}

// ---- DUUVCoordEvaluator ----

TEST(DUUVCoordEvaluator, AnswersTheStoredVertex)
{
    DU::DUUVCoordEvaluator e;
    e.pos = Vec4f(1, 2, 3, 1);
    e.uvs[0] = Vec2f(0.25f, 0.5f);
    // Set 1 holds data although the count is 1, so a zero answer for it shows that the count
    // decides, not the contents.
    e.uvs[1] = Vec2f(7, 8);
    e.num_uv_sets = 1;
    // A meaningless hit: the evaluator must answer from its stored vertex without looking at the
    // coordinates or the index.
    const HitInfo hit(Vec2f(-666, -666), 0xffffffffu);
    EXPECT_EQ(e.getTexCoords(hit, 0).x, 0.25f);
    EXPECT_EQ(e.getTexCoords(hit, 1).x, 0.f); // at the count
    EXPECT_EQ(e.getTexCoords(hit, 9).y, 0.f); // beyond the room
    Matrix2f m;
    // The derivative query gives zero instead of the stored 0.25, and sets the matrix to the
    // identity.
    const Vec2f uv = e.getTexCoordPartialDerivs(hit, 0, m);
    EXPECT_EQ(uv.x, 0.f);
    EXPECT_EQ(m.e[0], 1.f);
    EXPECT_EQ(m.e[1], 0.f);
    EXPECT_EQ(m.e[3], 1.f);
    Vec4f p, n;
    // Starts at -1 so that the 0 checked below must have been written by the call.
    float err = -1;
    e.getPosAndGeomNormal(hit, p, err, n);
    EXPECT_EQ(p.x[2], 3.f);
    EXPECT_EQ(err, 0.f);
    EXPECT_EQ(n.x[3], 0.f);
}

// ---- Normals and displacement of a level ----

struct Level
{
    // A polygon's vertices index verts. A triangle is kept in the same type with -1 as its fourth
    // vertex.
    std::vector<DUQuad> quads;
    std::vector<DUVertex> verts;
    // Holds num_uv_sets pairs for each vertex, so set s of vertex v is at v * num_uv_sets + s.
    std::vector<Vec2f> uvs;
    uint32_t num_uv_sets = 0;
};

// Welding can merge records or split them at seams, so vertex numbers and counts need not match
// those of the mesh. Tests that need a certain vertex look it up by position or through a polygon.
Level levelOf(const RayMesh& mesh)
{
    Level l;
    DU::buildQuadMesh(mesh.triangles, mesh.quads, mesh.vertices, mesh.uvs, mesh.num_uv_sets,
                      l.quads, l.verts, l.uvs);
    l.num_uv_sets = mesh.num_uv_sets;
    return l;
}

// Leaves the level unchanged and returns the displaced vertices in the same order, so out[i] can
// be compared with l.verts[i]. An empty material list is allowed and displaces nothing.
std::vector<DUVertex> displaceLevel(const Level& l, const std::vector<RefPtr<Material>>& materials,
                                    bool final, size_t workers = 3)
{
    TaskManager tm(workers);
    std::vector<DUVertex> out;
    DU::evalDisplacementAndNormals(tm, materials.data(), materials.size(), l.quads, l.verts, l.uvs,
                                   l.num_uv_sets, final, out);
    return out;
}

void expectVec(const Vec3f& a, const Vec3f& b, float tol = 1e-6f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(DUDisplacement, FlatQuadMovesAlongItsNormal)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    dutest::quadGrid(*mesh, 1);
    const Level l = levelOf(*mesh);
    // Material 0 lifts every corner by 0.5 along (0, 0, 1); x and y must stay, and a flat quad has
    // no curvature.
    const std::vector<DUVertex> out = displaceLevel(l, {dutest::constantDisplacing(0.5)}, true);
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        expectVec(out[i].normal, Vec3f(0, 0, 1));
        expectVec(out[i].pos, Vec3f(l.verts[i].pos.x, l.verts[i].pos.y, 0.5f));
        EXPECT_EQ(out[i].displacement, 0.5f);
        EXPECT_EQ(out[i].H, 0.f);
    }
}

TEST(DUDisplacement, FlatGridHasTheGridNormalAndNoCurvature)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    dutest::quadGrid(*mesh, 3);
    Level l = levelOf(*mesh);
    // Wrong starting values, so the checks pass only if the final pass overwrites curvature,
    // normal and displacement.
    for (DUVertex& v : l.verts)
        v.H = 5.f, v.normal = Vec3f(1, 0, 0), v.displacement = 2.f;
    const std::vector<DUVertex> out = displaceLevel(l, {}, true);
    for (size_t i = 0; i < out.size(); ++i)
    {
        expectVec(out[i].normal, Vec3f(0, 0, 1));
        EXPECT_TRUE(out[i].pos.x == l.verts[i].pos.x && out[i].pos.z == 0.f);
        EXPECT_EQ(out[i].H, 0.f) << i; // also at the interior vertices
        EXPECT_EQ(out[i].displacement, 0.f);
    }
}

// The estimate of the final pass on a divided sphere of radius 2 is near -1 / r at the
// vertices of valence 6 (the twelve of valence 5 are about 15 % off), and is not computed by a
// pass that is not final.
TEST(DUDisplacement, CurvatureOfASphere)
{
    std::unique_ptr<RayMesh> mesh = meshtest::weldedIcosphere(3, 2.f);
    // The given normals are made useless on purpose: the curvature must come from normals that the
    // pass works out from the polygons.
    for (size_t i = 0; i < mesh->vertices.size(); ++i)
        mesh->vertices[i].normal = Vec3f(0, 0, 1);
    Level l = levelOf(*mesh);
    // Counts the triangles at each vertex, which on a closed surface equals its number of edges,
    // and so selects the tolerance below.
    std::vector<int> valence(l.verts.size(), 0);
    for (const DUQuad& q : l.quads)
        for (int k = 0; k < 3; ++k)
            valence[q.vertices[k]]++;
    const std::vector<DUVertex> out = displaceLevel(l, {}, true);
    // For radius 2 the expected value is -1 / 2. The tolerance is 1 % of that at valence 6 and 16
    // % elsewhere.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i].H, -0.5f, valence[i] == 6 ? 0.005f : 0.08f) << valence[i];
    // A pass that is not final must carry the old curvature through, so the marker 3 has to
    // survive.
    for (DUVertex& v : l.verts)
        v.H = 3.f;
    for (const DUVertex& v : displaceLevel(l, {}, false))
        EXPECT_EQ(v.H, 3.f);
}

// Two quads side by side whose UVs jump along the shared edge: the records there are separate,
// one displaced by 0.2 and one by 0.5 (the displacement is UV x).
TEST(DUDisplacement, RecordsAtOnePlaceShareTheSmallestDisplacement)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    mesh->setMaxNumTexcoordSets(1);
    const Vec3f p[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    for (const Vec3f& x : p)
        mesh->addVertex(x, Vec3f(0, 0, 1));
    // UV indices 0 to 3 belong to the first quad and carry 0.2; indices 4 to 7 belong to the
    // second and carry 0.5.
    for (int k = 0; k < 4; ++k)
        mesh->addUVs({Vec2f(0.2f, 0)});
    for (int k = 0; k < 4; ++k)
        mesh->addUVs({Vec2f(0.5f, 0)});
    RayMeshQuad q0, q1;
    // Both quads use vertices 1 and 2, so only their UVs differ along the shared edge.
    const uint32_t v0[4] = {0, 1, 2, 3}, v1[4] = {1, 4, 5, 2};
    for (int k = 0; k < 4; ++k)
    {
        q0.vertex_indices[k] = v0[k], q0.uv_indices[k] = (uint32_t)k;
        q1.vertex_indices[k] = v1[k], q1.uv_indices[k] = 4 + (uint32_t)k;
    }
    q0.mat_index = q1.mat_index = 0;
    mesh->quads.push_back(q0);
    mesh->quads.push_back(q1);
    const Level l = levelOf(*mesh);
    // Six places but eight vertices: each end of the shared edge is split in two by the UV jump.
    ASSERT_EQ(l.verts.size(), 8u);
    const std::vector<DUVertex> out = displaceLevel(
        l, {dutest::displacing([](const Vec4f&, const Vec2f& uv, const Vec2f&) { return uv.x; })},
        false);
    for (size_t i = 0; i < out.size(); ++i)
    {
        // At x = 1 the records would move by 0.2 and 0.5 and tear apart; both take the smaller,
        // 0.2. Only the corners at x = 2 keep 0.5.
        const bool far_side = l.verts[i].pos.x == 2.f;
        const float expected = far_side ? 0.5f : 0.2f;
        EXPECT_FLOAT_EQ(out[i].displacement, expected) << i;
        EXPECT_FLOAT_EQ(out[i].pos.z, expected) << i;
    }
}

// A unit quad and, beside it, a quad whose first three corners lie on a line (a zero normal).
TEST(DUDisplacement, DegenerateQuadAddsAZeroNormalAndAZeroFanGetsZ)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    const Vec3f p[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, -1, 0}, {3, 0, 5}};
    for (const Vec3f& x : p)
        mesh->addVertex(x, Vec3f(0, 0, 1));
    dutest::addQuad(*mesh, 0, 1, 2, 3);
    // Its corners 2, 1 and 4 all lie on x = 1. The fourth, (3, 0, 5), is off the plane, so a
    // normal taken from other corners would tilt the result.
    dutest::addQuad(*mesh, 2, 1, 4, 5);
    const Level l = levelOf(*mesh);
    // Makes sure the quads are linked, so that the zero normal really takes part in the sums at
    // the shared vertices.
    ASSERT_EQ(l.quads[0].adjacent[1], 1);
    const std::vector<DUVertex> out = displaceLevel(l, {}, true);
    // Shared vertices get (0, 0, 1) plus zero. The two corners used only by the degenerate quad
    // sum to zero and fall back to z.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(out[i].normal.x == 0.f && out[i].normal.y == 0.f && out[i].normal.z == 1.f)
            << i;
    // A quad alone whose normal is zero.
    std::unique_ptr<RayMesh> alone = meshtest::newMesh();
    // The given normals point along x, so a result of z shows the fallback and not the input.
    for (const Vec3f& x : {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0), Vec3f(0, 3, 4)})
        alone->addVertex(x, Vec3f(1, 0, 0));
    dutest::addQuad(*alone, 0, 1, 2, 3);
    for (const DUVertex& v : displaceLevel(levelOf(*alone), {}, true))
    {
        EXPECT_TRUE(v.normal.x == 0.f && v.normal.y == 0.f && v.normal.z == 1.f);
        // The curvature estimate must not turn into NaN or infinity when the quad has no usable
        // normal.
        EXPECT_TRUE(std::isfinite(v.H));
    }
}

TEST(DUDisplacement, MaterialWithoutDisplacementGivesZero)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    dutest::quadGrid(*mesh, 2);
    Level l = levelOf(*mesh);
    // A leftover displacement of 7 must be reset to 0, not applied or kept.
    for (DUVertex& v : l.verts)
        v.displacement = 7.f;
    const std::vector<DUVertex> out = displaceLevel(l, {dutest::notDisplacing()}, true);
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_EQ(out[i].displacement, 0.f);
        EXPECT_TRUE(out[i].pos.x == l.verts[i].pos.x && out[i].pos.y == l.verts[i].pos.y &&
                    out[i].pos.z == 0.f);
    }
}

// Corners a = (0, 0, 0) and b = (2, 0, 0) of a flat quad, displaced by 1 and 3; m anchored on
// a-b and m2 anchored on a-m, both with displacements of their own (10).
TEST(DUDisplacement, AnchoredPointsLandOnTheDisplacedEdge)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    for (const Vec3f& x : {Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(2, 1, 0), Vec3f(0, 1, 0)})
        mesh->addVertex(x, Vec3f(0, 0, 1));
    dutest::addQuad(*mesh, 0, 1, 2, 3);
    Level l = levelOf(*mesh);
    // Read from the polygon, because welding decides the vertex numbers.
    const int32_t a = l.quads[0].vertices[0], b = l.quads[0].vertices[1];
    DUVertex m = l.verts[a];
    m.pos = Vec3f(1, 0, 0);
    // An anchored vertex takes its place from the two vertices in edge_ends after these have
    // moved. The mesh has no UV sets, so vertices can be appended without adding UVs.
    m.anchored = 1;
    m.edge_ends[0] = a, m.edge_ends[1] = b;
    // A displacement that must be ignored: applying it would put the point far off the edge.
    m.displacement = 10.f;
    l.verts.push_back(m);
    DUVertex m2 = m;
    m2.pos = Vec3f(0.5f, 0, 0);
    // The second end is m itself, which is now the last vertex, so m has to be pushed first. It
    // also means that m must be placed before m2 can be.
    m2.edge_ends[0] = a, m2.edge_ends[1] = (int32_t)l.verts.size() - 1;
    l.verts.push_back(m2);
    const std::vector<DUVertex> out = displaceLevel(
        l,
        {dutest::displacing([](const Vec4f& p, const Vec2f&, const Vec2f&)
                            { return p.x[0] == 0.f   ? 1.f
                                     : p.x[0] == 2.f ? 3.f
                                                     : 10.f; })},
        true);
    expectVec(out[a].pos, Vec3f(0, 0, 1));
    expectVec(out[b].pos, Vec3f(2, 0, 3));
    // Halfway between (0, 0, 1) and (2, 0, 3).
    expectVec(out[4].pos, Vec3f(1, 0, 2));
    // Halfway between the displaced a, (0, 0, 1), and the displaced m, (1, 0, 2).
    expectVec(out[5].pos, Vec3f(0.5f, 0, 1.5f));
}

// Polygon 0 (material 1, displacement 0.7) and polygon 1 (material 0, displacement 0.1) share an
// edge through the same records: the lower polygon number's material evaluates them, whatever
// the workers.
TEST(DUDisplacement, LowestPolygonNumberChoosesTheMaterial)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    for (const Vec3f& x : {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0),
                           Vec3f(2, 0, 0), Vec3f(2, 1, 0)})
        mesh->addVertex(x, Vec3f(0, 0, 1));
    // The last argument is the material: polygon 0 has the higher material number and the larger
    // displacement, so neither the lowest material nor the smallest height can explain the
    // expected 0.7.
    dutest::addQuad(*mesh, 0, 1, 2, 3, 1);
    dutest::addQuad(*mesh, 1, 4, 5, 2, 0);
    const Level l = levelOf(*mesh);
    const std::vector<RefPtr<Material>> materials = {dutest::constantDisplacing(0.1),
                                                     dutest::constantDisplacing(0.7)};
    for (size_t workers : {1, 2, 8})
        for (int run = 0; run < 5; ++run)
        {
            const std::vector<DUVertex> out = displaceLevel(l, materials, false, workers);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_FLOAT_EQ(out[i].displacement, l.verts[i].pos.x == 2.f ? 0.1f : 0.7f)
                    << i << " with " << workers << " workers";
        }
}

// Stricter than comparing floats: 0 and -0 count as different. The sizes are compared first, so
// memcmp never reads past the shorter vector.
bool sameBytes(const std::vector<DUVertex>& a, const std::vector<DUVertex>& b)
{
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(DUVertex)) == 0;
}

// An icosphere with a seam of UV jumps and two materials, alternating by polygon.
std::unique_ptr<RayMesh> busySphere()
{
    std::unique_ptr<RayMesh> mesh = meshtest::weldedIcosphere(3, 1.f);
    mesh->setMaxNumTexcoordSets(1);
    // Adds one UV pair per vertex in vertex order, so UV index i goes with vertex i. The jump from
    // 0.25 to 0.75 follows the sign of x.
    for (size_t i = 0; i < mesh->vertices.size(); ++i)
    {
        RayMeshVertex& v = mesh->vertices[i];
        v.normal = v.pos;
        mesh->addUVs({Vec2f(v.pos.x > 0 ? 0.25f : 0.75f, v.pos.y)});
    }
    for (size_t t = 0; t < mesh->triangles.size(); ++t)
    {
        // The material number is stored from bit 1 upwards, so materials 0 and 1 are written as 0
        // and 2.
        mesh->triangles[t].tri_mat_index = (uint32_t)(t % 2) << 1;
        for (int k = 0; k < 3; ++k)
            mesh->triangles[t].uv_indices[k] = mesh->triangles[t].vertex_indices[k];
        if (t % 3 == 0) // UVs of their own at a few triangles, making seams
            for (int k = 0; k < 3; ++k)
            {
                mesh->addUVs({Vec2f(0.1f * (float)k, 0.5f)});
                // The pair just added is the last one, as the mesh has a single UV set.
                mesh->triangles[t].uv_indices[k] = (uint32_t)mesh->uvs.size() - 1;
            }
    }
    return mesh;
}

// Heights depend on position, on UVs and on which material is used, so a vertex evaluated with
// another polygon's material or UVs would change the bytes.
std::vector<RefPtr<Material>> twoVaryingMaterials()
{
    return {dutest::displacing([](const Vec4f& p, const Vec2f& uv, const Vec2f&)
                               { return 0.1f * std::sin(5.f * p.x[0]) + uv.x; }),
            dutest::displacing([](const Vec4f& p, const Vec2f& uv, const Vec2f&)
                               { return 0.2f * std::cos(3.f * p.x[1]) - uv.y; })};
}

TEST(DUDisplacement, ResultsDoNotDependOnTheWorkers)
{
    std::unique_ptr<RayMesh> mesh = busySphere();
    const Level l = levelOf(*mesh);
    const std::vector<RefPtr<Material>> materials = twoVaryingMaterials();
    for (bool final : {false, true})
    {
        // The run with one worker is the reference for the larger worker counts and for the run in
        // place.
        const std::vector<DUVertex> one = displaceLevel(l, materials, final, 1);
        for (size_t workers : {2, 8})
            EXPECT_TRUE(sameBytes(one, displaceLevel(l, materials, final, workers)))
                << workers << " workers";
        // Displacing in place gives the same.
        Level in_place = l;
        TaskManager tm(8);
        DU::evalDisplacementAndNormals(tm, materials.data(), materials.size(), in_place.quads,
                                       in_place.verts, in_place.uvs, in_place.num_uv_sets, final,
                                       in_place.verts);
        EXPECT_TRUE(sameBytes(one, in_place.verts));
    }
}

// ---- DU::displace ----

std::vector<RayMeshVertex> verticesOf(const RayMesh& mesh)
{
    // Takes a copy, so that positions from before an in-place displacement can still be compared.
    return std::vector<RayMeshVertex>(mesh.vertices.data(),
                                      mesh.vertices.data() + mesh.vertices.size());
}

// Calls the displacement alone and changes mesh.vertices in place; no subdivision or recomputing
// of normals is requested here.
void displaceMesh(RayMesh& mesh, const std::vector<RefPtr<Material>>& materials, size_t workers = 3)
{
    TaskManager tm(workers);
    DU::displace(tm, materials.data(), materials.size(), mesh.triangles, mesh.quads, mesh.vertices,
                 mesh.uvs, mesh.num_uv_sets);
}

TEST(DUDisplace, PerFaceCubeCornersMoveByTheMeanOfTheirFaceNormals)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("cube");
    dutest::perFaceCube(*mesh);
    const std::vector<RayMeshVertex> before = verticesOf(*mesh);
    const float h = 0.3f;
    displaceMesh(*mesh, {dutest::constantDisplacing(h)});
    for (size_t i = 0; i < before.size(); ++i)
    {
        const Vec3f& p = before[i].pos;
        // The three faces at a corner have normals along the signs of its coordinates.
        const Vec3f expected(p.x + h * (p.x > 0 ? 1.f : -1.f) / 3.f,
                             p.y + h * (p.y > 0 ? 1.f : -1.f) / 3.f,
                             p.z + h * (p.z > 0 ? 1.f : -1.f) / 3.f);
        expectVec(mesh->vertices[i].pos, expected, 1e-6f);
    }
}

// Every triangle edge is shared by exactly two triangles, matched by end positions.
void expectWatertight(const RayMesh& mesh)
{
    // Keyed by position rather than by vertex index, so separate records at one place count as the
    // same end only if their coordinates are equal.
    std::map<std::pair<std::vector<float>, std::vector<float>>, int> edges;
    for (size_t i = 0; i < mesh.triangles.size(); ++i)
        for (int k = 0; k < 3; ++k)
        {
            const RayMeshTriangle& t = mesh.triangles[i];
            const Vec3f& a = mesh.vertices[t.vertex_indices[k]].pos;
            const Vec3f& b = mesh.vertices[t.vertex_indices[(k + 1) % 3]].pos;
            std::vector<float> pa = {a.x, a.y, a.z}, pb = {b.x, b.y, b.z};
            // Puts the ends in a fixed order, because neighbouring triangles run along their
            // shared edge in opposite directions.
            if (pb < pa)
                std::swap(pa, pb);
            edges[std::make_pair(pa, pb)]++;
        }
    for (const auto& e : edges)
        EXPECT_EQ(e.second, 2);
}

// Runs the mesh's own preparation with an identity matrix. The tests judge the resulting mesh and
// do not use the returned flag.
bool prepare(RayMesh& mesh, const std::vector<RefPtr<Material>>& materials)
{
    TaskManager tm(3);
    BufferedPrintOutput print;
    return mesh.subdivideAndDisplace(tm, materials.data(), materials.size(), Matrix4f::identity(),
                                     {}, 0.001, {}, print, false, nullptr);
}

TEST(DUDisplace, DisplacedPerFaceCubeStaysWatertightThroughTheMesh)
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("cube", false, 0, false, false, 4.0, 0.0, 0.0));
    dutest::perFaceCube(*mesh);
    prepare(*mesh, {dutest::constantDisplacing(0.25)});
    // Each of the six quads has become two triangles, and the quad list has been emptied.
    ASSERT_EQ(mesh->triangles.size(), 12u);
    EXPECT_TRUE(mesh->quads.empty());
    expectWatertight(*mesh);
    EXPECT_NEAR(mesh->vertices[0].pos.x, 0.5f + 0.25f / 3.f, 1e-6f);
}

// A ramp displacement d = x / 4 over a flat grid tilts it; the mesh then recomputes its normals
// although they were given.
TEST(DUDisplace, MeshWithDisplacingMaterialIsDisplacedAndGetsNewNormals)
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("grid", false, 0, false, false, 4.0, 0.0, 0.0));
    dutest::quadGrid(*mesh, 4);
    // Without given normals the recomputing checked below would prove nothing.
    ASSERT_TRUE(mesh->vertexNormalsGiven());
    prepare(*mesh, {dutest::displacing([](const Vec4f& p, const Vec2f&, const Vec2f&)
                                       { return 0.25f * p.x[0]; })});
    // The tilted plane z = x / 4 has the normal (-0.25, 0, 1), whose length is the root of 1 +
    // 0.0625.
    const float l = std::sqrt(1.f + 0.0625f);
    for (const RayMeshVertex& v : verticesOf(*mesh))
    {
        EXPECT_FLOAT_EQ(v.pos.z, 0.25f * v.pos.x);
        expectVec(v.normal, Vec3f(-0.25f / l, 0, 1.f / l), 1e-5f);
    }
    // No displacing material: the given normals and positions stay.
    std::unique_ptr<RayMesh> plain(new RayMesh("plain", false, 0, false, false, 4.0, 0.0, 0.0));
    dutest::quadGrid(*plain, 2);
    // An odd normal on a flat grid: if the normals were recomputed it would turn back to z.
    plain->vertices[0].normal = Vec3f(1, 0, 0);
    prepare(*plain, {dutest::notDisplacing()});
    EXPECT_EQ(plain->vertices[0].normal.x, 1.f);
    EXPECT_EQ(plain->vertices[4].pos.z, 0.f);
}

TEST(DUDisplace, UVSetBeyondTheMeshCountReadsZero)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    dutest::quadGrid(*mesh, 1);
    // The factor 100 makes any non-zero value read from the second set stand out; with zeros the
    // height is 0.5 * x + 0.125.
    displaceMesh(*mesh,
                 {dutest::displacing([](const Vec4f&, const Vec2f& uv0, const Vec2f& uv1)
                                     { return 100.f * (uv1.x + uv1.y) + 0.5f * uv0.x + 0.125f; })});
    for (const RayMeshVertex& v : verticesOf(*mesh))
        EXPECT_FLOAT_EQ(v.pos.z, 0.5f * v.pos.x + 0.125f);
}

// Records at one place move together, by the mean over the displaced corners there; a record
// used only by a polygon of a non-displacing material moves too.
TEST(DUDisplace, RecordsAtOnePlaceMoveByTheMeanOfTheDisplacedCorners)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh();
    for (const Vec3f& x : {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0),    // triangle 0
                           Vec3f(0, 0, 0), Vec3f(0, -1, 0), Vec3f(1, 0, 0),   // triangle 1
                           Vec3f(0, 0, 0), Vec3f(-1, 0, 0), Vec3f(0, -1, 0)}) // triangle 2
        mesh->addVertex(x, Vec3f(0, 0, 1));
    // The last argument gives each triangle its own material: 0.3, 0.9 and none.
    dutest::addTri(*mesh, 0, 1, 2, 0, 0, 0, 0);
    dutest::addTri(*mesh, 3, 4, 5, 0, 0, 0, 1);
    dutest::addTri(*mesh, 6, 7, 8, 0, 0, 0, 2);
    displaceMesh(*mesh, {dutest::constantDisplacing(0.3), dutest::constantDisplacing(0.9),
                         dutest::notDisplacing()});
    // The mean of 0.3 and 0.9. The corner of triangle 2 does not count, or the result would be
    // 0.4.
    for (uint32_t i : {0u, 3u, 6u})
        EXPECT_FLOAT_EQ(mesh->vertices[i].pos.z, 0.6f);
    // Shared with triangle 1's record at (1, 0, 0), hence the mean again, while vertices 2 and 4
    // follow their only displacing triangle.
    EXPECT_FLOAT_EQ(mesh->vertices[1].pos.z, 0.6f);
    EXPECT_FLOAT_EQ(mesh->vertices[2].pos.z, 0.3f);
    EXPECT_FLOAT_EQ(mesh->vertices[4].pos.z, 0.9f);
    EXPECT_FLOAT_EQ(mesh->vertices[8].pos.z, 0.9f); // at triangle 1's corner (0, -1, 0)
    // No displaced corner lies at (-1, 0, 0), so this record stays where it was.
    EXPECT_FLOAT_EQ(mesh->vertices[7].pos.z, 0.f);
}

TEST(DUDisplace, ResultsDoNotDependOnTheWorkers)
{
    std::vector<std::vector<RayMeshVertex>> results;
    for (size_t workers : {1, 2, 8})
    {
        // A new mesh for each run, because displacing changes it in place.
        std::unique_ptr<RayMesh> mesh = busySphere();
        displaceMesh(*mesh, twoVaryingMaterials(), workers);
        results.push_back(verticesOf(*mesh));
    }
    // Each run is compared with the one on a single worker; the length comes from that first
    // result, so every run must keep the vertex count.
    for (size_t r = 1; r < results.size(); ++r)
        EXPECT_EQ(std::memcmp(results[0].data(), results[r].data(),
                              results[0].size() * sizeof(RayMeshVertex)),
                  0);
}

} // namespace
