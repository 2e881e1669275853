#pragma once

// Setters that fill a widget from a scene node without the widget announcing the change as a
// user's edit. Each blocks the target's own signals around the setter and then gives back the
// blocking state it found, so a setter inside an already blocked region leaves the target
// blocked. Only the target is blocked, not its children: inside
// setRealControlValueBlockingSignals the control's spin box and slider still talk to each other,
// but the control's valueChanged does not leave it. The target must be a live widget.

class FileSelectWidget;
class QAbstractButton;
class QAction;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QString;
class RealControl;

void setCheckedBlockingSignals(QAbstractButton* button, bool checked);
void setActionCheckedBlockingSignals(QAction* action, bool checked);
void setSpinValueBlockingSignals(QSpinBox* spin, int value);
void setDoubleSpinValueBlockingSignals(QDoubleSpinBox* spin, double value);
void setRealControlValueBlockingSignals(RealControl* control, double value);
void setComboIndexBlockingSignals(QComboBox* combo, int index);
void setFilenameBlockingSignals(FileSelectWidget* widget, const QString& filename);
