/*
 * Lists the OpenCL devices with a check box each and keeps the checked ones in the application
 * settings. setDevices fills the table from the device list and the stored selection; after that
 * the check boxes are the selection, and each change of an item is saved and then announced. Table
 * row i stands for device i of the list, which the selection and the detail labels rely on.
 */
#include "qt/controls/OpenCLDeviceSelectionWidget.h"

#include "driver/AppSettings.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "host/OpenCLDeviceList.h"
#include "qt/mainwindow/ExceptionText.h"
#include "qt/shell/QtUtils.h"

#include <QColor>
#include <QSignalBlocker>
#include <QTableWidgetItem>

#include <string>

namespace
{

// For display only; sameDevice compares the untrimmed names.
QString trimmedName(const Vestra::OpenCLDeviceInfo& device)
{
    return QtUtils::apiStringToQString(device.device_name).trimmed();
}

bool sameDevice(const Vestra::OpenCLDeviceInfo& a, const Vestra::OpenCLDeviceInfo& b)
{
    // The id is part of the match because two equal cards share both name and vendor.
    return a.device_name.toStdString() == b.device_name.toStdString() &&
           a.vendor_name.toStdString() == b.vendor_name.toStdString() && a.id == b.id;
}

} // namespace

QString getShortVendorName(const QString& vendor)
{
    // Lowered so that the prefixes match in any case: "Advanced Micro Devices, Inc." becomes
    // "AMD", while a vendor with none of the three prefixes is returned unchanged.
    const QString lower = vendor.toLower();
    if (lower.startsWith(QLatin1String("advanced")))
        return QStringLiteral("AMD");
    if (lower.startsWith(QLatin1String("nvidia")))
        return QStringLiteral("NVIDIA");
    if (lower.startsWith(QLatin1String("intel")))
        return QStringLiteral("Intel");
    return vendor;
}

OpenCLDeviceSelectionWidget::OpenCLDeviceSelectionWidget(QWidget* parent)
    : QWidget(parent), devicesSet(false), darkTheme(false)
{
    setupUi(this);
    // In this order, so that the settings are written before selectionChanged is emitted.
    connect(deviceTableWidget, &QTableWidget::currentItemChanged, this,
            &OpenCLDeviceSelectionWidget::currentItemChanged);
    connect(deviceTableWidget, &QTableWidget::itemChanged, this,
            &OpenCLDeviceSelectionWidget::settingChanged);
    connect(deviceTableWidget, &QTableWidget::itemChanged, this,
            &OpenCLDeviceSelectionWidget::selectionChanged);
}

OpenCLDeviceSelectionWidget::~OpenCLDeviceSelectionWidget() = default;

void OpenCLDeviceSelectionWidget::setDarkTheme(bool dark)
{
    // Only stored; the row colours are chosen in setDevices, so call this first.
    darkTheme = dark;
}

size_t OpenCLDeviceSelectionWidget::deviceCount() const
{
    return devices.isNull() ? 0 : devices->getDevices().size();
}

void OpenCLDeviceSelectionWidget::setDevices(
    const std::string& resources_dir, const std::string& app_data_dir,
    const Vestra::Reference<Vestra::OpenCLDeviceList>& device_list)
{
    devicesSet = true;
    resourcesDirectory = resources_dir;
    appDataDirectory = app_data_dir;
    devices = device_list;

    std::vector<Vestra::OpenCLDeviceInfo> stored;
    std::string error;
    try
    {
        // If loading fails, the table is still filled, with nothing checked, and the message is
        // shown once the rows are in place.
        stored = AppSettings::load(resourcesDirectory, appDataDirectory).selected_opencl_devices;
    }
    catch (...)
    {
        error = currentExceptionText();
    }

    deviceTableWidget->setColumnWidth(0, 220);
    {
        // Filling the table would emit itemChanged for the new items, and settingChanged would
        // then overwrite the stored selection with a half-filled one.
        const QSignalBlocker blocker(deviceTableWidget);
        const size_t n = deviceCount();
        deviceTableWidget->setRowCount(int(n));
        for (size_t i = 0; i < n; ++i)
        {
            const Vestra::OpenCLDeviceInfo& device = devices->getDevices()[i];
            const QColor colour =
                darkTheme ? (device.cpu ? QColor(43, 43, 43) : QColor(50, 50, 50))
                          : (device.cpu ? QColor(233, 233, 233) : QColor(237, 240, 244));
            // A stored device that is not in the current list gets no row, so the next save leaves
            // it out.
            bool checked = false;
            for (const Vestra::OpenCLDeviceInfo& s : stored)
                if (sameDevice(s, device))
                    checked = true;

            auto* name = new QTableWidgetItem(QString::fromLatin1(device.cpu ? "[CPU]" : "[GPU]") +
                                              QLatin1Char(' ') + trimmedName(device));
            name->setBackground(colour);
            name->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            // The default flags include user-checkable, which stays, so the box can be ticked
            // although the text can be neither edited nor selected.
            name->setFlags(name->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEditable));
            // The table takes ownership of the item.
            deviceTableWidget->setItem(int(i), 0, name);

            auto* vendor = new QTableWidgetItem(
                getShortVendorName(QtUtils::apiStringToQString(device.vendor_name)));
            vendor->setBackground(colour);
            vendor->setFlags(vendor->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEditable));
            deviceTableWidget->setItem(int(i), 1, vendor);
        }
    }
    if (!error.empty())
        QtUtils::showErrorMessage(error, this);
}

std::vector<Vestra::OpenCLDeviceInfo> OpenCLDeviceSelectionWidget::getSelectedDevices() const
{
    std::vector<Vestra::OpenCLDeviceInfo> out;
    if (!devicesSet)
        return out;
    const size_t n = deviceCount();
    // Bounded by both the list and the table, since the two are only brought to the same length in
    // setDevices.
    for (size_t i = 0; i < n && int(i) < deviceTableWidget->rowCount(); ++i)
    {
        const QTableWidgetItem* item = deviceTableWidget->item(int(i), 0);
        if (item && item->data(Qt::CheckStateRole).toInt() == Qt::Checked)
            out.push_back(devices->getDevices()[i]);
    }
    return out;
}

// Leaves an existing selection alone, otherwise checks the first device that is not a CPU: with
// rows CPU, GPU, GPU it checks row 1. With CPUs only, or before setDevices, nothing gets checked.
void OpenCLDeviceSelectionWidget::ensureDeviceSelected()
{
    if (!getSelectedDevices().empty())
        return;
    const size_t n = deviceCount();
    for (size_t i = 0; i < n && int(i) < deviceTableWidget->rowCount(); ++i)
        if (!devices->getDevices()[i].cpu)
        {
            // The signals are live here, so this check is saved and announced just like one made
            // by the user.
            if (QTableWidgetItem* item = deviceTableWidget->item(int(i), 0))
                item->setCheckState(Qt::Checked);
            return;
        }
}

void OpenCLDeviceSelectionWidget::currentItemChanged(QTableWidgetItem*, QTableWidgetItem*)
{
    const int row = deviceTableWidget->currentRow();
    // The current row is -1 when there is no current item; the labels then keep their last text.
    if (row < 0 || size_t(row) >= deviceCount())
        return;
    const Vestra::OpenCLDeviceInfo& device = devices->getDevices()[size_t(row)];
    deviceInfoLabel->setText(trimmedName(device));
    globalMemLabel->setText(
        QtUtils::toQString(StringUtils::getNiceByteSize(device.global_mem_size)));
    maxAllocationLabel->setText(
        QtUtils::toQString(StringUtils::getNiceByteSize(device.max_mem_alloc_size)));
    computeUnitsLabel->setText(QString::number(device.compute_units));
    clockSpeedLabel->setText(QString::number(device.max_clock_frequency) + QStringLiteral(" MHz"));
}

void OpenCLDeviceSelectionWidget::settingChanged()
{
    try
    {
        // The settings are loaded afresh and only the device list is replaced, so the other values
        // in the file survive the save.
        AppSettings settings = AppSettings::load(resourcesDirectory, appDataDirectory);
        settings.selected_opencl_devices = getSelectedDevices();
        settings.save(FileUtils::join(appDataDirectory, "settings.xml"));
    }
    catch (...)
    {
        // The exception ends here, so selectionChanged still follows when the save failed.
        QtUtils::showErrorMessage(currentExceptionText(), this);
    }
}
