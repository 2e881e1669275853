/*
 * Runs the spectrum dialog against the record it edits, from opening and editing to converting and
 * leaving. The fixture shares one UISpectrum with the dialog; open binds it and then attaches a
 * spy, after which tests work the widgets and compare the record's fields, its kind number and the
 * number of signals. Edits go into the record while the dialog is still open, so Cancel has to put
 * old values back and OK has only to leave them. Conversions are checked against an engine
 * spectrum built from the same record. Window geometry passes from one dialog to the next through
 * QSettings, which the fixture clears first.
 */
#include "api/host/Vector.h"
#include "qt/editors/SpectrumDialog.h"
#include "qt/material_editor/UIValueRecords.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/spectra/SpectrumGraph.h"
#include "tests/qt/support/DialogCloser.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// QSettings can't be copied, so this return relies on C++17 constructing the object directly in
// the caller. The two names must match those the dialog stores under, or the tests would clear and
// read a different store.
QSettings settings()
{
    return QSettings("Brume Technologies", "Vestra Renderer");
}

class SpectrumDialogTest : public ::testing::Test
{
protected:
    SpectrumDialogTest() : spectrum(new UISpectrum)
    {
        // A geometry saved by an earlier test would otherwise change the size of the next dialog,
        // and the form test expects 436 by 222.
        settings().remove("spectrumeditor/geometry");
    }

    // Opens a dialog on the spectrum as the channel controls do, with a spy on its signal.
    void open()
    {
        dialog.reset(new SpectrumDialog(nullptr));
        dialog->setWindowTitle("Spectrum Editor");
        dialog->setSpectrum(spectrum);
        // Attached after the binding, so the count starts with the dialog already showing the
        // spectrum. Calling open again replaces both the dialog and the spy.
        changed.reset(new QSignalSpy(dialog.get(), &SpectrumDialog::spectrumChanged));
    }

    // Selects a number box's text and types over it, then leaves the box.
    static void type(RealControl* control, const QString& text)
    {
        QLineEdit* edit = control->realSpin->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        // Enter makes the spin box settle whatever text it holds before the test reads the value.
        QTest::keyClick(edit, Qt::Key_Enter);
    }

    // Copies the table into a standard vector, which the test macros can compare whole and print
    // on failure.
    std::vector<double> tabulatedValues() const
    {
        const Vestra::Vector<double>& v = spectrum->regular_spectrum->values;
        return std::vector<double>(v.begin(), v.end());
    }

    UISpectrumRef spectrum;
    std::unique_ptr<SpectrumDialog> dialog;
    std::unique_ptr<QSignalSpy> changed;
};

// Every field of the record, as text, so that two snapshots can be compared whole.
std::string snapshot(const UISpectrum& s)
{
    std::string out = "type " + std::to_string(s.type) + " gain " + std::to_string(s.rgb_gain);
    // Seventeen significant digits are enough to tell any two different finite doubles apart, so
    // even a change in the last bit alters the text.
    const auto num = [&out](double v) { out += " " + QString::number(v, 'g', 17).toStdString(); };
    num(s.blackbody_spectrum->temperature);
    num(s.blackbody_spectrum->gain);
    num(s.peak_spectrum->peak_min);
    num(s.peak_spectrum->peak_width);
    num(s.peak_spectrum->peak_value);
    num(s.peak_spectrum->base_value);
    for (double c : s.rgb_spectrum->rgb)
        num(c);
    num(s.rgb_spectrum->gamma);
    num(s.regular_spectrum->start_wavelength);
    num(s.regular_spectrum->end_wavelength);
    for (double v : s.regular_spectrum->values)
        num(v);
    num(s.uniform_spectrum->value);
    return out;
}

} // namespace

TEST_F(SpectrumDialogTest, TheFormHasItsTabsAndControlsInOrder)
{
    SpectrumDialog d(nullptr);
    EXPECT_EQ(d.windowTitle(), "Dialog");
    EXPECT_EQ(d.size(), QSize(436, 222));
    EXPECT_TRUE(d.isModal());
    EXPECT_FALSE(d.isSizeGripEnabled());
    EXPECT_EQ(d.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    const QStringList texts = {"RGB", "Blackbody", "Uniform", "Peak", "Tabulated"};
    const QList<QWidget*> tabs = {d.rgbTab, d.blackbodyTab, d.uniformTab, d.peakTab,
                                  d.tabulatedTab};
    ASSERT_EQ(d.spectrumTabWidget->count(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(d.spectrumTabWidget->widget(i), tabs[i]);
        EXPECT_EQ(d.spectrumTabWidget->tabText(i), texts[i]);
        EXPECT_FALSE(d.spectrumTabWidget->tabIcon(i).isNull()) << i;
    }
    EXPECT_EQ(d.spectrumTabWidget->currentIndex(), 0);
    EXPECT_EQ(d.regularSpectrumEditor->graphicsView->objectName(), "graphicsView");

    // The slider covers its own sub-range, which can be much narrower than the box's. For
    // spinUniformValue the box reaches 100000000, yet step 50 of 100 gives 5; for spinBBTemp step
    // 450 of 900 gives 5500.
    struct Settings
    {
        RealControl* control;
        double minimum, maximum, value, slider_value_at_half;
        int steps;
    };
    for (const Settings& s : {Settings{d.spinBBTemp, 0, 1000000, 6500, 5500, 900},
                              Settings{d.spinBBGain, 0, 10000000, 1, 50, 100},
                              Settings{d.spinUniformValue, 0, 100000000, 1, 5, 100},
                              Settings{d.spinPeakMin, 400, 700, 500, 550, 100},
                              Settings{d.spinPeakWidth, 0, 300, 200, 150, 100},
                              Settings{d.spinPeakValue, 0, 100000, 50, 50, 100},
                              Settings{d.spinBaseValue, 0, 100000, 1, 50, 100}})
    {
        SCOPED_TRACE(s.control->objectName().toStdString());
        EXPECT_EQ(s.control->realSpin->minimum(), s.minimum);
        EXPECT_EQ(s.control->realSpin->maximum(), s.maximum);
        EXPECT_EQ(s.control->realSpin->singleStep(), 0.1);
        // The initial value has to be checked before the slider is moved below, which overwrites
        // it.
        EXPECT_EQ(s.control->value(), s.value);
        EXPECT_EQ(s.control->realSlider->maximum(), s.steps);
        // The slider's middle stands for the middle of its sub-range.
        s.control->realSlider->setValue(s.steps / 2);
        EXPECT_DOUBLE_EQ(s.control->value(), s.slider_value_at_half);
    }
}

TEST_F(SpectrumDialogTest, OpeningOnAUniformSpectrumShowsItsTabAndEmitsNothing)
{
    spectrum->type = 4;
    // Differs from the control's initial 1, so a control that wasn't loaded from the record would
    // be noticed.
    spectrum->uniform_spectrum->value = 2.5;
    open();
    EXPECT_EQ(dialog->spectrumTabWidget->currentWidget(), dialog->uniformTab);
    EXPECT_EQ(dialog->spinUniformValue->value(), 2.5);
    EXPECT_EQ(spectrum->type, 4);
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(SpectrumDialogTest, OpeningOnEachKindShowsItsTab)
{
    // Kind numbers and tab positions follow different orders: 0 is blackbody on tab 1, 1 is peak
    // on tab 3, 2 is RGB on tab 0, 3 is tabulated on tab 4 and 4 is uniform on tab 2.
    const std::vector<std::pair<int, int>> kind_tab = {{0, 1}, {1, 3}, {2, 0}, {3, 4}, {4, 2}};
    for (const auto& [kind, tab] : kind_tab)
    {
        spectrum->type = kind;
        open();
        EXPECT_EQ(dialog->spectrumTabWidget->currentIndex(), tab) << kind;
        EXPECT_EQ(spectrum->type, kind);
        EXPECT_EQ(changed->count(), 0);
    }
}

// Opening writes nothing, also where a stored value lies outside its control's range.
TEST_F(SpectrumDialogTest, OpeningAndClosingWithoutAnEditLeavesTheSpectrumAsItWas)
{
    spectrum->type = 1;
    // 380 lies below the control's minimum of 400, the width 350 above its maximum of 300, and the
    // temperature 2e6 above 1000000. The controls show the nearest limit, and that limit must not
    // find its way back into the record.
    spectrum->peak_spectrum->peak_min = 380;
    spectrum->peak_spectrum->peak_width = 350;
    spectrum->blackbody_spectrum->temperature = 2e6;
    spectrum->uniform_spectrum->value = 0.123456789012345678;
    spectrum->rgb_spectrum->rgb[0] = 1.5;
    spectrum->rgb_gain = 3e6;
    const std::string before = snapshot(*spectrum);
    open();
    EXPECT_EQ(dialog->spinPeakMin->value(), 400.0);
    EXPECT_EQ(dialog->spinPeakWidth->value(), 300.0);
    dialog->close();
    // Destroying the dialog before the snapshot also catches a write made while it is torn down.
    dialog.reset();
    EXPECT_EQ(snapshot(*spectrum), before);
    EXPECT_EQ(spectrum->peak_spectrum->peak_min, 380.0);
}

TEST_F(SpectrumDialogTest, AnUnknownKindIsKeptOnOpening)
{
    // No tab belongs to kind 7. The dialog falls back to the first tab, but must not store that
    // tab's kind, 2, in the record.
    spectrum->type = 7;
    open();
    EXPECT_EQ(dialog->spectrumTabWidget->currentIndex(), 0);
    EXPECT_EQ(spectrum->type, 7);
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(SpectrumDialogTest, SwitchingTabsSetsTheKindAndKeepsEachTabsValues)
{
    spectrum->type = 2;
    spectrum->rgb_spectrum->rgb[1] = 0.25;
    open();
    dialog->spectrumTabWidget->setCurrentWidget(dialog->peakTab);
    EXPECT_EQ(spectrum->type, 1);
    EXPECT_EQ(changed->count(), 1);
    dialog->spectrumTabWidget->setCurrentWidget(dialog->rgbTab);
    EXPECT_EQ(spectrum->type, 2);
    EXPECT_EQ(changed->count(), 2);
    // The colour must survive the trip to the peak tab and back, both in the record and in the
    // swatch.
    EXPECT_EQ(spectrum->rgb_spectrum->rgb[1], 0.25);
    EXPECT_EQ(dialog->rgbSwatch->rgb_g->value(), 0.25);
}

TEST_F(SpectrumDialogTest, EveryValueEditEmitsOnceAfterWritingTheField)
{
    open();
    struct Edit
    {
        RealControl* control;
        double value;
        // Reads the field through the record at call time, so it would still find the right value
        // if the dialog replaced the object that holds it.
        std::function<double()> field;
    };
    const UISpectrum& s = *spectrum;
    // These values differ from the initial ones, such as 3200 against 6500 and 450 against 500,
    // because setting a control to the value it already has gives no change to announce.
    const std::vector<Edit> edits = {
        {dialog->spinBBTemp, 3200, [&] { return s.blackbody_spectrum->temperature; }},
        {dialog->spinBBGain, 2.5, [&] { return s.blackbody_spectrum->gain; }},
        {dialog->spinUniformValue, 0.75, [&] { return s.uniform_spectrum->value; }},
        {dialog->spinPeakMin, 450, [&] { return s.peak_spectrum->peak_min; }},
        {dialog->spinPeakWidth, 25, [&] { return s.peak_spectrum->peak_width; }},
        {dialog->spinPeakValue, 7, [&] { return s.peak_spectrum->peak_value; }},
        {dialog->spinBaseValue, 0.5, [&] { return s.peak_spectrum->base_value; }},
    };
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.control->objectName().toStdString());
        const int before = changed->count();
        // No edit in the table uses -1, so it remains here if the signal doesn't arrive.
        double seen = -1;
        // The slot runs during the emit itself, so it reads the field as a listener would. Seeing
        // the new value there proves that the write comes before the signal.
        const QMetaObject::Connection c = QObject::connect(
            dialog.get(), &SpectrumDialog::spectrumChanged, [&] { seen = e.field(); });
        e.control->setValue(e.value);
        // The lambda refers to locals of this round, so it must be disconnected before they go out
        // of scope.
        QObject::disconnect(c);
        EXPECT_EQ(changed->count(), before + 1);
        EXPECT_EQ(e.field(), e.value);
        EXPECT_EQ(seen, e.value);
    }
    // Editing controls on tabs that aren't showing leaves the kind at 2, RGB.
    EXPECT_EQ(spectrum->type, 2);
}

TEST_F(SpectrumDialogTest, JunkTypedIntoANumberBoxLeavesTheValueInRange)
{
    open();
    for (const char* junk : {"abc", "1e400", "-5", "--5", "nan", "inf", "1e-400"})
    {
        SCOPED_TRACE(junk);
        const int before = changed->count();
        type(dialog->spinPeakValue, QString::fromUtf8(junk));
        // Text that is refused or gives the same value sends no signal, so the count may stay as
        // it was, but one entry must not send two.
        EXPECT_LE(changed->count(), before + 1);
        const double v = spectrum->peak_spectrum->peak_value;
        // Both comparisons are false for NaN, so this check rejects it as well.
        EXPECT_TRUE(v >= 0 && v <= 100000) << v;
        EXPECT_EQ(v, dialog->spinPeakValue->value());
    }
}

TEST_F(SpectrumDialogTest, APickerChangeReplacesTheRgbObjectAndSetsTheGain)
{
    open();
    // Holding the old object keeps its address in use, so the pointer comparison below can't be
    // confused by a new object allocated in the same place.
    const Vestra::Reference<Vestra::RGBSpectrum> held = spectrum->rgb_spectrum;
    dialog->rgbSwatch->rgb_gain->setValue(4.0);
    ASSERT_EQ(changed->count(), 1);
    EXPECT_EQ(spectrum->rgb_gain, 4.0);
    EXPECT_NE(spectrum->rgb_spectrum.getPointer(), held.getPointer());
    dialog->rgbSwatch->rgb_r->setValue(0.1);
    EXPECT_EQ(changed->count(), 2);
    EXPECT_EQ(spectrum->rgb_spectrum->rgb[0], 0.1);
    EXPECT_EQ(spectrum->rgb_spectrum->gamma, 2.2);
    // A holder of the old object keeps the old values.
    EXPECT_EQ(held->rgb[0], 0.8);
}

// The tabulated editor edits the spectrum in place; the dialog passes each edit on, once however
// often it was bound.
TEST_F(SpectrumDialogTest, EditsOnTheTabulatedTabAreAnnouncedOnce)
{
    open();
    emit dialog->regularSpectrumEditor->valueChanged();
    EXPECT_EQ(changed->count(), 1);
    // Binding the same spectrum again must not connect the editor a second time; with two
    // connections the next edit would take the count from 1 to 3 instead of 2.
    dialog->setSpectrum(spectrum);
    EXPECT_EQ(changed->count(), 1);
    emit dialog->regularSpectrumEditor->valueChanged();
    EXPECT_EQ(changed->count(), 2);
}

TEST_F(SpectrumDialogTest, ConvertingSamplesTheCurrentKindOver400To700Nanometres)
{
    // The conversion keeps the number of values the table already has, so the size set here
    // decides how many samples are taken.
    for (int n : {2, 32})
    {
        SCOPED_TRACE(n);
        spectrum = UISpectrumRef(new UISpectrum);
        spectrum->type = 0;
        spectrum->regular_spectrum->values.resize(n);
        // Starts with a range other than 400 to 700 nm, so the test can see the conversion replace
        // it. The record stores metres, while the engine is asked in nanometres.
        spectrum->regular_spectrum->start_wavelength = 380e-9;
        spectrum->regular_spectrum->end_wavelength = 1000e-9;
        open();
        // Built before the click, because the conversion changes the kind to 3 and the record
        // would then describe the table instead of the blackbody.
        const RefPtr<::Spectrum> engine =
            Vestra::SceneLoader::buildSpectrum(spectrum->getSpectrum());
        const SpectrumGraph expected(*engine, n, 400.0f, 700.0f);
        dialog->blackbodyToTabulated->click();
        const std::vector<double> values = tabulatedValues();
        ASSERT_EQ(values.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(values[i], static_cast<double>(expected.values[i])) << i;
        // The first and last samples lie exactly on the ends of the range, not half a step inside
        // it.
        EXPECT_EQ(values.front(), static_cast<double>(engine->evaluate(400.0f)));
        EXPECT_EQ(values.back(), static_cast<double>(engine->evaluate(700.0f)));
        // Written as a product because the literal 400e-9 could differ from it in the last bit,
        // and the comparison is exact.
        EXPECT_EQ(spectrum->regular_spectrum->start_wavelength, 400 * 1e-9);
        EXPECT_EQ(spectrum->regular_spectrum->end_wavelength, 700 * 1e-9);
        EXPECT_EQ(dialog->spectrumTabWidget->currentWidget(), dialog->tabulatedTab);
        EXPECT_EQ(spectrum->type, 3);
        // Moving to the tabulated tab accounts for one signal, as in the tab-switching test, and
        // the new table for the other.
        EXPECT_EQ(changed->count(), 2);
    }
}

TEST_F(SpectrumDialogTest, ConvertingAnRgbColourAppliesItsGainAndGamma)
{
    spectrum->rgb_spectrum->rgb[0] = 0.5;
    spectrum->rgb_gain = 2.0;
    open();
    const RefPtr<::Spectrum> engine = Vestra::SceneLoader::buildSpectrum(spectrum->getSpectrum());
    dialog->rgbToTabulated->click();
    // The expected vector has two entries because a new record's table holds two values and the
    // conversion keeps that number.
    EXPECT_EQ(tabulatedValues(),
              (std::vector<double>{engine->evaluate(400.0f), engine->evaluate(700.0f)}));
    // Unequal ends show that the colour gives a varying spectrum, so a flat table could not pass.
    EXPECT_NE(tabulatedValues()[0], tabulatedValues()[1]);
}

TEST_F(SpectrumDialogTest, ConvertingWithoutOrWithOneValue)
{
    spectrum->type = 4;
    spectrum->uniform_spectrum->value = 0.625;
    spectrum->regular_spectrum->values.resize(0);
    open();
    dialog->uniformToTabulated->click();
    // With no values there is nothing to sample and the table stays empty, yet the range is still
    // rewritten and both signals are sent.
    EXPECT_TRUE(tabulatedValues().empty());
    EXPECT_EQ(spectrum->regular_spectrum->start_wavelength, 400 * 1e-9);
    EXPECT_EQ(spectrum->regular_spectrum->end_wavelength, 700 * 1e-9);
    EXPECT_EQ(changed->count(), 2);

    // One value is the spectrum at 400 nm.
    spectrum->type = 1;
    // Set on the record without touching the controls, so the conversion has to read the record.
    // The peak begins at 400 nm, so the single sample there is the peak value 50 and not the base
    // value 1.
    spectrum->peak_spectrum->peak_min = 400;
    spectrum->peak_spectrum->peak_width = 10;
    spectrum->regular_spectrum->values.resize(1);
    dialog->spectrumTabWidget->setCurrentWidget(dialog->peakTab);
    dialog->peakToTabulated->click();
    EXPECT_EQ(tabulatedValues(), std::vector<double>{50.0});
}

TEST_F(SpectrumDialogTest, TheGeometryIsKeptAcrossDialogs)
{
    const QRect moved(120, 90, 560, 430);
    guitest::DialogCloser closer;
    QRect shown;
    // exec blocks until its dialog closes, so the handlers are queued beforehand: the first moves
    // and closes the first dialog, the second records where the next one appears.
    closer.answerWith(
        [&](QWidget* w)
        {
            w->setGeometry(moved);
            ASSERT_EQ(w->geometry(), moved);
            // The window's own close control.
            w->windowHandle()->close();
        });
    closer.answerWith(
        [&](QWidget* w)
        {
            shown = w->geometry();
            w->windowHandle()->close();
        });
    {
        // The inner scope destroys this dialog before the settings are read and the second dialog
        // is built.
        SpectrumDialog d(nullptr);
        d.exec();
        EXPECT_FALSE(d.isVisible());
    }
    ASSERT_TRUE(settings().contains("spectrumeditor/geometry"));
    SpectrumDialog again(nullptr);
    // The size is already restored on construction; the position is compared once the dialog has
    // been shown.
    EXPECT_EQ(again.size(), moved.size());
    again.exec();
    EXPECT_EQ(shown, moved);
    // Shows that both handlers ran, one for each exec.
    EXPECT_EQ(closer.seen().size(), 2u);
}

TEST_F(SpectrumDialogTest, BytesThatAreNotAGeometryGiveTheDesignedSize)
{
    // Covers plain text, empty bytes, a number instead of bytes, and two short byte strings. The
    // constructor has to pass over them and keep the form's own size.
    for (const QVariant& junk :
         {QVariant(QByteArray("not a geometry")), QVariant(QByteArray()), QVariant(42),
          QVariant(QByteArray::fromHex("01d9d0cb000300000000000000")),
          QVariant(QByteArray::fromHex("01d9d0cb0003"))})
    {
        SCOPED_TRACE(junk.toByteArray().toHex().toStdString());
        settings().setValue("spectrumeditor/geometry", junk);
        SpectrumDialog d(nullptr);
        EXPECT_EQ(d.size(), QSize(436, 222));
    }
}

TEST_F(SpectrumDialogTest, AnUnboundDialogChangesNothing)
{
    SpectrumDialog d(nullptr);
    QSignalSpy spy(&d, &SpectrumDialog::spectrumChanged);
    d.spinBBTemp->setValue(3000);
    d.spectrumTabWidget->setCurrentIndex(3);
    d.peakToTabulated->click();
    // Binding a null reference must be accepted too, and stay as silent as having no spectrum at
    // all.
    d.setSpectrum(UISpectrumRef());
    EXPECT_EQ(spy.count(), 0);
}

// Edits on several tabs, then each way out: OK keeps every edit, Cancel, Escape and the window's
// close control put the spectrum back, values of every kind and the kind, in the same objects.
TEST_F(SpectrumDialogTest, CancelPutsTheSpectrumBackAndOkKeepsTheEdits)
{
    // One way of leaving the dialog: leave performs it, and keeps tells whether the edits should
    // survive.
    struct Way
    {
        const char* name;
        bool keeps;
        std::function<void(SpectrumDialog&)> leave;
    };
    const std::vector<Way> ways = {
        {"OK", true, [](SpectrumDialog& d) { d.buttonBox->button(QDialogButtonBox::Ok)->click(); }},
        {"Cancel", false,
         [](SpectrumDialog& d) { d.buttonBox->button(QDialogButtonBox::Cancel)->click(); }},
        {"Escape", false, [](SpectrumDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close control", false, [](SpectrumDialog& d) { d.windowHandle()->close(); }},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        spectrum = new UISpectrum;
        spectrum->type = 4;
        spectrum->regular_spectrum->values.resize(3);
        for (double& v : spectrum->regular_spectrum->values)
            v = 0.25;
        // Remembered so that the test can check that restoring copies values back into the same
        // objects, which others may hold. The RGB object is left out because a picker change
        // replaces it.
        const Vestra::BlackBodySpectrum* blackbody = spectrum->blackbody_spectrum.getPointer();
        const Vestra::RegularSpectrum* tabulated = spectrum->regular_spectrum.getPointer();
        const std::string before = snapshot(*spectrum);
        open();
        guitest::DialogCloser closer;
        // Stays at -1 if the handler doesn't run, which the check for at least five signals then
        // reports.
        int before_leaving = -1;
        closer.answerWith(
            [&](QWidget*)
            {
                // Three value edits, a tab switch and a conversion touch four kinds and the kind
                // number, so Cancel has more to restore than the tab last shown. The conversion
                // also overwrites the three table values of 0.25 and their range.
                dialog->spinUniformValue->setValue(0.125);
                dialog->spectrumTabWidget->setCurrentWidget(dialog->blackbodyTab);
                dialog->spinBBTemp->setValue(3000);
                dialog->rgbSwatch->rgb_r->setValue(0.5);
                dialog->blackbodyToTabulated->click();
                before_leaving = changed->count();
                way.leave(*dialog);
            });
        const int result = dialog->exec();
        EXPECT_EQ(result, way.keeps ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_GE(before_leaving, 5);
        // Nothing is announced on the way out.
        EXPECT_EQ(changed->count(), before_leaving);
        EXPECT_EQ(spectrum->blackbody_spectrum.getPointer(), blackbody);
        EXPECT_EQ(spectrum->regular_spectrum.getPointer(), tabulated);
        if (way.keeps)
        {
            EXPECT_NE(snapshot(*spectrum), before);
            // The conversion was the last step to change the kind, from blackbody to tabulated.
            EXPECT_EQ(spectrum->type, 3);
            EXPECT_EQ(spectrum->uniform_spectrum->value, 0.125);
            EXPECT_EQ(spectrum->blackbody_spectrum->temperature, 3000.0);
        }
        else
        {
            EXPECT_EQ(snapshot(*spectrum), before);
        }
        // Destroyed here so that the dialog is gone before the next round replaces the spectrum.
        dialog.reset();
    }
}
