#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/ValueMetaTypes.h"
#include "ui_SceneGraphWidget.h"

#include <QModelIndex>
#include <QString>
#include <QWidget>

#include <cstdint>

class FilterProxyModel;
class QAction;
class QMenu;
class SceneGraphModel;

// The scene panel: the scene graph's nodes as a flat tree of names and types, with a menu of
// node kinds, three quick filters and a search field above it. A mouse click makes a node the
// current one (currentNodeChanged); moving the current row by keyboard and selectNode emit
// nothing. Rows drag out as node references for link fields.
//
// The tree's rows are the root's node list as it was at setRoot or the last refilter: the main
// window calls refilter after it has added or removed nodes, and the remembered node stays
// selected where it is still shown. The filter state lives only in the widgets; setRoot resets
// it.
class SceneGraphWidget : public QWidget, public Ui_SceneGraphWidget
{
    Q_OBJECT

public:
    explicit SceneGraphWidget(QWidget* parent = nullptr);
    ~SceneGraphWidget() override;

    void setRoot(const Vestra::Reference<Vestra::SceneNodeRoot>& root);
    void clear();
    // Makes the node's row current and selected, resetting the filters when they hide it;
    // remembers the UID even when no row carries it (-1 too, which keeps the selection).
    void selectNode(Vestra::SceneNodeUID uid);
    // Takes the root's node list afresh, after nodes were added or removed.
    void refilter();
    // The remembered UID, -1 for none.
    int32_t getSelectedUID() const { return selectedUID; }

signals:
    void currentNodeChanged(Vestra::SceneNodeRef node);

private slots:
    void onCurrentChanged(const QModelIndex& current);
    void advancedFilterToggled(bool checked);
    void on_showFilterMenuButton_clicked();
    void on_textFilter_textChanged(const QString& text);
    void on_quickFilterMaterials_toggled(bool checked);
    void on_quickFilterMedia_toggled(bool checked);
    void on_quickFilterModels_toggled(bool checked);

private:
    void resetFilters();
    void pushFilterFlags();
    void applyQuickFilters();
    bool allKindsShown() const;
    void updateTreeStyle();
    // Gives the tree the model, or none, and deletes the selection model the view leaves behind.
    void setTreeModel(QAbstractItemModel* model);
    // Selects the remembered node's row when the filters show it; with reset_if_hidden, resets
    // the filters first when they hide it.
    void selectRememberedNode(bool reset_if_hidden);

    enum Kind
    {
        Cameras,
        RenderSettings,
        Materials,
        Meshes,
        Objects,
        Spheres,
        Media,
        ToneMapping,
        BackgroundSettings,
        Metadata,
        Scatter,
        NumKinds
    };

    Vestra::Reference<Vestra::SceneNodeRoot> root;
    int32_t selectedUID;
    QMenu* kindMenu;
    QAction* kindActions[NumKinds];
    SceneGraphModel* model;
    FilterProxyModel* proxy;
    bool clickConnected;
};
