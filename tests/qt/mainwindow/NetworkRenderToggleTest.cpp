// "Network Rendering" switched on and off while the window renders: the master's listener opens
// on the port of "-p" and closes again, and the render goes on throughout.

#include "driver/NetworkRendering.h"
#include "driver/ProcessGlobals.h"
#include "networking/NetworkClientDriver.h"
#include "qt/controls/SignalBlocking.h"
#include "tests/qt/support/PeerProcess.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace
{

class NetworkRenderToggleTest : public guitest::TinyRenderFixture
{
protected:
    void SetUp() override
    {
        guitest::useTestApplicationAsProgram();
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

TEST_F(NetworkRenderToggleTest, TheListenerOpensAndClosesWhileTheRenderGoesOn)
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
