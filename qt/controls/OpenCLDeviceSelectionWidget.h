#pragma once

#include "api/host/OpenCLDeviceInfo.h"
#include "api/host/Reference.h"
#include "ui_OpenCLDeviceSelectionWidget.h"

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QTableWidgetItem;

namespace Vestra
{
class OpenCLDeviceList;
}

// "AMD", "NVIDIA" or "Intel" for a vendor name that starts, in any letter case, with
// "advanced", "nvidia" or "intel"; any other name unchanged.
QString getShortVendorName(const QString& vendor);

// The table of the machine's OpenCL devices, one row per device with a tick, and the details of
// the device in the current row. Every change of the ticks rewrites the user's settings file
// (settings.xml in the application-data directory) with the ticked devices as the selected
// OpenCL devices, then emits selectionChanged. A row is ticked when the settings name a device
// of the same name, vendor and identifier.
//
// Settings files are outside input: when they cannot be read, the table shows every device
// unticked and the message is shown; a later tick shows the message again and writes nothing,
// so a file that cannot be parsed is never overwritten.
class OpenCLDeviceSelectionWidget : public QWidget, public Ui_OpenCLDeviceSelectionWidget
{
    Q_OBJECT

public:
    explicit OpenCLDeviceSelectionWidget(QWidget* parent = nullptr);
    ~OpenCLDeviceSelectionWidget() override;

    // The colours of the rows the next setDevices makes.
    void setDarkTheme(bool dark);
    // Fills the table once, without writing the settings or emitting.
    void setDevices(const std::string& resources_dir, const std::string& app_data_dir,
                    const Vestra::Reference<Vestra::OpenCLDeviceList>& devices);
    // The records of the ticked devices, in list order; empty before setDevices.
    std::vector<Vestra::OpenCLDeviceInfo> getSelectedDevices() const;
    // Ticks the first device that is no CPU when none is ticked, which writes the settings and
    // emits selectionChanged like a user's tick.
    void ensureDeviceSelected();

signals:
    void selectionChanged();

private slots:
    void currentItemChanged(QTableWidgetItem* current, QTableWidgetItem* previous);
    // Writes the ticked devices into the user's settings file.
    void settingChanged();

private:
    size_t deviceCount() const;

    Vestra::Reference<Vestra::OpenCLDeviceList> devices;
    std::string resourcesDirectory;
    std::string appDataDirectory;
    bool devicesSet;
    bool darkTheme;
};
