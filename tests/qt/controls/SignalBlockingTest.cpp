/*
 * Runs the signal-blocking setters on one target each and checks that the value arrives, that the
 * target's change signal does not, and that signalsBlocked() is afterwards what it was before. The
 * first test walks a table of cases, built anew for targets that start unblocked and blocked, so
 * that each call really changes a value. The second checks that blocking a RealControl does not
 * cut the link between its value and its inner slider.
 */
#include "qt/controls/SignalBlocking.h"

#include "qt/controls/FileSelectWidget.h"
#include "qt/controls/RealControl.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

// A target, a setter call with a value that changes it, the signal that would announce the
// change, and a check that the value was set.
struct Case
{
    const char* name;
    // Owns the object, while the two functions below hold a plain pointer to it. Moving a Case
    // moves only the ownership, so those pointers stay valid as long as the Case lives.
    std::unique_ptr<QObject> target;
    std::function<void()> set;
    std::function<bool()> was_set;
    // Kept as text so that signals of different classes and argument types fit one field.
    const char* signal; // SIGNAL() text
};

} // namespace

TEST(SignalBlockingTest, EachSetterSetsSilentlyAndGivesBackTheBlockingState)
{
    // Builds new targets on each call. Reused ones would already hold the value, and a setter that
    // changes nothing would be silent anyway.
    auto make = [](bool blocked_before)
    {
        std::vector<Case> cases;
        {
            auto* box = new QCheckBox;
            cases.push_back({"check box", std::unique_ptr<QObject>(box),
                             [box] { setCheckedBlockingSignals(box, true); },
                             [box] { return box->isChecked(); }, SIGNAL(toggled(bool))});
        }
        {
            auto* action = new QAction(nullptr);
            // isChecked() stays false for an action that is not checkable, whatever is set.
            action->setCheckable(true);
            cases.push_back({"action", std::unique_ptr<QObject>(action),
                             [action] { setActionCheckedBlockingSignals(action, true); },
                             [action] { return action->isChecked(); }, SIGNAL(toggled(bool))});
        }
        {
            auto* spin = new QSpinBox;
            cases.push_back({"spin box", std::unique_ptr<QObject>(spin),
                             [spin] { setSpinValueBlockingSignals(spin, 7); },
                             [spin] { return spin->value() == 7; }, SIGNAL(valueChanged(int))});
        }
        {
            // 2.5 fits the default range and two decimals and is exact in binary, so comparing
            // with == is sound.
            auto* spin = new QDoubleSpinBox;
            cases.push_back({"double spin box", std::unique_ptr<QObject>(spin),
                             [spin] { setDoubleSpinValueBlockingSignals(spin, 2.5); },
                             [spin] { return spin->value() == 2.5; },
                             SIGNAL(valueChanged(double))});
        }
        {
            auto* control = new RealControl;
            cases.push_back({"real control", std::unique_ptr<QObject>(control),
                             [control] { setRealControlValueBlockingSignals(control, 0.25); },
                             [control] { return control->value() == 0.25; },
                             SIGNAL(valueChanged(double))});
        }
        {
            auto* combo = new QComboBox;
            // The first item added makes index 0 current, so going to 2 is a real change.
            combo->addItems({"a", "b", "c"});
            cases.push_back({"combo box", std::unique_ptr<QObject>(combo),
                             [combo] { setComboIndexBlockingSignals(combo, 2); },
                             [combo] { return combo->currentIndex() == 2; },
                             SIGNAL(currentIndexChanged(int))});
        }
        {
            auto* files = new FileSelectWidget;
            cases.push_back({"file select widget", std::unique_ptr<QObject>(files),
                             [files] { setFilenameBlockingSignals(files, "/x/y.png"); },
                             [files] { return files->getFilename() == "/x/y.png"; },
                             SIGNAL(filenameChanged(QString))});
        }
        // Done last, so the setup above runs the same way in both rounds.
        for (Case& c : cases)
            c.target->blockSignals(blocked_before);
        return cases;
    };
    // In the blocked round a count of zero proves little; there the last check matters, as a
    // setter that simply unblocked at its end would fail it.
    for (bool blocked_before : {false, true})
        for (Case& c : make(blocked_before))
        {
            SCOPED_TRACE(std::string(c.name) + (blocked_before ? ", blocked before" : ""));
            QSignalSpy spy(c.target.get(), c.signal);
            // Signal text is resolved at run time. A misspelt one would leave the spy unconnected,
            // and its count of zero would pass for silence.
            ASSERT_TRUE(spy.isValid());
            c.set();
            // Without this, a setter that did nothing would pass as silent.
            EXPECT_TRUE(c.was_set());
            EXPECT_EQ(spy.count(), 0);
            EXPECT_EQ(c.target->signalsBlocked(), blocked_before);
        }
}

TEST(SignalBlockingTest, TheRealControlsSliderStillFollows)
{
    RealControl control;
    control.setMinimum(0.0);
    control.setMaximum(10.0);
    // The slider's 100 steps span 0 to 10, so 2.5 lies at 2.5 / 10 * 100 = 25 and 5.0 at 50.
    control.setSliderResolution(100);
    QSignalSpy spy(&control, &RealControl::valueChanged);
    setRealControlValueBlockingSignals(&control, 2.5);
    EXPECT_EQ(control.realSlider->value(), 25);
    EXPECT_EQ(control.value(), 2.5);
    EXPECT_EQ(spy.count(), 0);
    // The control is not left blocked: a user's change is heard again.
    control.realSpin->setValue(5.0);
    // Exactly one signal, although the slider moves along with the spin box.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(control.realSlider->value(), 50);
}
