// Remote control as the main window receives it: a listener on a free loopback port posts into
// the window's sink, and the window's tick applies node updates (replacing and adding nodes by
// UID, resolving references) and reloads the meshes of a changed file.

#include "api/host/Lock.h"
#include "api/scene/Mesh.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "foundation/ThreadManager.h"
#include "networking/RemoteListenerThread.h"
#include "networking/RemoteResourceInvalidatedMessage.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/networking/SocketTestSupport.h"
#include "tests/qt/support/MainWindowFixture.h"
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
#include <unistd.h>

namespace
{

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// An OBJ file of n triangles.
std::string objTriangles(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + " 1 0\nv " +
                std::to_string(i) + " 0 1\n";
    for (int i = 0; i < n; ++i)
        text += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " +
                std::to_string(3 * i + 3) + "\n";
    return text;
}

std::string meshAndModel(int mesh_uid, int model_uid, const std::string& path)
{
    const std::string m = std::to_string(mesh_uid);
    return "<mesh><uid>" + m + "</uid><name>mesh " + m + "</name><external><path>" + path +
           "</path></external></mesh><model2><uid>" + std::to_string(model_uid) +
           "</uid><name>model " + m + "</name><geometry_uid>" + m +
           "</geometry_uid><pos>0 0 0</pos><materials><uid>101</uid></materials></model2>\n";
}

class RemoteControlWindowTest : public guitest::MainWindowFixture
{
protected:
    // A listener for the open scene, posting into the window's sink.
    void listen()
    {
        listener = new RemoteListenerThread("/nonexistent/resources", app_data.path(), scene_path,
                                            0, MainWindowTestAccess::loadedScene(*window).root,
                                            MainWindowTestAccess::messageSink(*window));
        manager.addThread(RefPtr<MessageableThread>(listener.getPointer()));
        ASSERT_TRUE(guitest::waitUntil([&] { return listener->getBoundPort() != 0; }, 10000, "the bind"));
    }
    void TearDown() override
    {
        manager.killThreadsBlocking();
        listener = RefPtr<RemoteListenerThread>();
        MainWindowFixture::TearDown();
    }
    // The window with the tiny scene open and a listener for it.
    MainWindow& openTinySceneAndListen()
    {
        MainWindow& w = openWindow();
        scene_path = guitest::TinyScene().write(app_data.path(), "tiny.vrs");
        EXPECT_TRUE(openScene(scene_path));
        listen();
        return w;
    }
    Vestra::SceneNode* node(uint32_t uid)
    {
        return MainWindowTestAccess::loadedScene(*window).root->findNode(uid);
    }

    // The process's sockets, which the GUI program's start-up makes with the network services.
    NetworkingInstance networking;
    std::string scene_path;
    ThreadManager manager;
    RefPtr<RemoteListenerThread> listener;
};

} // namespace

TEST_F(RemoteControlWindowTest, ANodeUpdateReplacesAndAddsNodesByUidWithReferencesResolved)
{
    MainWindow& w = openTinySceneAndListen();
    ASSERT_EQ(w.getState(), MainWindow::Stopped);
    QSignalSpy updated(&w, &MainWindow::nodeUpdated);
    {
        RemoteControlClient client("127.0.0.1", listener->getBoundPort());
        // The model renamed and given a new material, which the update adds.
        client.sendNodeUpdate(
            {"<update><material><uid>150</uid><name>new red</name><diffuse><albedo><constant><rgb>"
             "<rgb>0.9 0.1 0.1</rgb><gamma>1</gamma></rgb></constant></albedo></diffuse></material>"
             "<model2><uid>301</uid><name>renamed box</name><geometry_uid>201</geometry_uid><pos>0 0 0"
             "</pos><materials><uid>150</uid></materials></model2></update>"});
        ASSERT_TRUE(guitest::waitUntil([&] { return updated.count() == 2; }, 10000, "the update"));
    }
    auto* model = dynamic_cast<Vestra::SceneNodeModel*>(node(301));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name.toStdString(), "renamed box");
    ASSERT_EQ(model->materials.size(), 1u);
    ASSERT_TRUE(model->materials[0].nonNull());
    EXPECT_EQ(model->materials[0].getPointer(), node(150));
    EXPECT_EQ(model->geometry.getPointer(), node(201));
    EXPECT_NE(node(101), nullptr);
    // One announcement per node of the update, in its order.
    EXPECT_EQ(updated.at(0).at(0).value<Vestra::SceneNodeRef>()->getUID(), 150u);
    EXPECT_EQ(updated.at(1).at(0).value<Vestra::SceneNodeRef>()->getUID(), 301u);
    QTest::qWait(200);
    EXPECT_EQ(updated.count(), 2);
}

TEST_F(RemoteControlWindowTest, AReferenceThatDoesNotBindIsPrintedAndTheTickGoesOn)
{
    MainWindow& w = openTinySceneAndListen();
    ASSERT_EQ(w.getState(), MainWindow::Stopped);
    QSignalSpy updated(&w, &MainWindow::nodeUpdated);
    testing::internal::CaptureStdout();
    {
        RemoteControlClient client("127.0.0.1", listener->getBoundPort());
        client.sendNodeUpdate({"<update><model2><uid>302</uid><name>dangling</name><geometry_uid>777"
                               "</geometry_uid><pos>0 0 0</pos><materials><uid>888</uid></materials>"
                               "</model2></update>"});
        guitest::waitUntil([&] { return updated.count() == 1; }, 10000, "the update");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error while rebinding...: "), std::string::npos) << out;
    // The tick goes on: the window still takes messages.
    w.postMessage(RefPtr<ThreadMessage>(new RemoteResourceInvalidatedMessage("/nothing")));
    EXPECT_TRUE(guitest::waitUntil(
        [&] { return MainWindowTestAccess::messageQueue(w).size() == 0; }, 5000, "the next tick"));
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
}

TEST_F(RemoteControlWindowTest, AChangedMeshFileIsReloadedAndNoOther)
{
    const std::string a = app_data.path() + "/a.obj";
    const std::string b = app_data.path() + "/b.obj";
    const std::string c = app_data.path() + "/c.obj";
    writeFile(a, objTriangles(1));
    writeFile(b, objTriangles(1));
    writeFile(c, objTriangles(1));
    guitest::TinyScene scene;
    std::string text = scene.text();
    text.insert(text.rfind("</scene>"),
                meshAndModel(501, 601, a) + meshAndModel(502, 602, b) + meshAndModel(503, 603, c));
    scene_path = app_data.path() + "/meshes.vrs";
    writeFile(scene_path, text);
    MainWindow& w = openWindow();
    ASSERT_TRUE(openScene(scene_path)) << w.statusText->text().toStdString();
    const auto triangles = [&](uint32_t uid) {
        auto* mesh = dynamic_cast<Vestra::SceneNodeMesh*>(node(uid));
        return mesh && mesh->mesh.nonNull() ? int(mesh->mesh->triangles.size()) : -1;
    };
    ASSERT_EQ(triangles(501), 1);
    ASSERT_EQ(triangles(502), 1);
    ASSERT_EQ(triangles(503), 1);
    listen();

    // Both files rewritten; only a's notice comes.
    writeFile(a, objTriangles(3));
    writeFile(b, objTriangles(5));
    {
        RemoteControlClient client("127.0.0.1", listener->getBoundPort());
        client.sendResourceInvalidated(a);
        ASSERT_TRUE(guitest::waitUntil([&] { return triangles(501) == 3; }, 10000, "a's reload"));
    }
    EXPECT_EQ(triangles(502), 1);

    // A notice for a path no mesh uses still runs the load: c, which has lost its mesh, is read.
    writeFile(c, objTriangles(2));
    {
        Vestra::Lock lock(MainWindowTestAccess::loadedScene(w).root->getMutex());
        dynamic_cast<Vestra::SceneNodeMesh*>(node(503))->mesh = Vestra::Reference<Vestra::Mesh>();
    }
    {
        RemoteControlClient client("127.0.0.1", listener->getBoundPort());
        client.sendResourceInvalidated(app_data.path() + "/unused.obj");
        ASSERT_TRUE(guitest::waitUntil([&] { return triangles(503) == 2; }, 10000, "the load"));
    }
    EXPECT_EQ(triangles(501), 3);
    EXPECT_EQ(triangles(502), 1);
}
