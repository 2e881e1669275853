#include "qt/controls/InfoDisplay.h"

InfoDisplay::InfoDisplay(QWidget* parent) : QWidget(parent) {}

InfoDisplay::~InfoDisplay() = default;

void InfoDisplay::updatePixelInfo(int, int, const double[3], double) {}

void InfoDisplay::setRayInfo(const QString&) {}
