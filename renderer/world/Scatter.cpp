#include "renderer/world/Scatter.h"

#include "api/scene/SceneNode.h"
#include "api/scene/TransformPath.h"
#include "renderer/materials/Material.h"
#include "renderer/base/Distribution1D.h"
#include "renderer/world/Object.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"
#include "foundation/ConsolePrint.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace
{
// One draw in [0, 1): the 32-bit output times the largest float below 2^-32, so that even the
// output that rounds up to 2^32 stays below 1.
inline float drawUnit(MersenneTwister& rng)
{
    return MersenneTwister::unitFloat(rng.genrandInt32());
}

// The cell coordinate of a scaled offset: truncation toward zero, with values beyond the int32
// range held at its ends and NaN taken as 0, so that the conversion is always defined.
inline int32_t cellCoord(float x)
{
    if (!(x == x))
        return 0;
    if (x >= 2147483520.f) // the largest float below 2^31
        return 2147483520;
    if (x <= -2147483648.f)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The spatial hash of one target's accepted points: each bucket is the head of a chain of
// points in one pool, so that the table is small (4 bytes a bucket) and a point costs no
// allocation of its own.
class PointHash
{
public:
    // num_points: how many points will be added at most.
    PointHash(uint32_t num_buckets_, uint32_t num_points)
        : heads(num_buckets_, NONE), num_buckets(num_buckets_)
    {
        pool.reserve(num_points);
    }

    // ((x * 73856093) ^ (y * 19349663) ^ (z * 83492791)) mod the bucket count, wrapping in
    // unsigned 32 bits.
    uint32_t index(int64_t x, int64_t y, int64_t z) const
    {
        const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^
                           (static_cast<uint32_t>(y) * 19349663u) ^
                           (static_cast<uint32_t>(z) * 83492791u);
        return h % num_buckets;
    }

    void add(uint32_t bucket, const Vec4f& p)
    {
        pool.push_back(PoolPoint{p[0], p[1], p[2], heads[bucket]});
        heads[bucket] = static_cast<uint32_t>(pool.size() - 1);
    }

    // Whether a point of the cells lo to hi (inclusive, per axis) lies closer to p than
    // sqrt(r2).
    bool anyCloser(const Vec4f& p, float r2, const int32_t lo[3], const int32_t hi[3]) const
    {
        // Usually 1 to 8 cells: their buckets are fetched together, since each is most likely
        // a cache miss.
        const int64_t cells = (int64_t(hi[0]) - lo[0] + 1) * (int64_t(hi[1]) - lo[1] + 1) *
                              (int64_t(hi[2]) - lo[2] + 1);
        if (cells <= 27)
        {
            uint32_t list[27];
            int k = 0;
            for (int64_t z = lo[2]; z <= hi[2]; ++z)
                for (int64_t y = lo[1]; y <= hi[1]; ++y)
                    for (int64_t x = lo[0]; x <= hi[0]; ++x)
                    {
                        list[k] = index(x, y, z);
                        __builtin_prefetch(&heads[list[k++]]);
                    }
            for (int j = 0; j < k; ++j)
                if (closer(heads[list[j]], p, r2))
                    return true;
            return false;
        }
        for (int64_t z = lo[2]; z <= hi[2]; ++z)
            for (int64_t y = lo[1]; y <= hi[1]; ++y)
                for (int64_t x = lo[0]; x <= hi[0]; ++x)
                    if (closer(heads[index(x, y, z)], p, r2))
                        return true;
        return false;
    }

private:
    static constexpr uint32_t NONE = 0xFFFFFFFFu;
    struct PoolPoint
    {
        float x, y, z;
        uint32_t next;
    };

    bool closer(uint32_t i, const Vec4f& p, float r2) const
    {
        for (; i != NONE; i = pool[i].next)
        {
            const PoolPoint& q = pool[i];
            const float dx = p[0] - q.x, dy = p[1] - q.y, dz = p[2] - q.z;
            if (r2 > dx * dx + dy * dy + dz * dz)
                return true;
        }
        return false;
    }

    std::vector<uint32_t> heads;
    std::vector<PoolPoint> pool;
    uint32_t num_buckets;
};

inline float atLeastOneThousandth(float v)
{
    // A NaN scale becomes the smallest one too.
    return v >= 0.001f ? v : 0.001f;
}

struct TargetPlan
{
    Object* object;
    float candidates; // the count as a float, already checked
};
} // namespace

Scatter::Scatter()
    : density(0.0), seed(0), view_culling(false), orient_normal(false), scale_std_dev(0.0),
      height_std_dev(0.0), evenness(0.0), z_offset(0.0), target_node(nullptr)
{
}

Scatter::~Scatter() = default;

float Scatter::candidateCount(double density, float area, double evenness)
{
    if (!(area > 0.f))
        return 0.f;
    const float k = static_cast<float>(3.0 * evenness * evenness + 1.0);
    return std::ceil(static_cast<float>(density) * area * k);
}

float Scatter::spacingRadius(double density, double evenness)
{
    return static_cast<float>(std::sqrt(evenness)) * 0.7f / std::sqrt(static_cast<float>(density));
}

void Scatter::doScatter(World& world, PrintOutput& print_output,
                        std::vector<RefPtr<Object>>& objects_out)
{
    Timer timer;
    ThreadContext thread_context;
    MersenneTwister rng(static_cast<uint32_t>(seed));
    const size_t num_before = objects_out.size();

    try
    {
        std::vector<float> weights;
        for (const ProtoObjectGroup& g : proto_object_groups)
            weights.push_back(static_cast<float>(g.weight));
        const Distribution1D group_distribution(weights);

        // A target of an earlier build must not survive into this one.
        target_object = nullptr;
        if (target_node != nullptr && target_node->getUID() != Vestra::NO_UID)
        {
            const int32_t uid = static_cast<int32_t>(target_node->getUID());
            for (const RefPtr<Object>& o : world.objects)
                if (o->source_node_uid == uid)
                    target_object = o;
        }

        const std::vector<Vec4f> planes = world.getCameraClipPlanes();

        std::vector<Object*> targets;
        if (target_materials.empty())
        {
            if (target_object.nonNull())
                targets.push_back(target_object.getPointer());
        }
        else
        {
            // Each object once, however many of its slots hold the material.
            for (const RefPtr<Object>& o : world.objects)
                for (size_t m = 0; m < o->getNumMaterials(); ++m)
                    if (o->getMaterials()[m].nonNull() &&
                        o->getMaterial(m).materialUID == target_materials[0])
                    {
                        targets.push_back(o.getPointer());
                        break;
                    }
        }
        if (proto_object_groups.empty()) // nothing to place
            targets.clear();

        const float density_f = static_cast<float>(density);
        // The loader keeps the evenness in [0, 1]; so does this, for scatters filled otherwise:
        // beyond 1 the spacing radius outgrows the hash cells and every candidate would scan
        // ever more of them.
        const double e = evenness >= 0.0 ? std::min(evenness, 1.0) : 0.0;

        // Every target's count is checked before anything is placed.
        std::vector<TargetPlan> plans;
        for (Object* t : targets)
        {
            t->buildAreaDistribution();
            // A target without surface area (inverse area 0) has nowhere to place anything.
            const float inv_area = t->getInverseTotalArea();
            const float count =
                inv_area > 0.f ? candidateCount(density, 1.f / inv_area, e) : 0.f;
            if (!(count <= static_cast<float>(MAX_CANDIDATES)))
            {
                const std::string message =
                    "Error while doing scattering: Scatter '" + name + "' needs more than " +
                    StringUtils::toString(MAX_CANDIDATES) +
                    " candidates on one target; nothing was scattered.";
                print_output.print(message);
                consolePrint(message);
                return;
            }
            plans.push_back(TargetPlan{t, count});
        }

        const float cell = 1.f / std::sqrt(2.f * density_f);
        const float inv_cell = 1.f / cell;
        const float r = spacingRadius(density, e);
        const float r2 = r * r;
        const float z_off = static_cast<float>(z_offset);
        // A NaN deviation counts as one that is not 0.
        const bool vary = scale_std_dev != 0.0 || height_std_dev != 0.0;
        const float scale_sd = static_cast<float>(scale_std_dev);
        const float height_sd = static_cast<float>(height_std_dev);
        // One key frame per instance, at time 0 without rotation; no emission settings.
        std::vector<TransformPath::KeyFrame> frames(1);
        const std::vector<MaterialEmissionScale> no_emission_scales;
        const std::vector<const IESData*> no_ies_profiles;

        for (const TargetPlan& plan : plans)
        {
            const Object& target = *plan.object;
            const uint32_t n = plan.candidates > 0.f ? static_cast<uint32_t>(plan.candidates) : 0u;
            if (n == 0)
                continue;
            const AABBox box = target.getWorldAABB();
            // Only a spacing test reads the buckets; without one none are made.
            std::unique_ptr<PointHash> hash;
            if (r > 0.f)
                hash.reset(new PointHash(2u * n, n));

            for (uint32_t i = 0; i < n; ++i)
            {
                const float u1 = drawUnit(rng);
                const float u2 = drawUnit(rng);
                const float u3 = drawUnit(rng);
                ObjectSurfaceSample sample;
                target.sampleSurfacePoint(thread_context, u3, Vec2f(u1, u2), sample, 0.0);
                const Vec4f& p = sample.pos;

                if (r > 0.f)
                {
                    int32_t lo[3], hi[3];
                    for (unsigned int a = 0; a < 3; ++a)
                    {
                        lo[a] = cellCoord((p[a] - r - box.min[a]) * inv_cell);
                        hi[a] = cellCoord((p[a] + r - box.min[a]) * inv_cell);
                    }
                    if (hash->anyCloser(p, r2, lo, hi))
                        continue;
                    // Kept before the later tests, so that a rejected candidate still keeps
                    // its neighbours away.
                    hash->add(hash->index(cellCoord((p[0] - box.min[0]) * inv_cell),
                                          cellCoord((p[1] - box.min[1]) * inv_cell),
                                          cellCoord((p[2] - box.min[2]) * inv_cell)),
                              p);
                }

                if (view_culling && !planes.empty())
                {
                    bool inside = true;
                    for (const Vec4f& plane : planes)
                        if (plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] >= plane[3])
                        {
                            inside = false;
                            break;
                        }
                    if (!inside)
                        continue;
                }

                if (!target_materials.empty())
                {
                    const Material* m = target.getMaterialForHit(sample.hitinfo);
                    if (m == nullptr || m->materialUID != target_materials[0])
                        continue;
                }

                frames[0] = TransformPath::KeyFrame(Vec4f(p[0], p[1], p[2] + z_off, 0.f),
                                                    Vec4f(0.f, 0.f, 0.f, 1.f), 0.0);

                // The overall scale starts at the shader's factor for candidate i, or 1.
                float s = evaluator.nonNull() ? evaluator->evalScale(static_cast<int32_t>(i)) : 1.f;
                float h = 1.f;
                if (vary)
                {
                    float x1, x2, q;
                    do
                    {
                        x1 = 2.f * drawUnit(rng) - 1.f;
                        x2 = 2.f * drawUnit(rng) - 1.f;
                        q = x1 * x1 + x2 * x2;
                    } while (q >= 1.f || q == 0.f); // q = 0 would give 0 / 0
                    const float f = std::sqrt(std::log(q) * -2.f / q);
                    s = s * atLeastOneThousandth(1.f + scale_sd * (x1 * f));
                    h = atLeastOneThousandth(1.f + height_sd * (x2 * f));
                }

                const Vec4f up = orient_normal ? sample.normal : Vec4f(0.f, 0.f, 1.f, 0.f);
                const float nx = up[0], ny = up[1], nz = up[2];
                float t[3];
                if (std::fabs(nx) > std::fabs(ny))
                {
                    const float len = std::sqrt(nx * nx + nz * nz);
                    t[0] = -nz / len, t[1] = 0.f, t[2] = nx / len;
                }
                else
                {
                    const float len = std::sqrt(ny * ny + nz * nz);
                    t[0] = 0.f, t[1] = nz / len, t[2] = -ny / len;
                }
                const float b[3] = {ny * t[2] - nz * t[1], nz * t[0] - nx * t[2],
                                    nx * t[1] - ny * t[0]};
                const float n3[3] = {nx, ny, nz};
                const float sh = s * h;
                Matrix3f basis;
                for (unsigned int row = 0; row < 3; ++row)
                {
                    basis.elem(row, 0) = s * t[row];
                    basis.elem(row, 1) = s * b[row];
                    basis.elem(row, 2) = sh * n3[row];
                }

                const float theta = drawUnit(rng) * 6.2831855f;
                const float c = std::cos(theta), sn = std::sin(theta);
                const float rz_e[9] = {c, -sn, 0.f, sn, c, 0.f, 0.f, 0.f, 1.f};
                const Matrix3f m = basis * Matrix3f(rz_e);

                float mass;
                const int g = group_distribution.sample(drawUnit(rng), mass);
                const ProtoObjectGroup& group = proto_object_groups[static_cast<size_t>(g)];
                const Matrix3f base = m * group.transform;

                // The shader's veto comes after every draw of the candidate, so that it moves no
                // other candidate.
                if (evaluator.nonNull() && !evaluator->evalCreate(static_cast<int32_t>(i), p))
                    continue;
                objects_out.push_back(RefPtr<Object>(
                    new Object(group.geometry, base, frames, group.materials, no_emission_scales,
                               no_ies_profiles, false)));
            }
        }
    }
    catch (const ObjectExcep& ex)
    {
        const std::string message = "Error while doing scattering: " + ex.what();
        print_output.print(message);
        consolePrint(message);
        return;
    }

    print_output.print("Scatter '" + name + "': Num objects scattered: " +
                       StringUtils::toString(static_cast<uint64_t>(objects_out.size() - num_before)) +
                       ", elapsed time: " + timer.elapsedStringNPlaces(3));
}
