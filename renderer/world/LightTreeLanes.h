#pragma once

#include "renderer/world/LightTree.h"
#include "foundation/WideLanes.h"

// The importance estimate of a light-tree node's lanes, the one computation behind the tree's
// sampling, densities and totals. Each evaluation fills the importances of the node's 4 G lanes
// in lane order (group g's four lanes at 4g to 4g + 3) and their running sums over the groups
// (entry 4g + l adds lane l of groups 0 to g in group order), and returns the node's total: the
// four lane sums added in lane order. With directed false the direction term, 1 in every lane
// of a node without a common direction, is left out, which changes no bit of the products.
// The arrays take 32 entries: the eight-lane evaluation may write the importances of one
// empty group past the node's last.
//
// A lane whose emitters cannot light the point has importance 0 (see LightTreeNodeGroup). At an
// interior node, bit 4g + l of *open_out (when given) is set for the lanes with importance whose
// bounds leave open whether any of their emitters lights the point.
namespace lighttree
{

// Four lanes per instruction.
float evalLanes4(const LightTreeNode& node, bool directed, const Vec4f& point, const Vec4f& normal,
                 bool two_sided, float* imp_out, float* run_out, uint32_t* open_out = nullptr);

// Eight lanes per instruction, with results equal to evalLanes4's to the last bit. Only where
// wideLanesAvailable() says the processor and system support eight-lane instructions.
float evalLanes8(const LightTreeNode& node, bool directed, const Vec4f& point, const Vec4f& normal,
                 bool two_sided, float* imp_out, float* run_out, uint32_t* open_out = nullptr);

} // namespace lighttree
