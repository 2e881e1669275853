/*
 * Runs one widget setter at a time with the target's signals held back, through a single shared
 * template. Blocking silences every receiver of the target, including a form's own slots, so a
 * caller must itself refresh whatever those slots would have updated.
 */
#include "qt/controls/SignalBlocking.h"

#include "qt/controls/FileSelectWidget.h"
#include "qt/controls/RealControl.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>

namespace
{

// QSignalBlocker gives back the state it found when it goes.
template <class Target, class Set> void blocked(Target* target, Set&& set)
{
    // Lives to the end of the function, so the setter runs wholly inside it and the old state
    // returns even if the setter throws.
    const QSignalBlocker blocker(target);
    set(target);
}

} // namespace

void setCheckedBlockingSignals(QAbstractButton* button, bool checked)
{
    blocked(button, [=](QAbstractButton* b) { b->setChecked(checked); });
}

void setActionCheckedBlockingSignals(QAction* action, bool checked)
{
    blocked(action, [=](QAction* a) { a->setChecked(checked); });
}

void setSpinValueBlockingSignals(QSpinBox* spin, int value)
{
    blocked(spin, [=](QSpinBox* s) { s->setValue(value); });
}

void setDoubleSpinValueBlockingSignals(QDoubleSpinBox* spin, double value)
{
    blocked(spin, [=](QDoubleSpinBox* s) { s->setValue(value); });
}

void setRealControlValueBlockingSignals(RealControl* control, double value)
{
    blocked(control, [=](RealControl* c) { c->setValue(value); });
}

void setComboIndexBlockingSignals(QComboBox* combo, int index)
{
    blocked(combo, [=](QComboBox* c) { c->setCurrentIndex(index); });
}

void setFilenameBlockingSignals(FileSelectWidget* widget, const QString& filename)
{
    // Capturing by reference is enough, as the lambda has finished before the caller's string can
    // go.
    blocked(widget, [&](FileSelectWidget* w) { w->setFilename(filename); });
}
