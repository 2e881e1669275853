/*
 * Keeps the medium page and the UI medium of one node in step, in both directions. setNode fills
 * the controls from the model with signals blocked, so that loading is not taken for an edit.
 * After that, each edit slot writes one field of the model and ends in mediumChanged, which emits
 * nodeChanged and then clears the change flags. The slots need uiMedium and return at once while
 * no medium is bound.
 */
#include "qt/editors/MediumControl.h"

#include "qt/controls/SignalBlocking.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/LabelAlignment.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/QtUtils.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QVariant>

MediumControl::MediumControl(QWidget* parent) : BaseNodeEditor(parent)
{
    // Creates the widgets, so it must come before every other use of them. It also connects the
    // slots named on_widget_signal to their widgets.
    setupUi(this);
    absorptionScatteringHeader = new GroupHeader(this, tr("Absorption and Scattering"));
    verticalLayout_3->insertWidget(1, absorptionScatteringHeader);
    connect(absorptionScatteringHeader, &GroupHeader::expandedChanged, collabsableAbsorpScatter,
            &QWidget::setVisible);
    {
        // Adding the first item to an empty combo box moves its index from -1 to 0 and would run
        // the type slot.
        const QSignalBlocker blocker(mediumTypeComboBox);
        mediumTypeComboBox->addItem(tr("Basic"), QVariant(0));
        mediumTypeComboBox->addItem(tr("Dermis"), QVariant(1));
        mediumTypeComboBox->addItem(tr("Epidermis"), QVariant(2));
        mediumTypeComboBox->addItem(tr("Atmosphere"), QVariant(3));
    }
    posSpin->setRange(-1e9, 1e9, 1.0);
    channelLabels = {absorptionSpectrum->channelName, scatteringSpectrum->channelName};
    formLabels = {mediumNameLabel,  mediumTypeLabel,      precedenceLabel,
                  hemoglobLabel,    turbidityLabel,       posLabel,
                  melaninFracLabel, melaninTypeBlendLabel, iorLabel,
                  cauchy_b_coeffLabel, stepSizeLabel,     label};
    fastSSSCheckBox->setProperty("checkBoxToAlign", QVariant(true));
    // Once for the page's life, however many nodes it binds.
    for (VolumeControl2* channel : {absorptionSpectrum, scatteringSpectrum})
        connect(channel, &VolumeControl2::channelChanged, this,
                QOverload<>::of(&MediumControl::mediumChanged));
}

MediumControl::~MediumControl() = default;

void MediumControl::setNode(Vestra::SceneNodeRef new_node)
{
    // 1, 2.
    node = new_node;
    UIMediumRef found;
    if (node.nonNull())
        if (UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance())
            found = manager->getUIMedium(node);
    uiMedium = found;
    // 3. Nothing to edit: the page holds nothing and takes no edits.
    if (uiMedium.isNull())
    {
        node = Vestra::SceneNodeRef();
        setEnabled(false);
        return;
    }
    setEnabled(true);

    // 4.
    const bool was_blocked = blockSignals(true);
    // The page's own signals stay blocked until step 6, which makes mediumChanged return early if
    // a channel reports a change while setParam fills it.
    const UIMedium& m = *uiMedium;
    {
        // Blocking the page is not enough here: the name slot would still set bit 8 in the model
        // before mediumChanged returned.
        const QSignalBlocker blocker(mediumNameEdit);
        mediumNameEdit->setText(QtUtils::toQString(m.getName()));
    }
    setComboIndexBlockingSignals(mediumTypeComboBox,
                                 mediumTypeComboBox->findData(QVariant(int(m.medium_type))));
    // The combo box was set silently, so its slot has not switched the groups.
    showKindGroups(m.medium_type);
    setSpinValueBlockingSignals(precedenceSpin, m.precedence);
    setDoubleSpinValueBlockingSignals(melaninTypeBlendSpin, m.melanin_type_blend);
    setDoubleSpinValueBlockingSignals(melaninFractionSpin, m.melanin_fraction);
    setDoubleSpinValueBlockingSignals(hemoglobinFractionSpin, m.hemoglobin_fraction);
    {
        const QSignalBlocker blocker(posSpin);
        posSpin->setValue(m.centre);
    }
    setDoubleSpinValueBlockingSignals(turbiditySpin, m.turbidity);
    setDoubleSpinValueBlockingSignals(iorSpin, m.ior);
    setDoubleSpinValueBlockingSignals(cauchy_b_coeffSpin, m.cauchy_b_coeff);
    setDoubleSpinValueBlockingSignals(max_extinction_coeff, m.max_extinction_coeff);
    setCheckedBlockingSignals(fastSSSCheckBox, m.fast_sss);

    // 5.
    absorptionSpectrum->setParam(m.absorption, tr("Absorption:"), node->getUID());
    scatteringSpectrum->setParam(m.scattering, tr("Scattering:"), node->getUID());

    // 6.
    blockSignals(was_blocked);
    // The kind decides which labels are visible, so alignment waits until the groups and channels
    // are set.
    alignAll();
}

void MediumControl::visibilityChanged(bool visible)
{
    if (visible)
        alignAll();
}

void MediumControl::alignAll()
{
    alignVisibleLabels(channelLabels);
    alignVisibleLabels(formLabels);
}

void MediumControl::showKindGroups(int kind)
{
    if (kind < 0 || kind > 3)
        return;
    BasicControl->setVisible(kind == 0);
    DermisControl->setVisible(kind == 1);
    EpidermisControl->setVisible(kind == 2);
    AtmosphereControl->setVisible(kind == 3);
}

void MediumControl::mediumChanged()
{
    // A channel edit counts as a value edit, so it sets bit 1.
    mediumChanged(true);
}

// Starting from clear flags, a value edit sends 0 | 1 = 1 and a rename sends 8. The early return
// comes before the flags are touched, so nothing is emitted or cleared while the page is blocked.
void MediumControl::mediumChanged(bool set_dirty)
{
    if (signalsBlocked() || uiMedium.isNull())
        return;
    if (set_dirty)
        uiMedium->setChangeFlags(uiMedium->getChangeFlags() | 1);
    // The receiver rebuilds the node from the model with these flags, in this call; the next
    // edit starts afresh, so a rename hands its bit alone.
    emit nodeChanged(node);
    uiMedium->setChangeFlags(0);
}

void MediumControl::on_mediumNameEdit_textChanged(const QString& text)
{
    if (uiMedium.isNull())
        return;
    uiMedium->setName(QtUtils::toStdString(text));
    uiMedium->setChangeFlags(uiMedium->getChangeFlags() | 8);
    // False keeps bit 1 out, so the receiver sees 8 and not 9.
    mediumChanged(false);
}

void MediumControl::on_mediumTypeComboBox_currentIndexChanged(int index)
{
    if (uiMedium.isNull())
        return;
    // An index of -1, as when the combo box has no selection, gives an invalid QVariant and leaves
    // the kind alone.
    const QVariant data = mediumTypeComboBox->itemData(index);
    if (!data.isValid())
        return;
    uiMedium->medium_type = data.toInt();
    showKindGroups(uiMedium->medium_type);
    alignAll();
    mediumChanged(true);
}

void MediumControl::on_precedenceSpin_valueChanged(int v)
{
    if (uiMedium.isNull())
        return;
    // The model is written first because the receiver of nodeChanged reads it during the emit; the
    // value slots below keep the same order.
    uiMedium->precedence = v;
    mediumChanged(true);
}

void MediumControl::on_iorSpin_valueChanged(double v)
{
    if (uiMedium.isNull())
        return;
    uiMedium->ior = v;
    mediumChanged(true);
}

void MediumControl::on_cauchy_b_coeffSpin_valueChanged(double v)
{
    if (uiMedium.isNull())
        return;
    uiMedium->cauchy_b_coeff = v;
    mediumChanged(true);
}

void MediumControl::on_max_extinction_coeff_valueChanged(double v)
{
    if (uiMedium.isNull())
        return;
    // The bare name max_extinction_coeff means the page's spin box; this is the model's field of
    // the same name.
    uiMedium->max_extinction_coeff = v;
    mediumChanged(true);
}

void MediumControl::on_fastSSSCheckBox_toggled(bool v)
{
    if (uiMedium.isNull())
        return;
    uiMedium->fast_sss = v;
    mediumChanged(true);
}

void MediumControl::on_hemoglobinFractionSpin_valueChanged(double v)
{
    if (uiMedium.isNull())
        return;
    uiMedium->hemoglobin_fraction = v;
    mediumChanged(true);
}

void MediumControl::on_melaninFractionSpin_valueChanged(double v)
{
    if (uiMedium.isNull())
        return;
    uiMedium->melanin_fraction = v;
    mediumChanged(true);
}

void MediumControl::on_melaninTypeBlendSpin_valueChanged(double v)
{
    if (uiMedium.isNull())
        return;
    uiMedium->melanin_type_blend = v;
    mediumChanged(true);
}

void MediumControl::on_posSpin_valueChanged(const Vec3d& v)
{
    if (uiMedium.isNull())
        return;
    // The whole vector is replaced, so a change of one coordinate writes all three.
    uiMedium->centre = v;
    mediumChanged(true);
}

void MediumControl::on_turbiditySpin_valueChanged(double v)
{
    if (uiMedium.isNull())
        return;
    uiMedium->turbidity = v;
    mediumChanged(true);
}
