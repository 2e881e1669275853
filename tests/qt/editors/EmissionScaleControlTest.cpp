/*
 * Checks a control that edits an emission scale, a measure plus a number, held by reference. Each
 * test makes or omits a scale, binds it with setEmissionScale, drives the combo box and spin box,
 * and reads the result back through its own reference to the same object. ChangeCounter listens to
 * emissionScaleChanged, so the tests can tell a user's edit, which writes and emits, from a
 * binding, which does neither. A null binding cuts the link to the scale, and getEmissionScale
 * hands out a separate copy.
 */
#include "qt/editors/EmissionScaleControl.h"

#include "api/scene/SceneNodeMaterial.h"
#include "qt/controls/ValueMetaTypes.h"
#include "qt/shell/Theme.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using Vestra::EmissionScale;
using Vestra::EmissionScaleRef;

namespace
{

// The scale gets no material, so a control bound to it shows "No material" and its link button has
// nothing to open.
EmissionScaleRef makeScale(int32_t measure, double value)
{
    EmissionScaleRef scale = new EmissionScale();
    scale->measure = measure;
    scale->value = value;
    return scale;
}

// Counts emissionScaleChanged and remembers the object of the last one (QSignalSpy cannot
// take the signal's non-const reference argument).
struct ChangeCounter
{
    // The lambda keeps this counter's address, so a counter must stay where it was built, and the
    // control must emit nothing after the counter is gone.
    explicit ChangeCounter(EmissionScaleControl& control)
    {
        QObject::connect(&control, &EmissionScaleControl::emissionScaleChanged,
                         [this](EmissionScaleRef& s)
                         {
                             ++count;
                             // Only the address is kept, for an identity check; it holds no
                             // reference and must not be followed once the scale may have been
                             // released.
                             last = s.getPointer();
                         });
    }
    int count = 0;
    const EmissionScale* last = nullptr;
};

// Reads the entries in display order, so one comparison covers their number, texts and positions.
QStringList itemTexts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

TEST(EmissionScaleControlTest, TheFormBeforeAnyScaleIsBound)
{
    // Built before the control, so that Qt warnings raised while the form is set up are recorded
    // too.
    guitest::QtMessageRecorder messages;
    EmissionScaleControl control;
    EXPECT_EQ(control.windowTitle(), "Form");
    EXPECT_EQ(control.size(), QSize(386, 81));
    // The list is empty until a scale is bound, because its entries depend on the area_only
    // argument that comes with the binding.
    EXPECT_EQ(control.measureComboBox->count(), 0);
    EXPECT_EQ(control.measureComboBox->currentIndex(), -1);
    EXPECT_EQ(control.valueSpinBox->value(), 100.0);
    EXPECT_EQ(control.valueSpinBox->decimals(), 4);
    EXPECT_EQ(control.valueSpinBox->minimum(), 0.0);
    EXPECT_EQ(control.valueSpinBox->maximum(), 1e8);
    EXPECT_EQ(control.materialNameLabel->text(), "Emitting Material Name");
    EXPECT_EQ(control.openMaterialButton->iconSize(), QSize(10, 10));
    // The border colour is asked of the theme at run time, so the expected sheet follows whatever
    // theme is active.
    EXPECT_EQ(control.styleSheet(),
              ".QWidget#widget { border: 1px solid " + Theme::getBorderColourString() + "; }");
    EXPECT_EQ(control.formLayout_4->itemAt(0, QFormLayout::LabelRole)->widget(),
              control.openMaterialButton);
    EXPECT_EQ(control.formLayout_4->itemAt(1, QFormLayout::FieldRole)->widget(), control.widget_2);
    // Without a bound scale the getter returns a null reference, not a scale made from the 100 in
    // the box. Callers must test for null.
    EXPECT_EQ(control.getEmissionScale().getPointer(), nullptr);
    // Unbound: edits of the widgets write nothing and emit nothing.
    ChangeCounter changes(control);
    // 5 differs from the 100 already shown, so the box really reports a change and the silence
    // comes from the control.
    control.valueSpinBox->setValue(5);
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

TEST(EmissionScaleControlTest, BindingShowsTheMeasureAndValueAndEmitsNothing)
{
    struct Case
    {
        int32_t measure;
        bool area_only;
        // The index counts within the list that area_only selects, so one measure can have two
        // positions: Luminance is 3 in the full list and 1 in the area list.
        int shown_index; // -1: no current measure
        const char* suffix;
    };
    // The area list leaves out flux and intensity, so those two, like the unknown code 17, show no
    // current entry and no suffix.
    const Case cases[] = {
        {EmissionScale::None, false, 0, ""},
        {EmissionScale::LuminousFlux, false, 1, " lm"},
        {EmissionScale::LuminousIntensity, false, 2, " cd"},
        {EmissionScale::Luminance, false, 3, " nits"},
        {EmissionScale::LuminousEmittance, false, 4, " lux"},
        {EmissionScale::LuminousFlux, true, -1, ""},
        {EmissionScale::LuminousIntensity, true, -1, ""},
        {EmissionScale::Luminance, true, 1, " nits"},
        {EmissionScale::LuminousEmittance, true, 2, " lux"},
        {17, false, -1, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "measure " << c.measure << " area only " << c.area_only);
        EmissionScaleControl control;
        ChangeCounter changes(control);
        QSignalSpy show(&control, &EmissionScaleControl::showNode);
        // The box keeps four decimals, so 1234.5678 comes back unchanged; a fifth decimal would be
        // rounded and break the exact comparison.
        EmissionScaleRef scale = makeScale(c.measure, 1234.5678);
        control.setEmissionScale(scale, c.area_only);
        const QStringList expected_items =
            c.area_only ? QStringList{"None", "Luminance", "Luminous Emittance"}
                        : QStringList{"None", "Luminous Flux", "Luminous Intensity", "Luminance",
                                      "Luminous Emittance"};
        EXPECT_EQ(itemTexts(control.measureComboBox), expected_items);
        EXPECT_EQ(control.measureComboBox->currentIndex(), c.shown_index);
        EXPECT_EQ(control.valueSpinBox->suffix(), c.suffix);
        EXPECT_EQ(control.valueSpinBox->value(), 1234.5678);
        EXPECT_EQ(control.materialNameLabel->text(), "No material");
        EXPECT_EQ(changes.count, 0);
        // The scale is left as it was until the user picks.
        EXPECT_EQ(scale->measure, c.measure);
        // This matters most for the rows with index -1: showing no entry must not rewrite a
        // measure that the list cannot express.
        EXPECT_EQ(scale->value, 1234.5678);
        // Without a material the link button does nothing.
        control.openMaterialButton->click();
        EXPECT_EQ(show.count(), 0);
    }
}

TEST(EmissionScaleControlTest, EditsWriteTheSharedScaleAndKeepTheNumber)
{
    EmissionScaleControl control;
    ChangeCounter changes(control);
    EmissionScaleRef scale = makeScale(EmissionScale::LuminousFlux, 100);
    control.setEmissionScale(scale, false);

    // Flux to intensity: 100 lm becomes 100 cd.
    control.measureComboBox->setCurrentIndex(2);
    EXPECT_EQ(scale->measure, EmissionScale::LuminousIntensity);
    // Changing the measure relabels the number and converts nothing.
    EXPECT_EQ(scale->value, 100.0);
    EXPECT_EQ(control.valueSpinBox->suffix(), " cd");
    EXPECT_EQ(changes.count, 1);
    // The signal carries the bound scale itself, so a receiver sees the same object that the edit
    // wrote.
    EXPECT_EQ(changes.last, scale.getPointer());

    // "None" writes 4 and clears the suffix; the value stays.
    control.measureComboBox->setCurrentIndex(0);
    EXPECT_EQ(scale->measure, EmissionScale::None);
    EXPECT_EQ(scale->value, 100.0);
    EXPECT_EQ(control.valueSpinBox->suffix(), "");
    EXPECT_EQ(changes.count, 2);

    // A typed value is written as typed, in range.
    control.valueSpinBox->selectAll();
    QTest::keyClicks(control.valueSpinBox, "2500.125");
    // Return makes the spin box interpret and commit the typed text.
    QTest::keyClick(control.valueSpinBox, Qt::Key_Return);
    EXPECT_EQ(scale->value, 2500.125);
    // Keys arrive one at a time and the box may report values on the way, so the test asks only
    // for more than the two earlier announcements, not for an exact number.
    const int after_typing = changes.count;
    EXPECT_GT(after_typing, 2);
    // Junk leaves the box in range and the scale equal to what the box shows.
    control.valueSpinBox->selectAll();
    QTest::keyClicks(control.valueSpinBox, "-9e99x!");
    QTest::keyClick(control.valueSpinBox, Qt::Key_Return);
    EXPECT_GE(control.valueSpinBox->value(), 0.0);
    EXPECT_LE(control.valueSpinBox->value(), 1e8);
    EXPECT_EQ(scale->value, control.valueSpinBox->value());

    // Refreshing by binding again emits nothing.
    const int before = changes.count;
    control.setEmissionScale(scale, false);
    EXPECT_EQ(changes.count, before);
}

TEST(EmissionScaleControlTest, BindingNullFreezesTheControl)
{
    EmissionScaleControl control;
    ChangeCounter changes(control);
    EmissionScaleRef scale = makeScale(EmissionScale::Luminance, 42);
    control.setEmissionScale(scale, false);
    control.setEmissionScale(EmissionScaleRef(), false);
    // The widgets keep what they showed.
    EXPECT_EQ(control.measureComboBox->currentIndex(), 3);
    EXPECT_EQ(control.valueSpinBox->value(), 42.0);
    // Both edits pick something other than what is shown, 42 and index 3, so the widgets do change
    // while the old scale must not.
    control.valueSpinBox->setValue(7);
    control.measureComboBox->setCurrentIndex(1);
    EXPECT_EQ(changes.count, 0);
    // The test's own reference keeps the scale alive after the control is bound to null, so it can
    // still be read here.
    EXPECT_EQ(scale->value, 42.0);
    EXPECT_EQ(scale->measure, EmissionScale::Luminance);
    EXPECT_EQ(control.getEmissionScale().getPointer(), nullptr);
}

TEST(EmissionScaleControlTest, GetEmissionScaleIsAnIndependentCopy)
{
    EmissionScaleControl control;
    Vestra::SceneNodeRef material(new Vestra::SceneNodeMaterial());
    material->setName("lamp glass");
    EmissionScaleRef scale = makeScale(EmissionScale::LuminousEmittance, 321);
    scale->setMaterial(material);
    control.setEmissionScale(scale, true);
    EXPECT_EQ(control.materialNameLabel->text(), "lamp glass");

    EmissionScaleRef copy = control.getEmissionScale();
    ASSERT_TRUE(copy.nonNull());
    EXPECT_NE(copy.getPointer(), scale.getPointer());
    EXPECT_EQ(copy->measure, EmissionScale::LuminousEmittance);
    EXPECT_EQ(copy->value, 321.0);
    // The copy is shallow in this one respect: it refers to the same material node as the bound
    // scale.
    EXPECT_EQ(copy->material.getPointer(), material.getPointer());
    // Later edits reach the bound scale, not the copy, and the copy's changes reach nothing.
    control.valueSpinBox->setValue(9);
    EXPECT_EQ(scale->value, 9.0);
    EXPECT_EQ(copy->value, 321.0);
    copy->value = 1;
    EXPECT_EQ(scale->value, 9.0);

    // With a material the link button asks for it.
    QSignalSpy show(&control, &EmissionScaleControl::showNode);
    control.openMaterialButton->click();
    // A fatal check, because the next line reads the first recorded signal.
    ASSERT_EQ(show.count(), 1);
    EXPECT_EQ(show.at(0).at(0).value<Vestra::SceneNodeRef>().getPointer(), material.getPointer());
}
