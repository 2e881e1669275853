/*
 * Lists a scene's nodes, narrows them by kind and text, and announces the node the user clicks. A
 * proxy between the scene model and the view hides unwanted rows, so a view index must be mapped
 * to its source before a UID is read from it. The kind actions' check marks record which kinds are
 * shown: menu, quick buttons and resets change those marks, and pushFilterFlags hands them to the
 * proxy. selectedUID carries the selection across model resets, with -1 for none.
 */
#include "qt/controls/SceneGraphWidget.h"

#include "foundation/StringUtils.h"
#include "qt/controls/FilterProxyModel.h"
#include "qt/controls/SceneGraphModel.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalBlocker>

namespace
{

// Ties a menu text to the proxy setter for that kind. An entry's position is also its position in
// kindActions, which applyQuickFilters indexes by Materials, Objects and Media, so reordering the
// table means reordering those constants too.
struct KindEntry
{
    const char* text;
    void (FilterProxyModel::*setter)(bool);
};

// In menu order.
const KindEntry kKinds[] = {
    {"Cameras", &FilterProxyModel::setShowCameras},
    {"Render Settings", &FilterProxyModel::setShowRenderSettings},
    {"Materials", &FilterProxyModel::setShowMaterials},
    {"Meshes", &FilterProxyModel::setShowMeshes},
    {"Objects", &FilterProxyModel::setShowObjects},
    {"Spheres", &FilterProxyModel::setShowSpheres},
    {"Media", &FilterProxyModel::setShowMedia},
    {"Tone Mapping", &FilterProxyModel::setShowToneMapping},
    {"Background Settings", &FilterProxyModel::setShowBackgroundSettings},
    {"Metadata", &FilterProxyModel::setShowMetadata},
    {"Scatter", &FilterProxyModel::setShowScatter},
};

} // namespace

SceneGraphWidget::SceneGraphWidget(QWidget* parent)
    : QWidget(parent), selectedUID(-1), kindMenu(nullptr), model(nullptr), proxy(nullptr),
      clickConnected(false)
{
    // Catches a missing or extra entry, but not two entries in the wrong order.
    static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == NumKinds, "one entry per kind");
    registerSceneNodeMetaTypes();
    setupUi(this);
    kindMenu = new QMenu(this);
    for (int k = 0; k < NumKinds; ++k)
    {
        kindActions[k] = new QAction(tr(kKinds[k].text), this);
        kindActions[k]->setCheckable(true);
        // Checked before the signal is connected, so the initial state does not run the filter
        // slot.
        kindActions[k]->setChecked(true);
        kindMenu->addAction(kindActions[k]);
        connect(kindActions[k], &QAction::toggled, this, &SceneGraphWidget::advancedFilterToggled);
    }
    for (QPushButton* button :
         {showFilterMenuButton, quickFilterMaterials, quickFilterMedia, quickFilterModels})
        button->setProperty("smallButton", QStringLiteral("true"));
}

SceneGraphWidget::~SceneGraphWidget()
{
    // As clear, but at once: no event loop may run after the panel has gone.
    setTreeModel(nullptr);
    // The proxy goes before the model it reads from. Both are null when no root was set, and
    // deleting null does nothing.
    delete proxy;
    delete model;
}

void SceneGraphWidget::setTreeModel(QAbstractItemModel* new_model)
{
    // Qt creates a new selection model for each model set on a view and leaves the old one to the
    // caller; without this, every change of root would leave one behind. Deletion is deferred in
    // case the call comes from one of its own signals.
    QItemSelectionModel* old_selection = sceneGraphTreeView->selectionModel();
    sceneGraphTreeView->setModel(new_model);
    if (old_selection && old_selection != sceneGraphTreeView->selectionModel())
        old_selection->deleteLater();
}

void SceneGraphWidget::setRoot(const Vestra::Reference<Vestra::SceneNodeRoot>& new_root)
{
    // The main window clears first; a root given over another is treated the same way.
    if (proxy || model)
        clear();
    root = new_root;
    if (root.isNull())
        return;

    proxy = new FilterProxyModel(this);
    // The model has no parent, so clear or the destructor has to delete it.
    model = new SceneGraphModel(root);
    proxy->setSourceModel(model);
    proxy->setDynamicSortFilter(true);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    setTreeModel(proxy);
    sceneGraphTreeView->setUniformRowHeights(true);
    sceneGraphTreeView->setItemsExpandable(false);
    // The click signal belongs to the view, which outlives the models. Connecting again for each
    // root would report one click several times.
    if (!clickConnected)
    {
        connect(sceneGraphTreeView, &QTreeView::clicked, this,
                &SceneGraphWidget::onCurrentChanged);
        clickConnected = true;
    }
    // Has to follow setTreeModel, which gives the view its columns.
    sceneGraphTreeView->setColumnHidden(2, true);
    // Also hands the fresh proxy its flags, so a new root starts with every kind shown and no text
    // filter.
    resetFilters();
}

void SceneGraphWidget::clear()
{
    // The view is detached before the models are scheduled for deletion. The pointers are cleared
    // at once, so other methods see an empty panel even before the objects are gone. No
    // currentNodeChanged is sent.
    setTreeModel(nullptr);
    if (proxy)
        proxy->deleteLater();
    if (model)
        model->deleteLater();
    proxy = nullptr;
    model = nullptr;
    selectedUID = -1;
    root = Vestra::Reference<Vestra::SceneNodeRoot>();
}

void SceneGraphWidget::selectNode(Vestra::SceneNodeUID uid)
{
    // Remembered even if the node has no row yet, so a later refilter can still select it.
    // Selecting this way emits no currentNodeChanged, because that signal follows clicks only.
    selectedUID = static_cast<int32_t>(uid);
    selectRememberedNode(true);
}

// An explicit selection may give up the filters to bring the node into view; a refresh must leave
// the user's filters alone. With only materials shown, selecting a camera through selectNode
// clears the filters, while refilter just leaves it unselected.
void SceneGraphWidget::selectRememberedNode(bool reset_if_hidden)
{
    if (selectedUID == -1 || !model || !proxy)
        return;
    const QModelIndex source =
        findIndexByUID(model, QModelIndex(), static_cast<Vestra::SceneNodeUID>(selectedUID));
    if (!source.isValid())
        return;
    QModelIndex shown = proxy->mapFromSource(source);
    if (!shown.isValid())
    {
        if (!reset_if_hidden)
            return;
        resetFilters();
        // The first mapping failed because the row was filtered out, so it has to be repeated now
        // that the proxy shows it.
        shown = proxy->mapFromSource(source);
        if (!shown.isValid())
            return;
    }
    sceneGraphTreeView->selectionModel()->setCurrentIndex(
        shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    sceneGraphTreeView->scrollTo(shown);
}

void SceneGraphWidget::refilter()
{
    if (root.isNull() || !proxy || !model)
        return;
    // A reset rather than an invalidation of the proxy: the model's rows are what it read last,
    // so rows that have left the root are dropped here and not behind the proxy's back.
    model->reset();
    // The reset made the view forget its selection, so it is restored from the UID.
    selectRememberedNode(false);
    // The count of shown rows may have changed between none and some.
    updateTreeStyle();
}

void SceneGraphWidget::onCurrentChanged(const QModelIndex& current)
{
    if (!proxy || !current.isValid())
    {
        selectedUID = -1;
        emit currentNodeChanged(Vestra::SceneNodeRef());
        return;
    }
    const QModelIndex source = proxy->mapToSource(current);
    if (!source.isValid())
    {
        selectedUID = -1;
        emit currentNodeChanged(Vestra::SceneNodeRef());
        return;
    }
    if (root.isNull())
        return;
    const auto uid = static_cast<Vestra::SceneNodeUID>(source.internalId() & 0xFFFFFFFFu);
    selectedUID = static_cast<int32_t>(uid);
    // The node may have left the graph since the last reset. The signal then carries a null
    // reference, while selectedUID keeps the clicked UID.
    emit currentNodeChanged(Vestra::SceneNodeRef(root->findNode(uid)));
}

void SceneGraphWidget::resetFilters()
{
    // Signals stay blocked throughout, so the proxy is filtered once at the end and not after
    // every control.
    for (QAction* action : kindActions)
        setActionCheckedBlockingSignals(action, true);
    for (QPushButton* button : {quickFilterMaterials, quickFilterModels, quickFilterMedia})
        setCheckedBlockingSignals(button, false);
    {
        // The box still swaps its magnifier and clear button: only its own signal is blocked.
        const QSignalBlocker blocker(textFilter);
        textFilter->clear();
    }
    // The blocked text signal would have passed the empty text on, so the proxy is told directly.
    if (proxy)
        proxy->setFilterText(QString());
    pushFilterFlags();
    updateTreeStyle();
}

void SceneGraphWidget::pushFilterFlags()
{
    if (!proxy)
        return;
    for (int k = 0; k < NumKinds; ++k)
        (proxy->*kKinds[k].setter)(kindActions[k]->isChecked());
    // One invalidation after the loop applies all eleven flags together.
    proxy->invalidate();
}

void SceneGraphWidget::applyQuickFilters()
{
    const bool materials = quickFilterMaterials->isChecked();
    const bool models = quickFilterModels->isChecked();
    const bool media = quickFilterMedia->isChecked();
    // Pressed buttons add up and replace whatever the menu had chosen. Materials and Media
    // together leave those two kinds checked and the other nine off; releasing the last button
    // checks all eleven again.
    if (materials || models || media)
    {
        for (int k = 0; k < NumKinds; ++k)
            setActionCheckedBlockingSignals(kindActions[k], false);
        setActionCheckedBlockingSignals(kindActions[Materials], materials);
        setActionCheckedBlockingSignals(kindActions[Objects], models);
        setActionCheckedBlockingSignals(kindActions[Media], media);
    }
    else
    {
        for (QAction* action : kindActions)
            setActionCheckedBlockingSignals(action, true);
    }
    pushFilterFlags();
    updateTreeStyle();
}

void SceneGraphWidget::advancedFilterToggled(bool)
{
    // A choice in the menu releases the quick buttons, which would otherwise show a filter no
    // longer in force.
    for (QPushButton* button : {quickFilterMaterials, quickFilterModels, quickFilterMedia})
        setCheckedBlockingSignals(button, false);
    // Shift must be the only modifier: with Ctrl held as well, this is an ordinary toggle.
    if (QApplication::keyboardModifiers() == Qt::ShiftModifier)
    {
        // Shift shows the chosen kind alone, whatever its state was.
        for (QAction* action : kindActions)
            setActionCheckedBlockingSignals(action, false);
        if (auto* action = qobject_cast<QAction*>(sender()))
            setActionCheckedBlockingSignals(action, true);
    }
    pushFilterFlags();
    updateTreeStyle();
}

void SceneGraphWidget::on_showFilterMenuButton_clicked()
{
    kindMenu->exec(QCursor::pos());
}

void SceneGraphWidget::on_textFilter_textChanged(const QString&)
{
    const QString text = textFilter->text();
    // Text typed without a root reaches no proxy, and setRoot empties the box through
    // resetFilters.
    if (!root.isNull() && proxy && model)
    {
        proxy->setFilterText(text);
        proxy->invalidate();
    }
    updateTreeStyle();
}

void SceneGraphWidget::on_quickFilterMaterials_toggled(bool)
{
    applyQuickFilters();
}

void SceneGraphWidget::on_quickFilterMedia_toggled(bool)
{
    applyQuickFilters();
}

void SceneGraphWidget::on_quickFilterModels_toggled(bool)
{
    applyQuickFilters();
}

bool SceneGraphWidget::allKindsShown() const
{
    for (const QAction* action : kindActions)
        if (!action->isChecked())
            return false;
    return true;
}

// Chooses between three looks: the plain tree when nothing is filtered, a background colour when a
// filter leaves some rows, and stripes when it leaves none. The row count is read from the proxy,
// so callers update the filter first.
void SceneGraphWidget::updateTreeStyle()
{
    if (root.isNull() || !proxy || !model)
        return;
    QString sheet;
    if (!textFilter->text().isEmpty() || !allKindsShown())
    {
        if (proxy->rowCount() > 0)
        {
            sheet = QStringLiteral("background-color: ") + Theme::getBackgroundColour2String();
        }
        else
        {
            // A backslash starts an escape in a style sheet, so a directory such as C:\themes\dark
            // has to be written C:/themes/dark inside url().
            const std::string dir = StringUtils::replaceChar(Theme::getCurrentThemeDir(), '\\', '/');
            sheet = QStringLiteral("background-image: url(") + QtUtils::toQString(dir) +
                    QStringLiteral("/link_stripes.png);");
        }
    }
    // A new sheet re-polishes the tree; typing that keeps the look need not pay for it.
    if (sceneGraphTreeView->styleSheet() != sheet)
        sceneGraphTreeView->setStyleSheet(sheet);
}
