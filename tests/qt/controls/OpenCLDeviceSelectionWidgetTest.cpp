// The OpenCL device table: the machine's PoCL device, a fixture list with GPUs of three vendors,
// the rows' looks, the details of the current row, and the user's settings file that every tick
// rewrites (and a file that cannot be read, which is never overwritten).

#include "qt/controls/OpenCLDeviceSelectionWidget.h"

#include "driver/AppSettings.h"
#include "driver/LibraryEntryPoints.h"
#include "host/HardwareInfo.h"
#include "host/OpenCLDeviceList.h"
#include "host/VestraContext.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

using Vestra::OpenCLDeviceInfo;
using Vestra::OpenCLDeviceList;
using Vestra::Reference;

namespace
{

// Passed to the device list as the function that destroys it. It matches the plain new in listOf,
// and deleting through the base type relies on a virtual destructor there.
void destroyFixtureObject(Vestra::InterfaceBase* object)
{
    delete object;
}

// Memory, core count and clock are the same for each device, so fixtures differ just in name,
// vendor, kind and id. The id defaults to 0, and two devices may share it.
OpenCLDeviceInfo device(const char* name, const char* vendor, bool cpu, int64_t id = 0)
{
    OpenCLDeviceInfo d;
    d.device_name = Vestra::String(name);
    d.vendor_name = Vestra::String(vendor);
    d.cpu = cpu;
    d.id = id;
    // 2 shifted by 30 bits is 2 * 1024^3 bytes, and 512 shifted by 20 is 512 * 1024^2. The ull
    // suffix matters, since the first value does not fit a 32-bit signed int. The details test
    // expects them as "2.000 GB" and "512.000 MB".
    d.global_mem_size = 2ull << 30;
    d.max_mem_alloc_size = 512ull << 20;
    d.compute_units = 28;
    d.max_clock_frequency = 1500;
    return d;
}

// Copies the devices into the library's own vector type. An empty input gives a valid list without
// devices, not a null reference.
Reference<OpenCLDeviceList> listOf(const std::vector<OpenCLDeviceInfo>& devices)
{
    Vestra::Vector<OpenCLDeviceInfo> v;
    for (const OpenCLDeviceInfo& d : devices)
        v.push_back(d);
    return Reference<OpenCLDeviceList>(new OpenCLDeviceList(&destroyFixtureObject, v));
}

// A CPU, then GPUs of the three vendors the table shortens.
std::vector<OpenCLDeviceInfo> fixtureDevices()
{
    // The order and the spaces matter to the tests. The CPU comes first, so that choosing the
    // first GPU means row 1 and not row 0. The spaces around two names tell the trimmed table text
    // from the raw name that is stored. The last device has an id other than 0.
    return {device("  Xeon Gold 6132  ", "GenuineIntel", true),
            device(" Radeon Pro 580 ", "Advanced Micro Devices, Inc.", false),
            device("GeForce GTX 1080", "NVIDIA Corporation", false),
            device("Iris Pro", "Intel(R) Corporation", false, 3)};
}

// A file that cannot be opened reads as empty, so two missing files would compare equal. Callers
// therefore check that the file exists first, or compare with bytes known not to be empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a settings folder of its own and a shown widget that has no devices yet. Tests
// that need stored settings write them before they call setDevices.
class OpenCLDeviceSelectionWidgetTest : public ::testing::Test
{
protected:
    // QTemporaryDir replaces the six X characters with a unique ending and removes the folder when
    // the fixture is destroyed.
    OpenCLDeviceSelectionWidgetTest() : appdata(guitest::programFolder() + "/appdata_XXXXXX")
    {
        // A fixed size keeps the cell rectangles used for the mouse click from depending on a
        // default layout.
        widget.resize(402, 403);
        widget.show();
    }

    std::string resources() const { return guitest::resourcesDir().toStdString(); }
    QString settingsPath() const { return appdata.path() + "/settings.xml"; }

    // The stored selection is applied while the list is filled in, so the settings file must
    // already be in its intended state when this is called.
    void setDevices(const Reference<OpenCLDeviceList>& list)
    {
        widget.setDevices(resources(), appdata.path().toStdString(), list);
    }

    QTableWidget* table() { return widget.deviceTableWidget; }

    // One entry per row, read from the name column, because the vendor cells carry no check state.
    std::vector<bool> ticks()
    {
        std::vector<bool> out;
        for (int row = 0; row < table()->rowCount(); ++row)
            out.push_back(table()->item(row, 0)->checkState() == Qt::Checked);
        return out;
    }

    // Writes a user settings file that selects these devices.
    void storeSelection(const std::vector<OpenCLDeviceInfo>& selected)
    {
        // Loading first keeps the other settings at their loaded values, so the saved file differs
        // just in its selected devices.
        AppSettings settings = AppSettings::load(resources(), appdata.path().toStdString());
        settings.selected_opencl_devices = selected;
        settings.save(settingsPath().toStdString());
    }

    // Declared before the widget, so the folder is removed only after the widget is gone.
    QTemporaryDir appdata;
    OpenCLDeviceSelectionWidget widget;
};

} // namespace

// The cases pin down a match at the start of the text that ignores letter case: "advanced" alone
// is enough, while a leading space prevents the match. A vendor that is not recognised, or an
// empty text, comes back unchanged.
TEST(ShortVendorNameTest, ThreeVendorsAreShortenedInAnyLetterCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Advanced Micro Devices, Inc.", "AMD"},
        {"ADVANCED MICRO DEVICES", "AMD"},
        {"advanced", "AMD"},
        {"NVIDIA Corporation", "NVIDIA"},
        {"nVidia", "NVIDIA"},
        {"Intel(R) Corporation", "Intel"},
        {"INTEL", "Intel"},
        {"The pocl project", "The pocl project"},
        {" NVIDIA", " NVIDIA"}, // not trimmed
        {"Apple", "Apple"},
        {"", ""},
    };
    for (const auto& [vendor, shown] : cases)
        EXPECT_EQ(getShortVendorName(vendor), shown) << vendor;
}

TEST_F(OpenCLDeviceSelectionWidgetTest, ItsForm)
{
    {
        // The fixture's widget was built before the test body began, so a second one is built
        // while the recorder listens. Qt reports form problems, such as a slot that matches no
        // object, as run-time warnings and not as compile errors.
        guitest::QtMessageRecorder messages;
        OpenCLDeviceSelectionWidget another;
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    }
    EXPECT_EQ(widget.label_4->text(), "Device Selection:");
    EXPECT_TRUE(widget.label_4->font().bold());
    EXPECT_EQ(widget.deviceInfoLabel->text(), "Device Information:");
    EXPECT_EQ(table()->columnCount(), 2);
    EXPECT_EQ(table()->horizontalHeaderItem(0)->text(), "Name");
    EXPECT_EQ(table()->horizontalHeaderItem(1)->text(), "Vendor");
    EXPECT_FALSE(table()->verticalHeader()->isVisible());
    EXPECT_TRUE(table()->horizontalHeader()->stretchLastSection());
    const std::pair<QLabel*, const char*> labels[] = {{widget.label_3, "Global Memory:"},
                                                      {widget.label_6, "Max Individual Alloc:"},
                                                      {widget.label, "Cores:"},
                                                      {widget.label_2, "Clock Speed:"}};
    // The captions must stand in this order in the first grid column, as the values stand beside
    // them in the second.
    for (int row = 0; row < 4; ++row)
    {
        EXPECT_EQ(widget.gridLayout->itemAtPosition(row, 0)->widget(), labels[row].first);
        EXPECT_EQ(labels[row].first->text(), labels[row].second);
    }
    EXPECT_EQ(widget.gridLayout->itemAtPosition(0, 1)->widget(), widget.globalMemLabel);
    EXPECT_EQ(widget.gridLayout->itemAtPosition(3, 1)->widget(), widget.clockSpeedLabel);
    // Before the devices are given nothing is selected and nothing can be.
    EXPECT_TRUE(widget.getSelectedDevices().empty());
    // With no rows to choose from the call must leave the selection empty.
    widget.ensureDeviceSelected();
    EXPECT_TRUE(widget.getSelectedDevices().empty());
}

// Runs the whole path on a real device: the library lists it, the table shows it, a tick writes
// the file, and both the settings class and a second table read it back.
TEST_F(OpenCLDeviceSelectionWidgetTest, TheMachinesDeviceIsListedAndATickIsStoredInTheUsersSettings)
{
    registerVestraLibrary();
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    Vestra::String error;
    // A result of 0 means success; a description of a failure would be placed in the third
    // argument.
    ASSERT_EQ(context->initialise(Vestra::String(resources()),
                                  Vestra::String(appdata.path().toStdString()), error),
              0);
    Reference<Vestra::HardwareInfo> info(new Vestra::HardwareInfo(context));
    const Reference<OpenCLDeviceList> list = info->getOpenCLDevices();
    ASSERT_TRUE(list.nonNull());
    ASSERT_EQ(list->getDevices().size(), 1u) << "PoCL offers one CPU device";
    const OpenCLDeviceInfo pocl = list->getDevices()[0];
    EXPECT_TRUE(pocl.cpu);

    // Loaded before the widget has written anything, as the baseline for the comparison of whole
    // files further down.
    const AppSettings before = AppSettings::load(resources(), appdata.path().toStdString());
    // Connected before the list is filled. A table widget emits itemChanged for cells set by code
    // too, so the widget has to tell filling from ticking, and a slip would be counted here.
    QSignalSpy changed(&widget, &OpenCLDeviceSelectionWidget::selectionChanged);
    setDevices(list);
    // Filling writes nothing and announces nothing.
    EXPECT_FALSE(QFile::exists(settingsPath()));
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(table()->rowCount(), 1);
    EXPECT_EQ(table()->item(0, 0)->text(),
              "[CPU] " + QString::fromStdString(pocl.device_name.toStdString()).trimmed());
    EXPECT_EQ(table()->item(0, 1)->text(),
              getShortVendorName(QString::fromStdString(pocl.vendor_name.toStdString())));
    EXPECT_EQ(ticks(), std::vector<bool>({false}));

    // Setting the state in code emits the same itemChanged signal as a click on the box. It is
    // handled synchronously, so the count and the file can be checked at once.
    table()->item(0, 0)->setCheckState(Qt::Checked);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(QFile::exists(settingsPath()));
    // Hidden files are listed as well, so a temporary or backup file left by the save would fail
    // the test.
    EXPECT_EQ(QDir(appdata.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList("settings.xml"));

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(settingsPath().toStdString().c_str()));
    // Parsed with the XML library and not through AppSettings, so that a mistake made alike in
    // saving and loading cannot go unnoticed.
    const pugi::xml_node stored = doc.child("settings").child("selected_opencl_devices");
    ASSERT_TRUE(stored);
    std::vector<std::string> names;
    for (const pugi::xml_node d : stored.children("device"))
        names.push_back(std::string(d.child_value("device_name")) + " | " +
                        d.child_value("vendor_name") + " | " + d.child_value("id"));
    // The file holds the raw name and the full vendor text, not the trimmed and shortened forms
    // from the table, because the later match uses the raw values.
    EXPECT_EQ(names, std::vector<std::string>({pocl.device_name.toStdString() + " | " +
                                               pocl.vendor_name.toStdString() + " | " +
                                               std::to_string(pocl.id)}));

    // Read back, the tick is there and every other setting is what load gave before.
    const AppSettings after = AppSettings::load(resources(), appdata.path().toStdString());
    ASSERT_EQ(after.selected_opencl_devices.size(), 1u);
    EXPECT_EQ(after.selected_opencl_devices[0].device_name.toStdString(),
              pocl.device_name.toStdString());
    EXPECT_EQ(after.selected_opencl_devices[0].id, pocl.id);
    // The earlier settings with just the selection replaced are saved by the same function. If the
    // tick had changed another setting, the two files would differ in their bytes.
    AppSettings expected = before;
    expected.selected_opencl_devices = after.selected_opencl_devices;
    const QString expected_path = appdata.path() + "/expected.xml";
    expected.save(expected_path.toStdString());
    EXPECT_EQ(readAll(settingsPath()), readAll(expected_path));

    // A new table over the same file shows the tick; unticking stores no device.
    OpenCLDeviceSelectionWidget again;
    again.setDevices(resources(), appdata.path().toStdString(), list);
    EXPECT_EQ(again.deviceTableWidget->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(again.getSelectedDevices().size(), 1u);
    // Removing the last tick must write an empty selection. If it wrote nothing, the load below
    // would still return the device stored earlier.
    again.deviceTableWidget->item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(AppSettings::load(resources(), appdata.path().toStdString())
                    .selected_opencl_devices.empty());
}

TEST_F(OpenCLDeviceSelectionWidgetTest, RowsOfAFixtureListAndTheFirstGpuChosenWhenNoneIs)
{
    QSignalSpy changed(&widget, &OpenCLDeviceSelectionWidget::selectionChanged);
    setDevices(listOf(fixtureDevices()));
    ASSERT_EQ(table()->rowCount(), 4);
    // The first column shows the kind in brackets and then the trimmed name; the second shows the
    // shortened vendor, or the full text when there is no short form, as for the CPU.
    const std::pair<const char*, const char*> rows[] = {{"[CPU] Xeon Gold 6132", "GenuineIntel"},
                                                        {"[GPU] Radeon Pro 580", "AMD"},
                                                        {"[GPU] GeForce GTX 1080", "NVIDIA"},
                                                        {"[GPU] Iris Pro", "Intel"}};
    for (int row = 0; row < 4; ++row)
    {
        EXPECT_EQ(table()->item(row, 0)->text(), rows[row].first);
        EXPECT_EQ(table()->item(row, 1)->text(), rows[row].second);
        for (int column = 0; column < 2; ++column)
        {
            // Rows can be ticked but neither selected nor edited, so the tick is the one visible
            // sign of choice. Both columns have the same flags.
            const Qt::ItemFlags flags = table()->item(row, column)->flags();
            EXPECT_TRUE(flags & Qt::ItemIsEnabled);
            EXPECT_TRUE(flags & Qt::ItemIsUserCheckable);
            EXPECT_FALSE(flags & Qt::ItemIsSelectable);
            EXPECT_FALSE(flags & Qt::ItemIsEditable);
        }
        // Qt draws a check box just for items that have a check state. The vendor cell has the
        // checkable flag but no state, so it shows no box.
        EXPECT_FALSE(table()->item(row, 1)->data(Qt::CheckStateRole).isValid());
    }
    EXPECT_EQ(table()->columnWidth(0), 220);
    EXPECT_EQ(ticks(), std::vector<bool>({false, false, false, false}));

    // Row 0 is the CPU and is passed over, so the tick lands on row 1. It takes effect like a
    // user's tick: one signal, and the device is stored.
    widget.ensureDeviceSelected();
    EXPECT_EQ(ticks(), std::vector<bool>({false, true, false, false}));
    EXPECT_EQ(changed.count(), 1);
    const std::vector<OpenCLDeviceInfo> selected = widget.getSelectedDevices();
    ASSERT_EQ(selected.size(), 1u);
    // The device comes back as it was given, spaces included, and not rebuilt from the trimmed
    // cell text.
    EXPECT_EQ(selected[0].device_name.toStdString(), " Radeon Pro 580 ");
    const AppSettings stored = AppSettings::load(resources(), appdata.path().toStdString());
    ASSERT_EQ(stored.selected_opencl_devices.size(), 1u);
    EXPECT_EQ(stored.selected_opencl_devices[0].vendor_name.toStdString(),
              "Advanced Micro Devices, Inc.");

    // With a device ticked it does nothing: no file is written, nothing is announced.
    ASSERT_TRUE(QFile::remove(settingsPath()));
    widget.ensureDeviceSelected();
    EXPECT_FALSE(QFile::exists(settingsPath()));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ticks(), std::vector<bool>({false, true, false, false}));

    // Without a GPU, or without devices, nothing is ticked.
    OpenCLDeviceSelectionWidget cpu_only, empty;
    // The single CPU has no GPU to fall back from, and the other list has no rows at all.
    cpu_only.setDevices(resources(), appdata.path().toStdString(), listOf({fixtureDevices()[0]}));
    empty.setDevices(resources(), appdata.path().toStdString(), listOf({}));
    // Connected after the filling, so it counts just what ensureDeviceSelected causes.
    QSignalSpy cpu_changed(&cpu_only, &OpenCLDeviceSelectionWidget::selectionChanged);
    cpu_only.ensureDeviceSelected();
    empty.ensureDeviceSelected();
    EXPECT_EQ(cpu_changed.count(), 0);
    EXPECT_TRUE(cpu_only.getSelectedDevices().empty());
    EXPECT_EQ(empty.deviceTableWidget->rowCount(), 0);
    EXPECT_TRUE(empty.getSelectedDevices().empty());
    // The file was removed above, so its absence shows that neither of these widgets saved an
    // empty or unchanged selection.
    EXPECT_FALSE(QFile::exists(settingsPath()));
}

// Stored entries 1 to 3 each differ from the listed device in exactly one of the three keys, and
// entry 0 is unchanged, so just the first row may be ticked. The trailing space on the last name
// would vanish in the table, which shows that the match uses the raw text.
TEST_F(OpenCLDeviceSelectionWidgetTest, AStoredDeviceIsTickedOnlyWhenNameVendorAndIdAllMatch)
{
    std::vector<OpenCLDeviceInfo> stored = fixtureDevices();
    stored[1].id = 5;                                      // another identical card
    stored[2].vendor_name = Vestra::String("NVIDIA Corp"); // another vendor text
    stored[3].device_name = Vestra::String("Iris Pro ");   // another name, byte for byte
    storeSelection({stored[0], stored[1], stored[2], stored[3]});
    setDevices(listOf(fixtureDevices()));
    EXPECT_EQ(ticks(), std::vector<bool>({true, false, false, false}));
}

TEST_F(OpenCLDeviceSelectionWidgetTest, RowColoursByThemeAndKind)
{
    // For each theme, the colour expected in a CPU row and in a GPU row.
    const struct
    {
        bool dark;
        QColor cpu, gpu;
    } cases[] = {{false, QColor(233, 233, 233), QColor(237, 240, 244)},
                 {true, QColor(43, 43, 43), QColor(50, 50, 50)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dark);
        OpenCLDeviceSelectionWidget w;
        w.resize(402, 403);
        w.setDarkTheme(c.dark);
        w.setDevices(resources(), appdata.path().toStdString(), listOf(fixtureDevices()));
        w.show();
        QTableWidget* t = w.deviceTableWidget;
        // The viewport is grabbed, not the whole table, because visualItemRect answers in viewport
        // coordinates; the header would otherwise shift the sampled pixels.
        const QImage shot = t->viewport()->grab().toImage();
        // Row 0 is the CPU and row 1 the first GPU, so two rows cover both kinds.
        for (int row = 0; row < 2; ++row)
        {
            // The right end of the vendor cell, clear of its text and of the grid line.
            const QRect cell = t->visualItemRect(t->item(row, 1));
            const QColor shown = shot.pixelColor(cell.right() - 4, cell.center().y());
            EXPECT_EQ(shown, row == 0 ? c.cpu : c.gpu) << row;
        }
    }
}

TEST_F(OpenCLDeviceSelectionWidgetTest, AClickShowsTheDetailsWithoutSelectingTheRow)
{
    setDevices(listOf(fixtureDevices()));
    QSignalSpy changed(&widget, &OpenCLDeviceSelectionWidget::selectionChanged);
    // The vendor cell is clicked because it has no check box, so the click makes the row current
    // without changing a tick. Its rectangle is in viewport coordinates, hence the click on the
    // viewport.
    const QRect cell = table()->visualItemRect(table()->item(1, 1));
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(table()->currentRow(), 1);
    EXPECT_TRUE(table()->selectedItems().isEmpty());
    EXPECT_EQ(widget.deviceInfoLabel->text(), "Radeon Pro 580");
    // The sizes are divided by powers of 1024: 2 * 1024^3 bytes show as 2.000 GB and 512 * 1024^2
    // as 512.000 MB.
    EXPECT_EQ(widget.globalMemLabel->text(), "2.000 GB");
    EXPECT_EQ(widget.maxAllocationLabel->text(), "512.000 MB");
    EXPECT_EQ(widget.computeUnitsLabel->text(), "28");
    EXPECT_EQ(widget.clockSpeedLabel->text(), "1500 MHz");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(ticks(), std::vector<bool>({false, false, false, false}));
}

TEST_F(OpenCLDeviceSelectionWidgetTest, SettingsThatCannotBeReadAreShownAndNeverOverwritten)
{
    // Three elements are opened and none is closed, so the XML parser rejects the text.
    const QByteArray corrupt = "<settings><selected_opencl_devices><device>";
    {
        // The block closes the file, and so flushes it, before the widget reads it.
        QFile f(settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(corrupt);
    }
    QSignalSpy changed(&widget, &OpenCLDeviceSelectionWidget::selectionChanged);
    {
        guitest::DialogCloser closer;
        // The closer has to be in place before the call that opens the dialog, because a modal
        // dialog would hold up the test until somebody answered it.
        closer.answer(QMessageBox::AcceptRole);
        setDevices(listOf(fixtureDevices()));
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].kind, "QErrorMessage");
        EXPECT_TRUE(closer.seen()[0].text.startsWith("Error: "))
            << closer.seen()[0].text.toStdString();
    }
    // After the error the table is still filled, with no row ticked.
    EXPECT_EQ(ticks(), std::vector<bool>({false, false, false, false}));
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // A tick cannot be saved over the unreadable file, so it reports an error again. The
        // second closer starts with an empty record, hence the count of one.
        table()->item(2, 0)->setCheckState(Qt::Checked);
        EXPECT_EQ(closer.seen().size(), 1u);
    }
    // The bytes must be exactly those written above, so that the user can still repair the file by
    // hand.
    EXPECT_EQ(readAll(settingsPath()), corrupt);
    EXPECT_EQ(QDir(appdata.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList("settings.xml"));
    // The table still answers for its ticks.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(widget.getSelectedDevices().size(), 1u);
    EXPECT_EQ(widget.getSelectedDevices()[0].device_name.toStdString(), "GeForce GTX 1080");
}
