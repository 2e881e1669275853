#pragma once

class QAbstractSpinBox;
class QString;

namespace guitest
{

// Types the text over a spin box's whole text and presses Return, as a user does; boxes whose
// keyboard tracking is off take the value only then.
void typeInto(QAbstractSpinBox* box, const QString& text);

} // namespace guitest
