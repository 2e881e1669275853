// Scatters with arbitrary scene parameters (density, evenness, deviations, offset, seed, group
// weights and transforms, any floats including NaN and infinities) over a target of arbitrary
// triangles: placement must never crash, hang or place more instances than candidates. Counts
// the harness could not place quickly (above 20000 but still accepted) are skipped; the refused
// ones run, since their refusal is what is tested.
#include "fuzz/FuzzBytes.h"
#include "api/scene/SceneNodeModel.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/world/Scatter.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "foundation/PrintOutput.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
class SilentOutput : public PrintOutput
{
public:
    void print(const std::string&) override {}
    void printStr(const std::string&) override {}
};

RefPtr<Geometry> triangles(FuzzBytes& in, unsigned int count)
{
    RefPtr<RayMesh> mesh(new RayMesh("target", false, 0, false, false, 0.0, 0.0, 0.0));
    const uint32_t uv[3] = {0, 0, 0};
    mesh->addUVs({});
    for (unsigned int t = 0; t < count; ++t)
    {
        const uint32_t base = static_cast<uint32_t>(mesh->vertices.size());
        for (int k = 0; k < 3; ++k)
        {
            const float x = in.f(), y = in.f(), z = in.f();
            mesh->addVertex(Vec3f(x, y, z), Vec3f(0, 0, 1));
        }
        const uint32_t v[3] = {base, base + 1, base + 2};
        mesh->addTriangle(v, uv, 0, true);
    }
    return RefPtr<Geometry>(mesh.getPointer());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const unsigned int num_tris = 1 + in.byte() % 8;
    RefPtr<Geometry> target_geometry = triangles(in, num_tris);

    RefPtr<Scatter> s(new Scatter());
    s->name = "fuzz";
    s->density = in.f();
    s->evenness = in.f();
    s->scale_std_dev = in.f();
    s->height_std_dev = in.f();
    s->z_offset = in.f();
    s->seed = in.i();
    const uint8_t flags = in.byte();
    s->orient_normal = (flags & 1) != 0;
    s->view_culling = (flags & 2) != 0;
    const unsigned int num_groups = flags >> 6; // 0 to 3
    for (unsigned int g = 0; g < num_groups; ++g)
    {
        ProtoObjectGroup group;
        group.geometry = triangles(in, 1);
        group.weight = in.f();
        for (float& e : group.transform.e)
            e = in.f();
        s->proto_object_groups.push_back(group);
    }

    World world;
    RefPtr<Object> target(new Object(target_geometry));
    target->source_node_uid = 5;
    world.addObject(target);
    Vestra::SceneNodeModel node;
    node.setUID(5);
    s->target_node = &node;

    target->buildAreaDistribution();
    const float inv_area = target->getInverseTotalArea();
    const double e = s->evenness >= 0.0 ? std::min(s->evenness, 1.0) : 0.0;
    const float count =
        inv_area > 0.f ? Scatter::candidateCount(s->density, 1.f / inv_area, e) : 0.f;
    if (count > 20000.f && count <= static_cast<float>(Scatter::MAX_CANDIDATES))
        return 0;

    SilentOutput out;
    std::vector<RefPtr<Object>> instances;
    s->doScatter(world, out, instances);
    if (!(static_cast<float>(instances.size()) <= (count > 0.f ? count : 0.f)))
        std::abort();
    return 0;
}
