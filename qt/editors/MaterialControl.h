#pragma once

#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/LinkField.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/UIMaterial.h"
#include "ui_MaterialControl.h"

#include <QList>
#include <QString>

#include <vector>

class QLabel;

// The property-editor page of material nodes. It edits the node's UI material (the window
// manager's one model per node UID), never the scene node: every edit writes the model, ORs its
// change bits into the model's change flags and emits nodeChanged at once; the receiver rebuilds
// the node's material from the model under the root's mutex and hands it the flags, and the page
// clears them afterwards. Bits: 1 the material changed, 2 its emission, 4 its displacement (the
// geometry using it must be rebuilt), 8 its name alone.
//
// What the page shows follows the material type: the option groups, the channel rows of the
// three channel groups, and the channels a type requires (ticked and locked). Links to other
// materials are refused when they would make a material contain itself, through any chain of
// blend children, sum entries, coating substrates or double-sided front and back materials, and
// front and back materials must be diffuse, Phong or Oren-Nayar.
//
// A node that yields no UI material leaves the page disabled and holding nothing, so that no
// edit is dropped silently on a page that shows another material. GUI thread only.
class MaterialControl : public BaseNodeEditor, public Ui_MaterialControl
{
    Q_OBJECT

public:
    explicit MaterialControl(QWidget* parent = nullptr);
    ~MaterialControl() override;

    int nodeType() const override { return 3; }
    // Binds the page to the node's UI material and fills every widget without emitting and
    // without writing.
    void setNode(Vestra::SceneNodeRef node) override;
    // Aligns the labels again when the panel is shown.
    void visibilityChanged(bool visible) override;

    const UIMaterialRef& getUIMaterial() const { return uiMaterial; }
    const Vestra::SceneNodeRef& getNode() const { return node; }
    const QList<QLabel*>& getChannelLabels() const { return channelLabels; }
    const QList<QLabel*>& getPageLabels() const { return pageLabels; }
    const QList<QWidget*>& getChannelControls() const { return channelControls; }

    // The display steps of the material type: the visible channels and channel groups, the
    // visible option groups, the required channels (which runs updatePhongEnabling), and the
    // enabling of a Phong material's IOR, colour and specular reflectivity.
    void updateChannelVisibility();
    void updateOptionGroups();
    void updateRequiredChannels();
    void updatePhongEnabling();
    // Sets up the medium link from the UI material; needs the root.
    void setupMediumLink();

public slots:
    // The common change slot: ORs bit 1 when set_dirty (and the sender's own bits), announces
    // the change and clears the flags. Does nothing while the page's signals are blocked.
    void channelChanged(bool set_dirty);
    void channelChanged();

    void on_materialTypeComboBox_currentIndexChanged(int i);
    void on_materialNameEdit_textChanged(const QString& text);
    void on_phongIORSpin_valueChanged(double v);
    void on_nkDataComboBox_currentIndexChanged(int i);
    void on_measuredBrdfFile_filenameChanged(const QString& text);
    void on_lightLayerSpinBox_valueChanged(int x);
    void on_emissionSamplingFactorDoubleSpinBox_valueChanged(double v);
    void on_stepBlendCheckBox_toggled(bool v);
    void on_transparentCheckbox_toggled(bool v);
    void on_archglassCheckbox_toggled(bool v);
    void on_singleFaceCheckBox_toggled(bool v);
    void on_interferenceCheckBox_toggled(bool v);
    void on_rndTriColoursCheckbox_toggled(bool v);
    void on_backfaceEmitCheckBox_toggled(bool v);
    void on_shadowCatcherCheckBox_toggled(bool v);

    void on_linkMedium_linkChanged();
    void on_linkMedium_showNode();
    void on_linkMaterialA_linkChanged();
    void on_linkMaterialA_showNode();
    void on_linkMaterialB_linkChanged();
    void on_linkMaterialB_showNode();
    void on_linkMaterialFront_linkChanged();
    void on_linkMaterialFront_showNode();
    void on_linkMaterialBack_linkChanged();
    void on_linkMaterialBack_showNode();
    void on_linkMaterialSubstrate_linkChanged();
    void on_linkMaterialSubstrate_showNode();

    void linkMaterialAWantsUIDChange(const Vestra::SceneNodeUID& uid, UIDChangeStruct& s);
    void linkMaterialBWantsUIDChange(const Vestra::SceneNodeUID& uid, UIDChangeStruct& s);
    void linkMaterialFrontWantsUIDChange(const Vestra::SceneNodeUID& uid, UIDChangeStruct& s);
    void linkMaterialBackWantsUIDChange(const Vestra::SceneNodeUID& uid, UIDChangeStruct& s);
    void linkMaterialSubstrateWantsUIDChange(const Vestra::SceneNodeUID& uid, UIDChangeStruct& s);

private:
    // The material links, each searched with the other link of its kind.
    enum class MaterialLink
    {
        A,
        B,
        Front,
        Back,
        Substrate
    };

    void buildLists();
    void setToolTips();
    void bindChannels();
    void fillWidgets();
    void setupLinks();
    void setupLink(LinkField* field, Vestra::SceneNodeUID uid, int32_t allowed_type,
                   const QString& suffix);
    void alignPageLabels();
    void showTypeRules();
    void selectNkItem();

    // The material node of the UID in the root, or null.
    Vestra::SceneNode* materialNode(Vestra::SceneNodeUID uid) const;
    // Writes a link field's UID when it is empty or names a node of the allowed type.
    void linkChanged(LinkField* field, Vestra::SceneNodeUID& value, int32_t allowed_type);
    void showLinkedNode(const LinkField* field);
    // True, after the warning box, when a chain of material references from these leads back
    // to the bound material.
    bool refuseCycle(const std::vector<Vestra::SceneNodeUID>& references);
    // True, after the warning box, when the proposed front or back material is not diffuse,
    // Phong or Oren-Nayar.
    bool refuseFrontBackType(Vestra::SceneNodeUID proposed);
    // The materials the bound material would refer to through the links of `link`'s kind, with
    // the value of `link` replaced by `proposed`, in the order they are searched.
    std::vector<Vestra::SceneNodeUID> referencesWith(MaterialLink link,
                                                     Vestra::SceneNodeUID proposed) const;

    UIMaterialRef uiMaterial;
    Vestra::SceneNodeRef node;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    QList<QLabel*> channelLabels;
    QList<QLabel*> pageLabels;
    QList<QWidget*> channelControls;
};
