// The tabulated-spectrum editor: wavelengths typed in nanometres are stored in metres, a new
// number of values resamples the spectrum as the renderer reads it, binding writes nothing, and
// each change is announced once.

#include "qt/editors/RegularSpectrumEditor.h"

#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/TypeInto.h"

#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// The ends are turned into metres by the same product, nm * 1e-9, that the tests compare with.
// EXPECT_EQ on doubles is exact, and a literal such as 4e-7 may differ from 400 * 1e-9 in the last
// bit.
UISpectrumRef tabulated(double start_nm, double end_nm, const std::vector<double>& values)
{
    UISpectrumRef s(new UISpectrum);
    s->type = 3;
    Vestra::Vector<double> v;
    for (double x : values)
        v.push_back(x);
    s->regular_spectrum = new Vestra::RegularSpectrum(start_nm * 1e-9, end_nm * 1e-9, v);
    return s;
}

// Returns a copy, so a result taken before an edit does not follow it. The spectrum must hold a
// tabulated one, as those from tabulated() do.
std::vector<double> valuesOf(const UISpectrumRef& s)
{
    const Vestra::Vector<double>& v = s->regular_spectrum->values;
    return std::vector<double>(v.begin(), v.end());
}

// n values rising linearly from a to b.
std::vector<double> ramp(int n, double a, double b)
{
    // n must be at least 2: with 1 the step below becomes 0 / 0 and the value is not a number.
    // ramp(3, 0, 1) gives 0, 0.5, 1.
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = a + (b - a) * i / (n - 1);
    return v;
}

// The tolerance scales with the expected value, so an expected 0 would demand an exact match. The
// size check ends this helper before the loop can index past the shorter list, but the calling
// test goes on.
void expectRelativelyNear(const std::vector<double>& actual, const std::vector<double>& expected,
                          double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_LE(std::abs(actual[i] - expected[i]), tolerance * std::abs(expected[i]))
            << "value " << i << ": " << actual[i] << " for " << expected[i];
}

class RegularSpectrumEditorTest : public ::testing::Test
{
protected:
    // The spy is made after the first setSpectrum, so signals of that first binding are not
    // counted. Later calls keep the same spy: its count carries over, and anything a rebinding
    // announced would show in it.
    void bind(const UISpectrumRef& s)
    {
        spectrum = s;
        editor.setSpectrum(s);
        if (!changed)
            changed.reset(new QSignalSpy(&editor, &RegularSpectrumEditor::valueChanged));
    }

    RegularSpectrumEditor editor;
    UISpectrumRef spectrum;
    // Declared after the editor, so it is destroyed first, while the object it listens to still
    // exists.
    std::unique_ptr<QSignalSpy> changed;
};

} // namespace

TEST_F(RegularSpectrumEditorTest, TheFieldsAndTheirLimits)
{
    EXPECT_EQ(editor.num_values->minimum(), 2);
    EXPECT_EQ(editor.num_values->maximum(), 1000);
    EXPECT_EQ(editor.num_values->value(), 32);
    EXPECT_EQ(editor.start_wavelength->minimum(), 1);
    EXPECT_EQ(editor.start_wavelength->maximum(), 400);
    EXPECT_EQ(editor.start_wavelength->suffix(), " nm");
    EXPECT_EQ(editor.start_wavelength->singleStep(), 10);
    EXPECT_EQ(editor.end_wavelength->minimum(), 700);
    EXPECT_EQ(editor.end_wavelength->maximum(), 100000);
    EXPECT_EQ(editor.end_wavelength->decimals(), 2);
    EXPECT_EQ(editor.scale->maximum(), 100000);
    EXPECT_EQ(editor.scale->value(), 1);
    EXPECT_EQ(editor.scale->suffix(), "");
    EXPECT_EQ(editor.scaleButton->text(), "Apply Scale");
    {
        // The one slot named after a form object is connected.
        guitest::QtMessageRecorder messages;
        // Qt warns about a slot named on_object_signal that finds no such object while the form is
        // being set up. The fixture's editor was built before the recorder existed, so a second
        // one is made here.
        RegularSpectrumEditor another;
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    }
    // Without a spectrum nothing happens.
    editor.scaleButton->click();
    // Neither call has an expectation after it: the test passes if both return with no spectrum
    // bound.
    editor.updateControls();
}

TEST_F(RegularSpectrumEditorTest, TypedWavelengthsAreStoredInMetres)
{
    struct Case
    {
        QDoubleSpinBox* RegularSpectrumEditor::*field;
        const char* text;
        double start, end; // what the spectrum holds afterwards
    };
    const Case cases[] = {
        // Within 1e-5 of 400 nm the start is 400 nm exactly.
        {&RegularSpectrumEditor::start_wavelength, "400", 4e-7, 800 * 1e-9},
        {&RegularSpectrumEditor::start_wavelength, "250", 250 * 1e-9, 800 * 1e-9},
        {&RegularSpectrumEditor::start_wavelength, "399.99", 399.99 * 1e-9, 800 * 1e-9},
        // The end is the product, unsnapped.
        {&RegularSpectrumEditor::end_wavelength, "700", 300 * 1e-9, 700 * 1e-9},
        {&RegularSpectrumEditor::end_wavelength, "1234.5", 300 * 1e-9, 1234.5 * 1e-9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A new spectrum per case keeps one edit out of the next. Its 300 and 800 nm lie within
        // the fields' limits and differ from each typed text, so typing is a real change.
        bind(tabulated(300, 800, {0.5, 1.0, 0.25}));
        // The spy outlives the rebinding, so the count of the previous case has to go.
        changed->clear();
        guitest::typeInto(editor.*c.field, c.text);
        EXPECT_EQ(spectrum->regular_spectrum->start_wavelength, c.start);
        EXPECT_EQ(spectrum->regular_spectrum->end_wavelength, c.end);
        EXPECT_EQ(changed->count(), 1);
        // The values stay; they spread over the new range.
        EXPECT_EQ(valuesOf(spectrum), (std::vector<double>{0.5, 1.0, 0.25}));
    }
}

TEST_F(RegularSpectrumEditorTest, ResamplingKeepsTheEndsAndGivesAStraightLine)
{
    // 32 values of a curve over 400-700 nm.
    std::vector<double> curve(32);
    for (int i = 0; i < 32; ++i)
        curve[size_t(i)] = 1.0 + 0.5 * std::sin(i * 0.3);
    bind(tabulated(400, 700, curve));
    guitest::typeInto(editor.num_values, "2");
    EXPECT_EQ(changed->count(), 1);
    // Going from 32 values to 2 leaves just the ends, 1.0 and about 1.06; the sine between them is
    // lost.
    expectRelativelyNear(valuesOf(spectrum), {curve.front(), curve.back()}, 1e-6);

    guitest::typeInto(editor.num_values, "32");
    EXPECT_EQ(changed->count(), 2);
    // Going back up cannot restore the curve. The 32 new values lie on the line between the two
    // that were left, since resampling reads the current values and not the first ones.
    expectRelativelyNear(valuesOf(spectrum), ramp(32, curve.front(), curve.back()), 1e-6);
    EXPECT_EQ(spectrum->regular_spectrum->start_wavelength, 400 * 1e-9);
    EXPECT_EQ(spectrum->regular_spectrum->end_wavelength, 700 * 1e-9);
}

TEST_F(RegularSpectrumEditorTest, ANumberLeftAsItWasResamplesAtTheSamePoints)
{
    const std::vector<double> values = {0.1, 0.7, 0.3, 0.9, 0.2};
    bind(tabulated(400, 700, values));
    EXPECT_EQ(editor.num_values->value(), 5);
    // The signal is emitted by hand so that the field keeps its 5. The handler still resamples and
    // announces, and five points over the same range fall on the old ones.
    emit editor.num_values->editingFinished();
    EXPECT_EQ(changed->count(), 1);
    expectRelativelyNear(valuesOf(spectrum), values, 1e-6);
}

TEST_F(RegularSpectrumEditorTest, FewerThanTwoValuesResampleAsAConstant)
{
    bind(tabulated(400, 700, {0.75}));
    guitest::typeInto(editor.num_values, "4");
    EXPECT_EQ(valuesOf(spectrum), (std::vector<double>{0.75, 0.75, 0.75, 0.75}));
    EXPECT_EQ(changed->count(), 1);
    // No values at all show as the field's least number, 2.
    bind(tabulated(400, 700, {}));
    EXPECT_EQ(editor.num_values->value(), 2);
    guitest::typeInto(editor.num_values, "3");
    EXPECT_EQ(valuesOf(spectrum), (std::vector<double>{0, 0, 0}));
    // One for each typed number: the count runs on from the first spectrum, and binding the empty
    // one added nothing.
    EXPECT_EQ(changed->count(), 2);
}

TEST_F(RegularSpectrumEditorTest, ApplyScaleMultipliesEveryValueOnce)
{
    bind(tabulated(400, 700, {0.5, 1.5, 3.0}));
    editor.scale->setValue(2);
    editor.scaleButton->click();
    EXPECT_EQ(valuesOf(spectrum), (std::vector<double>{1.0, 3.0, 6.0}));
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(spectrum->regular_spectrum->start_wavelength, 400 * 1e-9);
    // The factor applies to what is stored now, 1, 3 and 6, so scaling accumulates. After a zero
    // no later factor can bring the shape back.
    editor.scale->setValue(0);
    editor.scaleButton->click();
    EXPECT_EQ(valuesOf(spectrum), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(changed->count(), 2);
}

TEST_F(RegularSpectrumEditorTest, ASecondSpectrumIsShownAsStoredAndConnectedOnce)
{
    bind(tabulated(400, 700, {1, 2}));
    // Outside the fields' limits: shown clamped, kept as stored, nothing announced.
    const UISpectrumRef second = tabulated(380, 650, {3, 4, 5});
    bind(second);
    EXPECT_EQ(changed->count(), 0);
    EXPECT_EQ(editor.start_wavelength->value(), 380);
    EXPECT_EQ(editor.end_wavelength->value(), 700);
    EXPECT_EQ(editor.num_values->value(), 3);
    EXPECT_EQ(second->regular_spectrum->start_wavelength, 380 * 1e-9);
    EXPECT_EQ(second->regular_spectrum->end_wavelength, 650 * 1e-9);
    // The plot takes its range from the spectrum, 380 to 650 nm, so 650 stands at the right edge.
    // With the clamped 700 from the field it would stand at 270/320 of the width.
    EXPECT_EQ(editor.graphicsView->plotX(650), editor.graphicsView->plotWidth());

    // A resample keeps that range.
    emit editor.num_values->editingFinished();
    // The end field shows 700 at this point, so a resample that read its range from the fields
    // would have stored 700 nm here.
    EXPECT_EQ(second->regular_spectrum->end_wavelength, 650 * 1e-9);
    expectRelativelyNear(valuesOf(second), {3, 4, 5}, 1e-6);
    EXPECT_EQ(changed->count(), 1);

    // One change of each field, one call of its handler.
    guitest::typeInto(editor.start_wavelength, "390");
    // Two spectra have been bound by now. Had the second binding connected the fields again, this
    // one edit would have been announced twice and the count would be 3.
    EXPECT_EQ(changed->count(), 2);
    guitest::typeInto(editor.end_wavelength, "900");
    EXPECT_EQ(changed->count(), 3);
    emit editor.graphicsView->valueChanged();
    EXPECT_EQ(changed->count(), 4);
}

TEST_F(RegularSpectrumEditorTest, UpdateControlsShowsARangeChangedElsewhereWithoutAnnouncing)
{
    bind(tabulated(300, 800, {1, 2, 3}));
    spectrum->regular_spectrum->start_wavelength = 400 * 1e-9;
    spectrum->regular_spectrum->end_wavelength = 700 * 1e-9;
    editor.updateControls();
    EXPECT_EQ(editor.start_wavelength->value(), 400);
    EXPECT_EQ(editor.end_wavelength->value(), 700);
    // Both fields just moved, from 300 to 400 and from 800 to 700, and a spin box signals such a
    // change; none of it may reach valueChanged.
    EXPECT_EQ(changed->count(), 0);
    EXPECT_EQ(spectrum->regular_spectrum->start_wavelength, 400 * 1e-9);
}
