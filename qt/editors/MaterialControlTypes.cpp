// What the material page shows for each material type, and the type switch.

#include "qt/controls/SignalBlocking.h"
#include "qt/editors/MaterialControl.h"
#include "qt/editors/MaterialCycles.h"

#include <QVariant>

#include <initializer_list>

namespace
{

// The channel groups and the channels inside them.
enum Channel : unsigned
{
    Albedo = 1u << 0,
    SpecularReflectivity = 1u << 1,
    AbsorptionLayer = 1u << 2,
    Sigma = 1u << 3,
    Roughness = 1u << 4,
    FresnelScale = 1u << 5,
    Blend = 1u << 6,
    Bump = 1u << 7,
    Normal = 1u << 8,
    Displacement = 1u << 9,
    BaseEmission = 1u << 10,
    Emission = 1u << 11,
    // The value is 128 + 256 + 512 + 1024 + 2048 = 3968. Type 3 names its two emission channels
    // directly, because it leaves out bump, normal and displacement.
    Common = Bump | Normal | Displacement | BaseEmission | Emission
};

// Bits for the three collapsible sections of the page. Their values overlap with those of Channel
// and Option, so a mask must only be tested against its own enum.
enum Group : unsigned
{
    General = 1u << 0,
    SurfaceDetail = 1u << 1,
    EmissionGroup = 1u << 2,
    AllGroups = General | SurfaceDetail | EmissionGroup
};

enum Option : unsigned
{
    IorOptions = 1u << 0,
    PhongOptions = 1u << 1,
    DiffuseOptions = 1u << 2,
    SpecularOptions = 1u << 3,
    MediumOptions = 1u << 4,
    BlendOptions = 1u << 5,
    DoubleSidedThinOptions = 1u << 6,
    DoubleSidedThinChannels = 1u << 7,
    CoatingOptions = 1u << 8,
    CoatingChannels = 1u << 9,
    MeasuredOptions = 1u << 10
};

// The required parameters.
enum Required : unsigned
{
    ReqRoughness = 1u << 0,
    ReqFresnelScale = 1u << 1,
    ReqSigma = 1u << 2,
    ReqBlend = 1u << 3,
    ReqFrontRoughness = 1u << 4,
    ReqBackRoughness = 1u << 5,
    ReqFrontFresnelScale = 1u << 6,
    ReqBackFresnelScale = 1u << 7,
    ReqTransmittance = 1u << 8,
    ReqReflectionFraction = 1u << 9,
    ReqThickness = 1u << 10,
    ReqCoatingAbsorption = 1u << 11
};

// One row of the type table: four masks, each built from its own enum. All are plain unsigned and
// filled by position, so swapping two of them in a return of rulesOf still compiles.
struct TypeRules
{
    unsigned options;
    unsigned groups;
    unsigned channels;
    unsigned required;
};

// Codes outside 0 to 14, and 9 and 10, which have no item: every group, no channel.
const TypeRules kOtherType = {0, AllGroups, 0, 0};

// The one table that the visibility, option and required updates all read, so they cannot disagree
// about a type. A new type code needs a case here; without one it gets kOtherType, with its
// sections shown but every channel hidden.
TypeRules rulesOf(int type)
{
    switch (type)
    {
    case 0:
        return {BlendOptions, AllGroups, Blend | Common, ReqBlend};
    case 1:
        return {DiffuseOptions, AllGroups, Albedo | Common, 0};
    case 2:
        return {MediumOptions, AllGroups, Albedo | Common, 0};
    case 3:
        return {0, EmissionGroup, BaseEmission | Emission, 0};
    case 4:
        return {0, AllGroups, Albedo | Sigma | Common, ReqSigma};
    case 5:
        return {IorOptions | PhongOptions, AllGroups,
                Albedo | SpecularReflectivity | Roughness | FresnelScale | Common,
                ReqRoughness | ReqFresnelScale};
    case 6:
        return {SpecularOptions | MediumOptions, AllGroups, AbsorptionLayer | Common, 0};
    case 7:
        return {MediumOptions, AllGroups, AbsorptionLayer | Roughness | Common, ReqRoughness};
    case 8:
        // Nothing to edit for this type: sections, channels and option blocks are all hidden and
        // nothing is required.
        return {0, 0, 0, 0};
    case 11:
        return {IorOptions | CoatingOptions | CoatingChannels, AllGroups,
                Roughness | FresnelScale | Common,
                ReqThickness | ReqRoughness | ReqFresnelScale | ReqCoatingAbsorption};
    case 12:
        // The front and back parameters have no Channel bits, so the channel mask holds only
        // Common. The General section is hidden.
        return {IorOptions | DoubleSidedThinOptions | DoubleSidedThinChannels,
                SurfaceDetail | EmissionGroup, Common,
                ReqFrontRoughness | ReqBackRoughness | ReqFrontFresnelScale |
                    ReqBackFresnelScale | ReqTransmittance | ReqReflectionFraction};
    case 13:
        return {MeasuredOptions, SurfaceDetail | EmissionGroup, Common, 0};
    case 14:
        return {MediumOptions, AllGroups, Albedo | Roughness | FresnelScale | Common,
                ReqRoughness | ReqFresnelScale | ReqCoatingAbsorption};
    default:
        return kOtherType;
    }
}

// Changes the parameter behind the handle, not the handle itself, which is why a const reference
// is enough. A null parameter is skipped.
template <class Param> void setRequired(const Param& param, bool required)
{
    if (param.nonNull())
        param->required = required;
}

struct ShownBy
{
    QWidget* widget;
    unsigned bit;
};

// Shows each widget whose bit is set and hides the others.
void showByBits(std::initializer_list<ShownBy> widgets, unsigned bits)
{
    // Type 1 has the channel mask 1 + 3968 = 3969: testing Sigma (8) gives 0 and hides that
    // channel, testing Bump (128) gives 128 and shows it.
    for (const ShownBy& w : widgets)
        w.widget->setVisible((bits & w.bit) != 0);
}

bool isBlendOrNull(int type)
{
    return type == 0 || type == 3;
}

} // namespace

// Both masks come from one rulesOf call for the type now in the model, so the model must be
// updated before this runs. Without a UI material the widgets stay as they were.
void MaterialControl::updateChannelVisibility()
{
    if (uiMaterial.isNull())
        return;
    const TypeRules rules = rulesOf(uiMaterial->material_type);
    showByBits({{albedoChannel, Albedo},
                {specularReflectivityChannel, SpecularReflectivity},
                {absorptionLayerChannel, AbsorptionLayer},
                {sigmaChannel, Sigma},
                {roughnessChannel, Roughness},
                {fresnelScaleChannel, FresnelScale},
                {blendChannel, Blend},
                {bumpChannel, Bump},
                {normalChannel, Normal},
                {displacementChannel, Displacement},
                {baseEmissionChannel, BaseEmission},
                {emissionChannel, Emission}},
               rules.channels);
    showByBits({{collabsableGeneral, General},
                {collabsableSurfaceDetail, SurfaceDetail},
                {collabsableEmission, EmissionGroup}},
               rules.groups);
}

void MaterialControl::updateOptionGroups()
{
    if (uiMaterial.isNull())
        return;
    showByBits({{iorOptions, IorOptions},
                {phongOptions, PhongOptions},
                {diffuseOptions, DiffuseOptions},
                {specularOptions, SpecularOptions},
                {mediumOptions, MediumOptions},
                {blendOptions, BlendOptions},
                {doubleSidedThinOptions, DoubleSidedThinOptions},
                {doubleSidedThinChannels, DoubleSidedThinChannels},
                {coatingOptions, CoatingOptions},
                {coatingChannels, CoatingChannels},
                {measuredOptions, MeasuredOptions}},
               rulesOf(uiMaterial->material_type).options);
}

// Each flag is written both ways, so leaving a type also clears what it required: going from type
// 5 to type 1 sets the roughness and fresnel_scale flags back to false.
void MaterialControl::updateRequiredChannels()
{
    if (uiMaterial.isNull())
        return;
    UIMaterial& m = *uiMaterial;
    const unsigned required = rulesOf(m.material_type).required;
    // 1, 2.
    setRequired(m.roughness, (required & ReqRoughness) != 0);
    setRequired(m.fresnel_scale, (required & ReqFresnelScale) != 0);
    setRequired(m.sigma, (required & ReqSigma) != 0);
    setRequired(m.blend, (required & ReqBlend) != 0);
    setRequired(m.front_roughness, (required & ReqFrontRoughness) != 0);
    setRequired(m.back_roughness, (required & ReqBackRoughness) != 0);
    setRequired(m.front_fresnel_scale, (required & ReqFrontFresnelScale) != 0);
    setRequired(m.back_fresnel_scale, (required & ReqBackFresnelScale) != 0);
    setRequired(m.transmittance, (required & ReqTransmittance) != 0);
    setRequired(m.r_f, (required & ReqReflectionFraction) != 0);
    setRequired(m.thickness, (required & ReqThickness) != 0);
    setRequired(m.absorption, (required & ReqCoatingAbsorption) != 0);
    // 3.
    updatePhongEnabling();
    // 4.
    blendChannel->updateEnabledCheckBox();
    sigmaChannel->updateEnabledCheckBox();
    roughnessChannel->updateEnabledCheckBox();
    fresnelScaleChannel->updateEnabledCheckBox();
    frontRoughnessChannel->updateEnabledCheckBox();
    backRoughnessChannel->updateEnabledCheckBox();
    frontFresnelScaleChannel->updateEnabledCheckBox();
    backFresnelScaleChannel->updateEnabledCheckBox();
    transmittanceChannel->updateEnabledCheckBox();
    r_fChannel->updateEnabledCheckBox();
    thicknessChannel->updateEnabledCheckBox();
    absorptionChannel->updateEnabledCheckBox();
}

// Settles which of three controls are usable for type 5. Nk data is tested first and disables all
// three, so an enabled specular reflectivity matters only without it.
void MaterialControl::updatePhongEnabling()
{
    if (uiMaterial.isNull())
        return;
    const UIMaterial& m = *uiMaterial;
    QWidget* const controls[] = {phongIORSpin, albedoChannel, specularReflectivityChannel};
    // albedoChannel is also shown for types 1, 2, 4 and 14, so what type 5 disabled must be
    // enabled again here, or it would stay disabled after a type switch.
    if (m.material_type != 5)
    {
        for (QWidget* control : controls)
            control->setEnabled(true);
        return;
    }
    if (m.use_nk_data)
    {
        for (QWidget* control : controls)
        {
            control->setEnabled(false);
            control->setToolTip(tr("This control is not used when Nk data is set"));
        }
        return;
    }
    if (m.specular_reflectivity.nonNull() && m.specular_reflectivity->enabled)
    {
        for (QWidget* control : {static_cast<QWidget*>(phongIORSpin),
                                 static_cast<QWidget*>(albedoChannel)})
        {
            control->setEnabled(false);
            control->setToolTip(
                tr("This control is not used when Specular reflectivity is enabled"));
        }
        // Nk data may have disabled this control on an earlier pass, so it is enabled explicitly.
        specularReflectivityChannel->setEnabled(true);
        return;
    }
    for (QWidget* control : controls)
        control->setEnabled(true);
}

void MaterialControl::on_materialTypeComboBox_currentIndexChanged(int i)
{
    // 1.
    if (uiMaterial.isNull())
        return;
    UIMaterial& m = *uiMaterial;
    // 2.
    const int old_type = m.material_type;
    // The type code is the item's data, not its index: codes 9 and 10 have no item, so the two
    // cannot match throughout. An index of -1 gives an invalid QVariant and changes nothing.
    const QVariant data = materialTypeComboBox->itemData(i);
    if (!data.isValid())
        return;
    // Kept in a local until the cycle check passes, so a refusal leaves nothing in the model to
    // undo.
    const int new_type = data.toInt();

    // A type whose links would lead back to this material is refused: the material builder
    // would recurse without end. The UI material and the combo stay as they were.
    if (root.nonNull() && refuseCycle(materialReferences(m, new_type)))
    {
        // Signals are blocked so that putting the old entry back does not run this slot again.
        // findData gives -1 for a type with no item, which clears the selection.
        setComboIndexBlockingSignals(materialTypeComboBox,
                                     materialTypeComboBox->findData(QVariant(old_type)));
        return;
    }
    // Written before the page is refreshed, since the update methods above read the type from the
    // model and take no argument.
    m.material_type = new_type;

    // 3.
    if (new_type == 6 || new_type == 7 || new_type == 14)
        linkMedium->setAllowEmpty(false);
    else if (new_type == 2)
        linkMedium->setAllowEmpty(true);
    // The same four types that carry MediumOptions in rulesOf. Type 2 may leave the medium link
    // empty; 6, 7 and 14 may not.
    if ((new_type == 2 || new_type == 6 || new_type == 7 || new_type == 14) && root.nonNull())
        setupMediumLink();

    // 4.
    showTypeRules();

    // 5.
    if (isBlendOrNull(old_type) != isBlendOrNull(new_type))
    {
        // Going from type 1 to 3 crosses the boundary and ORs in 2 for an enabled base emission
        // and 4 for an enabled displacement, 6 for both; going from 0 to 3 adds nothing. The flags
        // are set before channelChanged so that they are in place when it runs.
        if (m.base_emission.nonNull() && m.base_emission->enabled)
            m.setChangeFlags(m.getChangeFlags() | 2);
        if (m.displacement.nonNull() && m.displacement->enabled)
            m.setChangeFlags(m.getChangeFlags() | 4);
    }

    // 6.
    channelChanged(true);

    // 7.
    alignPageLabels();
}
