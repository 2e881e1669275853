/*
 * Drives a background settings page through its own widgets and checks the result on three sides:
 * the widgets' state, the scene node, and the UI material that the manager keeps for the node. The
 * fixture publishes a manager, hangs nodes under a root and builds the page; a test then calls
 * setNode, acts on a widget and counts nodeChanged signals. The manager has to be published before
 * the page is built and withdrawn after the page is gone. The last test needs no page: it compares
 * the conversions between sun angles and direction with single-precision formulas.
 */
#include "qt/editors/BackgroundSettingsControl.h"

#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/FileSelectWidget.h"
#include "qt/controls/WavelengthDependentControl2.h"
#include "qt/editors/EmissionScaleControl.h"
#include "qt/editors/GroupHeader.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using Vestra::EmissionScale;
using Vestra::SceneNodeBackgroundSettings;
using Vestra::SceneNodeRef;

namespace
{

// The material window manager published, as the main window does, and a root to hang
// background-settings nodes under.
class BackgroundSettingsControlTest : public ::testing::Test
{
protected:
    // The manager member has its own initializer, so it exists before this body runs. The
    // unique_ptr goes on owning it; the published instance is a plain pointer.
    BackgroundSettingsControlTest() { UIMaterialWindowManager::setInstance(manager.get()); }
    ~BackgroundSettingsControlTest() override
    {
        // Members are destroyed after this body, so without the reset the page would be torn down
        // when no manager is published any more.
        page.reset();
        UIMaterialWindowManager::clearInstance();
    }

    // A node under the root, with the background material made from the UI material when one
    // is given.
    SceneNodeBackgroundSettings& add(const UIMaterial* material)
    {
        auto* node = new SceneNodeBackgroundSettings();
        // With a null material the node keeps no background material, which the page shows as
        // "None".
        if (material)
            node->background_material = material->buildMaterial(root);
        // Two references are made from one raw pointer, here and in the next line. That works
        // because the count lives in the node itself. The entry in nodes also keeps the returned
        // reference valid.
        root->addNode(SceneNodeRef(node));
        nodes.push_back(SceneNodeRef(node));
        return *node;
    }
    BackgroundSettingsControl& makePage()
    {
        page.reset(new BackgroundSettingsControl());
        // A child of a window that is not shown reports isVisible() as false, so the visibility
        // checks in the tests depend on this call.
        page->show();
        return *page;
    }
    static UIMaterial sunSky()
    {
        UIMaterial m(true);
        m.material_type = 10;
        m.sundir = Vec3d(0, 0, 1);
        m.turbidity = 3.5;
        m.extra_atmospheric = true;
        m.model = "original";
        return m;
    }
    // An environment map of the file turned by the angle about the axis.
    static UIMaterial environmentMap(const std::string& path, const Vec3d& axis, double angle)
    {
        UIMaterial m(true);
        m.material_type = 1;
        // Type 2 with texture_shader_mode 1 is the pair the page writes itself when a file name is
        // typed in, so the page takes this material for a plain texture map.
        m.emission->type = 2;
        m.emission->texture_shader_mode = 1;
        m.emission->enabled = true;
        m.emission->texture->path = path;
        UIRotation& rotation = *m.emission->texture->tex_coord_generator->spherical_rotation;
        rotation.axis_rotation->axis[0] = axis.x;
        rotation.axis_rotation->axis[1] = axis.y;
        rotation.axis_rotation->axis[2] = axis.z;
        // The angle is in radians, while the page shows degrees: 0.5 here appears as about 28.648
        // in the rotation box.
        rotation.axis_rotation->angle = angle;
        return m;
    }

    std::unique_ptr<UIMaterialWindowManager> manager{new UIMaterialWindowManager()};
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    std::vector<SceneNodeRef> nodes;
    std::unique_ptr<BackgroundSettingsControl> page;
};

// Equal bit for bit.
bool sameBits(double a, double b)
{
    // Stricter than ==: 0.0 and -0.0 count as different, and a NaN matches a NaN with the same
    // bits.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST_F(BackgroundSettingsControlTest, TheForm)
{
    // Made before the page, so that warnings given while the page is being constructed are caught
    // too.
    guitest::QtMessageRecorder messages;
    BackgroundSettingsControl& p = makePage();
    EXPECT_EQ(p.nodeType(), 10);
    // Asserted rather than expected, because itemAt returns null past the end and the next lines
    // dereference its result.
    ASSERT_EQ(p.verticalLayout->count(), 5);
    EXPECT_EQ(p.verticalLayout->itemAt(1)->widget(), p.getEnvironmentHeader());
    EXPECT_EQ(p.verticalLayout->itemAt(3)->widget(), p.getEmissionScaleHeader());
    EXPECT_EQ(p.getEmissionScaleHeader()->checkBox->text(), "Emission Scale");
    ASSERT_EQ(p.envTypeComboBox->count(), 3);
    EXPECT_EQ(p.envTypeComboBox->itemText(2), "Sun + Sky");
    ASSERT_EQ(p.modelComboBox->count(), 2);
    EXPECT_EQ(p.modelComboBox->itemData(1).toString(), "captured-simulation");
    EXPECT_EQ(p.elevationSpin->maximum(), 179.0);
    EXPECT_EQ(p.angleSpin->decimals(), 5);
    EXPECT_EQ(p.rotationAroundUp->suffix(), QString::fromUtf8("\xc2\xb0"));
    // isHidden asks whether the widget itself was hidden. isVisible would be no use here: with
    // "None" chosen the surrounding groups are hidden, so it would be false in either case.
    EXPECT_TRUE(p.spectrumChannel->channelEnabled->isHidden());
    EXPECT_TRUE(p.emissionScale->materialNameLabel->isHidden());
    // A property that was not set gives an invalid QVariant, which does not compare equal to true,
    // so this also catches a missing property.
    EXPECT_EQ(p.extraAtmosphericCheck->property("checkBoxToAlign"), QVariant(true));
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

TEST_F(BackgroundSettingsControlTest, ANodeWithoutBackgroundAndChoosingAnEnvironmentMap)
{
    SceneNodeBackgroundSettings& node = add(nullptr);
    BackgroundSettingsControl& p = makePage();
    // Attached before setNode, so that the count of 0 below proves that filling the page announces
    // nothing.
    QSignalSpy spy(&p, &BaseNodeEditor::nodeChanged);
    p.setNode(nodes[0]);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(p.envTypeComboBox->currentText(), "None");
    EXPECT_FALSE(p.envGroupBox->isVisible());
    EXPECT_FALSE(p.emissionScaleGroupBox->isVisible());
    EXPECT_TRUE(p.getEnvironmentHeader()->isVisible());
    EXPECT_TRUE(p.getEmissionScaleHeader()->isVisible());
    // A scale of daylight is prepared; the node's own is not touched.
    EXPECT_EQ(p.emissionScale->measureComboBox->currentText(), "Luminous Emittance");
    EXPECT_EQ(p.emissionScale->valueSpinBox->value(), 100000.0);
    EXPECT_TRUE(node.emission_scale.isNull());

    // Changing the index by code emits the combo box's change signal just as a user's choice does.
    // This one choice must enable the material, give the node its prepared scale and announce the
    // node once.
    p.envTypeComboBox->setCurrentIndex(1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<SceneNodeRef>().getPointer(), &node);
    ASSERT_TRUE(node.emission_scale.nonNull());
    EXPECT_EQ(node.emission_scale->measure, EmissionScale::LuminousEmittance);
    EXPECT_EQ(node.emission_scale->value, 100000.0);
    EXPECT_EQ(node.getDirtyFlags(), 1u);
    EXPECT_EQ(p.getUIMaterial()->material_type, 1);
    EXPECT_FALSE(p.getUIMaterial()->disabled);
    EXPECT_TRUE(p.envMap->isVisible());
    EXPECT_TRUE(p.emissionScaleGroupBox->isVisible());
    EXPECT_FALSE(p.sunSky->isVisible());

    // The control holds a copy: its edits reach the node as a new copy each time.
    const EmissionScale* first = node.emission_scale.getPointer();
    // The edit goes from the spin box through the control to the node: a fresh EmissionScale is
    // put there, with the measure carried over and the new value.
    p.emissionScale->valueSpinBox->setValue(2500);
    EXPECT_EQ(spy.count(), 2);
    ASSERT_TRUE(node.emission_scale.nonNull());
    EXPECT_NE(node.emission_scale.getPointer(), first);
    EXPECT_EQ(node.emission_scale->value, 2500.0);
    EXPECT_EQ(node.emission_scale->measure, EmissionScale::LuminousEmittance);
    node.emission_scale->value = 7; // the control does not see the node's object
    EXPECT_EQ(p.emissionScale->valueSpinBox->value(), 2500.0);
}

TEST_F(BackgroundSettingsControlTest, SwitchingTypesKeepsTheSettingsAndTheScale)
{
    const UIMaterial map = environmentMap("/maps/sky.exr", Vec3d(0, 0, 1), 0.5);
    SceneNodeBackgroundSettings& node = add(&map);
    // Set before setNode, which reads it. Measure and value both differ from the prepared daylight
    // scale (Luminous Emittance, 100000), so falling back to that scale anywhere below would show.
    node.emission_scale = new EmissionScale();
    node.emission_scale->measure = EmissionScale::Luminance;
    node.emission_scale->value = 321;
    BackgroundSettingsControl& p = makePage();
    p.setNode(nodes[0]);
    // Held through all the switches: the checks read this one object, so they also fail if a
    // switch replaces the UI material instead of changing it in place.
    const UIMaterialRef ui = p.getUIMaterial();
    EXPECT_EQ(p.envTypeComboBox->currentText(), "Environment Map");
    EXPECT_EQ(p.emissionScale->valueSpinBox->value(), 321.0);
    EXPECT_EQ(p.emissionScale->measureComboBox->currentText(), "Luminance");
    EXPECT_FALSE(p.advancedModeCheckBox->isChecked());
    EXPECT_EQ(p.textureFileSelector->getFilename(), "/maps/sky.exr");
    EXPECT_NEAR(p.rotationAroundUp->value(), 0.5 * 180 / M_PI, 1e-4);
    QSignalSpy spy(&p, &BaseNodeEditor::nodeChanged);

    // "None" only disables.
    p.envTypeComboBox->setCurrentIndex(0);
    EXPECT_TRUE(ui->disabled);
    EXPECT_EQ(ui->material_type, 1);
    EXPECT_EQ(ui->emission->texture->path, "/maps/sky.exr");
    EXPECT_TRUE(node.emission_scale.nonNull());
    EXPECT_FALSE(p.envGroupBox->isVisible());
    // "Sun + Sky": the scale group goes, the scale stays.
    p.envTypeComboBox->setCurrentIndex(2);
    EXPECT_FALSE(ui->disabled);
    EXPECT_EQ(ui->material_type, 10);
    EXPECT_FALSE(p.emissionScaleGroupBox->isVisible());
    EXPECT_TRUE(p.sunSky->isVisible());
    EXPECT_FALSE(p.envMap->isVisible());
    ASSERT_TRUE(node.emission_scale.nonNull());
    EXPECT_EQ(node.emission_scale->value, 321.0);
    // Back to the map: everything is as it was.
    p.envTypeComboBox->setCurrentIndex(1);
    EXPECT_EQ(ui->material_type, 1);
    EXPECT_EQ(ui->emission->texture->path, "/maps/sky.exr");
    EXPECT_EQ(node.emission_scale->value, 321.0);
    EXPECT_EQ(node.emission_scale->measure, EmissionScale::Luminance);
    // Three switches, three signals: a switch touches several fields and groups but is announced
    // once.
    EXPECT_EQ(spy.count(), 3);
    // The UI material is the one the manager keeps for the node.
    EXPECT_EQ(manager->getUIMaterial(nodes[0]).getPointer(), ui.getPointer());
}

TEST_F(BackgroundSettingsControlTest, TheSimpleEnvironmentMapWritesASphericalImageAboutUp)
{
    // A map turned about another axis: shown as 0, and the advanced form.
    const UIMaterial map = environmentMap("/maps/old.exr", Vec3d(1, 0, 0), 0.7);
    add(&map);
    BackgroundSettingsControl& p = makePage();
    p.setNode(nodes[0]);
    const UIMaterialRef ui = p.getUIMaterial();
    // A turn of 0.7 about the x axis cannot be expressed as a turn about up, so the box shows 0
    // instead of a misleading angle.
    EXPECT_EQ(p.rotationAroundUp->value(), 0.0);
    EXPECT_TRUE(p.advancedModeCheckBox->isChecked());
    EXPECT_TRUE(p.envMapAdvanced->isVisible());
    EXPECT_FALSE(p.envMapSimple->isVisible());
    EXPECT_FALSE(p.spectrumChannel->isVisible());
    // click() also emits clicked, as a user's click does; setChecked() would emit only toggled.
    p.advancedModeCheckBox->click();
    EXPECT_TRUE(p.envMapSimple->isVisible());
    EXPECT_TRUE(p.spectrumChannel->isVisible());
    QSignalSpy spy(&p, &BaseNodeEditor::nodeChanged);

    // Turned off by hand, so that the check for true below can pass only if the rotation edit
    // turns it on again.
    ui->base_emission->enabled = false;
    // One edit in the simple form rewrites the whole rotation: the old x axis gives way to (0, 0,
    // 1) and the old 0.7 to 90 degrees in radians, while the file stays.
    p.rotationAroundUp->setValue(90);
    ASSERT_EQ(spy.count(), 1);
    // These are references into the live UI material, not copies, and they are used to the end of
    // the test. That requires edits to write into the existing emission, texture and rotation
    // objects rather than replace them.
    const UIWavelengthDependentParam& e = *ui->emission;
    const UITexCoordGenerator& generator = *e.texture->tex_coord_generator;
    const UIRotation& rotation = *generator.spherical_rotation;
    EXPECT_EQ(generator.type, 1);
    EXPECT_EQ(rotation.type, 1);
    EXPECT_EQ(rotation.axis_rotation->axis[0], 0.0);
    EXPECT_EQ(rotation.axis_rotation->axis[1], 0.0);
    EXPECT_EQ(rotation.axis_rotation->axis[2], 1.0);
    EXPECT_EQ(rotation.axis_rotation->angle, 90 * M_PI / 180.0);
    EXPECT_TRUE(ui->base_emission->enabled);
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.texture->path, "/maps/old.exr");

    // A file typed in: texture, mode texture, enabled.
    e.texture->path.clear();
    // Type, enabled and path are all put out of order first, so each of them has to be set by the
    // file edit.
    ui->emission->type = 0;
    ui->emission->enabled = false;
    QLineEdit* line = p.textureFileSelector->filePath;
    line->setText("/nowhere/new sky.hdr");
    // setText does not emit editingFinished, which Qt sends when the user leaves the field or
    // presses Return, so the test emits it.
    emit line->editingFinished();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.texture_shader_mode, 1);
    EXPECT_TRUE(e.enabled);
    EXPECT_EQ(e.texture->path, "/nowhere/new sky.hdr");
    EXPECT_EQ(rotation.axis_rotation->angle, 90 * M_PI / 180.0);

    // Cleared: a constant, disabled, the rotation kept.
    line->setText("");
    emit line->editingFinished();
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.texture_shader_mode, 0);
    EXPECT_FALSE(e.enabled);
    EXPECT_EQ(e.texture->path, "");
    EXPECT_EQ(rotation.axis_rotation->angle, 90 * M_PI / 180.0);
    EXPECT_EQ(rotation.axis_rotation->axis[2], 1.0);

    // The material builds with the map as an environment image about up.
    ui->emission->texture->path = "/nowhere/new sky.hdr";
    ui->emission->type = 2;
    const Vestra::MaterialRef built = ui->buildMaterial(root);
    ASSERT_TRUE(built.nonNull());
    EXPECT_EQ(built->getType(), 1);
}

TEST_F(BackgroundSettingsControlTest, TheFormIsChosenOnlyWhenAnotherNodeIsShown)
{
    const UIMaterial simple = environmentMap("/maps/a.exr", Vec3d(0, 0, 1), 0);
    add(&simple);
    add(&simple);
    BackgroundSettingsControl& p = makePage();
    p.setNode(nodes[0]);
    EXPECT_FALSE(p.advancedModeCheckBox->isChecked());
    // Chooses the advanced form for a node whose material would give the simple one, so that a
    // form chosen anew can be told from one that was kept.
    p.advancedModeCheckBox->click();
    // The same node again keeps the user's choice.
    p.setNode(nodes[0]);
    EXPECT_TRUE(p.advancedModeCheckBox->isChecked());
    EXPECT_TRUE(p.envMapAdvanced->isVisible());
    // Another node chooses from its material.
    p.setNode(nodes[1]);
    EXPECT_FALSE(p.advancedModeCheckBox->isChecked());
    EXPECT_FALSE(p.envMapAdvanced->isVisible());
    // A shader emission is never simple.
    p.getUIMaterial()->emission->texture_shader_mode = 2;
    p.setNode(nodes[0]);
    EXPECT_FALSE(p.advancedModeCheckBox->isChecked()); // node 0's own material is still simple
    p.setNode(nodes[1]);
    EXPECT_TRUE(p.advancedModeCheckBox->isChecked());
}

TEST_F(BackgroundSettingsControlTest, SunAndSkyFields)
{
    const UIMaterial sky = sunSky();
    add(&sky);
    BackgroundSettingsControl& p = makePage();
    p.setNode(nodes[0]);
    const UIMaterialRef ui = p.getUIMaterial();
    EXPECT_EQ(p.envTypeComboBox->currentText(), "Sun + Sky");
    EXPECT_TRUE(p.sunSky->isVisible());
    EXPECT_FALSE(p.emissionScaleGroupBox->isVisible());
    EXPECT_EQ(p.turbiditySpin->value(), 3.5);
    EXPECT_TRUE(p.extraAtmosphericCheck->isChecked());
    EXPECT_EQ(p.modelComboBox->currentText(), "Original");
    EXPECT_TRUE(p.turbiditySpin->isEnabled());
    QSignalSpy spy(&p, &BaseNodeEditor::nodeChanged);

    // The captured simulation greys turbidity and extra-atmospheric out, values kept.
    p.modelComboBox->setCurrentIndex(1);
    EXPECT_EQ(ui->model.toStdString(), "captured-simulation");
    EXPECT_FALSE(p.turbiditySpin->isEnabled());
    EXPECT_FALSE(p.extraAtmosphericCheck->isEnabled());
    EXPECT_EQ(p.turbiditySpin->value(), 3.5);
    EXPECT_EQ(ui->turbidity, 3.5);
    EXPECT_TRUE(ui->extra_atmospheric);
    p.modelComboBox->setCurrentIndex(0);
    EXPECT_TRUE(p.extraAtmosphericCheck->isEnabled());
    // One signal for each model change; greying the two widgets out and back adds none.
    EXPECT_EQ(spy.count(), 2);

    p.turbiditySpin->setValue(6);
    EXPECT_EQ(ui->turbidity, 6.0);
    p.extraAtmosphericCheck->click();
    EXPECT_FALSE(ui->extra_atmospheric);
    p.angleSpin->setValue(30);
    p.elevationSpin->setValue(60);
    // Two model changes, then turbidity, the check box, the angle and the elevation: 2 + 4 = 6.
    EXPECT_EQ(spy.count(), 6);
    // Taken from the page's own function, so this checks only that both boxes reach sundir; the
    // formula is checked in BackgroundSunDirectionTest.
    const Vec3d expected = BackgroundSettingsControl::sunDirection(30, 60);
    EXPECT_TRUE(sameBits(ui->sundir.x, expected.x));
    EXPECT_TRUE(sameBits(ui->sundir.y, expected.y));
    EXPECT_TRUE(sameBits(ui->sundir.z, expected.z));

    // Junk typed into the zenith leaves it in range and the direction as the boxes say.
    p.elevationSpin->selectAll();
    // The keys pass through the spin box's input checking. Which of them survive is left open;
    // what counts is that Return commits a value from 0 to 179 and that sundir agrees with the
    // boxes.
    QTest::keyClicks(p.elevationSpin, "-4x00");
    QTest::keyClick(p.elevationSpin, Qt::Key_Return);
    EXPECT_GE(p.elevationSpin->value(), 0.0);
    EXPECT_LE(p.elevationSpin->value(), 179.0);
    const Vec3d shown =
        BackgroundSettingsControl::sunDirection(p.angleSpin->value(), p.elevationSpin->value());
    EXPECT_TRUE(sameBits(ui->sundir.z, shown.z));

    // A direction more than 179 degrees from the zenith shows 179.
    ui->sundir = Vec3d(0.001, 0, -1);
    // Writing to the UI material directly does not update the widgets, so the node is set again to
    // refill them. This direction lies about 179.94 degrees from the zenith, past the box's
    // maximum.
    p.setNode(nodes[0]);
    EXPECT_EQ(p.elevationSpin->value(), 179.0);
    // No direction at all shows zeros, and never a NaN.
    for (const Vec3d& none : {Vec3d(0, 0, 0), Vec3d(std::numeric_limits<double>::quiet_NaN(), 0, 1),
                              Vec3d(std::numeric_limits<double>::infinity(), 0, 0)})
    {
        // Normalizing any of the three would yield NaN: 0/0 for the zero vector, a NaN that
        // spreads through the length, and infinity/infinity.
        ui->sundir = none;
        p.setNode(nodes[0]);
        EXPECT_EQ(p.angleSpin->value(), 0.0);
        EXPECT_EQ(p.elevationSpin->value(), 0.0);
    }
}

TEST(BackgroundSunDirectionTest, SinglePrecisionBothWays)
{
    struct Case
    {
        // Both angles are in degrees. The azimuth turns from x towards y and the zenith is
        // measured from up, so {90, 45} gives about (0, 0.707, 0.707).
        double azimuth;
        double zenith;
    };
    const Case cases[] = {{0, 0}, {30, 60}, {-45, 90}, {180, 10}, {359.5, 0.25}, {-360, 179},
                          {123.45678, 33.33333}, {90, 45}};
    for (const Case& c : cases)
    {
        // The formulas in single precision, as the page computes them.
        const float to_radians = float(M_PI) / 180.0f;
        const float a = float(c.azimuth) * to_radians;
        const float z = float(c.zenith) * to_radians;
        const Vec3d d = BackgroundSettingsControl::sunDirection(c.azimuth, c.zenith);
        // The product is formed in float and widened last. Computing in double, even if rounded to
        // float afterwards, could differ in the last bits and fail the comparison.
        EXPECT_TRUE(sameBits(d.x, double(std::cos(a) * std::sin(z)))) << c.azimuth << " " << c.zenith;
        EXPECT_TRUE(sameBits(d.y, double(std::sin(a) * std::sin(z)))) << c.azimuth << " " << c.zenith;
        EXPECT_TRUE(sameBits(d.z, double(std::cos(z)))) << c.azimuth << " " << c.zenith;
        EXPECT_EQ(float(d.x), d.x); // written as doubles of floats

        // And back: the azimuth modulo a turn and the zenith, to single precision's error.
        double azimuth = 0, zenith = 0;
        BackgroundSettingsControl::sunAngles(d, azimuth, zenith);
        // The cosine is almost flat near the zenith, so rounding costs most there: at 0.25 degrees
        // one float step of about 6e-8 is already some 8e-4 degrees.
        EXPECT_NEAR(zenith, c.zenith, 2e-3) << c.azimuth << " " << c.zenith;
        // At zenith 0 the horizontal part vanishes and the azimuth cannot be recovered. The strict
        // upper limit leaves out the case at 179 as well.
        if (c.zenith > 0.1 && c.zenith < 179)
        {
            // The remainder removes whole turns: if 359.5 comes back as -0.5, the difference of
            // -360 becomes 0.
            const double turned = std::remainder(azimuth - c.azimuth, 360.0);
            EXPECT_NEAR(turned, 0.0, 2e-3) << c.azimuth << " " << c.zenith;
        }
    }
    // The reverse is computed in single precision too: a direction that is not of unit length.
    double azimuth = 0, zenith = 0;
    // The length is about 4.243, so the function has to normalize before acos; the angles come out
    // near 90 and 45 degrees.
    BackgroundSettingsControl::sunAngles(Vec3d(0, 3, 3), azimuth, zenith);
    const float to_degrees = 180.0f / float(M_PI);
    const float len = std::sqrt(3.0f * 3.0f + 3.0f * 3.0f);
    EXPECT_TRUE(sameBits(azimuth, double(std::atan2(3.0f / len, 0.0f) * to_degrees)));
    EXPECT_TRUE(sameBits(zenith, double(std::acos(3.0f / len) * to_degrees)));
}
