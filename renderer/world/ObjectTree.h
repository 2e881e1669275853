#pragma once

#include "foundation/AlignedArray.h"

#include <cstdint>
#include <vector>

class HitInfo;
class Object;
class PrintOutput;
class Ray;
class TaskManager;
class ThreadContext;

// One node of the object tree, describing its two children. Per axis: both minima, then both
// maxima (child 0 min, child 1 min, child 0 max, child 1 max).
struct alignas(64) ObjectTreeNode
{
    float x_bounds[4];
    float y_bounds[4];
    float z_bounds[4];
    int32_t child0;
    int32_t child1;
};

// The top level of ray tracing: a two-child bounding hierarchy over the world objects' boxes,
// each box covering its object's motion over the whole shutter interval, so that one tree
// serves rays of any time. The tree does not own the objects.
//
// A child reference r >= 0 is a node index. A negative r is a leaf: bit 31 set, bits 5-30 the
// first position in the leaf object array, bits 0-4 the number of objects (at most 31).
class ObjectTree
{
public:
    static constexpr int MAX_LEAF_OBJECTS = 31;
    // A tree of at most this many objects is walked as a list: one test of all their boxes,
    // then the objects whose boxes the ray meets.
    static constexpr size_t MAX_LISTED_OBJECTS = 4;

    ObjectTree();
    ~ObjectTree();

    ObjectTree(const ObjectTree&) = delete;
    ObjectTree& operator=(const ObjectTree&) = delete;

    // Collects an object for the next build.
    void insertObject(const Object* object);

    // Builds over the inserted objects' world boxes and forgets the insertion list.
    void build(TaskManager& task_manager, PrintOutput& print_output, bool verbose);

    // The distance of the nearest object hit closer than max_dist, else -1; on a hit the object
    // and its hit record are written. object_out is set to null first.
    float traceRay(const Ray& ray, ThreadContext& thread_context, const Object*& object_out,
                   HitInfo& hitinfo_out, float max_dist, double time) const;

    static int32_t leafReference(uint32_t first, uint32_t count)
    {
        return (int32_t)(0x80000000u | (first << 5) | count);
    }
    static uint32_t leafFirst(int32_t ref) { return ((uint32_t)ref & 0x7FFFFFFFu) >> 5; }
    static uint32_t leafCount(int32_t ref) { return (uint32_t)ref & 31u; }

    int32_t getRoot() const { return root; }
    const AlignedArray<ObjectTreeNode, 64>& getNodes() const { return nodes; }
    const std::vector<const Object*>& getLeafObjects() const { return leafObjects; }

private:
    // Tests the objects of a leaf, narrowing best and keeping the nearest hit.
    void intersectLeaf(int32_t ref, const Ray& ray, ThreadContext& thread_context, double time,
                       HitInfo& scratch_hit, float& best, bool& found, const Object*& object_out,
                       HitInfo& hitinfo_out) const;

    // The boxes of a tree walked as a list, an object per lane in leaf order: per axis, minima
    // then maxima. Lanes past the last object hold empty boxes.
    struct alignas(16) ListedBoxes
    {
        float lo[3][MAX_LISTED_OBJECTS];
        float hi[3][MAX_LISTED_OBJECTS];
    };
    float traceListed(const Ray& ray, ThreadContext& thread_context, const Object*& object_out,
                      HitInfo& hitinfo_out, float max_dist, double time) const;

    int32_t root;
    ListedBoxes listed_boxes;
    size_t num_listed; // 0 unless the tree is walked as a list
    std::vector<const Object*> objectsToInsert;
    AlignedArray<ObjectTreeNode, 64> nodes;
    std::vector<const Object*> leafObjects;
    // Entries the traversal stack needs: the greatest node depth plus one.
    size_t stack_size;
};
