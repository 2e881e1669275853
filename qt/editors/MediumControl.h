#pragma once

#include "api/scene/SceneNode.h"
#include "foundation/Vec3d.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/UIMedium.h"
#include "ui_MediumControl.h"

#include <QList>

class GroupHeader;
class QLabel;

// The property-editor page of medium nodes: the name, the kind (basic, dermis, epidermis,
// atmosphere), the precedence and the values of the kind, with the absorption and scattering
// channels of a basic medium. It edits the node's UI medium (the window manager's one model per
// node UID), never the scene node: every edit writes the model, ORs its change bit (1 a value,
// 8 the name alone) and emits nodeChanged at once; the receiver rebuilds the node's medium from
// the model under the root's mutex and hands it the flags, which the page clears afterwards. A
// node that yields no UI medium leaves the page disabled and holding nothing. GUI thread only.
class MediumControl : public BaseNodeEditor, public Ui_MediumControl
{
    Q_OBJECT

public:
    explicit MediumControl(QWidget* parent = nullptr);
    ~MediumControl() override;

    int nodeType() const override { return 7; }
    // Binds the page to the node's UI medium and fills it without emitting and without writing.
    void setNode(Vestra::SceneNodeRef node) override;
    // Aligns the labels again when the panel is shown.
    void visibilityChanged(bool visible) override;

    const UIMediumRef& getUIMedium() const { return uiMedium; }
    const Vestra::SceneNodeRef& getNode() const { return node; }
    const QList<QLabel*>& getChannelLabels() const { return channelLabels; }
    const QList<QLabel*>& getFormLabels() const { return formLabels; }
    GroupHeader* getAbsorptionScatteringHeader() const { return absorptionScatteringHeader; }

public slots:
    // Announces a change; bit 1 when set_dirty. Does nothing while the page's signals are
    // blocked.
    void mediumChanged(bool set_dirty);
    void mediumChanged();

    void on_mediumNameEdit_textChanged(const QString& text);
    void on_mediumTypeComboBox_currentIndexChanged(int index);
    void on_precedenceSpin_valueChanged(int v);
    void on_iorSpin_valueChanged(double v);
    void on_cauchy_b_coeffSpin_valueChanged(double v);
    void on_max_extinction_coeff_valueChanged(double v);
    void on_fastSSSCheckBox_toggled(bool v);
    void on_hemoglobinFractionSpin_valueChanged(double v);
    void on_melaninFractionSpin_valueChanged(double v);
    void on_melaninTypeBlendSpin_valueChanged(double v);
    void on_posSpin_valueChanged(const Vec3d& v);
    void on_turbiditySpin_valueChanged(double v);

private:
    // Shows the group of the kind; a kind outside 0 to 3 changes nothing.
    void showKindGroups(int kind);
    void alignAll();

    UIMediumRef uiMedium;
    Vestra::SceneNodeRef node;
    QList<QLabel*> channelLabels;
    QList<QLabel*> formLabels;
    GroupHeader* absorptionScatteringHeader;
};
