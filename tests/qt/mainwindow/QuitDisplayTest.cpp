// Quitting the window inside the program's event loop: the questions (the save question of an
// edited scene first, then the quit question while rendering), the render stopped and its final
// images written, the layout kept and restored by the next window, and the loop's end.

#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ImageSaverUtil.h"
#include "qt/editors/GroupHeader.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QDockWidget>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>

namespace
{

const int kGuardExit = 99;

class QuitDisplayTest : public guitest::TinyRenderFixture
{
protected:
    QSettings prefs{"Brume Technologies", "Vestra Renderer"};

    // Closes the window from inside the application's event loop, as the user does, and gives
    // the loop's result; a loop still running after a minute (a lost quit, not a slow one) ends
    // with kGuardExit.
    int closeInsideTheLoop(MainWindow& w)
    {
        QTimer::singleShot(0, &w, [&w] { w.close(); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(kGuardExit); });
        guard.start(guitest::minimum_wait_ms);
        return QApplication::exec();
    }

    // A scene with an image save on close, opened and rendering for a long halt time.
    MainWindow& openRendering(bool save_on_close = true)
    {
        guitest::TinyScene tiny;
        std::string text = tiny.text();
        if (save_on_close)
            text.insert(text.find("<super_sample_factor>"),
                        "<save_images_on_close>true</save_images_on_close>");
        tiny.halt_spp = 0;
        MainWindow& w = openTiny(tiny, text);
        w.numHaltTime->setValue(60);
        RenderTestAccess::startRendering(w);
        guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000, "the render");
        // The panel's edits mark the scene; these tests quit a scene without edits.
        MainWindowTestAccess::loadedScene(w).setModified(0);
        return w;
    }
};

TEST_F(QuitDisplayTest, WithoutTheQuestionARenderIsStoppedSavedAndTheLoopEnds)
{
    prefs.setValue("ask_on_quit", false);
    MainWindow& w = openRendering();
    ASSERT_EQ(w.getState(), MainWindow::Rendering);
    const std::string png = RenderTestAccess::imageSaverUtil(w)->getPngPath();
    QWidget* local = qobject_cast<QWidget*>(MainWindowTestAccess::localMaterialDatabase(w));
    QWidget* online = qobject_cast<QWidget*>(MainWindowTestAccess::onlineMaterialDatabase(w));
    ASSERT_TRUE(local && online);
    local->show();
    online->show();
    ASSERT_TRUE(guitest::waitUntil([&] { return local->isVisible() && online->isVisible(); }, 15000,
                                   "the material-database windows"));
    prefs.remove("mainwindow/geometry");
    prefs.remove("mainwindow/currentRenderSettingsPageIndex");

    EXPECT_EQ(closeInsideTheLoop(w), 0);
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
    EXPECT_TRUE(RenderTestAccess::renderer(w).isNull());
    EXPECT_TRUE(guitest::readFileBytes(png).size() > 0) << png;
    EXPECT_FALSE(local->isVisible());
    EXPECT_FALSE(online->isVisible());
    EXPECT_TRUE(prefs.contains("mainwindow/geometry"));
    EXPECT_TRUE(prefs.contains("mainwindow/windowState"));
    EXPECT_TRUE(prefs.contains("mainwindow/currentRenderSettingsPageIndex"));
    for (const char* group : {"resolution", "aperturediffraction", "tonemapping", "whitepoint",
                              "colourCurves", "histogram", "compositing", "render", "gpu", "info"})
        EXPECT_TRUE(prefs.contains(QString("mainwindow/") + group + "GroupChecked")) << group;
}

TEST_F(QuitDisplayTest, WithoutARenderTheQuitIsNotQuestioned)
{
    prefs.setValue("ask_on_quit", true);
    MainWindow& w = openWindow();
    // DialogCloser fails the test on any question.
    EXPECT_EQ(closeInsideTheLoop(w), 0);
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
}

TEST_F(QuitDisplayTest, WhileRenderingTheQuitIsQuestionedAndCancelKeepsTheRender)
{
    MainWindow& w = openRendering(false);
    prefs.setValue("ask_on_quit", true);
    {
        guitest::DialogCloser closer;
        closer.answerButton("Cancel");
        w.close();
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Vestra Renderer");
        EXPECT_EQ(closer.seen()[0].text, "Do you want to close Vestra?" + QString(18, ' '));
        EXPECT_EQ(closer.seen()[0].informative_text, "Closing Vestra will terminate the current render.");
    }
    // Cancelled: the render goes on.
    EXPECT_EQ(w.getState(), MainWindow::Rendering);
    EXPECT_TRUE(RenderTestAccess::renderer(w).nonNull());
    EXPECT_TRUE(w.isVisible());

    guitest::DialogCloser closer;
    closer.answerButton("Close");
    EXPECT_EQ(closeInsideTheLoop(w), 0);
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
}

// An edited scene that is not rendering is not dropped without a word.
TEST_F(QuitDisplayTest, AnEditedSceneAsksToBeSavedFirst)
{
    prefs.setValue("ask_on_quit", true);
    MainWindow& w = openWindow({"-seed", "7"});
    const std::string path = guitest::TinyScene().write(app_data.path());
    const std::string original = guitest::readFileBytes(path);
    ASSERT_TRUE(openScene(path));
    const auto edit = [&] {
        Vestra::SceneNodeRenderSettings* s = renderSettingsOf(MainWindowTestAccess::loadedScene(w).root);
        ASSERT_NE(s, nullptr);
        s->image_save_period.set(77);
        MainWindowTestAccess::loadedScene(w).setModified(1);
    };
    edit();

    // Cancel stays, with the edit.
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::RejectRole);
        w.close();
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_TRUE(closer.seen()[0].text.startsWith("Do you want to save the scene before closing?"));
    }
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
    EXPECT_TRUE(MainWindowTestAccess::loadedScene(w).modified);

    // Yes saves (Save As, into a new file) and quits once the save is done.
    const std::string saved = app_data.path() + "/saved.vrs";
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::YesRole).answerFile(QString::fromStdString(saved));
        EXPECT_EQ(closeInsideTheLoop(w), 0);
    }
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
    const std::string text = guitest::readFileBytes(saved);
    EXPECT_NE(text.find("<image_save_period>77</image_save_period>"), std::string::npos) << text;
    EXPECT_EQ(guitest::readFileBytes(path), original);
}

TEST_F(QuitDisplayTest, AnswerNoQuitsWithoutWriting)
{
    MainWindow& w = openWindow({"-seed", "7"});
    const std::string path = guitest::TinyScene().write(app_data.path());
    const std::string original = guitest::readFileBytes(path);
    ASSERT_TRUE(openScene(path));
    renderSettingsOf(MainWindowTestAccess::loadedScene(w).root)->image_save_period.set(78);
    MainWindowTestAccess::loadedScene(w).setModified(1);
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::NoRole);
    EXPECT_EQ(closeInsideTheLoop(w), 0);
    EXPECT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(w.getState(), MainWindow::NoScene);
    EXPECT_EQ(guitest::readFileBytes(path), original);
}

TEST_F(QuitDisplayTest, TheNextWindowRestoresTheLayout)
{
    prefs.setValue("ask_on_quit", false);
    QRect geometry;
    std::array<bool, 10> expanded{};
    {
        MainWindow& w = openWindow();
        w.resize(1100, 820);
        w.stackedWidget->setCurrentIndex(3);
        w.addDockWidget(Qt::RightDockWidgetArea, w.sceneGraphDockWidget);
        for (size_t i = 0; i < 10; ++i)
        {
            expanded[i] = i % 3 == 1;
            MainWindowTestAccess::headers(w)[i]->setExpanded(expanded[i]);
        }
        guitest::waitUntil([&] { return w.size() == QSize(1100, 820); }, 15000, "the new size");
        geometry = w.geometry();
        EXPECT_EQ(closeInsideTheLoop(w), 0);
        closeWindow();
    }
    MainWindow& w = openWindow();
    EXPECT_EQ(w.size(), geometry.size());
    EXPECT_EQ(w.stackedWidget->currentIndex(), 3);
    EXPECT_EQ(w.dockWidgetArea(w.sceneGraphDockWidget), Qt::RightDockWidgetArea);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(MainWindowTestAccess::headers(w)[i]->isExpanded(), expanded[i]) << i;
}

} // namespace
