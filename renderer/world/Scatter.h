#pragma once

#include "renderer/geometry/Geometry.h"
#include "renderer/world/ScatterShaderEvaluator.h"
#include "renderer/materials/Material.h"
#include "foundation/Matrix3f.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vestra
{
class SceneNode;
}

class Object;
class PrintOutput;
class World;

// One kind of instance a scatter may place: a shared geometry with its materials, an extra
// 3x3 transform applied before the placement's own, and a relative choice weight.
struct ProtoObjectGroup
{
    RefPtr<Geometry> geometry;
    std::vector<RefPtr<Material>> materials;
    Matrix3f transform = Matrix3f::identity(); // row by row
    double weight = 1.0;
};

// Strews instances of a few prototype groups over the surface of target objects: candidates
// uniform by area, optionally kept apart by a minimum spacing (the evenness), optionally only
// inside the camera's view, only on one material and only where a shader agrees; each instance
// turned at random about its up axis and scaled at random (and by the shader). One Mersenne
// twister seeded from `seed` drives everything in a fixed order, so the same scene and seed give
// the same instances.
//
// Filled by the scene loader, held by the world; doScatter runs on the world-building thread
// once per world build.
class Scatter : public RefCounted
{
public:
    Scatter();
    ~Scatter() override;

    Scatter(const Scatter&) = delete;
    Scatter& operator=(const Scatter&) = delete;

    // Appends one new Object per accepted candidate to objects_out and prints one summary line.
    // An ObjectExcep while placing ends the call with an error line (print output and console);
    // the instances made before it stay. A count of candidates that cannot be handled (not
    // finite, or above MAX_CANDIDATES for one target) is refused the same way before anything
    // is placed.
    void doScatter(World& world, PrintOutput& print_output,
                   std::vector<RefPtr<Object>>& objects_out);

    // The most candidates one target may ask for.
    static constexpr uint32_t MAX_CANDIDATES = 1u << 26;

    // The candidates over a target of world area A: ceil(density A (3 e^2 + 1)) as a float, so
    // that a count beyond every integer type stays a value to refuse. 0 without area.
    static float candidateCount(double density, float area, double evenness);
    // The least distance kept between accepted candidates: sqrt(e) 0.7 / sqrt(density); 0 turns
    // the spacing test off.
    static float spacingRadius(double density, double evenness);

    std::string name;
    double density;        // candidates per unit world area before the evenness factor, >= 0
    int32_t seed;
    bool view_culling;
    bool orient_normal;    // instances stand along the surface normal instead of world z
    double scale_std_dev;  // of the overall scale factor around 1
    double height_std_dev; // of the local-z scale factor around 1
    double evenness;       // in [0, 1]; other values are taken as the nearer end (NaN as 0)
    double z_offset;       // added to the world z of every instance position
    std::vector<ProtoObjectGroup> proto_object_groups;
    // The node of the target object (only its UID is read), or null.
    const Vestra::SceneNode* target_node;
    // The world object target_node names, found anew by every doScatter.
    RefPtr<Object> target_object;
    // Material UIDs; when not empty, the first is the target material.
    std::vector<int32_t> target_materials;
    // The scatter's shader, or null.
    RefPtr<ScatterShaderEvaluator> evaluator;
};
