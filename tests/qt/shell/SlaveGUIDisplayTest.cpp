// The network-slave window on the X display: the program's "-n s" road shows that window alone
// and renders a console master's image, which estimates the scene as a local render does; and
// the window's geometry survives a close (no window manager moves it under Xvfb).

#include "driver/NetworkRendering.h"
#include "driver/ProcessGlobals.h"
#include "networking/NetworkClientDriver.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/SlaveGUI.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"
#include "tests/networking/FilmStatistics.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/PeerProcess.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <memory>

namespace
{

// The tree quotes each window title, so the searches below include the quotes and a longer title
// holding the same words does not match.
QByteArray windowTree()
{
    return guitest::runProgram("xwininfo", {"-root", "-tree"}).out;
}

// Each search resumes one byte after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int countOf(const QByteArray& text, const QByteArray& what)
{
    int n = 0;
    for (int at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + 1))
        ++n;
    return n;
}

} // namespace

// "VestraRenderer -n s -h": one window, the slave's, and every sample of the master's image
// from it; its log shows the connection, the master's end and the wait for the next master.
TEST(SlaveGUIDisplayTest, TheProgramAsASlaveRendersAMastersImage)
{
    // The slave starts before anything listens on this port, so it has to wait there until the
    // master opens it.
    const int port = guitest::freeTcpPort();
    const QString p = QString::number(port);
    guitest::PeerProcess slave;
    slave.start(VESTRA_GUI_PROGRAM, {"-n", "s", "-h", "127.0.0.1:" + p, "-t", "1"},
                {"QT_QPA_PLATFORM=xcb"});
    QByteArray tree;
    ASSERT_TRUE(guitest::waitUntil(
        [&] {
            // A slave that has exited also ends the wait, so a failed start does not use up the 30
            // seconds; the title count below then fails.
            tree = windowTree();
            return tree.contains("\"Vestra Network Slave\"") || !slave.running();
        },
        30000, "the slave's window"))
        << slave.allText();
    EXPECT_EQ(countOf(tree, "\"Vestra Network Slave\""), 1) << tree.toStdString();
    EXPECT_FALSE(tree.contains("\"Vestra Renderer\"")) << tree.toStdString();

    guitest::TinyScene tiny;
    tiny.halt_spp = 16;
    guitest::PeerProcess master;
    master.writeLoopbackMasterSettings();
    tiny.write(master.folder().toStdString());
    master.start(VESTRA_CONSOLE_PROGRAM,
                 {"tiny.vrs", "-n", "m", "-p", p, "-haltspp", "16", "-vrio", "m.vri"});
    EXPECT_EQ(master.finish(60000), 0) << master.allText();
    // The master has exited, so a timeout of 0 only searches the output it left; a negative result
    // means the line is absent.
    EXPECT_GE(master.waitForLine("Network slave connected from", 0), 0) << master.allText();
    // The master renders nothing itself.
    EXPECT_LT(master.waitForLine("Starting threads", 0), 0) << master.allText();

    LayerBuffers layers;
    VriHeader header;
    VriIO::read(master.folder().toStdString() + "/m.vri", layers, header);
    // 16 samples for each of 16 x 16 pixels make 4096, the least the master may halt with.
    ASSERT_GE(header.sample_count, 16.0 * 16 * 16);
    const uint32_t image_width = layers.layers[0].image.width();
    // The stored image is supersampled and has a margin around the 16 visible pixels. The third
    // argument is that margin on one side in final pixels: a width of 40 at factor 2 would give
    // (20 - 16) / 2 = 2.
    const filmstats::FilmImage remote = filmstats::imageOf(
        layers, header.sample_count, (image_width / header.supersample_factor - 16) / 2, 16, 16);
    // Rendered with the master's own sample count, so both estimates carry comparable noise.
    const filmstats::FilmImage local =
        filmstats::renderLocally(tiny.text(), 9173, (uint64_t)header.sample_count, 1);
    double diff, sigma;
    filmstats::differenceAndError(remote, local, 4, diff, sigma);
    // With a sigma of 0 the bound below would accept only an exact match.
    ASSERT_GT(sigma, 0);
    // Both images are random estimates and never agree exactly, so the allowed difference scales
    // with the error: a sigma of 0.01 allows 0.04.
    EXPECT_LE(std::fabs(diff), 4.0 * sigma) << "difference " << diff << ", sigma " << sigma;

    // The slave's log, in order, and the slave waiting again.
    const QString log_path = slave.appData() + "/log.txt";
    QByteArray log;
    // Captures the log by reference, so each call searches what the latest poll read.
    const auto at = [&](const char* line, int from) { return log.indexOf(line, from); };
    EXPECT_TRUE(guitest::waitUntil(
        [&] {
            QFile f(log_path);
            log = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            // The waiting line is also logged before the connection, so only one found after the
            // disconnect shows that the slave went back to waiting.
            const int disconnected = at("Received Disconnect message.", 0);
            return disconnected >= 0 && at("Waiting for a render master.", disconnected) >= 0;
        },
        20000, "the slave's log of the master's end"))
        << log.toStdString();
    const int waiting = at("Waiting for a render master.", 0);
    const int connected = at("Connected to render master.", 0);
    const int disconnected = at("Received Disconnect message.", 0);
    // A missing line gives -1, which would pass the comparison below unnoticed.
    EXPECT_GE(waiting, 0);
    EXPECT_LT(waiting, connected);
    EXPECT_LT(connected, disconnected);
    EXPECT_TRUE(slave.running()) << slave.allText();
    // An end by signal is expected as 128 plus its number, 143 for SIGTERM.
    EXPECT_EQ(slave.stop(SIGTERM, 20000), 128 + SIGTERM) << slave.allText();
}

// Runs the window inside the test process. The network driver is registered while no engine is up,
// and taken out again afterwards so that later tests do not inherit it.
class SlaveGUIGeometryDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        guitest::useTestApplicationAsProgram();
        ASSERT_EQ(getGlobalsInitCount(), 0);
        registerNetworkRendering();
    }
    void TearDown() override { setNetworkRendering(nullptr); }

    // Nobody listens on the port, so the slave stays unconnected. The exposure check is an EXPECT
    // because gtest's ASSERT macros need a function returning void.
    std::unique_ptr<SlaveGUI> open()
    {
        auto w = std::make_unique<SlaveGUI>(
            guitest::resourcesDir().toStdString(), app_data.path(),
            guitest::programArguments(
                {"-n", "s", "-h", "127.0.0.1:" + QString::number(guitest::freeTcpPort())}),
            qApp, &defaultPalette);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), guitest::minimum_wait_ms));
        return w;
    }

    guitest::AppDataFolder app_data;
};

TEST_F(SlaveGUIGeometryDisplayTest, ASecondWindowTakesTheGeometryTheFirstClosedWith)
{
    const QRect placed(137, 91, 523, 377);
    {
        // The scope destroys the first window before the second is built, so the geometry can only
        // come from the settings.
        std::unique_ptr<SlaveGUI> first = open();
        first->setGeometry(placed);
        ASSERT_TRUE(guitest::waitUntil([&] { return first->geometry() == placed; }, 5000,
                                       "the first window's geometry"));
        EXPECT_TRUE(first->close());
    }
    // Checked apart from the second window, so that a failure to store can be told from a failure
    // to restore.
    EXPECT_TRUE(QSettings("Brume Technologies", "Vestra Renderer").contains("slavegui/geometry"));
    std::unique_ptr<SlaveGUI> second = open();
    EXPECT_EQ(second->geometry(), placed);
    second->close();
}
