// The GUI program on the X display: without arguments its main window appears as a top-level
// window of the display, the OpenGL view is made once however often it is asked for, and ten
// windows one after another leave no thread behind (here rather than offscreen because the
// display program's windows are made several times faster in the sanitised tree).

#include "qt/renderview/VestraGlWidget.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

TEST(GuiProgramDisplayTest, WithoutArgumentsTheMainWindowAppearsOnTheDisplay)
{
    QTemporaryDir home(guitest::programFolder() + "/home_XXXXXX");
    QProcess program;
    program.setProcessEnvironment(guitest::privateHomeEnvironment(home.path(), "xcb"));
    program.setWorkingDirectory(home.path());
    QElapsedTimer since_start;
    since_start.start();
    program.start(VESTRA_GUI_PROGRAM, QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));

    bool found = false;
    QByteArray tree;
    while (!found && since_start.elapsed() < 5000 && program.state() == QProcess::Running)
    {
        const guitest::ProgramResult r = guitest::runProgram("xwininfo", {"-root", "-tree"});
        tree = r.out;
        found = tree.contains("\"Vestra Renderer\"");
        if (!found)
            QThread::msleep(100);
    }
    const qint64 elapsed = since_start.elapsed();
    program.kill();
    program.waitForFinished(10000);
    EXPECT_TRUE(found) << "no window \"Vestra Renderer\" after " << elapsed << " ms; stderr:\n"
                       << program.readAllStandardError().toStdString();
    std::printf("The main window appeared %lld ms after the program's start (sanitised test "
                "tree, under the display rig)\n",
                static_cast<long long>(elapsed));
}

class OpenGLViewDisplayTest : public guitest::MainWindowFixture
{
};

class WindowCyclesDisplayTest : public guitest::MainWindowFixture
{
};

TEST_F(OpenGLViewDisplayTest, TheViewIsMadeOnceWithItsConnections)
{
    // A visible OpenGL dock makes the view by itself: closed, the window has none until asked.
    MainWindow& w = openWindow({}, [](MainWindow& window) { window.glDockWidget->hide(); });
    EXPECT_EQ(MainWindowTestAccess::glWidget(w), nullptr);
    MainWindowTestAccess::createOpenGLWidget(w);
    MainWindowTestAccess::createOpenGLWidget(w);
    const QList<VestraGlWidget*> views = w.findChildren<VestraGlWidget*>();
    ASSERT_EQ(views.size(), 1);
    VestraGlWidget* view = views[0];
    EXPECT_EQ(MainWindowTestAccess::glWidget(w), view);
    EXPECT_EQ(view->parentWidget(), w.glDockWidgetContents);
    EXPECT_GE(w.glDockWidgetContents->layout()->indexOf(view), 0);
    const std::pair<const char*, const char*> connections[] = {
        {SIGNAL(cameraUpdated()), SLOT(cameraControllerChanged())},
        {SIGNAL(cameraUpdatedAsTrackball()), SLOT(cameraControllerChangedAsTrackball())},
        {SIGNAL(cameraManipulationStarted()), SLOT(onCameraManipulationStarted())},
        {SIGNAL(cameraManipulationEnded()), SLOT(onCameraManipulationEnded())},
        {SIGNAL(widgetShowSignal()), SLOT(onOpenGLWidgetShow())},
    };
    // Each is made once: the second disconnect finds nothing.
    for (const auto& [signal, slot] : connections)
    {
        EXPECT_TRUE(QObject::disconnect(view, signal, &w, slot)) << signal;
        EXPECT_FALSE(QObject::disconnect(view, signal, &w, slot)) << signal;
    }
}

TEST_F(WindowCyclesDisplayTest, TenWindowsOneAfterAnotherLeaveTheThreadCountAsItWas)
{
    // closeWindow checks the thread count against the first window's. Each window waits for the
    // OpenGL view its visible dock makes and draws it once, so that the first window, not
    // whichever lives long enough, starts the OpenGL driver's threads, which stay for the
    // program's life.
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(i);
        MainWindow& w = openWindow();
        ASSERT_TRUE(guitest::waitUntil(
            [&] { return MainWindowTestAccess::glWidget(w) != nullptr; }, 10000,
            "the OpenGL view of the dock"));
        MainWindowTestAccess::glWidget(w)->updateGL();
        closeWindow();
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    }
}
