#pragma once

#include "api/scene/SceneNode.h"
#include "qt/editors/BaseNodeEditor.h"
#include "ui_PropertyEditor.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QWidget>

class LoadedScene;
class QAction;
class QMenu;
class QMenuBar;
class QMouseEvent;

// The property panel: one node-editor page per scene-node type, showing the page of the node
// chosen in the scene graph, with a history of the nodes shown (by UID, oldest first, at most
// 64, duplicates kept) that the Back and Forward buttons and the mouse's back and forward
// buttons walk. Passes the current page's edits on to the main window, and refreshes the shown
// page when its node was changed elsewhere. GUI thread only; it never takes the scene root's
// mutex (the pages do when they write).
class PropertyEditor : public QWidget, public Ui_PropertyEditor
{
    Q_OBJECT

public:
    static const int kMaxHistory = 64;

    explicit PropertyEditor(QWidget* parent = nullptr);
    ~PropertyEditor() override;

    // Connects the material window manager's announcements and makes and registers the pages.
    void createPages();
    // Enters the page under the node type it edits, in place of an earlier one.
    void addPage(BaseNodeEditor* page);
    // The main window's open-scene record, whose root resolves the history's UIDs.
    void setLoadedScene(LoadedScene* scene);
    // The installed camera response functions' names, for the pages that offer them.
    void setCameraResponseFunctionNames(const QStringList& names);
    // Shows the page of a non-null node without touching the history.
    void showNode(Vestra::SceneNodeRef node);
    void addToHistory(Vestra::SceneNodeUID uid);
    void clearHistory();

    const QList<Vestra::SceneNodeUID>& getHistory() const { return history; }
    // The index of the entry shown; the history's length while it is empty.
    int getHistoryPosition() const { return historyPosition; }
    BaseNodeEditor* getCurrentPage() const { return currentPage; }
    BaseNodeEditor* getPage(int node_type) const { return pages.value(node_type, nullptr); }
    QAction* getSaveMaterialAction() const { return saveMaterialAction; }
    const QStringList& getCameraResponseFunctionNames() const { return cameraResponseNames; }

public slots:
    // Adds the node to the history and shows it; a null node only empties the page area.
    void showNodeAndAddToHistory(Vestra::SceneNodeRef node);
    // Refills the page showing the node, which changed elsewhere.
    void nodeUpdated(const Vestra::SceneNodeRef& node);
    // The panel was shown or hidden.
    void visibilityChanged(bool visible);
    // An editor window changed the node: it is refilled when shown and announced either way.
    void nodeChangedFromShaderTextureEditor(Vestra::SceneNodeUID node_uid);
    void saveMaterialAction_triggered();
    void on_historyBack_clicked();
    void on_historyForward_clicked();

signals:
    void nodeChanged(Vestra::SceneNodeRef node);
    void pickFocusPoint();
    void nodeAdded();
    void currentNodeChanged(Vestra::SceneNodeRef node);

protected:
    // The mouse's back and forward buttons step through the history; other buttons do nothing.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void clearPageArea();
    void updateHistoryButtons();
    // Shows the node of the history entry at the position, when it still exists.
    void showHistoryEntry();

    LoadedScene* loadedScene;
    QStringList cameraResponseNames;
    QMap<int, BaseNodeEditor*> pages;
    BaseNodeEditor* currentPage;
    QMenuBar* menuBar;
    QMenu* fileMenu;
    QAction* saveMaterialAction;
    QList<Vestra::SceneNodeUID> history;
    int historyPosition;
};
