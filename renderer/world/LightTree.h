#pragma once

#include "renderer/geometry/AABBox.h"
#include "renderer/geometry/BVHBuilder.h"
#include "foundation/AlignedArray.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <vector>

class PrintOutput;
class TaskManager;
struct SampleSource;

// What the light tree reads of one emitting object. The world fills one per entry of its list
// of emitting objects from the object and its emitter information.
struct LightTreeEmitter
{
    AABBox world_aabb; // over the whole shutter interval
    float power;       // total power of the emitting surfaces
    // Set for a planar object that emits from one side only and does not move; normal is then
    // its world-space unit normal (w = 0).
    bool has_normal;
    Vec4f normal;
};

// Where the tree keeps an emitter: the leaf node and the child number there; -1 and -1 for an
// emitter outside the tree. The world copies these into the objects' emitter information.
struct LightTreeLocation
{
    int32_t leaf;
    int32_t child;
};

// Child data of up to four children, one lane each.
//
// Besides the estimate's terms, each lane bounds where its emitters can send light (those with
// power): its box by centre and half extents, and the emission directions of its one-sided
// emitters by a cone (axis and half-angle). A lane none of whose emitters can
// light the point, because its box lies wholly on or behind the shading point's own surface or
// because no emitter faces the point, has importance 0; at a leaf these tests are exact for the
// emitter's box (some part of it above the surface, and in front of its plane through that
// part), in a cluster they are conservative. Where a cluster's bounds leave open whether any of
// its emitters lights the point, the tree looks below it before giving it a share.
struct LightTreeNodeGroup
{
    float centreX[4];
    float centreY[4];
    float centreZ[4];
    float dirX[4];
    float dirY[4];
    float dirZ[4];
    uint32_t dirMask[4]; // all bits set when the child has a common emission direction
    float radius[4];
    float radiance[4]; // power / (4 pi^2 radius^2)
    float halfX[4];    // half extents of the box
    float halfY[4];
    float halfZ[4];
    float coneX[4]; // unit axis of the one-sided emitters' emission directions
    float coneY[4];
    float coneZ[4];
    // From the axis to the cone's edge, 2 sin(half-angle / 2): 0 at a leaf, whose cone is its
    // normal.
    float coneChord[4];
    // The box's extent along the cone axis; infinite where some emitter lights every
    // direction.
    float coneDepth[4];
    uint32_t anyTwoSided[4]; // all bits: some emitter with power emits from both sides
    // A cluster's allowance for the rounding of its bounds in the tests (0 at a leaf).
    float roundOff[4];
};

// One node of up to 32 children. Child j of a node with G groups lives in group j mod G, lane
// j div G; empty lanes have importance 0.
struct alignas(64) LightTreeNode
{
    static constexpr int MAX_GROUPS = 8;
    static constexpr int MAX_CHILDREN = 32;
    static constexpr int32_t EMPTY_CHILD = -666;

    LightTreeNodeGroup groups[MAX_GROUPS];
    int32_t numGroups;
    int32_t isLeaf;       // 1: children are emitters; 0: children are nodes
    int32_t parent;       // -1 for the root
    int32_t slotInParent; // -1 for the root
    int32_t oneSided;     // 1 when in some lane all emitters with power emit from one side
    int32_t children[MAX_CHILDREN]; // node indices, or emitter indices at a leaf; EMPTY_CHILD
};

// A wide bounding hierarchy over the world's emitting objects for choosing the emitter a path
// connects to, in proportion to an estimate of the light each sends to the shading point.
// Built once per world build; afterwards read-only and used by all render threads at once.
class LightTree
{
public:
    LightTree();

    // Replaces the tree. Emitters with a non-finite box or a power that is negative or not
    // finite are left out of the tree (their location is -1, -1): they are never chosen.
    void build(TaskManager& task_manager, const std::vector<LightTreeEmitter>& emitters,
               PrintOutput& print_output);

    // The root's importances at a point in the tree's lane order (group g's four lanes at 4g to
    // 4g + 3), the running sums that choosing a child reads and their total, kept so that a
    // caller who weighs the tree against another light before choosing from it evaluates the
    // root once.
    struct RootEstimate
    {
        float importances[LightTreeNode::MAX_CHILDREN];
        // Entry 4g + l: the importances of lane l in groups 0 to g added in group order.
        float running[LightTreeNode::MAX_CHILDREN];
        float total;
        // Bit 4g + l: the lane has importance, but its bounds leave open whether any of its
        // emitters lights the point (see sampleLight).
        uint32_t open;
        // The lanes with importance whose bounds make sure that some emitter below lights the
        // point.
        uint32_t sure;
        // The lane that lights the point and takes the shares of open lanes that do not; -1
        // when no lane has importance, UNKNOWN_FALLBACK where not yet looked for (see
        // sampleLight).
        int32_t fallback;
        // Of the open lanes, those already known to light nothing and those known to light the
        // point; the others are looked at when a share needs it.
        uint32_t dead;
        uint32_t living;
    };
    static constexpr int32_t UNKNOWN_FALLBACK = -2;

    // 2 pi times the summed importance of the root's children; 0 for an empty tree.
    float evalNodeImportances(const Vec4f& point, const Vec4f& normal, bool two_sided) const;
    // The same, keeping the root's estimate for sampleLight at the same point.
    float evalNodeImportances(const Vec4f& point, const Vec4f& normal, bool two_sided,
                              RootEstimate& root_out) const;

    // The index of the chosen emitter in the build's list, with the probability of that choice,
    // or -1 when none can be chosen: exactly when the root's total importance is 0. A lane has
    // importance only where its bounds allow that some emitter below it lights the point. Where
    // they leave that open, the lane keeps its share while something below it does; the share
    // of one that lights nothing goes to a fallback lane of the same node that does light it:
    // the one of least importance of those whose bounds make sure of it, or else the first open
    // one found to. So every draw from a root of importance reaches an emitter that can light
    // the point. Draws one number per level.
    int sampleLight(const Vec4f& point, const Vec4f& normal, bool two_sided,
                    SampleSource& sample_source, float& prob_out) const;
    // The same from the root's estimate at this point, normal and two-sided flag.
    int sampleLight(const Vec4f& point, const Vec4f& normal, bool two_sided,
                    const RootEstimate& root, SampleSource& sample_source,
                    float& prob_out) const;

    // The probability that sampleLight chooses the emitter at that location; 0 for a location
    // outside the tree and where a node on the way has no importance.
    float lightPDF(const Vec4f& point, const Vec4f& normal, bool two_sided,
                   const LightTreeLocation& location) const;
    // The same for an emitter given by its index in the build's list.
    float lightPDF(const Vec4f& point, const Vec4f& normal, bool two_sided,
                   int32_t emitter_index) const;

    // Per emitter of the last build, in list order.
    const std::vector<LightTreeLocation>& getEmitterLocations() const { return locations; }
    // The emitter's index when the tree holds one emitter alone, else -1.
    int32_t getOnlyEmitter() const { return only_emitter; }

    const AlignedArray<LightTreeNode, 64>& getNodes() const { return nodes; }

    // The importances of a node's 4 * numGroups lanes in child-number order as sampling
    // shares them out, and the total that sampling and the densities divide by (each lane summed
    // over the groups, then the four lane sums in lane order). A cluster that cannot light the
    // point has importance 0; the one that takes the shares of such clusters has them added.
    void evalImportances(const LightTreeNode& node, const Vec4f& point, const Vec4f& normal,
                         bool two_sided, float* importances_out, float& total_out) const;

private:
    // The estimate of a node at a point.
    void evalNode(int32_t node_index, const Vec4f& point, const Vec4f& normal, bool two_sided,
                  RootEstimate& out) const;
    // What a walk has found out about a node's lanes, from its estimate e on.
    struct LaneStates
    {
        int32_t fallback;
        uint32_t dead;
        uint32_t living;
    };
    static LaneStates statesOf(const RootEstimate& e) { return {e.fallback, e.dead, e.living}; }
    // The fallback lane of a node with importance (see sampleLight), looked for where not yet
    // known; remembered in states.
    int fallbackOf(int32_t node_index, const RootEstimate& e, const Vec4f& point,
                   const Vec4f& normal, bool two_sided, LaneStates& states) const;
    // The summed importance of the open lanes that light nothing, in lane order; those
    // found out are remembered in states.
    float deadShare(int32_t node_index, const RootEstimate& e, const Vec4f& point,
                    const Vec4f& normal, bool two_sided, LaneStates& states) const;
    // The probability that sampling goes on from the node through lane k, which lights the
    // point.
    float laneShare(int32_t node_index, const RootEstimate& e, int k, const Vec4f& point,
                    const Vec4f& normal, bool two_sided, LaneStates& states) const;
    // Whether some emitter below the node can light the point.
    bool lightsPoint(int32_t node_index, const Vec4f& point, const Vec4f& normal,
                     bool two_sided) const;

    // Chooses a child of the root by its estimate and descends to an emitter.
    int sampleFrom(const RootEstimate& root, const Vec4f& point, const Vec4f& normal,
                   bool two_sided, SampleSource& sample_source, float& prob_out) const;

    struct NodeSummary
    {
        float power;
        bool has_dir;
        Vec4f dir;
        // Over the emitters with power: whether some emit every way or from one side only,
        // and the cone of the one-sided ones' normals (axis, half-angle in radians).
        bool any_two_sided;
        bool any_one_sided;
        double cone_axis[3];
        double cone_angle;
        // Per direction +x, -x, +y, -y, +z, -z: the emitter with power whose centre lies
        // farthest that way, of those emitting from both sides and of the others (-1: none).
        int32_t extreme_two_sided[6];
        int32_t extreme_one_sided[6];
    };

    // One emitter below each cluster lane of a node, chosen as the farthest out along one
    // direction, that the evaluation may test alone: where it lights the point, so does the
    // cluster, and nothing below need be looked at. In lane order.
    struct WitnessLanes
    {
        float centreX[LightTreeNode::MAX_CHILDREN];
        float centreY[LightTreeNode::MAX_CHILDREN];
        float centreZ[LightTreeNode::MAX_CHILDREN];
        // Unit, for an emitter that emits from one side.
        float normalX[LightTreeNode::MAX_CHILDREN];
        float normalY[LightTreeNode::MAX_CHILDREN];
        float normalZ[LightTreeNode::MAX_CHILDREN];
        uint32_t twoSided; // bit k: lane k's witness emits from both sides
        uint32_t valid;    // bit k: lane k has a witness
    };
    // Of the lanes given, those whose witness certainly lights the point; with any, of those
    // only some, the first among them, when there are any.
    uint32_t witnessesLighting(const WitnessLanes& w, uint32_t lanes, const Vec4f& point,
                               const Vec4f& normal, bool two_sided, bool any = false) const;
    // Of the open lanes of an interior node, those that light the point: by their witnesses
    // for the receiver normal's main direction, else by looking below them. With any, stops at
    // the first found.
    uint32_t livingLanes(int32_t node_index, uint32_t open, const Vec4f& point,
                         const Vec4f& normal, bool two_sided, bool any) const;
    // The witnesses of an interior node for the receiver normal's main direction.
    const WitnessLanes& witnessesFor(int32_t node_index, const Vec4f& normal) const;

    int32_t buildNode(const AlignedArray<ResultNode, 64>& result_nodes,
                      const std::vector<uint32_t>& object_order,
                      const std::vector<uint32_t>& emitter_of_object,
                      const std::vector<LightTreeEmitter>& emitters, int32_t parent,
                      int32_t slot, int32_t result_index, NodeSummary& summary_out);

    AlignedArray<LightTreeNode, 64> nodes;
    // Per node: 1 when some lane has a common emission direction. The queries skip the
    // direction term at nodes without one, where it is 1 in every lane.
    std::vector<uint8_t> directed;
    std::vector<LightTreeLocation> locations;
    // Per interior node, the witnesses of its lanes for each direction of NodeSummary's
    // extremes, six entries from the one witness_base gives; -1 at a leaf.
    std::vector<WitnessLanes> witnesses;
    std::vector<int32_t> witness_base;
    // Whether the lanes are evaluated eight at a time (same results, fewer instructions).
    bool wide_lanes;
    // The emitter when the tree holds one alone (the root a leaf with one child), else -1: its
    // choice is certain whenever the root's total is above 0, and takes no walk.
    int32_t only_emitter = -1;
};
