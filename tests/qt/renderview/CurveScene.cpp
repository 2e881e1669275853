/*
 * Turns curves into point lists and back, and builds a scene whose changes are forgotten once it
 * is complete, so a test sees only the marks left by its own action.
 */
#include "tests/qt/renderview/CurveScene.h"

namespace guitest
{

const CurvePoints kIdentityPoints = {{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1, 1}};

CurvePoints pointsOf(const Vestra::SceneNodeCurve1D& curve)
{
    CurvePoints points;
    // Stops at the shorter array, so a knot without a value, or a value without a knot, gives no
    // point.
    for (size_t i = 0; i < curve.knots.size() && i < curve.values.size(); ++i)
        points.emplace_back(curve.knots[i], curve.values[i]);
    return points;
}

Vestra::SceneNodeCurve1DRef makeCurve(const CurvePoints& points)
{
    Vestra::Vector<float> knots;
    Vestra::Vector<float> values;
    for (const auto& p : points)
    {
        knots.push_back(p.first);
        values.push_back(p.second);
    }
    return Vestra::SceneNodeCurve1DRef(new Vestra::SceneNodeCurve1D(knots, values));
}

CurveScene::CurveScene()
    : root(new Vestra::SceneNodeRoot), settings(Vestra::SceneNodeRenderSettings::getDefaults())
{
    settings->setColourCurves(Vestra::ColourCurvesRef(new Vestra::ColourCurves(
        makeCurve(kIdentityPoints), makeCurve({{0, 0.1f}, {0.5f, 0.7f}, {1, 0.9f}}),
        makeCurve({{0, 0.2f}, {1, 0.8f}}),
        makeCurve({{0, 0}, {0.3f, 0.1f}, {0.6f, 0.5f}, {1, 1}}))));
    root->addNode(Vestra::SceneNodeRef(settings));
    // Has to come last: the tests expect an empty changed-node set before they act.
    root->clearDirtyFlags();
}

bool CurveScene::markedChanged(const Vestra::SceneNode& node) const
{
    return root->changedNodes.contains(&node) && node.hasDirtyFlags(1);
}

} // namespace guitest
