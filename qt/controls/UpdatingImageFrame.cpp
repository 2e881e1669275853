/*
 * A plain frame that builds its contents from the generated form.
 */
#include "qt/controls/UpdatingImageFrame.h"

UpdatingImageFrame::UpdatingImageFrame(QWidget* parent) : QFrame(parent)
{
    setupUi(this);
}

UpdatingImageFrame::~UpdatingImageFrame() = default;
