#include "qt/controls/OpenCLDeviceSelectionWidget.h"

#include "host/OpenCLDeviceList.h"

OpenCLDeviceSelectionWidget::OpenCLDeviceSelectionWidget(QWidget* parent) : QWidget(parent) {}

OpenCLDeviceSelectionWidget::~OpenCLDeviceSelectionWidget() = default;

void OpenCLDeviceSelectionWidget::setDevices(const std::string&, const std::string&,
                                             const Vestra::Reference<Vestra::OpenCLDeviceList>&)
{
}

std::vector<Vestra::OpenCLDeviceInfo> OpenCLDeviceSelectionWidget::getSelectedDevices() const
{
    return {};
}

void OpenCLDeviceSelectionWidget::ensureDeviceSelected() {}

void OpenCLDeviceSelectionWidget::setDarkTheme(bool) {}
