// "--remote": the window's one remote-control listener on port 7800 lives with the render (one
// listener after restarts, a camera moved by a client reaches the film) and ends with the scene.

#include "api/host/Lock.h"
#include "api/scene/SceneNodeCamera.h"
#include "foundation/ThreadManager.h"
#include "networking/MySocket.h"
#include "networking/RemoteListenerThread.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/networking/SocketTestSupport.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QSignalSpy>
#include <QTest>

// The mesh cache below the remote-control worker has a member named like Qt's keyword macro.
#undef slots
#include "tests/networking/RemoteControlClient.h"
#define slots Q_SLOTS

#include <gtest/gtest.h>

#include <fstream>

namespace
{

// Whether a connection to the loopback port is accepted.
bool accepts(int port)
{
    try
    {
        MySocket socket("127.0.0.1", port);
        return true;
    }
    catch (const MySocketExcep&)
    {
        return false;
    }
}

class RemoteRenderTest : public guitest::MainWindowFixture
{
protected:
    NetworkingInstance networking;
};

TEST_F(RemoteRenderTest, OneListenerLivesWithTheRenderAndEndsWithTheScene)
{
    const int port = RemoteListenerThread::default_port;
    if (accepts(port))
        GTEST_SKIP() << "another program listens on port " << port;

    guitest::TinyScene tiny;
    tiny.halt_spp = 0;
    MainWindow& w = openWindow({"--remote", "-seed", "7"});
    const std::string scene_path = tiny.write(app_data.path(), "tiny.vrs");
    ASSERT_TRUE(openScene(scene_path));
    guitest::setPanelToTinyScene(w, tiny);
    setSpinValueBlockingSignals(w.numHaltTime, 60);
    const auto wait_rendering = [&] {
        return guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000,
                                  "the render");
    };
    RenderTestAccess::startRendering(w);
    ASSERT_TRUE(wait_rendering());
    // Two restarts: each start ends the earlier listener before its own binds.
    for (int i = 0; i < 2; ++i)
    {
        RenderTestAccess::restartRendering(w);
        ASSERT_TRUE(wait_rendering());
    }
    EXPECT_EQ(RenderTestAccess::threadManager(w).getNumThreads(), 1);
    ASSERT_TRUE(guitest::waitUntil([&] { return accepts(port); }, 10000, "the listener"));

    // A client moves the camera; the film follows.
    ASSERT_TRUE(guitest::waitUntil([&] { return !RenderTestAccess::displayImage(w).isNull(); }, 10000,
                                   "a first image"));
    const QImage before = RenderTestAccess::displayImage(w).copy();
    const Vestra::Reference<Vestra::SceneNodeRoot> root = MainWindowTestAccess::loadedScene(w).root;
    std::string camera_xml;
    {
        Vestra::Lock lock(root->getMutex());
        camera_xml = root->getCamera()->writeXMLString().toStdString();
    }
    const std::string pos = "0 -3 0.2";
    const size_t at = camera_xml.find(pos);
    ASSERT_NE(at, std::string::npos) << camera_xml;
    camera_xml.replace(at, pos.size(), "1.5 -2 1.5");
    QSignalSpy updated(&w, &MainWindow::nodeUpdated);
    {
        RemoteControlClient client("127.0.0.1", port);
        client.sendNodeUpdate({"<update>" + camera_xml + "</update>"});
        ASSERT_TRUE(guitest::waitUntil([&] { return updated.count() == 1; }, 10000, "the update"));
    }
    const auto changed_pixels = [&] {
        const QImage now = RenderTestAccess::displayImage(w);
        int n = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                if (qAbs(qGray(now.pixel(x, y)) - qGray(before.pixel(x, y))) > 40)
                    ++n;
        return n;
    };
    EXPECT_TRUE(guitest::waitUntil([&] { return changed_pixels() > 20; }, 15000, "the moved camera's image"))
        << changed_pixels();

    // Closing the scene ends the listener: the port refuses and no thread is left.
    RenderTestAccess::closeScene(w, 6);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::NoScene; }, 10000, "the close"));
    EXPECT_EQ(RenderTestAccess::threadManager(w).getNumThreads(), 0);
    EXPECT_FALSE(accepts(port));
}

} // namespace
