/*
 * Keeps a curve's points in two parallel lists, knots and values, and edits them so that each
 * value stays with its knot. Edits that add or move a point trim both lists to a common length,
 * change the entry, then restore knot order through sortCurve. Removing a point or replacing a
 * value leaves the order alone and needs no sort. A completed edit ends by marking the holder,
 * which is how the change becomes visible outside the curve.
 */
#include "api/scene/SceneNodeCurve1D.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Vestra
{

namespace
{

// Remembers where a knot stood before sorting, so its value can be fetched afterwards and equal
// knots can be told apart.
struct KnotAndIndex
{
    float knot;
    size_t index;
};

// Ascending knots, equal knots by their old position. A NaN knot sorts after every number
// (NaNs among themselves by position), which keeps the ordering strict and weak.
bool pointBefore(const KnotAndIndex& a, const KnotAndIndex& b)
{
    const bool a_nan = std::isnan(a.knot);
    const bool b_nan = std::isnan(b.knot);
    // When exactly one knot is NaN, the other goes first. Plain comparison would make NaN look
    // equal to every number and break the ordering std::sort relies on.
    if (a_nan != b_nan)
        return b_nan;
    if (!a_nan && a.knot != b.knot)
        return a.knot < b.knot;
    return a.index < b.index;
}

std::string floatListText(const Vector<float>& list)
{
    std::string text;
    for (size_t i = 0; i < list.size(); ++i)
    {
        // The space goes before every entry but the first, so the text has no trailing blank.
        if (i != 0)
            text += ' ';
        text += StringUtils::floatToString(list[i]);
    }
    return text;
}

// Sorts and returns the new position of the point that stood at old_index (or n).
size_t sortCurve(Vector<float>& knots, Vector<float>& values, size_t old_index)
{
    // There must be a value for every knot, since values are read at each knot's old index;
    // callers trim the lists first.
    const size_t n = knots.size();
    if (n < 2)
        return old_index;
    std::vector<KnotAndIndex> pairs(n);
    for (size_t i = 0; i < n; ++i)
        pairs[i] = KnotAndIndex{knots[i], i};
    // std::sort is not stable by itself; the index comparison makes it so. Knots 0.5, 0.2, 0.5
    // come out in old positions 1, 0, 2, so a point tracked at 0 is reported at 1.
    std::sort(pairs.begin(), pairs.end(), pointBefore);
    Vector<float> new_knots;
    Vector<float> new_values;
    new_knots.resize(n);
    new_values.resize(n);
    size_t moved_to = old_index;
    for (size_t p = 0; p < n; ++p)
    {
        new_knots[p] = pairs[p].knot;
        new_values[p] = values[pairs[p].index];
        if (pairs[p].index == old_index)
            moved_to = p;
    }
    // The lists are replaced only now because the loop still reads values from their old places.
    knots = std::move(new_knots);
    values = std::move(new_values);
    return moved_to;
}

} // namespace

// The lists are taken as given, neither sorted nor cut to one length.
SceneNodeCurve1D::SceneNodeCurve1D(const Vector<float>& knots_, const Vector<float>& values_)
    : SceneNode(SceneNodeType::Curve1D), knots(knots_), values(values_), holder(nullptr)
{
}

SceneNodeCurve1D::~SceneNodeCurve1D() {}

SceneNodeRef SceneNodeCurve1D::clone() const
{
    // The clone has no holder, so editing it marks nothing until one is set.
    SceneNodeCurve1D* c = new SceneNodeCurve1D(Vector<float>(), Vector<float>());
    SceneNodeRef ref(c);
    copyBaseTo(*c);
    c->knots = knots;
    c->values = values;
    return ref;
}

void SceneNodeCurve1D::updateReferences(const NodeRefMap&) {}

void SceneNodeCurve1D::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "curve1d");
    try
    {
        writeStringElement(stream, depth + 1, "name", getName());
        writeStringElement(stream, depth + 1, "knots", String(floatListText(knots)));
        writeStringElement(stream, depth + 1, "values", String(floatListText(values)));
    }
    catch (...)
    {
        // Closes the element before passing the exception on, so the output stays balanced.
        writeCloseTag(stream, depth, "curve1d");
        throw;
    }
    writeCloseTag(stream, depth, "curve1d");
}

void SceneNodeCurve1D::process(SceneNodeOperation& op)
{
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
        uid = offsetUID(uid, op.uidOffset);
}

uint32_t SceneNodeCurve1D::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeCurve1D::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeCurve1D::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeCurve1D::equals(const SceneNode* other) const
{
    if (!baseEquals(other) || other->nodeType != SceneNodeType::Curve1D)
        return false;
    const SceneNodeCurve1D* o = static_cast<const SceneNodeCurve1D*>(other);
    if (knots.size() != o->knots.size() || values.size() != o->values.size())
        return false;
    for (size_t i = 0; i < knots.size(); ++i)
        if (!(knots[i] == o->knots[i]))
            return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (!(values[i] == o->values[i]))
            return false;
    return true;
}

int32_t SceneNodeCurve1D::findPoint(float x, float y) const
{
    // Only indices with both a knot and a value count as points.
    const size_t n = std::min(knots.size(), values.size());
    for (size_t i = 0; i < n; ++i)
        if (knots[i] == x && values[i] == y)
            return static_cast<int32_t>(i);
    return -1;
}

bool SceneNodeCurve1D::setPoint(float x, float y)
{
    dropUnpairedEntries();
    for (size_t i = 0; i < knots.size(); ++i)
    {
        if (knots[i] == x)
        {
            values[i] = y;
            markHolderChanged();
            return false;
        }
    }
    knots.push_back(x);
    values.push_back(y);
    // The new point is appended and sorted into place: adding knot 0.5 to 0 and 1 puts it at index
    // 1. A NaN knot matches no existing point, so it is added each time and sorts to the end.
    sortCurve(knots, values, knots.size() - 1);
    markHolderChanged();
    return true;
}

void SceneNodeCurve1D::sortPoints()
{
    dropUnpairedEntries();
    // The list size is no valid index, so no point is tracked.
    sortCurve(knots, values, knots.size());
    markHolderChanged();
}

bool SceneNodeCurve1D::removePoint(uint32_t index)
{
    // Unpaired entries stay here: erasing one index from both lists keeps the remaining pairs
    // aligned.
    if (index >= knots.size() || index >= values.size())
        return false;
    knots.erase(index);
    values.erase(index);
    markHolderChanged();
    return true;
}

uint32_t SceneNodeCurve1D::movePoint(uint32_t index, float x, float y)
{
    if (index >= knots.size())
        return index;
    dropUnpairedEntries();
    // Trimming can remove the point itself: with three knots and two values, index 2 passes the
    // first test but not this one.
    if (index >= knots.size())
        return index; // the point had no value: nothing to move
    knots[index] = x;
    values[index] = y;
    // Moving the first of knots 0, 0.5, 1 to 0.7 gives 0.5, 0.7, 1 and returns 1.
    const size_t p = sortCurve(knots, values, index);
    markHolderChanged();
    return static_cast<uint32_t>(p);
}

void SceneNodeCurve1D::dropUnpairedEntries()
{
    const size_t n = std::min(knots.size(), values.size());
    knots.resize(n);
    values.resize(n);
}

void SceneNodeCurve1D::markHolderChanged()
{
    // setDirtyFlags replaces the whole word, so the present flags are merged in to keep them.
    if (holder)
        holder->setDirtyFlags(holder->getDirtyFlags() | 0x001u);
}

} // namespace Vestra
