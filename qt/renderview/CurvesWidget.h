#pragma once

#include "api/host/Mutex.h"
#include "api/scene/ColourCurves.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "qt/editors/BaseNodeEditor.h"
#include "ui_CurvesWidget.h"

class QResizeEvent;
class QWidget;

// The colour-curves page of the imaging panel: the four tone curves of a render-settings node
// (overall, red, green, blue), one at a time in the curve editor, chosen by the channel box.
// Edits are made under the scene root's mutex and leave as nodeChanged with the curve node, so
// that the window passes the curve on. Choosing a channel changes no data. GUI thread only.
class CurvesWidget : public BaseNodeEditor, public Ui_CurvesWidget
{
    Q_OBJECT

public:
    explicit CurvesWidget(QWidget* parent = nullptr);
    ~CurvesWidget() override;

    // 16, the curve node's type.
    int nodeType() const override;
    // Edits the curve (a node of another type counts as none) under the mutex of the shown
    // render settings' root.
    void setNode(Vestra::SceneNodeRef node) override;
    // Shows the settings' curves from the overall one on, with the channel box back at
    // "Overall" and nothing emitted; null (a closed scene) shows nothing. A node that is not a
    // render-settings node counts as null.
    void setRenderSettingsNode(Vestra::SceneNodeRef node);

public slots:
    // Puts the current channel's curve back to the identity through five points and re-centres
    // the view.
    void on_resetButton_clicked();
    void on_channelComboBox_currentIndexChanged(int index);
    void nodeChangedSlot(Vestra::SceneNodeRef node);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The mutex of the root the render settings hang under, or null.
    Vestra::Mutex* rootMutex() const;

    Vestra::SceneNodeCurve1DRef curve;
    Vestra::SceneNodeRenderSettingsRef render_settings;
};
