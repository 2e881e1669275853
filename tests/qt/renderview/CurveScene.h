#pragma once

// A scene root holding a render-settings node whose four colour curves differ, for the tests of
// the curve editor and the curves page. Qt-free.

#include "api/scene/ColourCurves.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"

#include <utility>
#include <vector>

namespace guitest
{

typedef std::vector<std::pair<float, float>> CurvePoints;

// The identity through five points, the curve of default settings and of a reset.
extern const CurvePoints kIdentityPoints;

CurvePoints pointsOf(const Vestra::SceneNodeCurve1D& curve);
Vestra::SceneNodeCurve1DRef makeCurve(const CurvePoints& points);

struct CurveScene
{
    // overall: the identity through five points; red: three points; green: two; blue: four.
    CurveScene();

    Vestra::SceneNodeCurve1D& overall() const { return *settings->colour_curves->overall; }
    Vestra::SceneNodeCurve1D& red() const { return *settings->colour_curves->red; }
    Vestra::SceneNodeCurve1D& green() const { return *settings->colour_curves->green; }
    Vestra::SceneNodeCurve1D& blue() const { return *settings->colour_curves->blue; }
    // Whether the node is in the root's changed-node set with dirty bit 1.
    bool markedChanged(const Vestra::SceneNode& node) const;

    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::SceneNodeRenderSettingsRef settings;
};

} // namespace guitest
