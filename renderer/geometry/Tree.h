#pragma once

#include "renderer/geometry/AABBox.h"
#include "renderer/base/HitInfo.h"
#include "renderer/base/Ray.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <string>
#include <vector>

class PrintOutput;
class TaskManager;
class ThreadContext;

namespace js
{

// The error of a tree build.
class TreeExcep
{
public:
    explicit TreeExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// The acceleration tree of one triangle mesh. The mesh creates it, calls build once, then any
// number of threads query it at once, each with its own ThreadContext (which holds all mutable
// traversal state); the mesh deletes it. Not reference counted, and holds no data of its own.
class Tree
{
public:
    Tree() = default;
    virtual ~Tree() {}

    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Throws TreeExcep.
    virtual void build(PrintOutput& print_output, bool verbose, TaskManager& task_manager) = 0;

    // Distance of the nearest hit no farther than max_t, or -1.0 for none.
    virtual double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                            double max_t) const = 0;

    // Distance a sphere of the given radius travels along the ray before first contact, or -1.0.
    // Only the own hierarchy answers it.
    virtual double sweepSphere(const Ray& ray, ThreadContext& thread_context, float radius,
                               double max_t, Vec4f& normal_out) const
    {
        (void)ray;
        (void)thread_context;
        (void)radius;
        (void)max_t;
        (void)normal_out;
        return -1.0;
    }

    // Appends the points where the sphere touches triangles. Only the own hierarchy answers it.
    virtual void collectSphereContacts(const Vec4f& sphere_centre, ThreadContext& thread_context,
                                       std::vector<Vec4f>& contact_points_out, float radius) const
    {
        (void)sphere_centre;
        (void)thread_context;
        (void)contact_points_out;
        (void)radius;
    }

    // Clears the list, then fills it with every hit along the ray.
    virtual void getAllHits(const Ray& ray, ThreadContext& thread_context,
                            std::vector<DistanceHitInfo>& hits_out) const = 0;

    // Valid after build.
    virtual const AABBox& getAABBox() const = 0;

    // Statistics printouts; both trees leave them without effect.
    virtual void printStats() const = 0;
    virtual void printTraceStats() const = 0;

    virtual uint64_t getMemoryUsage() const = 0;

    virtual std::string getName() const = 0;
};

} // namespace js
