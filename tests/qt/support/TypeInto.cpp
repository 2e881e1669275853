/*
 * Drives a spin box through its child line edit, selecting everything first so that the typed keys
 * replace the old text.
 */
#include "tests/qt/support/TypeInto.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QString>
#include <QTest>

namespace guitest
{

void typeInto(QAbstractSpinBox* box, const QString& text)
{
    QLineEdit* edit = box->findChild<QLineEdit*>();
    box->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace guitest
