/*
 * Places copies of weighted prototype objects at random points on chosen target surfaces and
 * appends them to the caller's list. The first pass of doScatter finds the targets and checks
 * their candidate counts; the second draws the candidates and drops those that fail the spacing,
 * view or material test. One random generator runs through all targets, so the draws made for one
 * candidate shift every later placement. Accepted points go into a spatial hash made anew per
 * target, so spacing is not enforced between targets.
 */
#include "renderer/geometry/Scatter.h"

#include "api/scene/SceneNode.h"
#include "api/scene/TransformPath.h"
#include "renderer/materials/Material.h"
#include "renderer/world/Distribution1D.h"
#include "renderer/world/Object.h"
#include "renderer/world/ThreadContext.h"
#include "renderer/world/World.h"
#include "foundation/AlignedAlloc.h"
#include "foundation/ConsolePrint.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
    // Both -0.9 and 0.9 land in cell 0, making it two units wide. The neighbour search only needs
    // the mapping never to decrease: a point between two bounds then has its cell between theirs.
    return static_cast<int32_t>(x);
}

// A list of accepted points of one hash bucket: two in place, more on the heap in an array
// grown to exactly the new count.
class PointBucket
{
public:
    PointBucket() : count(0) {}
    ~PointBucket()
    {
        // The count alone tells which union member is live: the floats up to 2, the pointer above
        // 2.
        if (count > IN_PLACE)
            alignedFree(heap);
    }
    PointBucket(const PointBucket&) = delete;
    PointBucket& operator=(const PointBucket&) = delete;

    uint32_t size() const { return count; }
    const float* points() const { return count > IN_PLACE ? heap : in_place; }

    void add(float x, float y, float z)
    {
        if (count < IN_PLACE)
        {
            float* p = in_place + 3 * count;
            p[0] = x, p[1] = y, p[2] = z;
        }
        else
        {
            // The third point takes 36 bytes and moves the bucket to the heap. The old points must
            // be copied before heap is assigned, because heap shares its storage with in_place.
            // The count rises last, so that points() still finds the old storage.
            float* grown =
                static_cast<float*>(alignedMalloc(sizeof(float) * 3 * (count + 1), 16));
            std::memcpy(grown, points(), sizeof(float) * 3 * count);
            if (count > IN_PLACE)
                alignedFree(heap);
            grown[3 * count] = x, grown[3 * count + 1] = y, grown[3 * count + 2] = z;
            heap = grown;
        }
        ++count;
    }

private:
    static const uint32_t IN_PLACE = 2;
    uint32_t count;
    union
    {
        float in_place[3 * IN_PLACE];
        float* heap;
    };
};

// The spatial hash of one target's accepted points.
class PointHash
{
public:
    // The bucket count must not be 0, as bucket() takes a remainder by it.
    explicit PointHash(uint32_t num_buckets_)
        : buckets(new PointBucket[num_buckets_]), num_buckets(num_buckets_)
    {
    }

    // ((x * 73856093) ^ (y * 19349663) ^ (z * 83492791)) mod the bucket count, wrapping in
    // unsigned 32 bits.
    PointBucket& bucket(int32_t x, int32_t y, int32_t z)
    {
        // Negative coordinates wrap, -1 to 4294967295. With 10 buckets, cell (1, 0, 0) gives
        // 73856093 mod 10 = 3. Cells that share a bucket cost extra comparisons but no wrong
        // answer, since the search compares true distances.
        const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^
                           (static_cast<uint32_t>(y) * 19349663u) ^
                           (static_cast<uint32_t>(z) * 83492791u);
        return buckets[h % num_buckets];
    }

private:
    std::unique_ptr<PointBucket[]> buckets;
    uint32_t num_buckets;
};

// Keeps a random scale positive however far out the normal draw lies: deviation 0.5 and draw -3
// give 1 - 1.5 = -0.5, which becomes 0.001 instead of mirroring the object.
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
    // The factor runs from 1 at evenness 0 to 4 at evenness 1. Density 10, area 2 and evenness 0.5
    // give 10 * 2 * 1.75 = 35.
    const float k = static_cast<float>(3.0 * evenness * evenness + 1.0);
    return std::ceil(static_cast<float>(density) * area * k);
}

float Scatter::spacingRadius(double density, double evenness)
{
    // Evenness 0 gives radius 0, which switches the spacing test off. Evenness 1 and density 4
    // give 0.7 / 2 = 0.35.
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
        // Pushed in group order, so that an index drawn from the distribution is also an index
        // into proto_object_groups.
        std::vector<float> weights;
        for (const ProtoObjectGroup& g : proto_object_groups)
            weights.push_back(static_cast<float>(g.weight));
        const Distribution1D group_distribution(weights);

        // A target of an earlier build must not survive into this one.
        target_object = nullptr;
        if (target_node != nullptr && target_node->getUID() != Vestra::NO_UID)
        {
            // The search runs to the end, so among several objects with this UID the last one
            // wins.
            const int32_t uid = static_cast<int32_t>(target_node->getUID());
            for (const RefPtr<Object>& o : world.objects)
                if (o->source_node_uid == uid)
                    target_object = o;
        }

        const std::vector<Vec4f> planes = world.getCameraClipPlanes();

        std::vector<Object*> targets;
        // Target materials take precedence: when there are any, target_object is not consulted.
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

        // Every target's count is checked before anything is placed.
        std::vector<TargetPlan> plans;
        for (Object* t : targets)
        {
            t->buildAreaDistribution();
            // A target without surface area (inverse area 0) has nowhere to place anything.
            const float inv_area = t->getInverseTotalArea();
            const float count =
                inv_area > 0.f ? candidateCount(density, 1.f / inv_area, evenness) : 0.f;
            // Negated so that a NaN count is refused too. The limit also bounds the later
            // conversion to uint32_t, and returning here leaves objects_out as it was.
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

        // Edge length of a hash cell; density 2 gives 0.5. For evenness up to 1 the spacing radius
        // is at most 0.7 * sqrt(2) = 0.99 cells, so a search of r to each side meets no more than
        // 3 cells per axis.
        const float cell = 1.f / std::sqrt(2.f * density_f);
        const float inv_cell = 1.f / cell;
        const float r = spacingRadius(density, evenness);
        const float r2 = r * r;
        const float z_off = static_cast<float>(z_offset);
        // A NaN deviation counts as one that is not 0.
        const bool vary = scale_std_dev != 0.0 || height_std_dev != 0.0;
        const float scale_sd = static_cast<float>(scale_std_dev);
        const float height_sd = static_cast<float>(height_std_dev);

        for (const TargetPlan& plan : plans)
        {
            const Object& target = *plan.object;
            // A negative density gives a negative count, which must not be converted to unsigned.
            const uint32_t n = plan.candidates > 0.f ? static_cast<uint32_t>(plan.candidates) : 0u;
            if (n == 0)
                continue;
            const AABBox box = target.getWorldAABB();
            // Only a spacing test reads the buckets; without one none are made.
            std::unique_ptr<PointHash> hash;
            if (r > 0.f)
                hash.reset(new PointHash(2u * n));

            // Rejected candidates are not replaced, so n is an upper limit on the objects placed
            // on this target.
            for (uint32_t i = 0; i < n; ++i)
            {
                // Separate statements fix the order of the draws; C++ leaves the evaluation order
                // of function arguments open.
                const float u1 = drawUnit(rng);
                const float u2 = drawUnit(rng);
                const float u3 = drawUnit(rng);
                ObjectSurfaceSample sample;
                target.sampleSurfacePoint(thread_context, u3, Vec2f(u1, u2), sample, 0.0);
                const Vec4f& p = sample.pos;

                if (r > 0.f)
                {
                    // A point closer than r differs from p by less than r on each axis, so its
                    // cell lies within these bounds. Cells are counted from the lower corner of
                    // the target's bounding box.
                    int32_t lo[3], hi[3];
                    for (unsigned int a = 0; a < 3; ++a)
                    {
                        lo[a] = cellCoord((p[a] - r - box.min[a]) * inv_cell);
                        hi[a] = cellCoord((p[a] + r - box.min[a]) * inv_cell);
                    }
                    bool too_close = false;
                    for (int64_t z = lo[2]; z <= hi[2] && !too_close; ++z)
                        for (int64_t y = lo[1]; y <= hi[1] && !too_close; ++y)
                            for (int64_t x = lo[0]; x <= hi[0] && !too_close; ++x)
                            {
                                const PointBucket& b = hash->bucket(static_cast<int32_t>(x),
                                                                    static_cast<int32_t>(y),
                                                                    static_cast<int32_t>(z));
                                const float* q = b.points();
                                for (uint32_t j = 0; j < b.size(); ++j, q += 3)
                                {
                                    const float dx = p[0] - q[0], dy = p[1] - q[1],
                                                dz = p[2] - q[2];
                                    if (r2 > dx * dx + dy * dy + dz * dz)
                                    {
                                        // The break leaves only the loop over one bucket; the flag
                                        // ends the three cell loops. A point at exactly distance r
                                        // does not set it.
                                        too_close = true;
                                        break;
                                    }
                                }
                            }
                    if (too_close)
                        continue;
                    // Kept before the later tests, so that a rejected candidate still keeps
                    // its neighbours away.
                    hash->bucket(cellCoord((p[0] - box.min[0]) * inv_cell),
                                 cellCoord((p[1] - box.min[1]) * inv_cell),
                                 cellCoord((p[2] - box.min[2]) * inv_cell))
                        .add(p[0], p[1], p[2]);
                }

                if (view_culling && !planes.empty())
                {
                    bool inside = true;
                    // Plane normals point outward. A point must lie strictly inside every plane,
                    // and one on a plane is dropped.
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
                    // One matching slot makes an object a target, but the samples cover its whole
                    // surface. Points on its other materials are dropped here.
                    const Material* m = target.getMaterialForHit(sample.hitinfo);
                    if (m == nullptr || m->materialUID != target_materials[0])
                        continue;
                }

                // The offset runs along world z even when the object is tilted to the normal, and
                // the tests above used the point without it.
                const TransformPath::KeyFrame frame(Vec4f(p[0], p[1], p[2] + z_off, 0.f),
                                                    Vec4f(0.f, 0.f, 0.f, 1.f), 0.0);

                float s = 1.f;
                float h = 1.f;
                if (vary)
                {
                    // Marsaglia's polar method: a uniform point inside the unit circle gives two
                    // independent standard normal values, x1 * f for scale and x2 * f for height.
                    // For x1 = x2 = 0.5, q is 0.5, f about 1.665 and both values about 0.833; a
                    // scale deviation of 0.1 then gives s = 1.083.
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
                // Leaving out the smaller of x and y keeps len above 0 for any nonzero normal. The
                // upright (0, 0, 1) takes the second branch and gives t = (0, 1, 0).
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
                // The cross product of n and t completes a right-handed frame; for the upright
                // normal it is (-1, 0, 0).
                const float b[3] = {ny * t[2] - nz * t[1], nz * t[0] - nx * t[2],
                                    nx * t[1] - ny * t[0]};
                const float n3[3] = {nx, ny, nz};
                const float sh = s * h;
                Matrix3f basis;
                // The columns are the images of the object's x, y and z axes. With s = 2 and h =
                // 1.5 their lengths are 2, 2 and 3 for a unit normal.
                for (unsigned int row = 0; row < 3; ++row)
                {
                    basis.elem(row, 0) = s * t[row];
                    basis.elem(row, 1) = s * b[row];
                    basis.elem(row, 2) = sh * n3[row];
                }

                // A random turn of up to 2 pi. Its matrix stands to the right of basis, so the
                // object spins about its own z axis before it is scaled and tilted; the
                // prototype's transform acts earlier still.
                const float theta = drawUnit(rng) * 6.2831855f;
                const float c = std::cos(theta), sn = std::sin(theta);
                const float rz_e[9] = {c, -sn, 0.f, sn, c, 0.f, 0.f, 0.f, 1.f};
                const Matrix3f m = basis * Matrix3f(rz_e);

                float mass;
                const int g = group_distribution.sample(drawUnit(rng), mass);
                const ProtoObjectGroup& group = proto_object_groups[static_cast<size_t>(g)];
                const Matrix3f base = m * group.transform;

                objects_out.push_back(RefPtr<Object>(new Object(
                    group.geometry, base, std::vector<TransformPath::KeyFrame>(1, frame),
                    group.materials, std::vector<MaterialEmissionScale>(),
                    std::vector<const IESData*>(), false)));
            }
        }
    }
    catch (const ObjectExcep& ex)
    {
        // Objects appended before the exception stay in the list, and the summary below is not
        // printed.
        const std::string message = "Error while doing scattering: " + ex.what();
        print_output.print(message);
        consolePrint(message);
        return;
    }

    print_output.print("Scatter '" + name + "': Num objects scattered: " +
                       StringUtils::toString(static_cast<uint64_t>(objects_out.size() - num_before)) +
                       ", elapsed time: " + timer.elapsedStringNPlaces(3));
}
