/*
 * Decides which source rows stay visible: a row must pass both the switch of its node type (column
 * 2) and a case-insensitive search in its name (column 0). The setters only store their state;
 * rows already filtered are judged again once the proxy is invalidated, which is left to the
 * caller.
 */
#include "qt/controls/FilterProxyModel.h"

#include "api/scene/SceneNode.h"

using Vestra::SceneNodeType;

namespace
{

// The enum's number serves directly as the index into showType, so each type used here must have a
// code below kNumTypeCodes.
int code(SceneNodeType type)
{
    return static_cast<int>(type);
}

} // namespace

FilterProxyModel::FilterProxyModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    for (bool& show : showType)
        show = true;
}

FilterProxyModel::~FilterProxyModel() = default;

void FilterProxyModel::setShowCameras(bool show)
{
    showType[code(SceneNodeType::Camera)] = show;
}

void FilterProxyModel::setShowRenderSettings(bool show)
{
    showType[code(SceneNodeType::RenderSettings)] = show;
}

void FilterProxyModel::setShowMaterials(bool show)
{
    showType[code(SceneNodeType::Material)] = show;
}

void FilterProxyModel::setShowMeshes(bool show)
{
    showType[code(SceneNodeType::Mesh)] = show;
}

void FilterProxyModel::setShowObjects(bool show)
{
    showType[code(SceneNodeType::Model)] = show;
}

void FilterProxyModel::setShowSpheres(bool show)
{
    showType[code(SceneNodeType::Sphere)] = show;
}

void FilterProxyModel::setShowMedia(bool show)
{
    showType[code(SceneNodeType::Medium)] = show;
}

void FilterProxyModel::setShowToneMapping(bool show)
{
    showType[code(SceneNodeType::Tonemapping)] = show;
}

void FilterProxyModel::setShowBackgroundSettings(bool show)
{
    showType[code(SceneNodeType::BackgroundSettings)] = show;
}

void FilterProxyModel::setShowMetadata(bool show)
{
    showType[code(SceneNodeType::MetaData)] = show;
}

void FilterProxyModel::setShowScatter(bool show)
{
    showType[code(SceneNodeType::Scatter)] = show;
}

void FilterProxyModel::setFilterText(const QString& text)
{
    // Lowercased once here, so that filtering has only the row's name to convert.
    filterText = text.toLower();
}

bool FilterProxyModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return false;
    // A row whose node has gone shows no type code: it reads as 0, which has no switch.
    const int type = source->index(source_row, 2, source_parent).data().toInt();
    // A code outside the array skips the switches and leaves the decision to the name; the bounds
    // are tested first to keep the index valid.
    if (type >= 0 && type < kNumTypeCodes && !showType[type])
        return false;
    if (filterText.isEmpty())
        return true;
    const QString name = source->index(source_row, 0, source_parent).data().toString();
    // Both sides are lowercase by now: the text "Sph" is held as "sph" and finds "BigSphere".
    return name.toLower().contains(filterText, Qt::CaseSensitive);
}
