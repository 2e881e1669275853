#include "qt/controls/SignalBlocking.h"

#include "qt/controls/FileSelectWidget.h"
#include "qt/controls/RealControl.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>

// QSignalBlocker gives back the state it found when it goes.

void setCheckedBlockingSignals(QAbstractButton* button, bool checked)
{
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

void setActionCheckedBlockingSignals(QAction* action, bool checked)
{
    const QSignalBlocker blocker(action);
    action->setChecked(checked);
}

void setSpinValueBlockingSignals(QSpinBox* spin, int value)
{
    const QSignalBlocker blocker(spin);
    spin->setValue(value);
}

void setDoubleSpinValueBlockingSignals(QDoubleSpinBox* spin, double value)
{
    const QSignalBlocker blocker(spin);
    spin->setValue(value);
}

void setRealControlValueBlockingSignals(RealControl* control, double value)
{
    const QSignalBlocker blocker(control);
    control->setValue(value);
}

void setComboIndexBlockingSignals(QComboBox* combo, int index)
{
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(index);
}

void setFilenameBlockingSignals(FileSelectWidget* widget, const QString& filename)
{
    const QSignalBlocker blocker(widget);
    widget->setFilename(filename);
}
