/*
 * Connects a channel box, a reset button and a curve editor to the tone curves of one
 * render-settings node. setRenderSettingsNode stores the settings first, then passes the overall
 * curve to setNode, which hands the editor the curve together with the mutex found through those
 * settings. A channel change takes the same path with another curve. Edits made in the editor come
 * back through nodeChangedSlot, while a reset writes the node here and emits by itself.
 */
#include "qt/renderview/CurvesWidget.h"

#include "api/scene/SceneNodeRoot.h"

#include <QSignalBlocker>

namespace
{

// The identity through five points: the knots and values of a reset curve.
Vestra::Vector<float> identityPoints()
{
    Vestra::Vector<float> points;
    for (float k : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
        points.push_back(k);
    return points;
}

// The curve of the channel box's index: overall, red, green, blue.
Vestra::SceneNodeCurve1DRef channelCurve(const Vestra::ColourCurves& curves, int index)
{
    switch (index)
    {
    case 0:
        return curves.overall;
    case 1:
        return curves.red;
    case 2:
        return curves.green;
    default:
        return curves.blue;
    }
}

} // namespace

CurvesWidget::CurvesWidget(QWidget* parent) : BaseNodeEditor(parent)
{
    // setupUi also connects the slots named after a widget and its signal, so renaming either side
    // drops the connection without a compile error.
    setupUi(this);
    connect(curve_editor, &CurveEditorWidget::nodeChanged, this, &CurvesWidget::nodeChangedSlot);
    curve_editor->update();
}

CurvesWidget::~CurvesWidget() = default;

int CurvesWidget::nodeType() const
{
    return static_cast<int>(Vestra::SceneNodeType::Curve1D);
}

Vestra::Mutex* CurvesWidget::rootMutex() const
{
    if (!render_settings)
        return nullptr;
    Vestra::SceneNodeRoot* root = render_settings->getRoot();
    return root ? &root->getMutex() : nullptr;
}

void CurvesWidget::setNode(Vestra::SceneNodeRef node)
{
    if (node && node->getType() == Vestra::SceneNodeType::Curve1D)
        curve = node.downcast<Vestra::SceneNodeCurve1D>();
    else
        curve = Vestra::SceneNodeCurve1DRef();
    curve_editor->setCurve(curve, rootMutex());
}

void CurvesWidget::setRenderSettingsNode(Vestra::SceneNodeRef node)
{
    if (node && node->getType() == Vestra::SceneNodeType::RenderSettings)
        render_settings = node.downcast<Vestra::SceneNodeRenderSettings>();
    else
        render_settings = Vestra::SceneNodeRenderSettingsRef();
    {
        // Without the blocker, going from index 2 to 0 would run the channel slot here, before the
        // curve is set below.
        const QSignalBlocker blocker(channelComboBox);
        channelComboBox->setCurrentIndex(0);
    }
    if (!render_settings)
    {
        curve = Vestra::SceneNodeCurve1DRef();
        curve_editor->setCurve(curve, nullptr);
        return;
    }
    const Vestra::ColourCurvesRef& curves = render_settings->colour_curves;
    setNode(curves ? Vestra::SceneNodeRef(curves->overall) : Vestra::SceneNodeRef());
}

void CurvesWidget::on_channelComboBox_currentIndexChanged(int index)
{
    // A combo box reports -1 when it has no current item; channelCurve would turn that into blue.
    if (!render_settings || !render_settings->colour_curves || index < 0 || index > 3)
        return;
    setNode(Vestra::SceneNodeRef(channelCurve(*render_settings->colour_curves, index)));
}

void CurvesWidget::on_resetButton_clicked()
{
    if (!curve || !render_settings)
        return;
    Vestra::Mutex* mutex = rootMutex();
    // Both lists change under one lock, so a reader holding the mutex never meets new knots with
    // old values.
    editCurveNode(curve.getPointer(), mutex,
                  [this]
                  {
                      curve->knots = identityPoints();
                      curve->values = identityPoints();
                      // The curve's own operations mark the settings that hold it; a whole new
                      // list is marked here in the same way.
                      if (Vestra::SceneNode* holder = curve->holder)
                          holder->setDirtyFlags(holder->getDirtyFlags() | kCurveChangedBit);
                  });
    // The editor draws from its own copy of the points, so it needs the curve again after the
    // write.
    curve_editor->setCurve(curve, mutex);
    curve_editor->resetView();
    curve_editor->update();
    emit nodeChanged(Vestra::SceneNodeRef(curve));
}

void CurvesWidget::nodeChangedSlot(Vestra::SceneNodeRef node)
{
    emit nodeChanged(node);
}

void CurvesWidget::resizeEvent(QResizeEvent*)
{
    curve_editor->update();
}
