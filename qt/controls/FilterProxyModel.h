#pragma once

#include <QSortFilterProxyModel>
#include <QString>

// The scene-graph panel's filter over a SceneGraphModel: a row passes when its node's kind is
// switched on (kinds without a switch always are) and, unless the filter text is empty, its
// lower-cased name contains the lower-cased text as plain text. The setters only record; the
// owner invalidates the proxy once after its changes.
class FilterProxyModel : public QSortFilterProxyModel
{
public:
    explicit FilterProxyModel(QObject* parent = nullptr);
    ~FilterProxyModel() override;

    void setShowCameras(bool show);
    void setShowRenderSettings(bool show);
    void setShowMaterials(bool show);
    void setShowMeshes(bool show);
    void setShowObjects(bool show);
    void setShowSpheres(bool show);
    void setShowMedia(bool show);
    void setShowToneMapping(bool show);
    void setShowBackgroundSettings(bool show);
    void setShowMetadata(bool show);
    void setShowScatter(bool show);

    void setFilterText(const QString& text);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    // Indexed by node type code; codes without a kind switch stay true.
    static const int kNumTypeCodes = 17;
    bool showType[kNumTypeCodes];
    QString filterText;
};
