#pragma once

#include "api/host/String.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "qt/editors/BaseNodeEditor.h"
#include "ui_RenderSettingsControl.h"

#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QSpinBox;

// One row of the render-settings page: an override box that says whether the node sets the
// setting, the setting's label (greyed while not overridden) and a value widget. The row's own
// widgets sit in the page's grid, in the grid row that was next when the row was made; the row
// object itself holds nothing visible. Each emits changed() when either box or the value
// changes.
class BoolSettingWidget : public QWidget
{
    Q_OBJECT

public:
    BoolSettingWidget(QWidget* parent, const Vestra::String& key, const QString& label_text,
                      bool value, bool overridden);

    Vestra::String key;
    QLabel* label;
    QCheckBox* value_box;
    QCheckBox* override_box;

signals:
    void changed();
};

class IntSettingWidget : public QWidget
{
    Q_OBJECT

public:
    IntSettingWidget(QWidget* parent, const Vestra::String& key, const QString& label_text,
                     int value, int minimum, int maximum, bool overridden);

    Vestra::String key;
    QLabel* label;
    QSpinBox* value_box;
    QCheckBox* override_box;

signals:
    void changed();
};

class DoubleSettingWidget : public QWidget
{
    Q_OBJECT

public:
    DoubleSettingWidget(QWidget* parent, const Vestra::String& key, const QString& label_text,
                        bool overridden, double value, double minimum, double maximum);

    Vestra::String key;
    QLabel* label;
    QDoubleSpinBox* value_box;
    QCheckBox* override_box;

signals:
    void changed();
};

// The page of a render-settings node in which every setting may be set or left unset: the
// render queue's override settings. Twenty-five rows in eight groups; a setting the node does
// not set shows its default. An edit writes the row into the node at once, without a lock (the
// override node hangs under no scene root), ORs dirty bit 1 into it and announces it.
class RenderSettingsControl : public BaseNodeEditor, public Ui_RenderSettingsControl
{
    Q_OBJECT

public:
    explicit RenderSettingsControl(QWidget* parent = nullptr);
    ~RenderSettingsControl() override;

    int nodeType() const override { return 2; }
    // Deletes the rows (once the event loop turns) and builds them again for the node; a null
    // node, or one that is no render-settings node, leaves the page empty.
    void setNode(Vestra::SceneNodeRef node) override;

    Vestra::SceneNodeRef getNode() const { return node; }
    QGridLayout* gridLayout() const { return grid; }

    void addBoolSetting(bool value, const char* key, const char* label,
                        const Vestra::SceneNodeRenderSettings::BoolSetting& pair);
    void addIntSetting(int value, const char* key, const char* label, int minimum, int maximum,
                       const Vestra::SceneNodeRenderSettings::IntSetting& pair);
    void addDoubleSetting(double value, const char* key, const char* label, double minimum,
                          double maximum, const Vestra::SceneNodeRenderSettings::RealSetting& pair);
    // A sunken line across the grid, in a grid row of its own.
    void addSeparator();

private slots:
    // Writes the sending row into the node.
    void settingControlChanged();

private:
    void addRow(QWidget* row);

    QGridLayout* grid;
    Vestra::SceneNodeRef node;
};
