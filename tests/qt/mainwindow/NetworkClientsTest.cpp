// The main window as a network master ("Network Rendering" checked, "-p"): console slaves on
// loopback appear in the clients table of the network-rendering page with their rates, and
// leave it when they go, when the render ends and when a new one starts; the action switched
// during a render opens and closes the master's listener.

#include "driver/NetworkRendering.h"
#include "driver/ProcessGlobals.h"
#include "host/HostMessages.h"
#include "networking/NetworkClientDriver.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/shell/ClientTableModel.h"
#include "tests/qt/support/PeerProcess.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QFile>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTreeView>

#include <gtest/gtest.h>

#include <signal.h>

namespace
{

void destroyMessage(Vestra::InterfaceBase* object)
{
    delete object;
}

class NetworkClientsTest : public guitest::TinyRenderFixture
{
protected:
    void SetUp() override
    {
        guitest::useTestApplicationAsProgram();
        // As the program does before its first engine start-up.
        ASSERT_EQ(getGlobalsInitCount(), 0);
        registerNetworkRendering();
        // The window's master listens on loopback only and answers no discovery.
        QFile settings(QString::fromStdString(app_data.path() + "/settings.xml"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>"
                       "<master_listen_address>127.0.0.1</master_listen_address>"
                       "<do_master_search_broadcast>false</do_master_search_broadcast>"
                       "</settings>\n");
    }
    void TearDown() override
    {
        guitest::TinyRenderFixture::TearDown();
        setNetworkRendering(nullptr);
    }

    QAbstractItemModel& table() { return *window->clientTableView->model(); }
    QString cell(int row, int column) { return table().index(row, column).data().toString(); }

    void startSlave(guitest::PeerProcess& slave, int port)
    {
        slave.start(VESTRA_CONSOLE_PROGRAM,
                    {"-n", "s", "-h", "127.0.0.1:" + QString::number(port), "-t", "1"});
    }
};

// Whether a connection to the loopback port is accepted (a refusal or a timeout is not).
bool accepts(int port)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", quint16(port));
    const bool connected = socket.waitForConnected(2000);
    socket.abort();
    return connected;
}

} // namespace

TEST_F(NetworkClientsTest, ConnectedSlavesAreListedWithTheirRatesUntilTheyOrTheRenderGo)
{
    const int port = guitest::freeTcpPort();
    guitest::TinyScene tiny;
    tiny.halt_spp = 1000000;
    MainWindow& w = openTiny(tiny, tiny.text(), {"-n", "m", "-p", QString::number(port)});
    ASSERT_TRUE(w.actionNetwork_Render->isChecked());
    auto* model = dynamic_cast<ClientTableModel*>(&table());
    ASSERT_NE(model, nullptr);

    // A row left from before: the start clears it.
    model->addClient(Vestra::ClientConnectedMessage(&destroyMessage, "old:1", "gone", 5.0f));
    ASSERT_EQ(table().rowCount(), 1);
    RenderTestAccess::startRendering(w);
    EXPECT_EQ(table().rowCount(), 0);

    guitest::PeerProcess first;
    startSlave(first, port);
    ASSERT_TRUE(guitest::waitUntil([&] { return table().rowCount() == 1; }, 30000,
                                   "the first slave's row"))
        << first.allText();
    // "<address> - <description>", the address the master saw.
    EXPECT_TRUE(cell(0, 0).contains(QRegularExpression("^\\S*127\\.0\\.0\\.1\\S*:\\d+ - .+$")))
        << cell(0, 0).toStdString();
    EXPECT_EQ(cell(0, 1), "Unknown");
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return table().rowCount() == 1 && cell(0, 1).endsWith("k"); }, 30000,
        "the first slave's measured rate"))
        << first.allText();
    EXPECT_TRUE(cell(0, 1).contains(QRegularExpression("^\\d+k$"))) << cell(0, 1).toStdString();

    // Killed, it is gone from the table.
    first.stop(SIGKILL, 10000);
    EXPECT_TRUE(guitest::waitUntil([&] { return table().rowCount() == 0; }, 30000,
                                   "the killed slave's row to go"));
    RenderTestAccess::closeScene(w, 1);
    EXPECT_EQ(table().rowCount(), 0);
}

// The render's end: a halt reached through a slave's frames leaves the table empty.
TEST_F(NetworkClientsTest, TheRendersEndClearsTheTable)
{
    const int port = guitest::freeTcpPort();
    guitest::TinyScene tiny;
    tiny.halt_spp = 8;
    MainWindow& w = openTiny(tiny, tiny.text(), {"-n", "m", "-p", QString::number(port)});
    RenderTestAccess::startRendering(w);
    guitest::PeerProcess slave;
    startSlave(slave, port);
    bool listed = false;
    ASSERT_TRUE(guitest::waitUntil(
        [&] {
            listed = listed || table().rowCount() == 1;
            return w.getState() == MainWindow::Stopped;
        },
        30000, "the halt"))
        << slave.allText();
    EXPECT_TRUE(listed);
    EXPECT_EQ(table().rowCount(), 0);
}

// "Network Rendering" switched on and off while the window renders: the master's listener opens
// on the port of "-p" and closes again, and the render goes on throughout.
TEST_F(NetworkClientsTest, TheListenerOpensAndClosesWhileTheRenderGoesOn)
{
    const int port = guitest::freeTcpPort();
    guitest::TinyScene tiny;
    tiny.halt_spp = 1e6;
    MainWindow& w = openTiny(tiny, tiny.text(), {"-p", QString::number(port)});
    setSpinValueBlockingSignals(w.numHaltSpp, w.numHaltSpp->maximum());
    ASSERT_FALSE(w.actionNetwork_Render->isChecked());
    RenderTestAccess::startRendering(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000, "the render"));
    const Vestra::Renderer* renderer = RenderTestAccess::renderer(w).getPointer();
    EXPECT_FALSE(accepts(port));

    w.actionNetwork_Render->trigger();
    ASSERT_TRUE(w.actionNetwork_Render->isChecked());
    EXPECT_TRUE(guitest::waitUntil([&] { return accepts(port); }, 15000, "the master's listener"));

    w.actionNetwork_Render->trigger();
    EXPECT_TRUE(guitest::waitUntil([&] { return !accepts(port); }, 15000, "the listener to close"));

    EXPECT_EQ(w.getState(), MainWindow::Rendering);
    EXPECT_EQ(RenderTestAccess::renderer(w).getPointer(), renderer);
    const double spp = RenderTestAccess::renderer(w)->getSamplesPerPixel();
    EXPECT_TRUE(guitest::waitUntil([&] { return RenderTestAccess::renderer(w)->getSamplesPerPixel() > spp; },
                                   10000, "more samples"));
}
