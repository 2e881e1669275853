/*
 * Checks the material page against a small scene. Binding a node shows its UIMaterial model in the
 * widgets without a signal. An edit then writes the model, sets change bits in it and emits
 * nodeChanged, after which the page clears the bits. The fixture reads the bits during that
 * signal, and announced() turns them into one result per edit, so most tests run as bind, edit,
 * announced(), then a look at the model. Other tests cover what each type shows, links that would
 * close a cycle, odd scenes and label widths.
 */
#include "qt/editors/MaterialControl.h"

#include "api/host/Lock.h"
#include "qt/editors/LabelAlignment.h"
#include "qt/editors/NkDataList.h"
#include "tests/qt/editors/MaterialPageFixture.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

using Vestra::SceneNodeRef;
using Vestra::SceneNodeUID;

namespace
{

// The UID that means "no node". Link fields hold UIDs as int32_t, where the same bits read as -1,
// so clearing a field with -1 must leave 0xFFFFFFFF in the model.
const SceneNodeUID kNone = 0xFFFFFFFFu;

// A page over the fixture scene, with a direct receiver of nodeChanged that records the change
// flags as the main window would read them, before the page clears them.
class MaterialControlTest : public ::testing::Test
{
protected:
    MaterialControlTest()
    {
        QObject::connect(&page, &BaseNodeEditor::nodeChanged,
                         [this](const SceneNodeRef& n)
                         {
                             // By the time the signal goes out, the page must already hold the
                             // node it announces.
                             EXPECT_EQ(n, page.getNode());
                             // The lambda runs inside the emitting call. A queued receiver would
                             // run later and find the bits already cleared to 0.
                             flags.push_back(page.getUIMaterial()->getChangeFlags());
                         });
    }

    // The node must already be held by the scene or by a reference in the test; otherwise the
    // temporary made here could be its last owner.
    void bind(Vestra::SceneNode& n) { page.setNode(SceneNodeRef(&n)); }
    // Finds the entry by type code, because list order and codes differ: code 5 is entry 1.
    // Choosing the type already shown changes no index, so it announces nothing.
    void chooseType(int code)
    {
        const int index = page.materialTypeComboBox->findData(code);
        // A fatal check in a helper ends only the helper, so after a failure here the test goes on
        // with the old type.
        ASSERT_GE(index, 0) << code;
        page.materialTypeComboBox->setCurrentIndex(index);
    }
    // Valid only while the page has a material; announced() tests for null itself because it may
    // be called without one.
    UIMaterial& ui() { return *page.getUIMaterial(); }
    // The one flag word of the one announcement since the last call, -1 when there was not
    // exactly one; the flags are 0 again afterwards.
    int announced()
    {
        const int result = flags.size() == 1 ? flags[0] : -1;
        // Cleared even when the number of announcements was wrong, so one bad step does not spoil
        // the checks of the next.
        flags.clear();
        if (page.getUIMaterial().nonNull())
            EXPECT_EQ(page.getUIMaterial()->getChangeFlags(), 0);
        return result;
    }

    // Declared before the page, so the page is destroyed first, while the nodes and models it
    // refers to still exist.
    guitest::MaterialPageScene scene;
    MaterialControl page;
    std::vector<int> flags;
};

bool shown(const QWidget* w)
{
    // isHidden tells whether the widget itself was hidden. isVisible would be false for everything
    // here, as most tests leave the page off screen.
    return !w->isHidden();
}

// A required channel is one whose box is ticked and locked, so the user cannot switch it off. A
// channel without such a box counts as not required. isEnabled is also false under a disabled
// parent, so the answer means something only on an enabled page.
bool requiredShown(QWidget* channel)
{
    const auto* box = channel->findChild<QCheckBox*>("channelEnabled");
    return box && box->isChecked() && !box->isEnabled();
}

} // namespace

TEST(MaterialControlFormTest, TheFormHasItsWidgetsTextsRangesAndItems)
{
    // Starts recording before the page is built, so that warnings from setting up its form are
    // caught by the check at the end.
    guitest::QtMessageRecorder messages;
    guitest::MaterialPageScene scene;
    MaterialControl page;
    EXPECT_EQ(page.nodeType(), 3);
    EXPECT_EQ(page.objectName(), "MaterialControl");
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(page.sizePolicy().verticalPolicy(), QSizePolicy::Maximum);

    // Every widget the page names, with its class and text.
    const struct
    {
        const char* name;
        const char* cls;
        // Null where the text is not compared, as for edits, combo boxes and composite controls.
        const char* text;
    } widgets[] = {
        {"materialNameLabel", "QLabel", "Name:"},
        {"materialTypeLabel", "QLabel", "Material type:"},
        {"iorLabel", "QLabel", "IOR:"},
        {"materialSubstrateLabel", "QLabel", "Substrate:"},
        {"interferenceLabel", "QLabel", "Interference"},
        {"materialFrontLabel", "QLabel", "Front Material:"},
        {"materialBackLabel", "QLabel", "Back Material:"},
        {"materialALabel", "QLabel", "Material A:"},
        {"materialBLabel", "QLabel", "Material B:"},
        {"stepBlendLabel", "QLabel", "Step Blend:"},
        {"mediumLabel", "QLabel", "Medium:"},
        {"transparentLabel", "QLabel", "Transparent:"},
        {"archglassLabel", "QLabel", "Arch glass:"},
        {"singleFaceLabel", "QLabel", "Single Face:"},
        {"nkdataLabel", "QLabel", "Nk data:"},
        {"BRDFPathLabel", "QLabel", "BRDF Path:"},
        {"backfaceEmitLabel", "QLabel", "Backface emission:"},
        {"lightLayerLabel", "QLabel", "Light layer:"},
        {"samplingFactorLabel", "QLabel", "Em. Sampling mult:"},
        {"randomTriColLabel", "QLabel", "Random tri colours:"},
        {"shadowCatcherLabel", "QLabel", "Shadow catcher:"},
        {"materialNameEdit", "QLineEdit", nullptr},
        {"materialTypeComboBox", "QComboBox", nullptr},
        {"phongIORSpin", "QDoubleSpinBox", nullptr},
        {"nkDataComboBox", "QComboBox", nullptr},
        {"measuredBrdfFile", "FileSelectWidget", nullptr},
        {"lightLayerSpinBox", "QSpinBox", nullptr},
        {"emissionSamplingFactorDoubleSpinBox", "VestraDoubleSpinBox", nullptr},
        {"linkMaterialSubstrate", "LinkField", nullptr},
        {"linkMaterialFront", "LinkField", nullptr},
        {"linkMaterialBack", "LinkField", nullptr},
        {"linkMaterialA", "LinkField", nullptr},
        {"linkMaterialB", "LinkField", nullptr},
        {"linkMedium", "LinkField", nullptr},
        {"albedoChannel", "WavelengthDependentControl2", nullptr},
        {"thicknessChannel", "WavelengthIndependentControl2", nullptr},
        {"blendChannel", "DisplacementControl2", nullptr},
        {"normalChannel", "Vec3ParamControl", nullptr},
        {"collabsableGeneral", "QWidget", nullptr},
        {"diffuseOptions", "QWidget", nullptr},
    };
    for (const auto& w : widgets)
    {
        // The search goes through all levels, so widgets nested in option groups are found by name
        // as well.
        const QWidget* found = page.findChild<QWidget*>(w.name);
        ASSERT_NE(found, nullptr) << w.name;
        // Compares the exact class name, so a plain QDoubleSpinBox in place of VestraDoubleSpinBox
        // would fail even though it looks alike.
        EXPECT_STREQ(found->metaObject()->className(), w.cls) << w.name;
        // The cast to QLabel relies on the table: only rows of class QLabel have a text.
        if (w.text)
            EXPECT_EQ(static_cast<const QLabel*>(found)->text(), w.text) << w.name;
    }
    // Direct children only, so the boxes inside option groups and channel rows are not held to an
    // empty text; the interference box is checked by name below.
    for (QCheckBox* box : page.findChildren<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_EQ(box->text(), "") << box->objectName().toStdString();
    EXPECT_EQ(page.interferenceCheckBox->text(), "");

    EXPECT_EQ(page.phongIORSpin->decimals(), 4);
    EXPECT_EQ(page.phongIORSpin->minimum(), 1.0);
    EXPECT_EQ(page.phongIORSpin->maximum(), 1e6);
    EXPECT_EQ(page.phongIORSpin->singleStep(), 0.1);
    EXPECT_EQ(page.phongIORSpin->value(), 1.6);
    EXPECT_EQ(page.phongIORSpin->minimumWidth(), 80);
    EXPECT_EQ(page.phongIORSpin->maximumWidth(), 80);
    EXPECT_EQ(page.emissionSamplingFactorDoubleSpinBox->minimum(), 0.0);
    EXPECT_EQ(page.emissionSamplingFactorDoubleSpinBox->maximum(), 1e5);
    EXPECT_EQ(page.emissionSamplingFactorDoubleSpinBox->singleStep(), 0.1);
    EXPECT_EQ(page.emissionSamplingFactorDoubleSpinBox->value(), 1.0);
    EXPECT_EQ(page.lightLayerSpinBox->minimum(), 0);
    EXPECT_EQ(page.lightLayerSpinBox->maximum(), 99);
    EXPECT_EQ(page.lightLayerSpinBox->minimumWidth(), 100);
    EXPECT_EQ(page.materialTypeComboBox->maxVisibleItems(), 20);

    // The types with their codes.
    const std::pair<const char*, int> types[] = {
        {"Diffuse", 1},  {"Phong", 5},   {"Diffuse Transmitter", 2}, {"Oren Nayar", 4},
        {"Specular", 6}, {"Glossy Transparent", 7}, {"Blend", 0}, {"Double-Sided Thin", 12},
        {"Coating", 11}, {"Null", 3},    {"Exit Portal", 8}, {"Measured", 13}, {"Fast SSS", 14}};
    ASSERT_EQ(page.materialTypeComboBox->count(), 13);
    for (int i = 0; i < 13; ++i)
    {
        EXPECT_EQ(page.materialTypeComboBox->itemText(i), types[i].first);
        EXPECT_EQ(page.materialTypeComboBox->itemData(i).toInt(), types[i].second);
    }

    // "None", then the 203 names lower-cased with their positions.
    ASSERT_EQ(page.nkDataComboBox->count(), 204);
    EXPECT_EQ(page.nkDataComboBox->itemText(0), "None");
    EXPECT_EQ(page.nkDataComboBox->itemData(0).toInt(), -1);
    const QStringList& names = nkDataFileNames();
    ASSERT_EQ(names.size(), 203);
    EXPECT_EQ(names.first(), "Ag.nk");
    EXPECT_EQ(names[39], "Au.nk");
    // The name list keeps the spelling of each file name, capitals included; lower case is applied
    // only to the combo box entries.
    EXPECT_EQ(names[153], "sin_bf5.NK");
    EXPECT_EQ(names.last(), "Zrsi2.nk");
    // "None" takes entry 0, so name i sits at entry i + 1 and carries i as its data: "Au.nk" is
    // name 39, shown as "au.nk" at entry 40.
    for (int i = 0; i < 203; ++i)
    {
        EXPECT_EQ(page.nkDataComboBox->itemText(i + 1), names[i].toLower());
        EXPECT_EQ(page.nkDataComboBox->itemData(i + 1).toInt(), i);
    }

    // A sample of the tool tips.
    EXPECT_EQ(page.albedoChannel->toolTip(), "Controls the colour of the material.");
    EXPECT_EQ(page.linkMedium->toolTip(), "Selects the medium contained by this material.");
    EXPECT_EQ(page.mediumLabel->toolTip(), page.linkMedium->toolTip());
    EXPECT_EQ(page.shadowCatcherCheckBox->toolTip(),
              "If checked, this material will render a shade of grey based on the shadowing "
              "fraction.\nOnly works in 'Shadows' render mode.");
    EXPECT_EQ(page.materialFrontLabel->toolTip(),
              "Sets the substrate material (material under the coating) for the front face.");
    // The tip belongs to the label alone here, while the medium's label and link share one.
    EXPECT_EQ(page.linkMaterialFront->toolTip(), "");
    EXPECT_EQ(page.emissionChannel->toolTip(),
              "A multiplier for the base emission.  Can be used for textured emission etc..");

    // The theme's hooks.
    for (QWidget* group : {page.collabsableEmission, page.collabsableGeneral,
                           page.collabsableSurfaceDetail})
        EXPECT_EQ(group->property("class").toString(), "MaterialParamGroup");
    for (QWidget* box : {static_cast<QWidget*>(page.transparentCheckbox),
                         static_cast<QWidget*>(page.rndTriColoursCheckbox),
                         static_cast<QWidget*>(page.shadowCatcherCheckBox)})
        EXPECT_EQ(box->property("checkBoxToAlign"), QVariant(true));

    // The lists: 20 page labels without "singleFaceLabel", 20 channel rows with their labels.
    EXPECT_EQ(page.getPageLabels().size(), 20);
    EXPECT_EQ(page.getPageLabels().first(), page.materialTypeLabel);
    EXPECT_EQ(page.getPageLabels().last(), page.BRDFPathLabel);
    EXPECT_FALSE(page.getPageLabels().contains(page.singleFaceLabel));
    EXPECT_FALSE(page.getChannelLabels().contains(page.singleFaceLabel));
    ASSERT_EQ(page.getChannelControls().size(), 20);
    EXPECT_EQ(page.getChannelControls().first(), page.r_fChannel);
    EXPECT_EQ(page.getChannelControls().last(), page.normalChannel);
    // Walks the label list by the number of controls, so both lists need 20 entries, and checks
    // that each label lives inside the page.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(page.getChannelLabels()[i]->parentWidget()->window(), page.window());
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

// The display of every type code, transcribed from the table of what each type shows.
TEST_F(MaterialControlTest, EachTypeShowsItsGroupsChannelsAndRequiredChannels)
{
    // These and the names below are object names looked up at run time, so renaming a widget in
    // the form breaks the lookup here, not the build.
    const char* option_names[] = {"iorOptions",          "phongOptions",
                                  "diffuseOptions",      "specularOptions",
                                  "mediumOptions",       "blendOptions",
                                  "doubleSidedThinOptions", "doubleSidedThinChannels",
                                  "coatingOptions",      "coatingChannels",
                                  "measuredOptions"};
    const char* group_names[] = {"collabsableGeneral", "collabsableSurfaceDetail",
                                 "collabsableEmission"};
    const char* channel_names[] = {"albedoChannel",  "specularReflectivityChannel",
                                   "absorptionLayerChannel", "sigmaChannel",
                                   "roughnessChannel", "fresnelScaleChannel",
                                   "blendChannel",   "bumpChannel",
                                   "normalChannel",  "displacementChannel",
                                   "baseEmissionChannel", "emissionChannel"};
    const char* required_names[] = {"roughnessChannel",      "fresnelScaleChannel",
                                    "sigmaChannel",          "blendChannel",
                                    "frontRoughnessChannel", "backRoughnessChannel",
                                    "frontFresnelScaleChannel", "backFresnelScaleChannel",
                                    "transmittanceChannel",  "r_fChannel",
                                    "thicknessChannel",      "absorptionChannel"};
    // The rows that a type with surface detail and emission shows whatever else it has; with()
    // adds them to a type's own rows.
    const std::set<std::string> common = {"bumpChannel", "normalChannel", "displacementChannel",
                                          "baseEmissionChannel", "emissionChannel"};
    const std::set<std::string> all_groups(std::begin(group_names), std::end(group_names));
    // One expected display. An empty set means that none of the listed widgets may be shown. The
    // required set concerns the state of a channel's box, which is compared whether or not its row
    // is shown.
    struct Row
    {
        int code;
        std::set<std::string> options, groups, channels, required;
        // -1 when the list has no entry for the code.
        int combo_index;
    };
    auto with = [&](std::set<std::string> extra)
    {
        extra.insert(common.begin(), common.end());
        return extra;
    };
    // Phong, code 5, names four channels and with() adds the five common ones, which gives nine
    // rows. Codes 9, 10 and 99 have no entry in the list: the groups stay shown, but no channel
    // and no options.
    const Row rows[] = {
        {0, {"blendOptions"}, all_groups, with({"blendChannel"}), {"blendChannel"}, 6},
        {1, {"diffuseOptions"}, all_groups, with({"albedoChannel"}), {}, 0},
        {2, {"mediumOptions"}, all_groups, with({"albedoChannel"}), {}, 2},
        {3, {}, {"collabsableEmission"}, {"baseEmissionChannel", "emissionChannel"}, {}, 9},
        {4, {}, all_groups, with({"albedoChannel", "sigmaChannel"}), {"sigmaChannel"}, 3},
        {5, {"iorOptions", "phongOptions"}, all_groups,
         with({"albedoChannel", "specularReflectivityChannel", "roughnessChannel",
               "fresnelScaleChannel"}),
         {"roughnessChannel", "fresnelScaleChannel"}, 1},
        {6, {"specularOptions", "mediumOptions"}, all_groups, with({"absorptionLayerChannel"}),
         {}, 4},
        {7, {"mediumOptions"}, all_groups, with({"absorptionLayerChannel", "roughnessChannel"}),
         {"roughnessChannel"}, 5},
        {8, {}, {}, {}, {}, 10},
        {9, {}, all_groups, {}, {}, -1},
        {10, {}, all_groups, {}, {}, -1},
        {11, {"iorOptions", "coatingOptions", "coatingChannels"}, all_groups,
         with({"roughnessChannel", "fresnelScaleChannel"}),
         {"thicknessChannel", "roughnessChannel", "fresnelScaleChannel", "absorptionChannel"}, 8},
        {12, {"iorOptions", "doubleSidedThinOptions", "doubleSidedThinChannels"},
         {"collabsableSurfaceDetail", "collabsableEmission"}, common,
         {"frontRoughnessChannel", "backRoughnessChannel", "frontFresnelScaleChannel",
          "backFresnelScaleChannel", "transmittanceChannel", "r_fChannel"},
         7},
        {13, {"measuredOptions"}, {"collabsableSurfaceDetail", "collabsableEmission"}, common,
         {}, 11},
        {14, {"mediumOptions"}, all_groups,
         with({"albedoChannel", "roughnessChannel", "fresnelScaleChannel"}),
         {"roughnessChannel", "fresnelScaleChannel", "absorptionChannel"}, 12},
        {99, {}, all_groups, {}, {}, -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("type code " + std::to_string(row.code));
        // Bound after a material of another kind, so every group has something to undo.
        bind(scene.addMaterial("other", row.code == 0 ? 5 : 0));
        bind(scene.addMaterial("m" + std::to_string(row.code), row.code));
        EXPECT_EQ(page.materialTypeComboBox->currentIndex(), row.combo_index);
        // Compares in both directions: a name in the row's set must be shown, and a name missing
        // from it must be hidden.
        for (const char* name : option_names)
            EXPECT_EQ(shown(page.findChild<QWidget*>(name)), row.options.count(name) == 1) << name;
        for (const char* name : group_names)
            EXPECT_EQ(shown(page.findChild<QWidget*>(name)), row.groups.count(name) == 1) << name;
        for (const char* name : channel_names)
            EXPECT_EQ(shown(page.findChild<QWidget*>(name)), row.channels.count(name) == 1)
                << name;
        for (const char* name : required_names)
        {
            QWidget* channel = page.findChild<QWidget*>(name);
            EXPECT_EQ(requiredShown(channel), row.required.count(name) == 1) << name;
        }
    }
    // 16 rows with two binds each make 32 binds, and none of them may announce a change.
    EXPECT_TRUE(flags.empty());
}

TEST_F(MaterialControlTest, PhongWithNkDataDisablesIorColourAndSpecularReflectivity)
{
    // The callback sets the path and the switch together, so the page meets the material with Nk
    // data already in use.
    bind(scene.addMaterial("metal", 5,
                           [](UIMaterial& m)
                           {
                               m.nk_data = "nkdata/au.nk";
                               m.use_nk_data = true;
                           }));
    const QString nk_tip = "This control is not used when Nk data is set";
    for (QWidget* w : {static_cast<QWidget*>(page.phongIORSpin),
                       static_cast<QWidget*>(page.albedoChannel),
                       static_cast<QWidget*>(page.specularReflectivityChannel)})
    {
        EXPECT_FALSE(w->isEnabled());
        EXPECT_EQ(w->toolTip(), nk_tip);
    }
    EXPECT_EQ(page.nkDataComboBox->currentText(), "au.nk");
    // Entry 0 is "None": it has to clear both the path and the switch, and so unlock the three
    // controls again.
    page.nkDataComboBox->setCurrentIndex(0);
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(ui().nk_data, "");
    EXPECT_FALSE(ui().use_nk_data);
    for (QWidget* w : {static_cast<QWidget*>(page.phongIORSpin),
                       static_cast<QWidget*>(page.albedoChannel),
                       static_cast<QWidget*>(page.specularReflectivityChannel)})
    {
        EXPECT_TRUE(w->isEnabled());
        EXPECT_EQ(w->toolTip(), nk_tip); // the tool tip stays
    }
    // Specular reflectivity enabled: the IOR and colour are unused.
    ui().specular_reflectivity->enabled = true;
    // The model was changed behind the page's back, so the page must be told to look again. This
    // call emits nothing, or the next announced() would see two announcements and return -1.
    page.updatePhongEnabling();
    EXPECT_FALSE(page.phongIORSpin->isEnabled());
    EXPECT_FALSE(page.albedoChannel->isEnabled());
    // It stays usable, since it is now the value in effect and the user must be able to switch it
    // off again.
    EXPECT_TRUE(page.specularReflectivityChannel->isEnabled());
    EXPECT_EQ(page.albedoChannel->toolTip(),
              "This control is not used when Specular reflectivity is enabled");
    // Another type enables all three.
    chooseType(1);
    EXPECT_EQ(announced(), 1);
    EXPECT_TRUE(page.phongIORSpin->isEnabled());
    EXPECT_TRUE(page.albedoChannel->isEnabled());
}

// What each edit hands to the receiver; the flags are 0 after every announcement.
TEST_F(MaterialControlTest, EditsAnnounceTheirChangeBits)
{
    // The bits as the checks below show them: 8 alone for a new name, 1 for the other edits, with
    // 2 added where emission is affected and 4 where displacement is.
    auto emissive = [](UIMaterial& m) { m.base_emission->enabled = true; };
    auto displaced = [](UIMaterial& m) { m.displacement->enabled = true; };

    bind(scene.addMaterial("d", 1));
    chooseType(5);
    EXPECT_EQ(announced(), 1);
    // Switching the type also updates the model: the channels that Phong needs become required
    // there, not just locked on the page.
    EXPECT_TRUE(ui().roughness->required);
    EXPECT_TRUE(ui().fresnel_scale->required);
    EXPECT_TRUE(requiredShown(page.roughnessChannel));
    EXPECT_TRUE(shown(page.iorOptions));
    EXPECT_FALSE(shown(page.diffuseOptions));

    bind(scene.addMaterial("e", 1, emissive));
    chooseType(0);
    // With a base emission enabled, bit 2 is added when the switch crosses between two sides:
    // Blend and Null are on one, Diffuse and Specular on the other. So 1 to 0 gives 3, 0 to 3
    // gives 1, and 3 to 6 gives 3 again.
    EXPECT_EQ(announced(), 1 | 2);
    chooseType(3);
    EXPECT_EQ(announced(), 1); // Blend to Null crosses nothing
    chooseType(6);
    EXPECT_EQ(announced(), 1 | 2);

    bind(scene.addMaterial("disp", 1, displaced));
    chooseType(0);
    // The same switch with displacement enabled in place of emission adds 4, giving 5.
    EXPECT_EQ(announced(), 1 | 4);

    bind(scene.addMaterial("plain", 1));
    chooseType(0);
    // With neither channel enabled, the same switch leaves only bit 1.
    EXPECT_EQ(announced(), 1);

    bind(scene.addMaterial("r", 1));
    page.materialNameEdit->setText("renamed");
    EXPECT_EQ(announced(), 8);
    EXPECT_EQ(ui().getName(), "renamed");
    page.lightLayerSpinBox->setValue(3);
    // The layer counts as an emission change even though this material has no base emission yet.
    EXPECT_EQ(announced(), 1 | 2);
    EXPECT_EQ(ui().layer, 3);
    page.emissionSamplingFactorDoubleSpinBox->setValue(2.5);
    EXPECT_EQ(announced(), 1 | 2);
    EXPECT_EQ(ui().emission_sampling_factor, 2.5);
    // The emission multiplier counts as emission only while there is a base emission.
    page.emissionChannel->channelEnabled->setChecked(!page.emissionChannel->channelEnabled->isChecked());
    // Written as a toggle because the starting state does not matter. The same toggle is repeated
    // after the base emission is switched on, and then gives 3 instead of 1.
    EXPECT_EQ(announced(), 1);
    page.displacementChannel->constantSpinBox->setValue(0.25);
    EXPECT_EQ(announced(), 1 | 4);
    page.baseEmissionChannel->channelEnabled->setChecked(true);
    EXPECT_EQ(announced(), 1 | 2);
    page.emissionChannel->channelEnabled->setChecked(!page.emissionChannel->channelEnabled->isChecked());
    EXPECT_EQ(announced(), 1 | 2);

    // Ties each box to the model field it must write, through a pointer to member, so a box wired
    // to the wrong field fails by name.
    const struct
    {
        QCheckBox* box;
        bool UIMaterial::*field;
    } boxes[] = {{page.stepBlendCheckBox, &UIMaterial::step_blend},
                 {page.transparentCheckbox, &UIMaterial::transparent},
                 {page.singleFaceCheckBox, &UIMaterial::single_face},
                 {page.interferenceCheckBox, &UIMaterial::interference},
                 {page.rndTriColoursCheckbox, &UIMaterial::random_triangle_colours},
                 {page.backfaceEmitCheckBox, &UIMaterial::backface_emit},
                 {page.shadowCatcherCheckBox, &UIMaterial::shadow_catcher}};
    for (const auto& b : boxes)
    {
        const bool before = ui().*b.field;
        // setChecked works on a disabled box too, so the single-face box can be tried here
        // whatever the state of arch glass.
        b.box->setChecked(!before);
        EXPECT_EQ(announced(), 1) << b.box->objectName().toStdString();
        EXPECT_EQ(ui().*b.field, !before) << b.box->objectName().toStdString();
    }
    page.phongIORSpin->setValue(2.25);
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(ui().ior, 2.25);
    page.measuredBrdfFile->setFilename("brdf/x.brdf");
    // Emitted by hand in place of a user's pick; setting the name and emitting the signal must
    // together give one announcement.
    emit page.measuredBrdfFile->filenameChanged("brdf/x.brdf");
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(ui().path, "brdf/x.brdf");

    // Arch glass enables the single-face box; unticking disables it and keeps its value.
    const bool single_face = ui().single_face;
    // Arch glass stands apart from the table above because it also controls whether another box is
    // enabled.
    page.archglassCheckbox->setChecked(true);
    EXPECT_EQ(announced(), 1);
    EXPECT_TRUE(page.singleFaceCheckBox->isEnabled());
    page.archglassCheckbox->setChecked(false);
    EXPECT_EQ(announced(), 1);
    EXPECT_FALSE(page.singleFaceCheckBox->isEnabled());
    EXPECT_FALSE(page.singleFaceLabel->isEnabled());
    EXPECT_EQ(ui().single_face, single_face);
}

TEST_F(MaterialControlTest, ARoughnessEditDropsALoadedPhongExponentForGood)
{
    Vestra::SceneNodeMaterial& phong = scene.addMaterial("p", 5);
    // The manager hands out the same model that the page edits, so the exponent set below is there
    // when the page binds.
    const UIMaterialRef model = scene.manager->getUIMaterial(SceneNodeRef(&phong));
    model->exponent = new UIWavelengthIndependentParam(model->roughness->channel_type);
    bind(phong);
    page.albedoChannel->channelEnabled->setChecked(!page.albedoChannel->channelEnabled->isChecked());
    EXPECT_EQ(announced(), 1);
    EXPECT_TRUE(ui().exponent.nonNull()); // another channel keeps it
    // Roughness replaces the exponent, so this edit must drop it; otherwise the loaded exponent
    // would remain beside the new roughness.
    page.roughnessChannel->constantSpinBox->setValue(0.5);
    EXPECT_EQ(announced(), 1);
    EXPECT_TRUE(ui().exponent.isNull());
    page.fresnelScaleChannel->constantSpinBox->setValue(0.5);
    EXPECT_EQ(announced(), 1);
    // Going to another material and back shows that the exponent is gone from the stored model,
    // not just from the page's current state.
    bind(scene.addMaterial("q", 1));
    bind(phong);
    EXPECT_TRUE(ui().exponent.isNull());
}

TEST_F(MaterialControlTest, BindingEmitsNothingAndConnectsEachRowOnce)
{
    std::vector<Vestra::SceneNodeMaterial*> nodes;
    for (int type : {1, 5, 11, 0, 12})
        nodes.push_back(&scene.addMaterial("m" + std::to_string(type), type));
    for (Vestra::SceneNodeMaterial* n : nodes)
        bind(*n);
    // The second round meets rows that were bound before. A connection added at each bind, without
    // dropping the old one, would pile up here.
    for (Vestra::SceneNodeMaterial* n : nodes)
        bind(*n);
    EXPECT_TRUE(flags.empty());
    // One edit of the Phong material's roughness: one announcement, not one per bind.
    bind(*nodes[1]);
    // Ten binds precede the last one. Were the row connected again each time, this single edit
    // would announce repeatedly and announced() would return -1.
    page.roughnessChannel->constantSpinBox->setValue(0.37);
    EXPECT_EQ(announced(), 1);
    // Compared as floats, so the last bits of the double from the spin box do not matter.
    EXPECT_FLOAT_EQ(float(ui().roughness->constant->value), 0.37f);
    EXPECT_EQ(ui().getChangeFlags(), 0);
}

TEST_F(MaterialControlTest, ACoatingShowsItsThicknessInMicrometres)
{
    // The model's value is scaled by a million for display: 5e-7 times 1e6 shows as 0.5.
    bind(scene.addMaterial("coat", 11, [](UIMaterial& m) { m.thickness->constant->value = 5e-7; }));
    EXPECT_EQ(page.thicknessChannel->channelName->text(), "Thickness:");
    // The escapes spell the micro sign in UTF-8, so the check does not depend on how the compiler
    // reads the source's encoding.
    EXPECT_EQ(page.thicknessChannel->constantSpinBox->suffix(), QString::fromUtf8(" \xC2\xB5m"));
    EXPECT_NEAR(page.thicknessChannel->constantSpinBox->value(), 0.5, 1e-9);
    EXPECT_EQ(page.displacementChannel->constantSpinBox->singleStep(), 0.001);
    EXPECT_EQ(page.blendChannel->constantSpinBox->singleStep(), 0.05);
    EXPECT_FALSE(page.singleFaceCheckBox->isEnabled());
    EXPECT_FALSE(page.singleFaceLabel->isEnabled());
    EXPECT_TRUE(flags.empty());
}

TEST_F(MaterialControlTest, LabelsBoundWhileHiddenAreAlignedWhenThePanelIsShown)
{
    bind(scene.addMaterial("phong", 5));
    // Widths are not set while the page is hidden, because no label counts as visible yet.
    for (QLabel* label : page.getChannelLabels() + page.getPageLabels())
        EXPECT_EQ(label->minimumWidth(), 0) << label->objectName().toStdString();
    page.show();
    // The page is told by a direct call that it is now visible; the alignment left undone at the
    // bind happens by then.
    page.visibilityChanged(true);
    const int w = widestLabelWidth(page.getChannelLabels());
    // Guards the checks below: a width of 0 would make them pass with nothing aligned.
    ASSERT_GT(w, 0);
    int aligned = 0;
    for (QLabel* label : page.getChannelLabels())
        if (label->isVisible())
        {
            EXPECT_EQ(label->minimumWidth(), w);
            ++aligned;
        }
    // Counting the labels keeps the loop from passing on an empty set. Nine is Phong's four own
    // channels plus the five common ones.
    EXPECT_EQ(aligned, 9); // the Phong rows
    for (QLabel* label : page.getPageLabels())
        if (label->isVisible())
            EXPECT_EQ(label->minimumWidth(), w + 19) << label->objectName().toStdString();
    // This label is in neither list, so alignment leaves it alone.
    EXPECT_EQ(page.singleFaceLabel->minimumWidth(), 0);
    EXPECT_EQ(page.thicknessChannel->channelName->minimumWidth(), 0); // hidden: not aligned
}

TEST_F(MaterialControlTest, SwitchingToSpecularWithNoMediumDrawsTheLinkRed)
{
    bind(scene.addMaterial("glass", 1));
    chooseType(2); // a diffuse transmitter may contain no medium
    EXPECT_FALSE(page.linkMedium->frame->styleSheet().contains("200, 30, 30"));
    // Type 2 was chosen first, when the same empty link had no red border, so the red seen now
    // comes from this switch.
    chooseType(6);
    EXPECT_TRUE(page.linkMedium->frame->styleSheet().contains("border: 2px solid rgb(200, 30, 30);"));
    // Binding another node leaves the setting; a diffuse transmitter allows an empty medium.
    bind(scene.addMaterial("other", 1));
    EXPECT_TRUE(page.linkMedium->frame->styleSheet().contains("200, 30, 30"));
    chooseType(2);
    EXPECT_FALSE(page.linkMedium->frame->styleSheet().contains("200, 30, 30"));
}

TEST_F(MaterialControlTest, NkPathsMapToTheListWhateverTheirCaseAndSlashes)
{
    Vestra::SceneNodeMaterial& phong = scene.addMaterial("metal", 5);
    bind(phong);
    // Selects the entry with this text, which counts as an edit, so the path and the switch are
    // written and announced.
    page.nkDataComboBox->setCurrentText("au.nk");
    EXPECT_EQ(announced(), 1);
    // The stored path is the folder "nkdata/" plus the lower-case entry, not the spelling in the
    // name list.
    EXPECT_EQ(ui().nk_data, "nkdata/au.nk");
    EXPECT_TRUE(ui().use_nk_data);
    bind(scene.addMaterial("other", 1));
    bind(phong);
    EXPECT_EQ(page.nkDataComboBox->currentText(), "au.nk");

    // Matching ignores case and the kind of slash but needs the right folder: "nkdata\Au.nk" finds
    // "au.nk", while the same file name under "other/dir" shows "None".
    const struct
    {
        const char* path;
        const char* shown;
    } cases[] = {{"nkdata\\Au.nk", "au.nk"},
                 {"NKDATA/Cu.nk", "cu.nk"},
                 {"nkdata/SIN_BF5.nk", "sin_bf5.nk"},
                 {"other/dir/au.nk", "None"},
                 {"nkdata/unknown.nk", "None"},
                 {"", "None"}};
    for (const auto& c : cases)
    {
        Vestra::SceneNodeMaterial& n = scene.addMaterial(c.path, 5,
                                                         [&](UIMaterial& m)
                                                         {
                                                             m.nk_data = c.path;
                                                             m.use_nk_data = *c.path != 0;
                                                         });
        bind(n);
        EXPECT_EQ(page.nkDataComboBox->currentText(), c.shown) << c.path;
        // Holds also where the list shows "None": merely looking at a material with an unknown
        // path must not erase that path.
        EXPECT_EQ(ui().nk_data, c.path); // binding changes nothing
    }
    EXPECT_TRUE(flags.empty());
}

TEST_F(MaterialControlTest, BlendLinksThatWouldCloseACycleAreRefused)
{
    Vestra::SceneNodeMaterial& diffuse = scene.addMaterial("diffuse", 1);
    Vestra::SceneNodeMaterial& y = scene.addMaterial("Y", 0);
    Vestra::SceneNodeMaterial& x = scene.addMaterial("X", 0, [&](UIMaterial& m) { m.a_mat_uid = y.getUID(); });
    const QString cyclic = "Warning: Cyclic Material";
    const QString text =
        "You cannot add this material as a child, because it would create a cyclic material.";

    // One attempt to link a material into a field of the bound blend, with the answer the page
    // should give.
    struct Proposal
    {
        Vestra::SceneNodeMaterial* bound;
        LinkField* field;
        Vestra::SceneNodeMaterial* proposed;
        bool refused;
    };
    const Proposal proposals[] = {
        {&x, page.linkMaterialA, &x, true},        // itself
        {&y, page.linkMaterialB, &x, true},        // X's child A is Y
        {&y, page.linkMaterialB, &diffuse, false}, // a plain material
        {&y, page.linkMaterialA, &diffuse, false},
    };
    for (const Proposal& p : proposals)
    {
        bind(*p.bound);
        guitest::DialogCloser closer;
        // The answer is set up before the signal goes out, because a modal message box returns
        // only once it has been answered.
        if (p.refused)
            closer.answer(QMessageBox::AcceptRole);
        UIDChangeStruct s;
        // The answer comes back through s, which the page's slot fills in before emit returns. For
        // the second row the search goes from X to its child A, which is Y, the bound node, so it
        // is refused.
        emit p.field->wantsToChangeUID(p.proposed->getUID(), s);
        EXPECT_EQ(s.allowed, !p.refused) << p.field->objectName().toStdString();
        if (p.refused)
        {
            ASSERT_EQ(closer.seen().size(), 1u);
            EXPECT_EQ(closer.seen()[0].title, cyclic);
            EXPECT_EQ(closer.seen()[0].text, text);
        }
        // Neither answer announces anything: for a blend's fields this signal only asks whether
        // the link is allowed.
        EXPECT_TRUE(flags.empty());
    }

    // A blend whose child B leads back to it refuses every child A: the other child is searched.
    Vestra::SceneNodeMaterial& z = scene.addMaterial("Z", 0);
    // Z has to exist before W can name it, so the ring is closed afterwards by writing W into Z's
    // model and rebuilding Z.
    Vestra::SceneNodeMaterial& w = scene.addMaterial("W", 0, [&](UIMaterial& m) { m.a_mat_uid = z.getUID(); });
    {
        const UIMaterialRef zm = scene.manager->getUIMaterial(SceneNodeRef(&z));
        zm->b_mat_uid = w.getUID();
        scene.rebuild(z, *zm);
    }
    bind(z);
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    UIDChangeStruct s;
    // The diffuse material is harmless by itself. The refusal comes from child B, which leads from
    // Z to W and back to Z.
    emit page.linkMaterialA->wantsToChangeUID(diffuse.getUID(), s);
    EXPECT_FALSE(s.allowed);
    // Materials in a ring hold counted references to each other, so none would reach zero;
    // dropping this one lets the ring be freed.
    z.material = Vestra::MaterialRef(); // the scene's own cycle is the test's to break
}

TEST_F(MaterialControlTest, CoatingsAndDoubleSidedMaterialsCannotCloseACycleEither)
{
    // Blend X -> coating C; C's substrate may not be X.
    Vestra::SceneNodeMaterial& coating = scene.addMaterial("C", 11);
    // X already contains the coating, so taking X as the substrate would lead from C to X and back
    // to C.
    Vestra::SceneNodeMaterial& x = scene.addMaterial("X", 0, [&](UIMaterial& m) { m.a_mat_uid = coating.getUID(); });
    bind(coating);
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        UIDChangeStruct s;
        emit page.linkMaterialSubstrate->wantsToChangeUID(x.getUID(), s);
        EXPECT_FALSE(s.allowed);
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Warning: Cyclic Material");
        // A refused substrate must leave the model as it was, since an accepted one is written
        // during this same signal.
        EXPECT_NE(ui().substrate_material_uid, x.getUID());
    }
    EXPECT_TRUE(flags.empty());
    // Any other substrate is taken at once.
    Vestra::SceneNodeMaterial& plain = scene.addMaterial("plain", 1);
    {
        UIDChangeStruct s;
        // Unlike a blend's children, an accepted substrate is written and announced before this
        // emit returns.
        emit page.linkMaterialSubstrate->wantsToChangeUID(plain.getUID(), s);
        EXPECT_TRUE(s.allowed);
        EXPECT_EQ(ui().substrate_material_uid, plain.getUID());
        EXPECT_EQ(announced(), 1);
    }

    // Front and back materials: diffuse, Phong and Oren-Nayar only.
    Vestra::SceneNodeMaterial& thin = scene.addMaterial("D", 12);
    Vestra::SceneNodeMaterial& specular = scene.addMaterial("S", 6);
    Vestra::SceneNodeMaterial& phong = scene.addMaterial("P", 5);
    bind(thin);
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        UIDChangeStruct s;
        // A specular material here closes no cycle; it is refused for its type, which has its own
        // title and text.
        emit page.linkMaterialFront->wantsToChangeUID(specular.getUID(), s);
        EXPECT_FALSE(s.allowed);
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Warning: Material Type");
        EXPECT_EQ(closer.seen()[0].text, "You can only use Diffuse, Phong and Oren Nayar materials.");
    }
    for (LinkField* field : {page.linkMaterialFront, page.linkMaterialBack})
    {
        UIDChangeStruct s;
        emit field->wantsToChangeUID(phong.getUID(), s);
        EXPECT_TRUE(s.allowed);
    }
    // Acceptance alone announces nothing, for front and back as for a blend's children, so the
    // test writes the front link by hand below.
    EXPECT_TRUE(flags.empty());

    // The front is linked; switching it to a blend whose child is the double-sided material
    // would close a cycle through the front link: the type change is refused.
    {
        const UIMaterialRef dm = scene.manager->getUIMaterial(SceneNodeRef(&thin));
        dm->front_material_uid = phong.getUID();
        scene.rebuild(thin, *dm);
        const UIMaterialRef pm = scene.manager->getUIMaterial(SceneNodeRef(&phong));
        // A Phong material does not use this child, so the link lies idle until the type becomes
        // Blend. Then D would lead to P through its front, and P back to D.
        pm->a_mat_uid = thin.getUID();
    }
    bind(phong);
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // The combo box has already changed when the page finds the cycle, so a refusal must also
        // put the old entry back.
        chooseType(0);
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Warning: Cyclic Material");
    }
    EXPECT_TRUE(flags.empty());
    // Model, combo box and visible options must all agree on Phong again, or the page would show a
    // type that the material does not have.
    EXPECT_EQ(ui().material_type, 5);
    EXPECT_EQ(page.materialTypeComboBox->currentData().toInt(), 5);
    EXPECT_TRUE(shown(page.phongOptions));
}

TEST_F(MaterialControlTest, LinkChangesWriteTheUIDOrIgnoreTheWrongType)
{
    Vestra::SceneNodeMaterial& blend = scene.addMaterial("B", 0);
    Vestra::SceneNodeMaterial& child = scene.addMaterial("child", 1);
    Vestra::SceneNodeMedium& medium = scene.addMedium("water");
    bind(blend);
    page.linkMaterialA->setLink(int32_t(child.getUID()));
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(ui().a_mat_uid, child.getUID());
    // A medium where a material belongs is ignored.
    {
        // Keeps init from signalling the page, so the slot called below is the only thing that
        // runs.
        const QSignalBlocker blocker(page.linkMaterialB);
        // The accepted type codes given here let the field hold the medium, so it is the page that
        // has to reject it.
        page.linkMaterialB->init(int32_t(medium.getUID()), scene.root, {3, 7});
    }
    page.on_linkMaterialB_linkChanged();
    // -1 stands for no announcement at all; the model below is unchanged too.
    EXPECT_EQ(announced(), -1);
    EXPECT_EQ(ui().b_mat_uid, kNone);
    // Show asks the panel for the linked node.
    QSignalSpy show(&page, &BaseNodeEditor::showNode);
    page.on_linkMaterialA_showNode();
    ASSERT_EQ(show.size(), 1);
    // Compares addresses: the node travels through a QVariant, but it must still be the same node.
    EXPECT_EQ(show[0][0].value<SceneNodeRef>().getPointer(), &child);

    // Clearing a link is written even when the page knows no root.
    Vestra::Reference<Vestra::SceneNodeMaterial> loose = new Vestra::SceneNodeMaterial();
    {
        // The manager supplies a model even for a node held only by the test, outside the scene
        // tree.
        const UIMaterialRef lm = scene.manager->getUIMaterial(SceneNodeRef(loose.getPointer()));
        lm->material_type = 0;
        lm->a_mat_uid = child.getUID();
    }
    bind(*loose);
    ASSERT_TRUE(page.isEnabled());
    {
        const QSignalBlocker blocker(page.linkMaterialA);
        // -1 with a null root: with no UID there is nothing to look up, so the missing root must
        // not stop the field from being cleared.
        page.linkMaterialA->init(-1, Vestra::Reference<Vestra::SceneNodeRoot>(), {3});
    }
    page.on_linkMaterialA_linkChanged();
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(ui().a_mat_uid, kNone);
}

TEST_F(MaterialControlTest, AFastSSSMaterialsNewMediumIsAFastSSSMediumNamedAfterIt)
{
    bind(scene.addMaterial("Skin", 1));
    chooseType(14);
    EXPECT_EQ(announced(), 1);
    QSignalSpy added(&page, &BaseNodeEditor::nodeAdded);
    page.linkMedium->nodeAddButton->click();
    EXPECT_EQ(added.size(), 1);
    // Creating the medium and linking it into the material count as one change of the material.
    EXPECT_EQ(announced(), 1);
    const SceneNodeUID uid = ui().internal_medium_uid;
    // Null if the UID names no node or names one of another kind, so the check below covers both.
    auto* medium = dynamic_cast<Vestra::SceneNodeMedium*>(scene.root->findNode(uid));
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(medium->getName().toStdString(), "Skin Medium");
    const UIMediumRef model = scene.manager->getUIMedium(SceneNodeRef(medium));
    ASSERT_TRUE(model.nonNull());
    // The new medium takes its mode from the material's type, code 14 here, so the user need not
    // set it separately.
    EXPECT_TRUE(model->fast_sss);
}

TEST_F(MaterialControlTest, ANodeWithoutAUIMaterialDisablesThePageAndEditsWriteNothing)
{
    // Bound first on purpose: if the page kept its old model after the failed bind, the edits
    // below would land in this one.
    Vestra::SceneNodeMaterial& first = scene.addMaterial("first", 1);
    bind(first);
    Vestra::SceneNodeMedium& medium = scene.addMedium("m");
    // A material node whose UID is cached with a medium model.
    Vestra::SceneNodeMaterial& odd = scene.addMaterial("odd", 1);
    // The cache is keyed by UID, so a lookup for the odd material now finds a model that is not a
    // material.
    scene.manager->addUINode(UINodeRef(scene.manager->getUIMedium(SceneNodeRef(&medium)).getPointer()),
                             odd.getUID());
    bind(odd);
    EXPECT_FALSE(page.isEnabled());
    EXPECT_TRUE(page.getUIMaterial().isNull());
    EXPECT_TRUE(page.getNode().isNull());
    // The slots are called directly, because a disabled widget stops only the user. Each slot has
    // to cope with a null material by itself.
    page.on_materialNameEdit_textChanged("x");
    page.on_lightLayerSpinBox_valueChanged(4);
    page.channelChanged(true);
    EXPECT_TRUE(flags.empty());
    // The earlier material must be untouched: the failed bind dropped it rather than leaving it
    // behind the disabled page.
    const UIMaterialRef first_model = scene.manager->getUIMaterial(SceneNodeRef(&first));
    EXPECT_EQ(first_model->getName(), "first");
    EXPECT_EQ(first_model->layer, 0);
    bind(first);
    EXPECT_TRUE(page.isEnabled());
}

TEST_F(MaterialControlTest, NamesAreUserTextAndLoadedScenesCannotHangThePage)
{
    bind(scene.addMaterial("n", 1));
    // Text outside ASCII, a very long name and markup characters: each must come back from the
    // model's UTF-8 string exactly as typed.
    const QString names[] = {QString::fromUtf8("Gl\xC3\xA4ser \xE2\x80\x94 \xE6\x9D\x90\xE8\xB3\xAA"),
                             QString(10000, QChar('m')), "<material> & \"x\""};
    for (const QString& name : names)
    {
        page.materialNameEdit->setText(name);
        EXPECT_EQ(announced(), 8);
        EXPECT_EQ(QString::fromStdString(ui().getName()), name);
    }

    // A loaded scene whose blends already refer to each other, and a dangling child.
    Vestra::SceneNodeMaterial& a = scene.addMaterial("a", 0);
    // The links are a to b and b to a. Since b can name a only once a exists, the other half is
    // written into a's model afterwards.
    Vestra::SceneNodeMaterial& b = scene.addMaterial("b", 0, [&](UIMaterial& m) { m.a_mat_uid = a.getUID(); });
    {
        // As a loaded file gives it: a child UID that names no node.
        const UIMaterialRef bm = scene.manager->getUIMaterial(SceneNodeRef(&b));
        bm->b_mat_uid = 123456;
        const UIMaterialRef am = scene.manager->getUIMaterial(SceneNodeRef(&a));
        am->a_mat_uid = b.getUID();
        scene.rebuild(a, *am);
    }
    // c stands outside the ring and leads into it. A search from c that looked only for c itself
    // would go a, b, a, b without end, so it must also notice nodes it has already visited.
    Vestra::SceneNodeMaterial& c = scene.addMaterial("c", 0, [&](UIMaterial& m) { m.a_mat_uid = a.getUID(); });
    bind(c);
    EXPECT_TRUE(page.isEnabled());
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        UIDChangeStruct s;
        Vestra::SceneNodeMaterial& plain = scene.addMaterial("plain", 1);
        emit page.linkMaterialB->wantsToChangeUID(plain.getUID(), s);
        EXPECT_FALSE(s.allowed); // child A already leads into a cycle
    }
    // The dangling UID stays as it is and shows as unresolved.
    bind(b);
    EXPECT_EQ(page.linkMaterialB->getUID(), 123456);
    EXPECT_EQ(ui().b_mat_uid, 123456u);
    // The clear button stays available, so the user can remove a link whose node does not exist.
    EXPECT_FALSE(page.linkMaterialB->clearButton->isHidden());
    EXPECT_TRUE(flags.empty());
    // The scene's own cycle is the test's to break.
    a.material = Vestra::MaterialRef();
}

// Printed figures of the sanitised test tree, where this program's allocations take full stack
// traces (qt_bench times the same work with the sanitiser's fast traces): binding
// the shown page to a material of each type, and a type switch, once every row has been shown
// (the first showing of a row polishes it, once for the page's life).
TEST_F(MaterialControlTest, PrintsTheTimesOfABindAndATypeSwitch)
{
    page.show();
    Vestra::SceneNodeMaterial& other = scene.addMaterial("other", 1);
    std::vector<Vestra::SceneNodeMaterial*> typed;
    // A warm-up over all 15 codes, including 9 and 10, which have no list entry. Processing events
    // lets each row be laid out and polished before anything is timed.
    for (int type = 0; type <= 14; ++type)
    {
        typed.push_back(&scene.addMaterial("t", type));
        bind(*typed.back());
        QCoreApplication::processEvents();
    }
    double worst_bind = 0;
    int worst_type = -1;
    for (int type = 0; type <= 14; ++type)
    {
        Vestra::SceneNodeMaterial& n = *typed[size_t(type)];
        // Every measurement starts from the same diffuse material, so the times of the types can
        // be compared.
        bind(other);
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        bind(n);
        // Inside the timed stretch, so that the layout and painting which the bind puts off are
        // counted.
        QCoreApplication::processEvents();
        // Nanoseconds to milliseconds: 2500000 becomes 2.5.
        const double ms = timer.nsecsElapsed() * 1e-6;
        if (ms > worst_bind)
        {
            worst_bind = ms;
            worst_type = type;
        }
    }
    bind(other);
    QElapsedTimer timer;
    timer.start();
    chooseType(5);
    QCoreApplication::processEvents();
    const double switch_ms = timer.nsecsElapsed() * 1e-6;
    // The test sets no limit on the times, so a slow machine does not fail it. This check does
    // need all the binds above to have been silent, since one extra announcement would give -1.
    EXPECT_EQ(announced(), 1);
    std::printf("material page: slowest bind %.1f ms (type %d), diffuse to Phong %.1f ms "
                "(sanitized test tree)\n",
                worst_bind, worst_type, switch_ms);
}
