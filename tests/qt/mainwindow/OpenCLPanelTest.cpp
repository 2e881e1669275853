// The OpenCL task of the main window: its report arrives once, with PoCL's one device listed, and
// without any OpenCL driver the window still learns it and hides the GPU options. Ticking GPU
// rendering chooses plain path tracing and ticks a device only when none is and a GPU exists.

#include "host/OpenCLDeviceList.h"
#include "qt/controls/OpenCLDeviceSelectionWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/GuiThreadMessages.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QTest>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

class OpenCLPanelTest : public guitest::MainWindowFixture
{
protected:
    // Opens the window (set up, not shown, so that no tick runs before the timer is stopped) and
    // waits for the task's report, counted as the tick hands it over.
    MainWindow& openAndWaitForOpenCL(int& reports)
    {
        MainWindow& w = openWindow({}, nullptr, false);
        MainWindowTestAccess::updateTimer(w)->stop();
        reports = 0;
        guitest::waitUntil(
            [&] {
                std::vector<RefPtr<ThreadMessage>> batch;
                MainWindowTestAccess::messageQueue(w).takeAll(batch);
                for (const RefPtr<ThreadMessage>& m : batch)
                {
                    if (dynamic_cast<const OpenCLInitialisedMessage*>(m.getPointer()))
                        ++reports;
                    w.postMessage(m);
                }
                MainWindowTestAccess::tick(w);
                return RenderTestAccess::openCLInitialised(w);
            },
            20000, "the OpenCL task's report");
        // Later ticks bring no second report.
        for (int i = 0; i < 5; ++i)
        {
            std::vector<RefPtr<ThreadMessage>> batch;
            MainWindowTestAccess::messageQueue(w).takeAll(batch);
            for (const RefPtr<ThreadMessage>& m : batch)
                if (dynamic_cast<const OpenCLInitialisedMessage*>(m.getPointer()))
                    ++reports;
            QTest::qWait(20);
        }
        return w;
    }
};

TEST_F(OpenCLPanelTest, TheReportArrivesOnceAndThePanelListsTheDevices)
{
    const bool without_drivers = qEnvironmentVariableIsSet("VESTRA_TEST_WITHOUT_OPENCL_DRIVERS");
    int reports = 0;
    MainWindow& w = openAndWaitForOpenCL(reports);
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(RenderTestAccess::openCLInitialised(w));
    const Vestra::Reference<Vestra::OpenCLDeviceList> devices = RenderTestAccess::openCLDevices(w);
    const size_t count = devices.isNull() ? 0 : devices->getDevices().size();
    if (without_drivers)
    {
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(w.GPUFrame->isHidden());
        EXPECT_FALSE(w.NoGPUFrame->isHidden());
        EXPECT_FALSE(w.gpuAccelerationCheckBox->isChecked());
    }
    else
    {
        // PoCL's CPU device.
        EXPECT_EQ(count, 1u);
        EXPECT_TRUE(w.NoGPUFrame->isHidden());
        EXPECT_FALSE(w.GPUFrame->isHidden());
    }
}

TEST(OpenCLPanelWithoutDriversTest, TheWindowLearnsThereIsNoDeviceAndHidesTheGpuOptions)
{
    // The OpenCL loader reads its driver list once per process: the check runs in a process of
    // its own, with a driver folder that holds nothing.
    QTemporaryDir empty(guitest::programFolder() + "/no_opencl_XXXXXX");
    ASSERT_TRUE(empty.isValid());
    guitest::ProgramOptions options;
    options.environment.insert("OCL_ICD_VENDORS", empty.path());
    options.environment.insert("VESTRA_TEST_WITHOUT_OPENCL_DRIVERS", "1");
    options.timeout_ms = 120000;
    const guitest::ProgramResult child = guitest::runProgram(
        QCoreApplication::applicationFilePath(),
        {"--gtest_filter=OpenCLPanelTest.TheReportArrivesOnceAndThePanelListsTheDevices"}, options);
    EXPECT_EQ(child.exit_status, 0) << child.describe();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.describe();
}

} // namespace

TEST_F(OpenCLPanelTest, TickingGpuRenderingChoosesPathTracingAndTicksNoCpuDevice)
{
    if (qEnvironmentVariableIsSet("VESTRA_TEST_WITHOUT_OPENCL_DRIVERS"))
        GTEST_SKIP() << "no OpenCL driver";
    int reports = 0;
    MainWindow& w = openAndWaitForOpenCL(reports);
    ASSERT_FALSE(RenderTestAccess::openCLDevices(w).isNull());
    ASSERT_EQ(RenderTestAccess::openCLDevices(w)->getDevices().size(), 1u);
    ASSERT_TRUE(w.OCLDevSelectionWidget->getSelectedDevices().empty());
    setComboIndexBlockingSignals(w.rendererSettingsMode, 3);
    w.gpuAccelerationCheckBox->setEnabled(true);
    w.gpuAccelerationCheckBox->setChecked(true);
    EXPECT_EQ(w.rendererSettingsMode->currentIndex(), 0);
    // PoCL's only device is a CPU: the selection ticks GPUs only.
    EXPECT_TRUE(w.OCLDevSelectionWidget->getSelectedDevices().empty());
}
