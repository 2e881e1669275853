/*
 * Shows the editor page that fits a node's type and keeps a browsable history of the nodes shown.
 * createPages builds one page per type and files it under its nodeType(); showNode swaps the page
 * in the layout and moves the signal connections along, so only the current page is heard.
 * Requests from pages go through showNodeAndAddToHistory, while the back and forward buttons call
 * showNode directly and leave the history as it is. historyPosition is the index of the entry
 * shown and equals history.size() only while the history is empty, which several methods use as
 * their test for no entry.
 */
#include "qt/editors/PropertyEditor.h"

#include "api/scene/SceneNodeRoot.h"
#include "qt/editors/BackgroundSettingsControl.h"
#include "qt/editors/MaterialControl.h"
#include "qt/editors/MediumControl.h"
#include "qt/editors/MeshControl.h"
#include "qt/editors/ModelControl.h"
#include "qt/editors/ScatterControl.h"
#include "qt/editors/SectionPlaneControl.h"
#include "qt/mainwindow/LoadedScene.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/renderview/CameraControls.h"
#include "qt/shell/QtUtils.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSpacerItem>

// No page exists yet after this; createPages must run before showNode can find one. The menu bar
// is made non-native so that it stays inside this widget on platforms that would move it to the
// top of the screen.
PropertyEditor::PropertyEditor(QWidget* parent)
    : QWidget(parent), loadedScene(nullptr), currentPage(nullptr), menuBar(nullptr),
      fileMenu(nullptr), saveMaterialAction(nullptr), historyPosition(0)
{
    registerNodeEditorMetaTypes();
    setupUi(this);
    horizontalLayout->setAlignment(Qt::AlignLeft);
    historyBack->setProperty("smallButton", "true");
    historyForward->setProperty("smallButton", "true");

    menuBar = new QMenuBar(this);
    menuBar->setNativeMenuBar(false);
    verticalLayout->setMenuBar(menuBar);
    fileMenu = menuBar->addMenu(tr("&File"));
    saveMaterialAction = fileMenu->addAction(tr("&Save Material"));
    connect(saveMaterialAction, &QAction::triggered, this,
            &PropertyEditor::saveMaterialAction_triggered);

    historyPosition = history.size();
    updateHistoryButtons();
    saveMaterialAction->setEnabled(false);
}

PropertyEditor::~PropertyEditor() = default;

// The camera page gets one more connection than the others, as only it can ask for a focus point
// to be picked. Each page passes through the layout once, which gives it a parent, and the area is
// emptied at the end; the page objects live on and showNode puts them back when needed.
void PropertyEditor::createPages()
{
    if (UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance())
        connect(manager, &UIMaterialWindowManager::nodeChanged, this,
                &PropertyEditor::nodeChangedFromShaderTextureEditor, Qt::UniqueConnection);
    // The pages of the other node types join as they are built.
    addPage(new SectionPlaneControl());
    addPage(new ModelControl());
    addPage(new MeshControl());
    addPage(new ScatterControl());
    addPage(new BackgroundSettingsControl());
    addPage(new MaterialControl());
    addPage(new MediumControl());
    CameraControls* camera_page = new CameraControls();
    connect(camera_page, &CameraControls::pickFocusPoint, this, &PropertyEditor::pickFocusPoint);
    addPage(camera_page);
    clearPageArea();
}

// One page per node type: a second page with the same nodeType() would take the place of the first
// in the lookup.
void PropertyEditor::addPage(BaseNodeEditor* page)
{
    verticalLayout_29->addWidget(page);
    pages.insert(page->nodeType(), page);
}

void PropertyEditor::setLoadedScene(LoadedScene* scene)
{
    loadedScene = scene;
}

void PropertyEditor::setCameraResponseFunctionNames(const QStringList& names)
{
    cameraResponseNames = names;
}

void PropertyEditor::clearPageArea()
{
    QtUtils::clearLayout(verticalLayout_29, false);
}

// Needs a node that is not null. A type without a page leaves the area empty apart from the
// spacer, and currentPage stays null. The history is not touched here.
void PropertyEditor::showNode(Vestra::SceneNodeRef node)
{
    clearPageArea();
    if (currentPage)
    {
        // Must come before the disconnects, so that a change the old page still has to announce
        // reaches nodeChanged.
        currentPage->pageHidden();
        disconnect(currentPage, &BaseNodeEditor::nodeChanged, this, &PropertyEditor::nodeChanged);
        disconnect(currentPage, &BaseNodeEditor::showNode, this,
                   &PropertyEditor::showNodeAndAddToHistory);
        disconnect(currentPage, &BaseNodeEditor::nodeAdded, this, &PropertyEditor::nodeAdded);
        currentPage = nullptr;
    }
    if (BaseNodeEditor* page = pages.value(static_cast<int>(node->getType()), nullptr))
    {
        page->setVisible(true);
        // The page is filled before its signals are connected, so nothing it might send while
        // filling is taken for an edit.
        page->setNode(node);
        verticalLayout_29->addWidget(page);
        connect(page, &BaseNodeEditor::nodeChanged, this, &PropertyEditor::nodeChanged);
        connect(page, &BaseNodeEditor::showNode, this, &PropertyEditor::showNodeAndAddToHistory);
        connect(page, &BaseNodeEditor::nodeAdded, this, &PropertyEditor::nodeAdded);
        currentPage = page;
    }
    // Takes up the height left below the page and so keeps the page at the top.
    verticalLayout_29->addItem(
        new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    saveMaterialAction->setEnabled(node->getType() == Vestra::SceneNodeType::Material);
    emit currentNodeChanged(node);
}

void PropertyEditor::showNodeAndAddToHistory(Vestra::SceneNodeRef node)
{
    if (node.isNull())
    {
        clearPageArea();
        return;
    }
    // Recorded first, so that receivers of currentNodeChanged already find the history standing at
    // this node.
    addToHistory(node->getUID());
    showNode(node);
}

// With the entries 5, 7, 9 and the position at 5, showing 4 drops 9 and 7 and leaves 5, 4 with the
// position at 4. The loop ends at the latest when the entry at the position is itself the last.
// Past kMaxHistory the oldest entries go, and the position is set only after that, so it is a
// valid index.
void PropertyEditor::addToHistory(Vestra::SceneNodeUID uid)
{
    // Showing a node after stepping back drops the entries ahead, up to the last one (counted
    // from the end) that equals the entry shown.
    if (!history.isEmpty() && historyPosition != history.size())
        while (history[historyPosition] != history.last())
            history.removeLast();
    history.append(uid);
    while (history.size() > kMaxHistory)
        history.removeFirst();
    historyPosition = history.size() - 1;
    updateHistoryButtons();
}

void PropertyEditor::clearHistory()
{
    history.clear();
    historyPosition = history.size();
    updateHistoryButtons();
}

// Both buttons start disabled, which is the right state for an empty history. With three entries,
// position 0 allows only forward, 1 allows both and 2 only back.
void PropertyEditor::updateHistoryButtons()
{
    historyBack->setEnabled(false);
    historyForward->setEnabled(false);
    if (history.isEmpty())
        return;
    historyForward->setEnabled(historyPosition != history.size() - 1);
    historyBack->setEnabled(historyPosition != 0);
}

// The callers have checked that there is a scene with a root and that the position is a valid
// index; nothing is checked again here.
void PropertyEditor::showHistoryEntry()
{
    Vestra::SceneNodeRoot* root = loadedScene->root.getPointer();
    if (Vestra::SceneNode* node = root->findNode(history[historyPosition]))
    {
        showNode(Vestra::SceneNodeRef(node));
        updateHistoryButtons();
    }
}

void PropertyEditor::on_historyBack_clicked()
{
    if (!loadedScene || loadedScene->root.isNull() || history.isEmpty() || historyPosition == 0)
        return;
    --historyPosition;
    showHistoryEntry();
}

void PropertyEditor::on_historyForward_clicked()
{
    if (!loadedScene || loadedScene->root.isNull() || history.isEmpty() ||
        historyPosition == history.size() - 1)
        return;
    ++historyPosition;
    showHistoryEntry();
}

// Fills the page again only if the updated node is the one at the current history position;
// updates of other nodes are ignored.
void PropertyEditor::nodeUpdated(const Vestra::SceneNodeRef& node)
{
    if (node.isNull() || !currentPage || historyPosition == history.size())
        return;
    if (history[historyPosition] == node->getUID())
        currentPage->setNode(node);
}

void PropertyEditor::visibilityChanged(bool visible)
{
    if (currentPage)
        currentPage->visibilityChanged(visible);
}

// The change was made outside the pages, so the page is refreshed only if it shows that node, but
// nodeChanged goes out either way.
void PropertyEditor::nodeChangedFromShaderTextureEditor(Vestra::SceneNodeUID node_uid)
{
    if (!loadedScene || loadedScene->root.isNull())
        return;
    // Holding a reference keeps the root alive to the end, even if a receiver of nodeChanged
    // replaces the loaded scene's root.
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene->root;
    Vestra::SceneNode* found = root->findNode(node_uid);
    if (!found)
        return;
    const Vestra::SceneNodeRef node(found);
    if (currentPage && historyPosition != history.size() &&
        history[historyPosition] == node_uid)
        currentPage->setNode(node);
    emit nodeChanged(node);
}

// The material is looked up again by the UID in the history, so one that has left the scene is not
// saved.
void PropertyEditor::saveMaterialAction_triggered()
{
    if (!loadedScene || loadedScene->root.isNull() || history.isEmpty() ||
        historyPosition == history.size())
        return;
    Vestra::SceneNode* node = loadedScene->root->findNode(history[historyPosition]);
    if (!node || node->getType() != Vestra::SceneNodeType::Material)
        return;
    saveMaterialAs(this, Vestra::SceneNodeRef(node), std::string(), true);
}

// The mouse buttons work even while the page's own buttons are disabled, so the ends of the
// history are caught by the checks in the two slots.
void PropertyEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::BackButton)
        on_historyBack_clicked();
    else if (event->button() == Qt::ForwardButton)
        on_historyForward_clicked();
}
