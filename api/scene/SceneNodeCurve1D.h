#pragma once

#include "api/scene/SceneNode.h"
#include "api/host/Vector.h"

#include <cstdint>

namespace Vestra
{

// A one-dimensional curve given by control points: knot i (input level) maps to value i
// (output level). The node stores and edits points; its readers interpolate them.
//
// The editing operations keep both lists of one length: on a curve whose lists differ (a scene
// file may give more knots than values) they first drop the entries that have no partner.
// A curve never stands in a graph's node list, so marking it dirty registers nothing. An edit
// therefore also sets bit 0x001 in the dirty flags of its holder (the render settings node that
// holds it, set by that node), which a running render and the node updates do see.
class SceneNodeCurve1D : public SceneNode
{
public:
    SceneNodeCurve1D(const Vector<float>& knots, const Vector<float>& values);
    ~SceneNodeCurve1D() override;

    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    // The first index whose knot is x and whose value is y, else -1.
    int32_t findPoint(float x, float y) const;
    // Replaces the value of the first point at knot x (false, order kept), or adds the point
    // in knot order (true).
    bool setPoint(float x, float y);
    // Stable sort by ascending knot; values follow their knots.
    void sortPoints();
    // False, changing nothing, unless the index is inside both lists.
    bool removePoint(uint32_t index);
    // The point's index after moving it to (x, y) and re-sorting; an index not below the knot
    // count changes nothing and is returned as it is.
    uint32_t movePoint(uint32_t index, float x, float y);

    Vector<float> knots;
    Vector<float> values;
    // The render settings node whose colour curves hold this curve, or null. Not counted: the
    // holder clears it before it lets go of the curve.
    SceneNode* holder;

private:
    void dropUnpairedEntries();
    void markHolderChanged();
};

} // namespace Vestra
