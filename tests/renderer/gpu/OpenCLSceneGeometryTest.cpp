/*
 * Checks how a world's meshes become the flat byte buffers the OpenCL renderer reads, from single
 * packed node references up to rays traced over a whole scene. Most tests fill the fixture's
 * world, call convert() and then copy records out of the returned arrays into layout structs to
 * compare fields. Records are matched to world objects through their object_index, because their
 * order in the buffer need not be the order of insertion. The hierarchy is tested on its own with
 * hand-made builder nodes, then end to end by comparing a traversal of the buffers with the
 * engine's own ray tracing. The world must be complete before convert() is called, since the
 * checks read the arrays of that one conversion.
 */
#include "renderer/gpu/OpenCLMeshBuild.h"
#include "renderer/gpu/OpenCLSceneMeshData.h"

#include "renderer/base/FullHitInfo.h"
#include "renderer/base/Ray.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/world/EmitterInfo.h"
#include "foundation/Exception.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/geometry/MeshTestSupport.h"
#include "tests/renderer/gpu/GPUGeometryFixture.h"
#include "tests/renderer/gpu/GPUSceneTraversal.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace worldtest;
using gpugeometry::meshObject;

namespace
{
// The records are raw bytes, so the helper copies them into the layout struct with memcpy; casting
// the byte pointer instead would break the aliasing rules. The index is not checked, so callers
// must stay below triangles.size().
OpenCLTriangleLayout triangle(const OpenCLSceneData& scene, size_t i)
{
    OpenCLTriangleLayout t;
    std::memcpy(&t, scene.triangles[i].bytes, sizeof(t));
    return t;
}
// Same byte copy as triangle(), for interior nodes; leaves have no record here, because they live
// entirely inside the 32-bit reference of their parent.
OpenCLBVHNodeLayout bvhNode(const OpenCLSceneData& scene, size_t i)
{
    OpenCLBVHNodeLayout n;
    std::memcpy(&n, scene.bvh_nodes[i].bytes, sizeof(n));
    return n;
}

// A leaf reference uses bit 31 as the leaf mark, the next 26 bits for the first element and the
// low 5 bits for the count, which is why a leaf holds at most 31 elements. For first 7 and count
// 31 the value is 0x80000000 + 224 + 31 = 0x800000ff.
TEST(OpenCLNodeRef, LeafReferencesPackFirstAndCountAndRefuseFirstIndicesBeyond26Bits)
{
    struct Case
    {
        uint64_t first;
        uint32_t count;
        uint32_t expected;
    };
    // The last row is the largest pair that fits: 2^26 - 1 shifted left by 5, plus 31, fills the
    // lower 31 bits, and the leaf mark makes it 0xffffffff. The first row shows that an empty leaf
    // is still recognised as a leaf.
    const Case cases[] = {{0, 0, 0x80000000u},
                          {0, 1, 0x80000001u},
                          {7, 31, 0x80000000u | (7u << 5) | 31u},
                          {(1u << 26) - 1, 31, 0xffffffffu}};
    for (const Case& c : cases)
    {
        const uint32_t ref = OpenCLNodeRef::leaf(c.first, c.count);
        EXPECT_EQ(ref, c.expected);
        EXPECT_TRUE(OpenCLNodeRef::isLeaf(ref));
        EXPECT_EQ(OpenCLNodeRef::leafFirst(ref), c.first);
        EXPECT_EQ(OpenCLNodeRef::leafCount(ref), c.count);
    }
    // 2^26 is the first index that no longer fits. 2^32 + 3 would turn into the valid index 3 if
    // it were cut to 32 bits before the range check, so it proves that the check sees the full
    // 64-bit value.
    for (uint64_t first : {uint64_t(1) << 26, (uint64_t(1) << 32) + 3})
    {
        try
        {
            OpenCLNodeRef::leaf(first, 1);
            // Reached only when leaf() returned without throwing. ADD_FAILURE does not end the
            // test, so the second value is still tried.
            ADD_FAILURE() << "no exception for " << first;
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), "OpenCL rendering: the scene has more than 67108864 triangle "
                                "slots or mesh objects; render it on the CPU.");
        }
    }
}

// A builder list of one interior node over a leaf of 100 elements (as a depth limit leaves
// it) and a leaf of 2.
TEST(OpenCLFlattenBVHNodes, LeavesAbove31ElementsBecomeSubtreesOfConsecutiveLeavesBoxedByTheirElements)
{
    const int n = 102;
    std::vector<AABBox> boxes(n);
    std::vector<uint32_t> order(n);
    // Position i holds object 101 - i, and object x has a box from x to x + 0.5 along the x axis.
    // Code that looked up a box by position instead of going through the order array would
    // therefore get a wrong box and fail the containment checks below.
    for (int i = 0; i < n; ++i)
    {
        order[i] = static_cast<uint32_t>(n - 1 - i); // positions differ from object indices
        const float x = static_cast<float>(order[i]);
        boxes[order[i]] = AABBox(Vec4f(x, 0, 0, 1), Vec4f(x + 0.5f, 1, 1, 1));
    }
    AlignedArray<ResultNode, 64> nodes(3);
    // In an interior node left and right are child indices; in a leaf they are the begin and the
    // exclusive end of a range of positions. Node 1 thus covers positions 0 to 99 and node 2
    // covers 100 and 101.
    nodes[0].interior = 1, nodes[0].left = 1, nodes[0].right = 2;
    nodes[1].interior = 0, nodes[1].left = 0, nodes[1].right = 100;
    nodes[2].interior = 0, nodes[2].left = 100, nodes[2].right = 102;
    nodes[0].aabb = AABBox(Vec4f(0, 0, 0, 1), Vec4f(102, 1, 1, 1));
    // Positions 0 to 99 hold objects 101 down to 2, so the box runs from 2 to 101.5. Positions 100
    // and 101 hold objects 1 and 0, which gives 0 to 1.5 for the next node.
    nodes[1].aabb = AABBox(Vec4f(2, 0, 0, 1), Vec4f(101.5f, 1, 1, 1));
    nodes[2].aabb = AABBox(Vec4f(0, 0, 0, 1), Vec4f(1.5f, 1, 1, 1));

    AlignedArray<OpenCLBVHNode, 64> out(5); // five nodes of an earlier hierarchy
    // Offset of the first element in the leaf references, as if 1000 elements of earlier meshes
    // came before. Leaves must carry E plus the position, which the walk below subtracts again.
    const uint32_t E = 1000;
    uint32_t depth = 0;
    const uint32_t root = flattenBVHNodes(nodes, order, boxes.data(), out, 5, E, depth);
    EXPECT_EQ(root, 5u);

    // Walk: every leaf at most 31 elements, the leaves cover [E, E + 102) in order, and every
    // child box holds the boxes of the elements below it.
    std::vector<uint32_t> covered;
    uint32_t deepest = 0;
    // A std::function is used because the lambda calls itself. lo and hi are the x range of the
    // box that the parent stores for this reference, so each element is tested against the box
    // directly above its leaf.
    std::function<void(uint32_t, uint32_t, float, float)> visit = [&](uint32_t ref, uint32_t d,
                                                                      float lo, float hi) {
        if (OpenCLNodeRef::isLeaf(ref))
        {
            EXPECT_LE(OpenCLNodeRef::leafCount(ref), 31u);
            deepest = std::max(deepest, d);
            for (uint32_t k = 0; k < OpenCLNodeRef::leafCount(ref); ++k)
            {
                const uint32_t pos = OpenCLNodeRef::leafFirst(ref) + k - E;
                covered.push_back(pos);
                const AABBox& b = boxes[order[pos]];
                EXPECT_GE(b.min.x[0], lo);
                EXPECT_LE(b.max.x[0], hi);
            }
            return;
        }
        // References to interior nodes must be absolute indices into the array, behind the five
        // nodes already there. A failed ASSERT returns from this call of the lambda only, so the
        // walk goes on with the other branches, but no node is read out of range.
        ASSERT_GE(ref, 5u);
        ASSERT_LT(ref, out.size());
        OpenCLBVHNodeLayout node;
        std::memcpy(&node, out[ref].bytes, sizeof(node));
        EXPECT_EQ(node.unused[0], 0u);
        EXPECT_EQ(node.unused[1], 0u);
        visit(node.left, d + 1, node.left_box[0], node.left_box[1]);
        visit(node.right, d + 1, node.right_box[0], node.right_box[1]);
    };
    // The root has no parent box, so it gets a range that holds everything.
    visit(root, 0, -1e30f, 1e30f);
    ASSERT_EQ(covered.size(), 102u);
    // The walk goes left before right, so ascending positions without gaps or repeats show that
    // the split leaves cover the original ranges in their original order.
    for (uint32_t i = 0; i < 102; ++i)
        EXPECT_EQ(covered[i], i);
    EXPECT_EQ(depth, deepest);
    // The large leaf hangs at depth 1 below the root. Its halves of 50 are still above 31 and are
    // split again, so leaves of 25 end up at depth 3.
    EXPECT_EQ(depth, 3u); // 100 -> 50 -> 25
    // The builder's own node keeps its children's boxes.
    OpenCLBVHNodeLayout top;
    std::memcpy(&top, out[5].bytes, sizeof(top));
    EXPECT_EQ(top.left_box[0], 2.f);
    EXPECT_EQ(top.left_box[1], 101.5f);
    EXPECT_EQ(top.right_box[1], 1.5f);
    EXPECT_EQ(top.right, OpenCLNodeRef::leaf(E + 100, 2));
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own world
// and leaves nothing behind for the next.
class GPUSceneGeometry : public gpugeometry::GPUWorld, public ::testing::Test
{
};

// The word is written straight into the triangle after it was added, so it replaces whatever
// addRawTriangle stored. Its low bit is the shading-normal flag and the bits above it are the
// material index. release() hands the mesh over to the RefPtr, which then is its sole owner.
RefPtr<Geometry> oneTriangle(uint32_t word = 0)
{
    std::unique_ptr<RayMesh> mesh = meshtest::newMesh("one");
    meshtest::addRawTriangle(*mesh, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    mesh->triangles[0].tri_mat_index = word;
    return RefPtr<Geometry>(mesh.release());
}

TEST_F(GPUSceneGeometry, AWorldWithoutMeshesGivesEmptyArraysAndZeroCounts)
{
    // The world is not empty: an emitting sphere is in it, which must leave no trace in the mesh
    // or light arrays.
    world.addObject(sphereObject(v4(0, 2, 1, 1), 0.5, objtest::emitter(3.f)));
    std::unique_ptr<OpenCLSceneData> scene = convert();
    EXPECT_EQ(scene->mesh_objects.size(), 0u);
    EXPECT_EQ(scene->bvh_nodes.size(), 0u);
    EXPECT_EQ(scene->triangles.size(), 0u);
    EXPECT_EQ(scene->light_refs.size(), 0u);
    EXPECT_EQ(scene->light_cdf.size(), 0u);
    EXPECT_EQ(scene->emitter_triangle_cdf.size(), 0u);
    // Root 0 has no leaf mark and would name node 0, which does not exist here, so a reader has to
    // look at the number of mesh objects before following it. The two stack sizes are 1 even
    // without a hierarchy.
    EXPECT_EQ(scene->object_root_node_index, 0);
    EXPECT_EQ(scene->objects_stack_size, 1u);
    EXPECT_EQ(scene->mesh_stack_size, 1u);
    EXPECT_EQ(text, "OpenCL Build Info:\n"
                    "num mesh objects:      0 (0 B)\n"
                    "num light refs:        0\n"
                    "num material refs:     0 (0 B)\n"
                    "num material types:  0\n"
                    "num transparent mat types: 0\n"
                    "texture units:         0 (0 B)\n"
                    "textures:              0 (0 B)\n"
                    "num uvs:               0 (0 B)\n"
                    "num vnorms:            0 (0 B)\n"
                    "num triangles:         0 (0 B)\n"
                    "num shading triangles: 0 (0 B)\n"
                    "num bvh nodes:         0 (0 B)\n"
                    "Total scene data size: 0 B\n");
}

TEST_F(GPUSceneGeometry, OneTriangleIsALeafOfOneUnderALeafOfOneWithTheRotatedMaterialWord)
{
    // Shading-normal flag with material index 5.
    world.addObject(objtest::makeObject(oneTriangle((5u << 1) | 1u),
                                        std::vector<RefPtr<Material>>(6, objtest::plainMaterial())));
    std::unique_ptr<OpenCLSceneData> scene = convert();
    ASSERT_EQ(scene->mesh_objects.size(), 1u);
    // Compared as an unsigned value because the leaf mark is the top bit. One object makes the
    // object level a single leaf, and one triangle does the same for the mesh level, so no node
    // record is needed at all.
    EXPECT_EQ(static_cast<uint32_t>(scene->object_root_node_index), 0x80000001u);
    EXPECT_EQ(scene->bvh_nodes.size(), 0u);
    const OpenCLMeshObjectLayout m = meshObject(*scene, 0);
    EXPECT_EQ(m.root, 0x80000000u | (0u << 5) | 1u);
    EXPECT_EQ(m.first_triangle, 0u);
    EXPECT_EQ(m.first_material_ref, 0u);
    EXPECT_EQ(m.unused, 0u);
    ASSERT_EQ(scene->triangles.size(), 1u);
    const OpenCLTriangleLayout t = triangle(*scene, 0);
    // The stored word is the mesh's word rotated right by one bit: (5 << 1) | 1 = 11 becomes 5
    // with the flag moved to bit 31. The material index can then be read with a mask alone.
    EXPECT_EQ(t.material_word, 0x80000005u);
    EXPECT_EQ(t.canonical_index, 0u);
    EXPECT_EQ(t.opaque, 1u);
    // The record holds edges rather than the second and third vertex: e1 is (1, 0, 0) - (0, 0, 0)
    // and e2 is (0, 1, 0) - (0, 0, 0).
    EXPECT_EQ(t.e1[0], 1.f);
    EXPECT_EQ(t.e2[1], 1.f);
    EXPECT_EQ(scene->num_vnorms, 3u); // the shading-normal flag registers the vertex normals
    EXPECT_NE(text.find("num triangles:         1 (48 B)\n"), std::string::npos);
    EXPECT_NE(text.find("num vnorms:            3 (36 B)\n"), std::string::npos);
    EXPECT_NE(text.find("num mesh objects:      1 (192 B)\n"), std::string::npos);
    // 192 + 48 + 24 + 12 * 3
    EXPECT_EQ(text.substr(text.size() - 29), "Total scene data size: 300 B\n");
}

// A visible object and, listed after it, an invisible one over the same mesh whose material at
// index 0 lets shadow rays through; a triangle of material index 1 lies beyond every object's
// materials.
TEST_F(GPUSceneGeometry, ObjectsSharingAMeshShareItsTrianglesAndHierarchyAndTheirOpacity)
{
    // The second list gives the material index of each triangle, so only the third triangle has
    // index 1. Both objects below have a single material, at index 0.
    RefPtr<Geometry> mesh = objtest::flatTriangles({1.f, 1.f, 1.f, 1.f, 1.f, 1.f}, {0, 0, 1, 0, 0, 0});
    world.addObject(objtest::makeObject(mesh, {objtest::plainMaterial()}));
    RefPtr<Object> invisible = objtest::makeObject(mesh, {passSurface(1.f, RefPtr<Medium>())},
                                                   Matrix3f::identity(),
                                                   objtest::staticFrame(v4(0, 0, 3)));
    invisible->setInvisibleToCamera(true);
    world.addObject(invisible);
    std::unique_ptr<OpenCLSceneData> scene = convert();

    ASSERT_EQ(scene->mesh_objects.size(), 2u);
    // Either record may belong to either object, so the checks below are symmetric in a and b or
    // select by object_index.
    const OpenCLMeshObjectLayout a = meshObject(*scene, 0), b = meshObject(*scene, 1);
    EXPECT_EQ(a.root, b.root);
    EXPECT_EQ(a.first_triangle, b.first_triangle);
    EXPECT_EQ(a.uv_offset, b.uv_offset);
    EXPECT_EQ(scene->triangles.size(), 6u);
    EXPECT_EQ(scene->mesh_build_results.size(), 1u);
    EXPECT_EQ(scene->invisible_to_camera, 1u);
    EXPECT_EQ(a.invisible + b.invisible, 1u);
    EXPECT_EQ((a.object_index == 1 ? a : b).invisible, 1u);
    EXPECT_NE(a.origin_sum, b.origin_sum);
    // Each object has one material, so the two ranges of material references start at 0 and 1.
    // Unlike the triangles, material references are not shared between objects of one mesh.
    EXPECT_EQ(std::min(a.first_material_ref, b.first_material_ref), 0u);
    EXPECT_EQ(std::max(a.first_material_ref, b.first_material_ref), 1u);
    for (size_t i = 0; i < scene->triangles.size(); ++i)
    {
        const OpenCLTriangleLayout t = triangle(*scene, i);
        // The mask removes the shading-normal flag in bit 31. Opacity belongs to the shared
        // triangle, so the invisible object's material clears it for both objects on index 0,
        // while index 1, which no object has a material for, stays opaque.
        EXPECT_EQ(t.opaque, (t.material_word & 0x7fffffffu) == 1 ? 1u : 0u) << i;
    }
}

TEST_F(GPUSceneGeometry, UVOffsetsCountOnlyMeshesWithUVs)
{
    std::unique_ptr<RayMesh> with_uvs = meshtest::newMesh("uv");
    meshtest::addRawTriangle(*with_uvs, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    with_uvs->setMaxNumTexcoordSets(2);
    // Each call adds one pair per set, so three calls with two sets give the 6 pairs counted
    // below, at 8 bytes each.
    for (int i = 0; i < 3; ++i)
        with_uvs->addUVs({Vec2f(0.f, 0.f), Vec2f(1.f, 1.f)});
    world.addObject(objtest::makeObject(RefPtr<Geometry>(with_uvs.release()), {objtest::plainMaterial()}));
    world.addObject(objtest::makeObject(oneTriangle(), {objtest::plainMaterial()}, Matrix3f::identity(),
                                        objtest::staticFrame(v4(5, 0, 0))));
    std::unique_ptr<OpenCLSceneData> scene = convert();
    EXPECT_EQ(scene->num_uvs, 6u);
    ASSERT_EQ(scene->mesh_objects.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const OpenCLMeshObjectLayout m = meshObject(*scene, i);
        EXPECT_EQ(m.num_uv_sets, m.object_index == 0 ? 2u : 0u);
        // The mesh without UVs gets the running total, 6, as its offset. That is one past the last
        // pair, so the offset may be used only when num_uv_sets is not 0.
        EXPECT_EQ(m.uv_offset, m.object_index == 0 ? 0u : 6u);
    }
    EXPECT_NE(text.find("num uvs:               6 (48 B)\n"), std::string::npos);
}

TEST_F(GPUSceneGeometry, KeyFramesOnlyForPathsOfTwoOrMoreFramesAndTheirUnusedBytesZero)
{
    struct Case
    {
        int camera_frames;
        int object_frames;
    };
    // Each case has a world of its own, because a second conversion of the fixture's world would
    // still contain the first case's object.
    for (const Case c : {Case{1, 1}, Case{3, 2}})
    {
        gpugeometry::GPUWorld w;
        w.world.setCamera(w.camera(c.camera_frames));
        std::vector<TransformPath::KeyFrame> frames;
        for (int k = 0; k < c.object_frames; ++k)
            frames.push_back(TransformPath::KeyFrame(v4(0.5f * k, 0, 1), Vec4f(0, 0, 0, 1), k));
        w.world.addObject(objtest::makeObject(oneTriangle(), {objtest::plainMaterial()},
                                              Matrix3f::identity(), frames));
        std::unique_ptr<OpenCLSceneData> scene = w.convert();
        const bool moving = c.object_frames > 1;
        // A path of one frame is static and stores no key frames. In the moving case the camera's
        // 3 frames come first and the object's 2 follow, so the object starts at 3 and the array
        // has 5 entries.
        EXPECT_EQ(scene->num_camera_key_frames, c.camera_frames > 1 ? c.camera_frames : 0);
        EXPECT_EQ(scene->camera_key_frame_start, 0);
        const OpenCLMeshObjectLayout m = meshObject(*scene, 0);
        EXPECT_EQ(m.num_key_frames, moving ? 2u : 0u);
        EXPECT_EQ(m.first_key_frame, moving ? 3u : 0u);
        ASSERT_EQ(scene->key_frames.size(), moving ? 5u : 0u);
        for (size_t k = 0; k < scene->key_frames.size(); ++k)
        {
            OpenCLKeyFrameLayout f;
            std::memcpy(&f, scene->key_frames[k].bytes, sizeof(f));
            for (uint32_t u : f.unused)
                EXPECT_EQ(u, 0u);
            // Entries from 3 on are the object's: entry 4 is its frame 1, with time 1 and x
            // translation 0.5.
            if (k >= 3)
            {
                EXPECT_EQ(f.time, static_cast<float>(k - 3));
                EXPECT_EQ(f.translation[0], 0.5f * static_cast<float>(k - 3));
            }
        }
        // A moving object has no single matrix, so its matrix is all zeros and readers must use
        // the key frames. For a static object the last element is the 1 in the corner of an affine
        // matrix.
        if (moving)
            for (float e : m.object_to_world)
                EXPECT_EQ(e, 0.f);
        else
            EXPECT_EQ(m.object_to_world[15], 1.f);
    }
}

TEST_F(GPUSceneGeometry, SpatialSplitDuplicatesShareTheFirstSlotAsCanonicalIndex)
{
    // This small mesh comes first so that the second mesh's slots do not start at 0; a canonical
    // index counted from the start of the mesh instead of the whole array would then be found out.
    std::unique_ptr<RayMesh> first = meshtest::newMesh("first");
    meshtest::addRawTriangle(*first, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    meshtest::addRawTriangle(*first, Vec3f(0, 0, 1), Vec3f(1, 0, 1), Vec3f(0, 1, 1));
    world.addObject(objtest::makeObject(RefPtr<Geometry>(first.release()), {objtest::plainMaterial()}));
    world.addObject(objtest::makeObject(RefPtr<Geometry>(meshtest::slivers(400, 7).release()),
                                        {objtest::plainMaterial()}, Matrix3f::identity(),
                                        objtest::staticFrame(v4(10, 0, 0))));
    std::unique_ptr<OpenCLSceneData> scene = convert(true);
    const RayMesh* slivers = dynamic_cast<const RayMesh*>(&world.objects[1]->getGeometry());
    const OpenCLSceneData::MeshBuildResults& r = scene->mesh_build_results.at(slivers);
    // With spatial splits a triangle can sit in several leaves and then takes one slot per
    // reference, so there can be more slots than triangles. Without any duplicate the loop below
    // would prove nothing, hence the ASSERT.
    const size_t m = r.tri_indices.size();
    ASSERT_GT(m, 400u) << "the spatial splits duplicated no triangle";

    uint32_t first_slot = 0;
    for (size_t i = 0; i < scene->mesh_objects.size(); ++i)
        if (meshObject(*scene, i).object_index == 1)
            first_slot = meshObject(*scene, i).first_triangle;
    EXPECT_EQ(first_slot + m, scene->triangles.size());
    std::map<uint32_t, size_t> first_of;
    for (size_t j = 0; j < m; ++j)
    {
        const uint32_t t = r.tri_indices[j];
        // emplace() inserts only when the triangle is new, so first_of keeps the first slot of
        // each triangle and the returned flag tells whether this slot is it. If first_slot were 2
        // and a triangle sat in slots 4 and 9 of the mesh, entries 6 and 11 would both have
        // canonical index 6.
        const bool first_seen = first_of.emplace(t, j).second;
        EXPECT_EQ(r.first_occurrence[j], first_seen ? 1u : 0u);
        const OpenCLTriangleLayout tri = triangle(*scene, first_slot + j);
        EXPECT_EQ(tri.canonical_index, first_slot + first_of[t]);
        EXPECT_EQ(std::memcmp(scene->shading_triangles[first_slot + j].bytes,
                              scene->shading_triangles[first_slot + first_of[t]].bytes, 24),
                  0);
    }
    // Splitting may repeat triangles but must not lose one: all 400 have at least one slot.
    EXPECT_EQ(first_of.size(), 400u);
    // The second mesh's references lie behind the first's slots and nodes.
    const uint32_t root = [&] {
        for (size_t i = 0; i < scene->mesh_objects.size(); ++i)
            if (meshObject(*scene, i).object_index == 1)
                return meshObject(*scene, i).root;
        // 0 has no leaf mark, so a missing object would pass the leaf check below and be caught by
        // the check that the root is at least 1.
        return 0u;
    }();
    ASSERT_FALSE(OpenCLNodeRef::isLeaf(root));
    EXPECT_GE(root, 1u);
}

// The GPU traversal over the record's bytes against the engine's object tree.
class GPUSceneTraversalTest : public gpugeometry::GPUWorld, public ::testing::TestWithParam<bool>
{
};

// Places a mesh with a uniform scale and a single key frame, so the object is static and its
// record carries matrices instead of key frames.
RefPtr<Object> placed(const RefPtr<Geometry>& mesh, const Vec4f& translation, const Vec4f& rotation,
                      float scale)
{
    return objtest::makeObject(mesh, {objtest::plainMaterial()}, objtest::diagonal(scale, scale, scale),
                               {TransformPath::KeyFrame(translation, rotation, 0.0)});
}

TEST_P(GPUSceneTraversalTest, FindsTheEngineHitsOverTheByteBuffers)
{
    RefPtr<Geometry> sphere(meshtest::icosphere(3).release());
    RefPtr<Geometry> soup(meshtest::soup(300, 11).release());
    RefPtr<Geometry> grid(meshtest::grid(20).release());
    // Sine and cosine of 45 degrees, so each quaternion made from h turns by 90 degrees about one
    // axis.
    const float h = std::sqrt(0.5f);
    world.addObject(placed(sphere, v4(0, 0, 0), Vec4f(0, 0, 0, 1), 1.f));
    // Shares the sphere's mesh with the object before it, so a hit must name the right object as
    // well as the right triangle.
    world.addObject(placed(sphere, v4(2.5f, 0.5f, 0), Vec4f(0, 0, h, h), 0.7f)); // instance
    world.addObject(placed(soup, v4(-2, 1, 0.5f), Vec4f(h, 0, 0, h), 1.2f));
    world.addObject(placed(grid, v4(0, -2, -1), Vec4f(0, h, 0, h), 0.2f));
    std::unique_ptr<OpenCLSceneData> scene = convert(GetParam());

    // The fixed seed repeats the same rays in each run, so the tolerated number of mismatches does
    // not vary by chance.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::normal_distribution<float> g(0.f, 1.f);
    const int num_rays = 100000;
    int hits = 0, mismatches = 0, distance_errors = 0;
    for (int i = 0; i < num_rays; ++i)
    {
        const float o[3] = {4.f * u(rng), 4.f * u(rng), 4.f * u(rng)};
        // Three normally distributed components give, once normalised, directions spread evenly
        // over the sphere.
        float d[3] = {g(rng), g(rng), g(rng)};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d)
            c /= len;
        const Ray ray(Vec4f(o[0], o[1], o[2], 1.f), Vec4f(d[0], d[1], d[2], 0.f), 0.f);
        FullHitInfo engine;
        const double t = world.traceRay(ray, context, engine, 1e30f, 0.0);
        const GPUSceneTraversal::Hit gpu = GPUSceneTraversal::trace(*scene, o, d, 0.f, 1e30f);
        // traceRay returns a negative distance on a miss. A ray on which the two sides disagree
        // about hitting is counted once and has nothing further to compare.
        if ((t >= 0.0) != gpu.hit)
        {
            ++mismatches;
            continue;
        }
        if (!gpu.hit)
            continue;
        ++hits;
        const OpenCLMeshObjectLayout m = meshObject(*scene, gpu.mesh_object);
        const Object* object = world.objects[m.object_index].getPointer();
        const RayMesh* mesh = dynamic_cast<const RayMesh*>(&object->getGeometry());
        // The traversal reports a slot within the mesh, while the engine reports a triangle of the
        // mesh. tri_indices translates between them, and with spatial splits several slots may
        // lead to the same triangle.
        const uint32_t mesh_triangle =
            scene->mesh_build_results.at(mesh).tri_indices[gpu.mesh_triangle];
        if (object != engine.object || mesh_triangle != engine.hitinfo.sub_elem_index)
            ++mismatches;
        else if (std::fabs(gpu.t - t) > 1e-5 * std::max(t, 1.0))
            ++distance_errors;
    }
    // Rays that graze a shared edge or a silhouette may go either way in two intersection
    // routines; about 1e-6 of the rays come that close. Distances agree to 1e-5 relative, or
    // 1e-5 absolute below 1: single-precision positions in a scene of size 1 to 4 carry errors
    // of a few 1e-7 whatever the distance, so a hit very near the origin cannot agree relatively.
    EXPECT_LE(mismatches, 5) << hits << " hits";
    EXPECT_EQ(distance_errors, 0);
    // Guards against a test that passes because hardly anything was hit: at least a tenth of the
    // rays must reach a mesh.
    EXPECT_GT(hits, num_rays / 10);
    // The record declares how deep the two stacks can get. A traversal that sizes its stacks by
    // these values has room enough only if the use reported here stays within them.
    EXPECT_LE(GPUSceneTraversal::stackUse().object_stack, scene->objects_stack_size);
    EXPECT_LE(GPUSceneTraversal::stackUse().mesh_stack, scene->mesh_stack_size);
}

// Runs the comparison twice, with the hierarchy built without and with spatial splits, as the
// parameter goes straight into convert().
INSTANTIATE_TEST_SUITE_P(SpatialSplits, GPUSceneTraversalTest, ::testing::Bool());

// A hundred triangles with the same box cannot be separated by any split plane, which is the case
// where a builder may end with a leaf larger than a reference can count.
TEST_F(GPUSceneGeometry, CoincidentTrianglesTraverseRightWithNoLeafAbove31)
{
    std::unique_ptr<RayMesh> stack = meshtest::newMesh("coincident");
    for (int i = 0; i < 100; ++i)
        meshtest::addRawTriangle(*stack, Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    world.addObject(objtest::makeObject(RefPtr<Geometry>(stack.release()), {objtest::plainMaterial()}));
    std::unique_ptr<OpenCLSceneData> scene = convert();
    for (size_t i = 0; i < scene->bvh_nodes.size(); ++i)
    {
        const OpenCLBVHNodeLayout n = bvhNode(*scene, i);
        for (uint32_t ref : {n.left, n.right})
            if (OpenCLNodeRef::isLeaf(ref))
                EXPECT_LE(OpenCLNodeRef::leafCount(ref), 31u);
            else
                EXPECT_LT(ref, scene->bvh_nodes.size());
    }
    // The ray starts at height 1 and goes straight down through (0.25, 0.25), which is inside the
    // triangle because the sum is below 1. All hundred triangles are hit at distance 1, so the
    // result does not depend on which one wins.
    const float o[3] = {0.25f, 0.25f, 1.f}, d[3] = {0.f, 0.f, -1.f};
    const GPUSceneTraversal::Hit hit = GPUSceneTraversal::trace(*scene, o, d, 0.f, 10.f);
    ASSERT_TRUE(hit.hit);
    EXPECT_FLOAT_EQ(hit.t, 1.f);
}

// Two conversions of one world, the second after the heap was filled with garbage.
TEST_F(GPUSceneGeometry, TwoBuildsGiveByteIdenticalArrays)
{
    world.setCamera(camera(2));
    world.addObject(objtest::makeObject(RefPtr<Geometry>(meshtest::soup(200, 3).release()),
                                        {objtest::emitter(2.f)}));
    std::vector<TransformPath::KeyFrame> frames = {
        TransformPath::KeyFrame(v4(0, 0, 1), Vec4f(0, 0, 0, 1), 0.0),
        TransformPath::KeyFrame(v4(1, 0, 1), Vec4f(0, 0, 0, 1), 1.0)};
    world.addObject(objtest::makeObject(oneTriangle(), {objtest::plainMaterial()}, Matrix3f::identity(), frames));
    std::unique_ptr<OpenCLSceneData> a = convert(true);
    // Each block is freed at the end of its pass, so the second conversion may get this memory.
    // The fill runs from 0xa5 to 0xe4 and is never 0, so bytes the conversion forgot to write
    // could show up as a difference. The first result stays alive and keeps its own memory.
    for (int k = 0; k < 64; ++k)
    {
        std::unique_ptr<unsigned char[]> junk(new unsigned char[size_t(1) << 16]);
        std::memset(junk.get(), 0xa5 + k, size_t(1) << 16);
    }
    std::unique_ptr<OpenCLSceneData> b = convert(true);
    // Sizes are compared first, since memcmp over the longer length would read past the shorter
    // array. The comparison covers whole records, including unused bytes that no field check would
    // notice.
    auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size() &&
               std::memcmp(x.data(), y.data(), x.size() * sizeof(*x.data())) == 0;
    };
    EXPECT_TRUE(same(a->mesh_objects, b->mesh_objects));
    EXPECT_TRUE(same(a->key_frames, b->key_frames));
    EXPECT_TRUE(same(a->bvh_nodes, b->bvh_nodes));
    EXPECT_TRUE(same(a->triangles, b->triangles));
    EXPECT_TRUE(same(a->shading_triangles, b->shading_triangles));
    EXPECT_TRUE(same(a->light_refs, b->light_refs));
    EXPECT_TRUE(same(a->light_cdf, b->light_cdf));
    EXPECT_TRUE(same(a->emitter_triangle_cdf, b->emitter_triangle_cdf));
    // Two frames of the camera and two of the moving object; the emitting mesh is static and adds
    // none.
    EXPECT_EQ(a->key_frames.size(), 4u);
    // Every byte the layouts leave unused is 0.
    for (size_t i = 0; i < a->mesh_objects.size(); ++i)
        EXPECT_EQ(meshObject(*a, i).unused, 0u);
    // The OR of both words is 0 only when each of them is.
    for (size_t i = 0; i < a->bvh_nodes.size(); ++i)
        EXPECT_EQ(bvhNode(*a, i).unused[0] | bvhNode(*a, i).unused[1], 0u);
}

} // namespace
