/*
 * Checks the byte layout of the scene buffers with a reader that shares none of the C++ layout
 * structs. The test converts a world of three mesh objects, writes the buffers as hex text into a
 * Python script together with the values the engine computes for the same objects, and runs the
 * script. The script unpacks the records by fixed format strings, collects the differences and
 * prints their number, which must be 0. The C++ side uses a layout struct only to learn which
 * world object a record belongs to, and the script checks that index again.
 */
#include "renderer/gpu/OpenCLMeshBuild.h"
#include "renderer/gpu/OpenCLSceneMeshData.h"

#include "renderer/geometry/RayMesh.h"
#include "tests/renderer/geometry/MeshTestSupport.h"
#include "tests/renderer/gpu/GPUGeometryFixture.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

using namespace worldtest;

namespace
{
class GPUSceneRecordLayout : public gpugeometry::GPUWorld, public ::testing::Test
{
};

// Writes the vector as a Python tuple without its fourth component. Nine significant digits are
// enough to give back every float exactly, so the text adds no error to the comparison.
std::string floats(const Vec4f& v)
{
    std::ostringstream s;
    s.precision(9);
    s << "(" << v.x[0] << ", " << v.x[1] << ", " << v.x[2] << ")";
    return s.str();
}

// A reader that knows only the documented byte layouts decodes every record of a converted
// world; the two matrices must map points as the engine's transform paths do, and the
// triangles must hold the mesh's vertices and words.
TEST_F(GPUSceneRecordLayout, APythonStructReaderDecodesEveryRecordAsTheEngineSeesTheObjects)
{
    // The camera's two key frames come before those of the moving object, so that object's first
    // key frame is not simply 0.
    world.setCamera(camera(2));
    RefPtr<Geometry> sphere(meshtest::icosphere(1).release());
    const float h = std::sqrt(0.5f);
    // The uneven scale with a rotation gives a matrix that is not symmetric, so mixing up rows and
    // columns changes the result. The largest scale is 2 while the determinant is 2 * 0.5 * 1 = 1,
    // so swapping these two fields is noticed too.
    world.addObject(objtest::makeObject(sphere, {objtest::plainMaterial()},
                                        objtest::diagonal(2.f, 0.5f, 1.f),
                                        {TransformPath::KeyFrame(v4(1, -2, 3), Vec4f(0, h, 0, h), 0.0)}));
    // Uses the same sphere mesh, so two records lead to the same triangle slots while their
    // matrices and material offsets differ.
    world.addObject(objtest::makeObject(sphere, {objtest::emitter(1.f)},
                                        objtest::diagonal(0.3f, 0.3f, 0.3f),
                                        {TransformPath::KeyFrame(v4(-4, 0.5f, 0), Vec4f(h, 0, 0, h), 0.0)}));
    // The only moving object, and the only one with two materials, which its two triangles use as
    // indices 0 and 1.
    world.addObject(objtest::makeObject(objtest::flatTriangles({1.f, 2.f}, {0, 1}),
                                        {objtest::plainMaterial(), objtest::plainMaterial()},
                                        Matrix3f::identity(),
                                        {TransformPath::KeyFrame(v4(0, 0, 0), Vec4f(0, 0, 0, 1), 0.0),
                                         TransformPath::KeyFrame(v4(1, 0, 0), Vec4f(0, 0, 0, 1), 1.0)}));
    std::unique_ptr<OpenCLSceneData> scene = convert();

    std::ostringstream py;
    py.precision(9);
    // The '<' in the formats means little-endian without padding, so each size is 4 bytes times
    // the number of fields: 16 + 16 + 10 + 1 + 1 + 3 + 1 = 48 fields make 192 bytes. close()
    // allows 2e-5 relative to the expected value, or absolute when that is below 1, and reports
    // only the first difference of a sequence. Differences are collected instead of raised, so one
    // run shows several.
    py << "import struct\n"
          "def rows(h, size):\n"
          "    b = bytes.fromhex(h)\n"
          "    assert len(b) % size == 0\n"
          "    return [b[i:i + size] for i in range(0, len(b), size)]\n"
          "MO, KF, NODE, TRI, STRI = '<16f16f10IfI3fI', '<f3f4f9f7I', '<6f6f4I', '<3fI3fI3fI', '<6I'\n"
          "for f, n in ((MO, 192), (KF, 96), (NODE, 64), (TRI, 48), (STRI, 24)):\n"
          "    assert struct.calcsize(f) == n, f\n"
          "errors = []\n"
          "def close(a, b, what):\n"
          "    for x, y in zip(a, b):\n"
          "        if abs(x - y) > 2e-5 * max(1.0, abs(y)):\n"
          "            errors.append('%s: %r != %r' % (what, a, b))\n"
          "            return\n";
    // The sizes are written out as numbers instead of sizeof, so a layout that grows on the C++
    // side does not silently change what the reader gets.
    py << "mesh_objects = rows('"
       << GPUSceneTest::hex(scene->mesh_objects.data(), scene->mesh_objects.size() * 192) << "', 192)\n";
    py << "key_frames = rows('"
       << GPUSceneTest::hex(scene->key_frames.data(), scene->key_frames.size() * 96) << "', 96)\n";
    py << "nodes = rows('" << GPUSceneTest::hex(scene->bvh_nodes.data(), scene->bvh_nodes.size() * 64)
       << "', 64)\n";
    py << "tris = rows('" << GPUSceneTest::hex(scene->triangles.data(), scene->triangles.size() * 48)
       << "', 48)\n";
    py << "stris = rows('"
       << GPUSceneTest::hex(scene->shading_triangles.data(), scene->shading_triangles.size() * 24)
       << "', 24)\n";
    // Both arrays are indexed by the same slot number, so they must have the same length.
    py << "assert len(stris) == len(tris)\n";

    // The engine's view of each mesh object.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-3.f, 3.f);
    py << "expected = {}\n";
    for (size_t i = 0; i < scene->mesh_objects.size(); ++i)
    {
        // The record's own object_index selects the engine object, because the order of the
        // records may differ from the order in the world.
        const OpenCLMeshObjectLayout m = gpugeometry::meshObject(*scene, i);
        const Object& object = *world.objects[m.object_index];
        const TransformPath& path = object.getTransformPath();
        // All values are taken at time 0. The determinant is made positive because the record
        // stores its absolute value, and the flag is written as a Python literal.
        py << "expected[" << i << "] = dict(object=" << m.object_index
           << ", moving=" << (path.getNumKeyFrames() >= 2 ? "True" : "False")
           << ", frames=" << path.getNumKeyFrames()
           << ", max_scale=" << path.getMaxScale(0.0)
           << ", det=" << std::fabs(path.getObjectToWorldMatrix(0.0).getUpperLeftMatrix().determinant())
           << ", origin=" << floats(path.vecToWorld(Vec4f(0, 0, 0, 1), 0.0))
           << ", materials=" << object.getNumMaterials() << ", points=[";
        // An affine map is fixed by four points that do not lie in one plane, so four random
        // points test every element of the upper three rows of both matrices.
        for (int k = 0; k < 4; ++k)
        {
            const Vec4f p(u(rng), u(rng), u(rng), 1.f);
            py << "(" << floats(p) << ", " << floats(path.vecToWorld(p, 0.0)) << ", "
               << floats(path.vecToObject(p, 0.0)) << "), ";
        }
        py << "], triangles=[";
        // Casting to a reference throws if the geometry is not a mesh, so a wrong object index
        // cannot go on with a null pointer.
        const RayMesh& mesh = dynamic_cast<const RayMesh&>(object.getGeometry());
        for (size_t t = 0; t < mesh.triangles.size(); ++t)
        {
            const RayMeshTriangle& tri = mesh.triangles[t];
            // Each triangle becomes a nested tuple of three positions, the material word as the
            // mesh holds it and the vertex indices. Python accepts the trailing commas, so the
            // loops need no special case for the last element.
            py << "((";
            for (int k = 0; k < 3; ++k)
            {
                const Vec3f& p = mesh.vertices[tri.vertex_indices[k]].pos;
                py << "(" << p.x << ", " << p.y << ", " << p.z << "), ";
            }
            py << "), " << tri.tri_mat_index << ", (" << tri.vertex_indices[0] << ", "
               << tri.vertex_indices[1] << ", " << tri.vertex_indices[2] << ")), ";
        }
        py << "], slots=[";
        // The build result is looked up by mesh, so both sphere objects get the same list. It
        // gives the source triangle of each slot in order, which tells the script what to expect
        // there.
        const OpenCLSceneData::MeshBuildResults& r = scene->mesh_build_results.at(&mesh);
        for (size_t j = 0; j < r.tri_indices.size(); ++j)
            py << r.tri_indices[j] << ", ";
        py << "])\n";
    }

    // Unpacks each record and compares it with the expected values. The world-to-object matrix is
    // read column by column, the other row by row. Material offsets must be the running sum of
    // material counts in record order. The material word must be rotated by one bit, so 3 becomes
    // 0x80000001. A child reference must be larger than its own node's index, which rules out
    // cycles.
    py << R"(
material_ref = 0
for i, rec in enumerate(mesh_objects):
    f = struct.unpack(MO, rec)
    w2o, o2w = f[0:16], f[16:32]
    root, obj, kf_first, kf_count, first_tri, mat_ref, uv_sets, uv_off, cdf_start, cdf_end = f[32:42]
    prob, unused, det, max_scale, origin_sum, invisible = f[42:48]
    e = expected[i]
    if obj != e['object']: errors.append('object index %d' % i)
    if unused != 0: errors.append('unused bytes of mesh object %d' % i)
    if mat_ref != material_ref: errors.append('material reference offset %d' % i)
    material_ref += e['materials']
    close([max_scale, origin_sum], [e['max_scale'], sum(abs(c) for c in e['origin'])], 'scale, origin %d' % i)
    close([det], [e['det']], 'determinant %d' % i)
    if e['moving']:
        if kf_count != e['frames'] or any(w2o) or any(o2w):
            errors.append('moving object %d' % i)
        for k in range(kf_first, kf_first + kf_count):
            kf = struct.unpack(KF, key_frames[k])
            if any(kf[17:24]): errors.append('unused bytes of key frame %d' % k)
    else:
        if kf_count != 0 or kf_first != 0: errors.append('key frames of static object %d' % i)
        for p, world, local in e['points']:
            # column by column: element (r, c) at 4c + r; row by row: at 4r + c
            to_obj = [sum(w2o[4 * c + r] * (list(p) + [1.0])[c] for c in range(4)) for r in range(3)]
            to_world = [sum(o2w[4 * r + c] * (list(p) + [1.0])[c] for c in range(4)) for r in range(3)]
            close(to_obj, local, 'world to object %d' % i)
            close(to_world, world, 'object to world %d' % i)
    # The mesh's slots: vertices, edges, canonical index, word, shading indices.
    seen = {}
    for j, t in enumerate(e['slots']):
        v = struct.unpack(TRI, tris[first_tri + j])
        s = struct.unpack(STRI, stris[first_tri + j])
        (p0, p1, p2), word, vi = e['triangles'][t]
        close(v[0:3], p0, 'v0 %d' % j)
        close(v[4:7], [a - b for a, b in zip(p1, p0)], 'e1 %d' % j)
        close(v[8:11], [a - b for a, b in zip(p2, p0)], 'e2 %d' % j)
        seen.setdefault(t, first_tri + j)
        if v[3] != seen[t]: errors.append('canonical index of slot %d' % j)
        if v[11] != ((word >> 1) | ((word & 1) << 31)): errors.append('word of slot %d' % j)
        if v[7] != 1: errors.append('opaque flag of slot %d' % j)
        if list(s[3:6]) != list(vi): errors.append('normal indices of slot %d' % j)
for n, rec in enumerate(nodes):
    f = struct.unpack(NODE, rec)
    for b in (f[0:6], f[6:12]):
        if not (b[0] <= b[1] and b[2] <= b[3] and b[4] <= b[5]): errors.append('box of node %d' % n)
    for ref in f[12:14]:
        if not (ref & 0x80000000) and not (n < ref < len(nodes)): errors.append('child of node %d' % n)
    if f[14] or f[15]: errors.append('unused bytes of node %d' % n)
print('errors: %d' % len(errors))
for line in errors[:20]: print(line)
)";
    // If a Python assert fails or an index is out of range, the script ends before its final
    // prints, so the expected text is missing and the test fails in that case too.
    const std::string out = GPUSceneTest::runPython(py.str());
    EXPECT_EQ(out, "errors: 0\n");
    // The script loops over whatever it is given and would report no errors for empty arrays, so
    // the counts are checked here: three objects, and two key frames each for the camera and the
    // moving object.
    EXPECT_EQ(scene->mesh_objects.size(), 3u);
    EXPECT_EQ(scene->key_frames.size(), 4u);
}
} // namespace
