/*
 * Edits a background settings node, mostly through its UI material: setNode loads the record into
 * the widgets, and the value slots write to the record and emit nodeChanged. The emission scale is
 * the exception, as it is written to the node itself. The environment map has a simple and an
 * advanced form over the same two emission records, so channelChanged refreshes the form that was
 * not edited. Until setNode has found a UI material, the slots that edit it return at once.
 */
#include "qt/editors/BackgroundSettingsControl.h"

#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/TextureShaderControl.h"
#include "qt/editors/EmissionScaleControl.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/LabelAlignment.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/QtUtils.h"

#include <QSignalBlocker>
#include <QVariant>

#include <algorithm>
#include <cmath>

using Vestra::EmissionScale;
using Vestra::EmissionScaleRef;
using Vestra::SceneNodeBackgroundSettings;

namespace
{

// Kept as item data of the model combo box and compared with the record's model, so it has to stay
// the same in every language; only the item's text is translated.
const char* const kCapturedSimulation = "captured-simulation";
const int32_t kDiffuse = 1;
const int32_t kSunAndSky = 10;

// The environment types, as the combo box lists them.
enum EnvironmentType
{
    // The values are also the indices of envTypeComboBox, so the order of its items in the form
    // must match them.
    NoEnvironment = 0,
    EnvironmentMap = 1,
    SunAndSky = 2
};

// The kinds and modes of a channel record.
const int32_t kConstant = 0;
const int32_t kTexture = 2;
const int32_t kSphericalGenerator = 1;
const int32_t kAxisAngleRotation = 1;

// Compares exactly, which suits the axis that writeSimpleEnvironmentMap stores. An axis such as
// (0, 0, 2) or (0, 0, -1) does not count, although it lies on the same line.
bool isUpAxis(const Vestra::AxisRotation& rotation)
{
    return rotation.axis[0] == 0.0 && rotation.axis[1] == 0.0 && rotation.axis[2] == 1.0;
}

} // namespace

BackgroundSettingsControl::BackgroundSettingsControl(QWidget* parent) : BaseNodeEditor(parent)
{
    setupUi(this);
    environmentHeader = new GroupHeader(this, tr("Environment"));
    verticalLayout->insertWidget(1, environmentHeader);
    connect(environmentHeader, &GroupHeader::expandedChanged, envGroupBox, &QWidget::setVisible);
    emissionScaleHeader = new GroupHeader(this, tr("Emission Scale"));
    // The index counts the header just inserted at 1, so the order of the two insertions matters.
    verticalLayout->insertWidget(3, emissionScaleHeader);
    connect(emissionScaleHeader, &GroupHeader::expandedChanged, emissionScaleGroupBox,
            &QWidget::setVisible);

    extraAtmosphericCheck->setProperty("checkBoxToAlign", QVariant(true));
    simpleLabels << rotationLabel << spectrumChannel->channelName << textureFileLabel;
    advancedLabels << baseEmissionChannel->channelName << emissionChannel->channelName;
    {
        // An empty combo box selects the first item it is given and signals that; filling the list
        // is not a choice of model.
        const QSignalBlocker blocker(modelComboBox);
        modelComboBox->addItem(tr("Original"), QVariant(QString("original")));
        modelComboBox->addItem(tr("Captured Simulation"), QVariant(QString(kCapturedSimulation)));
    }
    textureFileSelector->setFilter(QtUtils::imageFileFilter());
    // The simple form has no box to switch the spectrum on or off; writeSimpleEnvironmentMap
    // enables the base emission instead.
    spectrumChannel->channelEnabled->hide();
    emissionScale->materialNameLabel->hide();
    emissionScale->openMaterialButton->hide();
    for (WavelengthDependentControl2* channel :
         {spectrumChannel, baseEmissionChannel, emissionChannel})
        connect(channel, &WavelengthDependentControl2::channelChanged, this,
                &BackgroundSettingsControl::channelChanged, Qt::UniqueConnection);
}

BackgroundSettingsControl::~BackgroundSettingsControl() = default;

SceneNodeBackgroundSettings* BackgroundSettingsControl::background() const
{
    // The unchecked cast relies on setNode, which stores a node only after a dynamic_cast to this
    // type has succeeded, and null otherwise.
    return static_cast<SceneNodeBackgroundSettings*>(node.getPointer());
}

// Gives a unit vector with z up: the zenith angle is measured from z, the azimuth from x towards
// y. Azimuth 90 and zenith 90 give about (0, 1, 0); zenith 0 gives (0, 0, 1) whatever the azimuth.
Vec3d BackgroundSettingsControl::sunDirection(double azimuth_degrees, double zenith_degrees)
{
    const float to_radians = float(M_PI) / 180.0f;
    const float a = float(azimuth_degrees) * to_radians;
    const float z = float(zenith_degrees) * to_radians;
    const float sin_z = std::sin(z);
    return Vec3d(std::cos(a) * sin_z, std::sin(a) * sin_z, std::cos(z));
}

// The inverse of sunDirection for a vector of any finite length, with the azimuth in -180 to 180:
// 270 degrees comes back as -90. Straight up, the azimuth is lost: 45 with zenith 0 comes back as
// 0.
void BackgroundSettingsControl::sunAngles(const Vec3d& direction, double& azimuth_degrees,
                                          double& zenith_degrees)
{
    float x = float(direction.x), y = float(direction.y), z = float(direction.z);
    const float length = std::sqrt(x * x + y * y + z * z);
    azimuth_degrees = 0;
    zenith_degrees = 0;
    // No direction (zero length, an infinity or not-a-number) has no angles to show.
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    x /= length;
    y /= length;
    z /= length;
    const float to_degrees = 180.0f / float(M_PI);
    azimuth_degrees = std::atan2(y, x) * to_degrees;
    // Rounding in the division can leave z slightly beyond 1 or -1, where acos would give
    // not-a-number.
    zenith_degrees = std::acos(std::max(-1.0f, std::min(1.0f, z))) * to_degrees;
}

// Tells whether the simple form can show the emission without hiding part of it. That form has
// only a file and an angle about z, so a shader, another coordinate generator or another axis
// needs the advanced form.
bool BackgroundSettingsControl::emissionFitsSimpleForm() const
{
    const UIWavelengthDependentParam& emission = *uiMaterial->emission;
    if (emission.texture_shader_mode == TextureShaderControl::ModeShader)
        return false;
    const UITexCoordGenerator& generator = *emission.texture->tex_coord_generator;
    const UIRotation& rotation = *generator.spherical_rotation;
    return generator.type == kSphericalGenerator && rotation.type == kAxisAngleRotation &&
           isUpAxis(*rotation.axis_rotation);
}

// Loads a node into the widgets without announcing anything. A node of another type counts as
// none, and without a node or a window manager the UI material stays null, which turns the editing
// slots off.
void BackgroundSettingsControl::setNode(Vestra::SceneNodeRef new_node)
{
    const Vestra::SceneNodeRef previous = node;
    node = dynamic_cast<SceneNodeBackgroundSettings*>(new_node.getPointer())
               ? new_node
               : Vestra::SceneNodeRef();
    UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance();
    uiMaterial = node.nonNull() && manager ? manager->getUIMaterial(node) : UIMaterialRef();
    // The former state is kept and put back at the end, so a caller that had already blocked the
    // signals finds them still blocked.
    const bool was_blocked = blockSignals(true);
    const SceneNodeBackgroundSettings* settings = background();
    if (settings && uiMaterial.nonNull())
    {
        int type = NoEnvironment;
        // The node tells whether there is an environment at all; only then does the record's
        // material type tell which kind.
        if (settings->background_material.nonNull())
            type = uiMaterial->material_type == kSunAndSky ? SunAndSky : EnvironmentMap;
        setComboIndexBlockingSignals(envTypeComboBox, type);
        // Reads the type from the combo box, so it has to follow the line that sets the index.
        updateVisibility();
        bindAdvancedGroup();
        bindSimpleGroup();

        double azimuth = 0, zenith = 0;
        sunAngles(uiMaterial->sundir, azimuth, zenith);
        setDoubleSpinValueBlockingSignals(angleSpin, azimuth);
        setDoubleSpinValueBlockingSignals(elevationSpin, zenith);
        setCheckedBlockingSignals(extraAtmosphericCheck, uiMaterial->extra_atmospheric);
        setDoubleSpinValueBlockingSignals(turbiditySpin, uiMaterial->turbidity);
        // A model that is not in the list gives index -1, which leaves the combo box without a
        // selection.
        setComboIndexBlockingSignals(
            modelComboBox,
            modelComboBox->findData(QVariant(QtUtils::apiStringToQString(uiMaterial->model))));
        updateSunSkyEnabled();

        const bool another_node = node != previous;
        // Only a change of node picks the form. When the same node is set again, the user stays in
        // the form chosen before, even if the simple one would do.
        if (another_node)
            setCheckedBlockingSignals(advancedModeCheckBox, !emissionFitsSimpleForm());
        if (type == EnvironmentMap)
        {
            // The node's own scale is never bound: the control edits a copy.
            EmissionScaleRef scale;
            if (settings->emission_scale.nonNull())
                scale = settings->emission_scale->clone();
            else
            {
                scale = new EmissionScale();
                scale->measure = EmissionScale::None;
                scale->value = 100.0;
            }
            emissionScale->setEmissionScale(scale, true);
        }
        else if (another_node)
        {
            // What choosing "Environment Map" will give the node: daylight's illuminance.
            EmissionScaleRef scale = new EmissionScale();
            scale->measure = EmissionScale::LuminousEmittance;
            scale->value = 100000.0;
            emissionScale->setEmissionScale(scale, true);
        }
        // Called directly because the check box was set with its signals blocked, so the slot has
        // not run for the new state.
        on_advancedModeCheckBox_toggled(advancedModeCheckBox->isChecked());
    }
    blockSignals(was_blocked);
}

void BackgroundSettingsControl::visibilityChanged(bool)
{
    alignVisibleLabels(advancedModeCheckBox->isChecked() ? advancedLabels : simpleLabels);
}

void BackgroundSettingsControl::updateVisibility()
{
    const int type = envTypeComboBox->currentIndex();
    envMap->setVisible(type == EnvironmentMap);
    sunSky->setVisible(type == SunAndSky);
    envGroupBox->setVisible(type != NoEnvironment);
    emissionScaleGroupBox->setVisible(type == EnvironmentMap);
}

void BackgroundSettingsControl::updateSunSkyEnabled()
{
    // Both the turbidity and the extra atmospheric setting are locked for this one model; their
    // values stay in the record.
    const bool captured =
        uiMaterial.nonNull() && uiMaterial->model.toStdString() == kCapturedSimulation;
    turbiditySpin->setEnabled(!captured);
    extraAtmosphericCheck->setEnabled(!captured);
}

void BackgroundSettingsControl::bindAdvancedGroup()
{
    const Vestra::SceneNodeUID uid = node.nonNull() ? node->getUID() : Vestra::NO_UID;
    baseEmissionChannel->setParam(uiMaterial->base_emission, tr("Base Emission:"), uid);
    emissionChannel->setParam(uiMaterial->emission, tr("Emission:"), uid);
}

void BackgroundSettingsControl::bindSimpleGroup()
{
    const Vestra::SceneNodeUID uid = node.nonNull() ? node->getUID() : Vestra::NO_UID;
    spectrumChannel->setParam(uiMaterial->base_emission, tr("Spectrum:"), uid);
    const UIWavelengthDependentParam& emission = *uiMaterial->emission;
    if (emission.type == kTexture)
        setFilenameBlockingSignals(textureFileSelector,
                                   QtUtils::toQString(emission.texture->path));
    const UIRotation& rotation = *emission.texture->tex_coord_generator->spherical_rotation;
    // A rotation about another axis cannot be shown by the single spin box, which then reads 0.
    // The record holds radians: an angle of pi / 2 shows as 90.
    const bool about_up = rotation.type == kAxisAngleRotation && isUpAxis(*rotation.axis_rotation);
    setDoubleSpinValueBlockingSignals(
        rotationAroundUp, about_up ? rotation.axis_rotation->angle * 180.0 / M_PI : 0.0);
}

void BackgroundSettingsControl::announce()
{
    if (node.nonNull())
        emit nodeChanged(node);
}

void BackgroundSettingsControl::channelChanged()
{
    if (uiMaterial.isNull())
        return;
    // Works only when a signal has called this slot, since sender() is null in a direct call.
    // Rebinding does not lead back here, because a row's setParam blocks its own signals.
    if (sender() == spectrumChannel)
        bindAdvancedGroup();
    else
        bindSimpleGroup();
    announce();
}

// Changes the view alone: nothing is written to the record, so switching to the simple form does
// not simplify an emission set up in the advanced one.
void BackgroundSettingsControl::on_advancedModeCheckBox_toggled(bool checked)
{
    envMapAdvanced->setVisible(checked);
    envMapSimple->setVisible(!checked);
    spectrumChannel->setVisible(!checked);
    alignVisibleLabels(checked ? advancedLabels : simpleLabels);
}

void BackgroundSettingsControl::setNodeEmissionScale(const EmissionScaleRef& scale)
{
    SceneNodeBackgroundSettings* settings = background();
    if (!settings || scale.isNull())
        return;
    // The node gets its own copy, so later changes to the control's scale object do not reach it
    // except through this method.
    const EmissionScaleRef copy = scale->clone();
    applyNodeEdit(settings, 1, [&] { settings->emission_scale = copy; });
}

void BackgroundSettingsControl::on_envTypeComboBox_currentIndexChanged(int index)
{
    if (uiMaterial.isNull())
        return;
    switch (index)
    {
    case NoEnvironment:
        // Only switched off: the other settings are still there when the user switches back.
        uiMaterial->disabled = true;
        break;
    case EnvironmentMap:
        uiMaterial->material_type = kDiffuse;
        uiMaterial->disabled = false;
        // Gives the node the scale that the control holds. For a node loaded without an
        // environment map that is the one setNode prepared, a luminous emittance of 100000, unless
        // it was edited since.
        setNodeEmissionScale(emissionScale->getEmissionScale());
        break;
    case SunAndSky:
        uiMaterial->material_type = kSunAndSky;
        uiMaterial->disabled = false;
        break;
    default:
        break;
    }
    updateVisibility();
    announce();
}

// Writes the whole simple form to the emission record at once, whichever of its widgets changed.
// Afterwards emissionFitsSimpleForm holds: there is no shader, the generator is spherical and the
// axis is z, so a generator or axis set in the advanced form is replaced.
void BackgroundSettingsControl::writeSimpleEnvironmentMap()
{
    if (uiMaterial.isNull())
        return;
    const QString filename = textureFileSelector->getFilename();
    // The record keeps radians: 90 in the spin box becomes about 1.5708. bindSimpleGroup converts
    // back.
    const double angle = rotationAroundUp->value() * M_PI / 180.0;
    // The main window reads the UI material under the root's mutex when it builds the material.
    applyNodeEdit(node.getPointer(), 0, [&] {
        UIWavelengthDependentParam& emission = *uiMaterial->emission;
        if (!filename.isEmpty())
        {
            // Type, selector mode and enabled flag describe one choice and change together in both
            // branches; an empty file name makes the emission a disabled constant.
            emission.type = kTexture;
            emission.texture_shader_mode = TextureShaderControl::ModeTexture;
            emission.enabled = true;
            emission.texture->path = QtUtils::toStdString(filename);
        }
        else
        {
            emission.type = kConstant;
            emission.texture_shader_mode = TextureShaderControl::ModeNone;
            emission.enabled = false;
            emission.texture->path.clear();
        }
        UITexCoordGenerator& generator = *emission.texture->tex_coord_generator;
        generator.type = kSphericalGenerator;
        UIRotation& rotation = *generator.spherical_rotation;
        rotation.type = kAxisAngleRotation;
        rotation.axis_rotation->axis[0] = 0.0;
        rotation.axis_rotation->axis[1] = 0.0;
        rotation.axis_rotation->axis[2] = 1.0;
        rotation.axis_rotation->angle = angle;
        // The simple form hides this channel's enabled box, so a base emission switched off in the
        // advanced form could not be switched on again there.
        uiMaterial->base_emission->enabled = true;
    });
    announce();
}

void BackgroundSettingsControl::on_rotationAroundUp_valueChanged(double)
{
    writeSimpleEnvironmentMap();
}

void BackgroundSettingsControl::on_textureFileSelector_filenameChanged(const QString&)
{
    if (uiMaterial.isNull())
        return;
    // The record has to be written before the advanced rows are bound, or they would show the
    // former texture.
    writeSimpleEnvironmentMap();
    bindAdvancedGroup();
}

void BackgroundSettingsControl::on_modelComboBox_currentIndexChanged(int index)
{
    if (uiMaterial.isNull())
        return;
    // Takes the item's data, not its text, which is translated.
    uiMaterial->model = QtUtils::toAPIString(modelComboBox->itemData(index).toString());
    updateSunSkyEnabled();
    announce();
}

void BackgroundSettingsControl::on_turbiditySpin_valueChanged(double value)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->turbidity = value;
    announce();
}

void BackgroundSettingsControl::writeSunDirection()
{
    if (uiMaterial.isNull())
        return;
    // Reads both boxes whichever one changed, since each component but z depends on both angles.
    uiMaterial->sundir = sunDirection(angleSpin->value(), elevationSpin->value());
    announce();
}

void BackgroundSettingsControl::on_angleSpin_valueChanged(double)
{
    writeSunDirection();
}

void BackgroundSettingsControl::on_elevationSpin_valueChanged(double)
{
    writeSunDirection();
}

void BackgroundSettingsControl::on_extraAtmosphericCheck_toggled(bool checked)
{
    if (uiMaterial.isNull())
        return;
    uiMaterial->extra_atmospheric = checked;
    announce();
}

void BackgroundSettingsControl::on_emissionScale_emissionScaleChanged(EmissionScaleRef& scale)
{
    // Asks for the node and not for the UI material, because the scale is stored in the node.
    if (background() == nullptr)
        return;
    setNodeEmissionScale(scale);
    announce();
}
