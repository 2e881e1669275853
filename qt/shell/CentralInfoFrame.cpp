/*
 * Sets the text of either label, then calls adjustSize() so that the frame follows its new size
 * hint.
 */
#include "qt/shell/CentralInfoFrame.h"

CentralInfoFrame::CentralInfoFrame(QWidget* parent) : QFrame(parent)
{
    setupUi(this);
}

CentralInfoFrame::~CentralInfoFrame() = default;

void CentralInfoFrame::setLabel1Text(const QString& text)
{
    label_1->setText(text);
    adjustSize();
}

void CentralInfoFrame::setLabel2Text(const QString& text)
{
    label_2->setText(text);
    adjustSize();
}
