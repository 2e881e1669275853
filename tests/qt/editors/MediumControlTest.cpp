/*
 * Drives a MediumControl page as a user would and checks what each edit announces. An edit goes
 * from a widget into the page's UI medium, then out as nodeChanged; the fixture's listener copies
 * the medium's change flags at that moment, and announced() turns the copies into one number and
 * clears them for the next step. A test therefore binds a medium first and calls announced() after
 * each edit. Other tests cover the fixed form, label alignment and a page left without a medium.
 */
#include "qt/editors/MediumControl.h"

#include "qt/controls/Vec3dControl.h"
#include "qt/controls/VolumeControl2.h"
#include "qt/editors/GroupHeader.h"
#include "tests/qt/editors/MaterialPageFixture.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <vector>

using Vestra::SceneNodeRef;

namespace
{

// The scene is declared before the page, so the page is destroyed first, while the nodes it refers
// to still exist.
class MediumControlTest : public ::testing::Test
{
protected:
    MediumControlTest()
    {
        QObject::connect(&page, &BaseNodeEditor::nodeChanged,
                         [this](const SceneNodeRef& n)
                         {
                             EXPECT_EQ(n, page.getNode());
                             // Sampled inside the signal because the flags are expected to be back
                             // at 0 once the edit returns, as announced() checks.
                             flags.push_back(page.getUIMedium()->getChangeFlags());
                         });
    }
    void bind(Vestra::SceneNode& n) { page.setNode(SceneNodeRef(&n)); }
    int announced()
    {
        // Both no announcement and several give -1, so comparing with an expected value also
        // proves there was exactly one: flags {1, 1} yields -1, not 1.
        const int result = flags.size() == 1 ? flags[0] : -1;
        flags.clear();
        if (page.getUIMedium().nonNull())
            EXPECT_EQ(page.getUIMedium()->getChangeFlags(), 0);
        return result;
    }

    guitest::MaterialPageScene scene;
    MediumControl page;
    std::vector<int> flags;
};

} // namespace

TEST_F(MediumControlTest, TheFormHasItsGroupsRangesAndKinds)
{
    // Created before the form, so that warnings raised while it is built are recorded for the last
    // check.
    guitest::QtMessageRecorder messages;
    MediumControl fresh;
    EXPECT_EQ(fresh.nodeType(), 7);
    EXPECT_EQ(fresh.size(), QSize(585, 364));
    ASSERT_EQ(fresh.mediumTypeComboBox->count(), 4);
    const char* kinds[] = {"Basic", "Dermis", "Epidermis", "Atmosphere"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(fresh.mediumTypeComboBox->itemText(i), kinds[i]);
        // Index and stored data agree for all four kinds, so selecting index 3 can be expected to
        // give medium_type 3.
        EXPECT_EQ(fresh.mediumTypeComboBox->itemData(i).toInt(), i);
    }
    EXPECT_EQ(fresh.precedenceSpin->minimum(), 1);
    EXPECT_EQ(fresh.precedenceSpin->maximum(), 1000000);
    EXPECT_EQ(fresh.turbiditySpin->minimum(), 0.00001);
    EXPECT_EQ(fresh.turbiditySpin->decimals(), 5);
    EXPECT_EQ(fresh.max_extinction_coeff->maximum(), 1e9);
    EXPECT_EQ(fresh.stepSizeLabel->text(), "Max Extinc. Coeff");
    EXPECT_EQ(fresh.label->text(), "Fast SSS:");
    EXPECT_EQ(fresh.fastSSSCheckBox->property("checkBoxToAlign"), QVariant(true));
    // The header sits between the basic rows and the channels it folds.
    EXPECT_EQ(fresh.verticalLayout_3->indexOf(fresh.getAbsorptionScatteringHeader()), 1);
    EXPECT_EQ(fresh.getAbsorptionScatteringHeader()->checkBox->text(), "Absorption and Scattering");
    fresh.getAbsorptionScatteringHeader()->setExpanded(false);
    // isHidden() tells an explicit hide even though the form was never shown; isVisible() would be
    // false here in either state.
    EXPECT_TRUE(fresh.collabsableAbsorpScatter->isHidden());
    EXPECT_EQ(fresh.getFormLabels().size(), 12);
    EXPECT_TRUE(fresh.getFormLabels().contains(fresh.label));
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

TEST_F(MediumControlTest, ARenameHandsBit8AloneAndValuesBit1)
{
    bind(scene.addMedium("water"));
    // Filling the widgets from a node must not count as an edit.
    EXPECT_TRUE(flags.empty());
    EXPECT_EQ(page.mediumNameEdit->text(), "water");
    page.mediumNameEdit->setText("waterx");
    EXPECT_EQ(announced(), 8);
    EXPECT_EQ(page.getUIMedium()->getName(), "waterx");
    page.iorSpin->setValue(1.4);
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(page.getUIMedium()->ior, 1.4);
    page.mediumNameEdit->setText("w");
    EXPECT_EQ(announced(), 8); // earlier value edits leave nothing behind
    page.precedenceSpin->setValue(42);
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(page.getUIMedium()->precedence, 42);
    // Inverting the current state guarantees a change; setting the state it already has would emit
    // nothing and announced() would give -1.
    page.fastSSSCheckBox->setChecked(!page.fastSSSCheckBox->isChecked());
    EXPECT_EQ(announced(), 1);
}

TEST_F(MediumControlTest, AtmosphereShowsTurbidityAndPosition)
{
    bind(scene.addMedium("air"));
    // A label's isVisible() needs every ancestor shown as well, so without this the list below
    // would be empty.
    page.show();
    page.mediumTypeComboBox->setCurrentIndex(3);
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(page.getUIMedium()->medium_type, 3);
    std::vector<QString> visible;
    for (QLabel* label : page.getFormLabels())
        if (label->isVisible())
            visible.push_back(label->text());
    EXPECT_EQ(visible, (std::vector<QString>{"Name:", "Medium type:", "Precedence:", "Turbidity:",
                                             "Position:"}));
    // Emitted by hand with the widget left alone, so the expected centre comes from the signal's
    // argument.
    emit page.posSpin->valueChanged(Vec3d(1, 2, 3));
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(page.getUIMedium()->centre.z, 3);
    page.turbiditySpin->setValue(4);
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(page.getUIMedium()->turbidity, 4);
}

TEST_F(MediumControlTest, TwoMediaBoundInTurnThenOneAbsorptionEditEmitOnce)
{
    Vestra::SceneNodeMedium& a = scene.addMedium("a");
    Vestra::SceneNodeMedium& b = scene.addMedium("b");
    // Alternating the two media would expose connections piling up with each binding: one click
    // would then announce several times and announced() would give -1.
    bind(a);
    bind(b);
    bind(a);
    bind(b);
    EXPECT_TRUE(flags.empty());
    QCheckBox* box = page.scatteringSpectrum->channelEnabled;
    box->setChecked(!box->isChecked());
    EXPECT_EQ(announced(), 1);
}

TEST_F(MediumControlTest, LabelsBoundWhileHiddenAreAlignedWhenShown)
{
    bind(scene.addMedium("m"));
    EXPECT_EQ(page.precedenceLabel->minimumWidth(), 0);
    page.show();
    page.visibilityChanged(true);
    // The width depends on the font, so the test asks for a positive value shared by the labels,
    // not a number.
    const int w = page.precedenceLabel->minimumWidth();
    EXPECT_GT(w, 0);
    EXPECT_EQ(page.mediumTypeLabel->minimumWidth(), w);
    EXPECT_EQ(page.hemoglobLabel->minimumWidth(), 0); // hidden group
}

TEST_F(MediumControlTest, AUIDCachedWithAMaterialDisablesThePage)
{
    Vestra::SceneNodeMedium& good = scene.addMedium("good");
    bind(good);
    Vestra::SceneNodeMedium& odd = scene.addMedium("odd");
    // Must come before bind(odd), so that the page's lookup by UID meets a UIMaterial where it
    // needs a medium.
    scene.manager->addUINode(UINodeRef(new UIMaterial(false)), odd.getUID());
    bind(odd);
    EXPECT_FALSE(page.isEnabled());
    EXPECT_TRUE(page.getUIMedium().isNull());
    // The slots are called directly, since they must return early without a medium. An
    // announcement here would also make the fixture's listener dereference a null one.
    page.on_iorSpin_valueChanged(2.0);
    page.on_mediumNameEdit_textChanged("x");
    page.mediumChanged(true);
    EXPECT_TRUE(flags.empty());
    EXPECT_EQ(scene.manager->getUIMedium(SceneNodeRef(&good))->getName(), "good");
    bind(good);
    EXPECT_TRUE(page.isEnabled());
    // An unknown kind from a file selects no entry and keeps the groups.
    page.getUIMedium()->medium_type = 9;
    bind(good);
    // The entries hold 0 to 3, so 9 matches none and the combo box takes -1, its value for no
    // selection. That change of index must stay silent too.
    EXPECT_EQ(page.mediumTypeComboBox->currentIndex(), -1);
    EXPECT_TRUE(flags.empty());
}
