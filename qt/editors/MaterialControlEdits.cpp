// The material page's edits: the common change slot, which announces each edit with its change
// bits, and the slots of the plain widgets.

#include "qt/editors/MaterialControl.h"
#include "qt/editors/NkDataList.h"
#include "qt/shell/QtUtils.h"

// The channel rows connect here. The bool overload is called directly, so sender() still names the
// row there.
void MaterialControl::channelChanged()
{
    channelChanged(true);
}

// Every edit slot ends here after writing its value to the model. Bits that belong to a particular
// plain widget are set by its slot beforehand, while the bits of channel rows are found here from
// the sender. For a plain widget the sender matches no row and adds nothing.
void MaterialControl::channelChanged(bool set_dirty)
{
    // 1.
    if (uiMaterial.isNull())
        return;
    UIMaterial& m = *uiMaterial;
    // 2.
    const QObject* from = sender();
    // 3. Filling the page announces nothing.
    if (!signalsBlocked())
    {
        // 4.
        int32_t flags = m.getChangeFlags();
        // Added to the bits already set, not replacing them: a light layer edit arrives with 2 and
        // leaves as 3, a name edit arrives with 8 and stays 8, and a displacement edit becomes 1 +
        // 4 = 5.
        if (set_dirty)
            flags |= 1;
        // 5.
        if (from == displacementChannel)
            flags |= 4;
        else if (from == baseEmissionChannel)
            flags |= 2;
        else if (from == emissionChannel && m.base_emission.nonNull() && m.base_emission->enabled)
            flags |= 2;
        else if (from == roughnessChannel)
            // From now on the material is built from its roughness, not from the exponent it
            // was loaded with.
            m.exponent = UIWavelengthIndependentParamRef();
        m.setChangeFlags(flags);
        // 6. The receiver rebuilds the node from the model with these flags, in this call.
        emit nodeChanged(node);
        // Left standing, the bits would be added to the next edit; after a displacement edit, for
        // example, every later change would also ask for a geometry rebuild.
        m.setChangeFlags(0);
    }
    // 7.
    updatePhongEnabling();
}

void MaterialControl::on_materialNameEdit_textChanged(const QString& text)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->setName(QtUtils::toStdString(text));
    // Bit 8 is set first and false passed on, so that a rename is announced without bit 1 and does
    // not count as a change of the material.
    uiMaterial->setChangeFlags(uiMaterial->getChangeFlags() | 8);
    channelChanged(false);
}

void MaterialControl::on_phongIORSpin_valueChanged(double v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->ior = v;
    channelChanged(true);
}

void MaterialControl::on_nkDataComboBox_currentIndexChanged(int i)
{
    if (uiMaterial.isNull())
        return;
    const QVariant data = nkDataComboBox->itemData(i);
    // With no item selected the index is -1 and itemData returns an invalid variant, which is
    // treated like "None". Both members are always written together, so the flag and the path
    // agree.
    if (!data.isValid() || data.toInt() == -1)
    {
        uiMaterial->nk_data.clear();
        uiMaterial->use_nk_data = false;
    }
    else
    {
        // The path comes from the item's text; its stored position serves only to tell a file from
        // "None".
        uiMaterial->nk_data = QtUtils::toStdString(nkDataPathFor(nkDataComboBox->itemText(i)));
        uiMaterial->use_nk_data = true;
    }
    channelChanged(true);
}

void MaterialControl::on_measuredBrdfFile_filenameChanged(const QString& text)
{
    if (uiMaterial.isNull())
        return;
    // The text is stored as it comes, empty included; this slot does not test whether the file
    // exists.
    uiMaterial->path = QtUtils::toStdString(text);
    channelChanged(true);
}

void MaterialControl::on_lightLayerSpinBox_valueChanged(int x)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->layer = x;
    // The light layer concerns emission, so bit 2 is set before the common slot adds bit 1. The
    // sampling factor below does the same.
    uiMaterial->setChangeFlags(uiMaterial->getChangeFlags() | 2);
    channelChanged(true);
}

void MaterialControl::on_emissionSamplingFactorDoubleSpinBox_valueChanged(double v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->emission_sampling_factor = v;
    uiMaterial->setChangeFlags(uiMaterial->getChangeFlags() | 2);
    channelChanged(true);
}

// The pattern of the plain toggles: without a model nothing happens, otherwise the one member is
// written and announced with bit 1 alone.
void MaterialControl::on_stepBlendCheckBox_toggled(bool v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->step_blend = v;
    channelChanged(true);
}

void MaterialControl::on_transparentCheckbox_toggled(bool v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->transparent = v;
    channelChanged(true);
}

void MaterialControl::on_archglassCheckbox_toggled(bool v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->arch_glass = v;
    // Only the enabling follows arch glass. The single-face value stays in the model and is still
    // there when arch glass is ticked again.
    singleFaceLabel->setEnabled(v);
    singleFaceCheckBox->setEnabled(v);
    channelChanged(true);
}

void MaterialControl::on_singleFaceCheckBox_toggled(bool v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->single_face = v;
    channelChanged(true);
}

void MaterialControl::on_interferenceCheckBox_toggled(bool v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->interference = v;
    channelChanged(true);
}

void MaterialControl::on_rndTriColoursCheckbox_toggled(bool v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->random_triangle_colours = v;
    channelChanged(true);
}

void MaterialControl::on_backfaceEmitCheckBox_toggled(bool v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->backface_emit = v;
    channelChanged(true);
}

void MaterialControl::on_shadowCatcherCheckBox_toggled(bool v)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->shadow_catcher = v;
    channelChanged(true);
}
