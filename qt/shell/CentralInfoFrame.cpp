#include "qt/shell/CentralInfoFrame.h"

CentralInfoFrame::CentralInfoFrame(QWidget* parent) : QFrame(parent) {}

CentralInfoFrame::~CentralInfoFrame() = default;

void CentralInfoFrame::setLabel1Text(const QString&) {}

void CentralInfoFrame::setLabel2Text(const QString&) {}
