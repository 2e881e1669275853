// Binding the material page to a node: the UI material, the widgets, the channel rows and the
// label widths.

#include "foundation/Exception.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/editors/LabelAlignment.h"
#include "qt/editors/MaterialControl.h"
#include "qt/editors/NkDataList.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/QtUtils.h"

#include <QLabel>
#include <QSignalBlocker>

// Binds in an order that matters: the root is known before the links are set up, and the type's
// rows and groups are shown before the labels are aligned, because only visible labels are
// measured. The page's signals are blocked from the links to the alignment, which also makes
// channelChanged announce nothing. The earlier blocking state is put back at the end, so a caller
// that had already blocked the page keeps it blocked.
void MaterialControl::setNode(Vestra::SceneNodeRef new_node)
{
    // 1.
    node = new_node;
    // Keeping a reference to the root lets the link slots look up nodes later without going
    // through the node again.
    root = Vestra::Reference<Vestra::SceneNodeRoot>(node.isNull() ? nullptr : node->getRoot());

    // 2. A node that yields no UI material (another type, a UID cached with another kind of UI
    // node, a material that cannot be read) leaves the page empty-handed and disabled.
    UIMaterialRef found;
    if (node.nonNull() && node->getType() == Vestra::SceneNodeType::Material)
    {
        if (UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance())
        {
            // A material that cannot be read ends in the same disabled page as a node of another
            // type, instead of an exception leaving setNode.
            try
            {
                found = manager->getUIMaterial(node);
            }
            catch (const Vestra::Exception&)
            {
                found = UIMaterialRef();
            }
        }
    }
    // Replaced even when nothing was found, so the page cannot go on editing the previously bound
    // material.
    uiMaterial = found;
    // Node and root are dropped together with the model. The widgets keep their old contents, but
    // the edit slots return at once when uiMaterial is null. This return comes before the signals
    // are blocked, so there is nothing to restore.
    if (uiMaterial.isNull())
    {
        node = Vestra::SceneNodeRef();
        root = Vestra::Reference<Vestra::SceneNodeRoot>();
        setEnabled(false);
        return;
    }
    // Needed because an earlier node may have left the page disabled.
    setEnabled(true);

    // 3.
    const bool was_blocked = blockSignals(true);
    // 4.
    if (root.nonNull())
        setupLinks();
    // 5.
    fillWidgets();
    // 6, 7.
    bindChannels();
    // 8.
    showTypeRules();
    // 9.
    alignPageLabels();
    // 10.
    blockSignals(was_blocked);
}

void MaterialControl::visibilityChanged(bool visible)
{
    // Nothing is done on hiding: no label is visible then, so there would be nothing to measure.
    if (visible)
        alignPageLabels();
}

// The channel labels alone decide the width. If the widest visible one is 90 pixels, they get a
// minimum of 90 and the page labels 109. With no channel label visible the width is 0: the channel
// labels are left alone, while the page labels get a minimum of 19.
void MaterialControl::alignPageLabels()
{
    const int w = widestLabelWidth(channelLabels);
    setVisibleLabelsMinimumWidth(channelLabels, w);
    setVisibleLabelsMinimumWidth(pageLabels, w + 19);
}

void MaterialControl::showTypeRules()
{
    updateChannelVisibility();
    updateOptionGroups();
    updateRequiredChannels();
}

// Every widget is set with its own signals blocked. Blocking the page is not enough, since that
// stops only the signals the page emits itself; a child's signal would still reach the page's
// slots, which write the model.
void MaterialControl::fillWidgets()
{
    const UIMaterial& m = *uiMaterial;
    {
        const QSignalBlocker blocker(materialNameEdit);
        materialNameEdit->setText(QtUtils::toQString(m.getName()));
    }
    // For a type without an item, such as 9 or 10, findData returns -1 and the box shows no
    // selection; the model keeps its type.
    setComboIndexBlockingSignals(materialTypeComboBox,
                                 materialTypeComboBox->findData(QVariant(int(m.material_type))));
    setCheckedBlockingSignals(stepBlendCheckBox, m.step_blend);
    setDoubleSpinValueBlockingSignals(phongIORSpin, m.ior);
    selectNkItem();
    setCheckedBlockingSignals(rndTriColoursCheckbox, m.random_triangle_colours);
    setCheckedBlockingSignals(shadowCatcherCheckBox, m.shadow_catcher);
    setCheckedBlockingSignals(transparentCheckbox, m.transparent);
    setCheckedBlockingSignals(archglassCheckbox, m.arch_glass);
    setCheckedBlockingSignals(singleFaceCheckBox, m.single_face);
    // Set here as well because the blocked checkbox does not run on_archglassCheckbox_toggled,
    // which otherwise enables this pair.
    singleFaceLabel->setEnabled(m.arch_glass);
    singleFaceCheckBox->setEnabled(m.arch_glass);
    setCheckedBlockingSignals(interferenceCheckBox, m.interference);
    setFilenameBlockingSignals(measuredBrdfFile, QtUtils::toQString(m.path));
    setCheckedBlockingSignals(backfaceEmitCheckBox, m.backface_emit);
    setSpinValueBlockingSignals(lightLayerSpinBox, m.layer);
    setDoubleSpinValueBlockingSignals(emissionSamplingFactorDoubleSpinBox,
                                      m.emission_sampling_factor);
}

// When the file is not in the list, "None" is shown but the model's nk_data is left as it is until
// the user picks an item.
void MaterialControl::selectNkItem()
{
    const QString shown = nkDataShownName(QtUtils::toQString(uiMaterial->nk_data));
    const int index = nkDataComboBox->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
    setComboIndexBlockingSignals(nkDataComboBox, index < 0 ? 0 : index);
}

void MaterialControl::bindChannels()
{
    UIMaterial& m = *uiMaterial;
    const Vestra::SceneNodeUID uid = node->getUID();
    const DisplayUnit unitless;
    const DisplayUnit metres(tr("Metres"), QStringLiteral(" m"), 1.0);
    // The two bytes are the micro sign in UTF-8, decoded explicitly so that the source file's
    // encoding does not matter. The last argument is one micrometre expressed in metres.
    const DisplayUnit micrometres(tr("Micrometres"), QString::fromUtf8(" \xC2\xB5m"), 0.000001);
    albedoChannel->setParam(m.albedo, tr("Colour:"), uid);
    roughnessChannel->setParam(m.roughness, tr("Roughness:"), uid, unitless);
    sigmaChannel->setParam(m.sigma, tr("Sigma:"), uid, unitless);
    absorptionLayerChannel->setParam(m.absorption_layer_transmittance, tr("Absorption Layer:"),
                                     uid);
    specularReflectivityChannel->setParam(m.specular_reflectivity, tr("Specular Refl.:"), uid);
    emissionChannel->setParam(m.emission, tr("Emission Mult:"), uid);
    baseEmissionChannel->setParam(m.base_emission, tr("Base Emission:"), uid);
    bumpChannel->setParam(m.bump, tr("Bump:"), uid, metres);
    normalChannel->setParam(m.normal_map, tr("Normal Map:"), uid);
    displacementChannel->setParam(m.displacement, tr("Displacement:"), uid, metres);
    blendChannel->setParam(m.blend, tr("Blend:"), uid, unitless);
    fresnelScaleChannel->setParam(m.fresnel_scale, tr("Fresnel Scale:"), uid, unitless);
    frontRoughnessChannel->setParam(m.front_roughness, tr("Front Roughness:"), uid, unitless);
    backRoughnessChannel->setParam(m.back_roughness, tr("Back Roughness:"), uid, unitless);
    frontFresnelScaleChannel->setParam(m.front_fresnel_scale, tr("Front Fresnel Scale:"), uid,
                                       unitless);
    backFresnelScaleChannel->setParam(m.back_fresnel_scale, tr("Back Fresnel Scale:"), uid,
                                      unitless);
    transmittanceChannel->setParam(m.transmittance, tr("Transmittance:"), uid);
    r_fChannel->setParam(m.r_f, tr("Reflection Fraction:"), uid, unitless);
    thicknessChannel->setParam(m.thickness, tr("Thickness:"), uid, micrometres);
    absorptionChannel->setParam(m.absorption, tr("Absorption:"), uid);

    // 7.
    displacementChannel->constantSpinBox->setSingleStep(0.001);
    // Twenty steps of 0.05 go from 0, all material A, to 1, all material B.
    blendChannel->constantSpinBox->setSingleStep(0.05);
}
