#pragma once

#include "api/host/OpenCLDeviceInfo.h"
#include "api/host/Reference.h"

#include <QWidget>

#include <string>
#include <vector>

namespace Vestra
{
class OpenCLDeviceList;
}

// The table of OpenCL devices with a tick per device; every change of the ticks is written to
// the user's settings file.
class OpenCLDeviceSelectionWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OpenCLDeviceSelectionWidget(QWidget* parent = nullptr);
    ~OpenCLDeviceSelectionWidget() override;

    void setDevices(const std::string& resources_dir, const std::string& app_data_dir,
                    const Vestra::Reference<Vestra::OpenCLDeviceList>& devices);
    std::vector<Vestra::OpenCLDeviceInfo> getSelectedDevices() const;
    // Ticks the first device that is no CPU when none is ticked.
    void ensureDeviceSelected();
    void setDarkTheme(bool dark);

signals:
    void selectionChanged();
};
