// The status bar as a function of the window's state: for every state, with and without a
// rendered image, a status detail and a current queue item, the actions and controls enabled,
// the scene the render view shows, the progress bar and cancel button, and the status text.

#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/support/MainWindowFixture.h"

#include <QGraphicsPixmapItem>

#include <gtest/gtest.h>

namespace
{

// Puts the window into a state with setState() and compares its actions, view, progress widgets,
// zoom and text with a table row for that state. Each row runs eight times, for the combinations
// of status detail, queue item and image, and each run starts again from NoScene so that nothing
// carries over from the last. The case's data must be in place before the state under test is set,
// because the checks follow that one call directly. Two further tests cover a state number without
// a row and the save actions across a sequence of states.
enum View
{
    Render,
    Logo,
    Prompt, // the start prompt without an image, the render scene with one
    Kept    // whatever the state before showed
};

// "=": the text the label had before.
struct Row
{
    // Cast to MainWindow::WindowState by the test. The rows are filled by position, so a member
    // moved or inserted here shifts the meaning of the values after it in every row.
    int state;
    bool open, close, render, pause;
    bool save_image, update, show_scene, reload, network, region, upload;
    View view;
    bool cancel, progress;
    int zoom; // 0 off, 1 on, 2 on exactly when an image exists
    bool edit;
    bool save_scene; // Save, Save As and Save Queue
    // The label with: neither a detail nor an item; a detail only; an item only; both.
    const char* label[4];
};

// The detail text and the current item's scene path of the cases.
const char* const kDetail = "Time elapsed: 3 s";
// Appears in full in the label texts of states 4, 5 and 7, so a change here has to be made there
// too.
const char* const kScene = "/scenes/room.vrs";

// Read a row in the order of the members. State 4, for example, allows Open, Close and Render but
// not Pause, shows the prompt view, hides cancel and progress, and has zoom follow the image. Its
// four labels show the precedence: an item alone gives "Loaded ...", but with a detail as well the
// "Stopped." text wins.
const Row kRows[] = {
    {0, true, true, false, false, true, true, true, true, true, true, false, Render, false, false, 0,
     false, true, {"=", "=", "=", "="}},
    {1, true, true, false, true, true, true, true, true, true, true, true, Render, false, true, 1,
     true, true, {"=", "=", "=", "="}},
    {2, true, true, true, false, true, true, true, true, true, true, true, Render, false, true, 1,
     true, true,
     {"Paused  |  ", "Paused  |  Time elapsed: 3 s", "Paused  |  ", "Paused  |  Time elapsed: 3 s"}},
    {3, true, false, false, false, false, false, false, false, true, false, false, Logo, false,
     false, 0, false, false,
     {"No scene loaded.", "No scene loaded.", "No scene loaded.", "No scene loaded."}},
    {4, true, true, true, false, true, true, true, true, true, true, true, Prompt, false, false, 2,
     true, true,
     {"=", "Stopped. | Time elapsed: 3 s", "Loaded /scenes/room.vrs", "Stopped. | Time elapsed: 3 s"}},
    {5, false, true, false, false, false, false, true, false, true, true, false, Render, false, true,
     0, false, true, {"=", "=", "Loading /scenes/room.vrs...", "Loading /scenes/room.vrs..."}},
    {6, true, true, false, false, false, false, true, false, true, true, false, Render, true, true, 0,
     true, true, {"=", "=", "=", "="}},
    {7, false, false, false, false, false, false, true, false, false, false, false, Render, false,
     true, 0, false, true, {"=", "=", "Closing /scenes/room.vrs...", "Closing /scenes/room.vrs..."}},
    {8, true, true, false, false, true, false, true, true, false, false, false, Render, false, false,
     1, false, true, {"=", "=", "=", "="}},
    {9, false, false, false, false, false, false, false, false, true, true, false, Kept, false, true,
     1, false, false, {"Saving scene...", "Saving scene...", "Saving scene...", "Saving scene..."}},
};

class StatusBarTest : public guitest::MainWindowFixture
{
};

} // namespace

TEST_F(StatusBarTest, EveryStateSetsItsActionsViewProgressAndText)
{
    MainWindow& w = openWindow();
    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    QGraphicsPixmapItem* image = MainWindowTestAccess::imageItem(w);
    for (const Row& row : kRows)
        for (int variant = 0; variant < 8; ++variant)
        {
            // One bit for each condition: variant 5, binary 101, has a detail and an image but no
            // queue item.
            const bool has_detail = variant & 1;
            const bool has_item = variant & 2;
            const bool has_image = variant & 4;
            SCOPED_TRACE(testing::Message() << "state " << row.state << (has_detail ? ", detail" : "")
                                            << (has_item ? ", item" : "")
                                            << (has_image ? ", image" : ""));
            // From the same start each time: no scene, then the case's data.
            queue.clear();
            // For the row that keeps the view, this also fixes what is kept: the logo scene that
            // NoScene shows.
            w.setState(MainWindow::NoScene);
            // Has to follow the switch to NoScene, which shows the logo and so clears the flag.
            w.graphicsView->draw_render_regions = true;
            MainWindowTestAccess::setStatusMessage(w, has_detail ? kDetail : "");
            if (has_item)
                queue.addScene(kScene, 1, -1, -1);
            // A default QPixmap is null and stands for no image; any size above zero would do for
            // the other case.
            image->setPixmap(has_image ? QPixmap(3, 2) : QPixmap());
            // A marker for the "=" labels. It is set after NoScene, which writes a text of its
            // own, and still being there afterwards proves that the state left the label alone.
            w.statusText->setText("before");
            // Taken only now, after NoScene and the image, so that it is the scene shown directly
            // before the change.
            QGraphicsScene* before_scene = w.graphicsView->scene();

            w.setState(MainWindow::WindowState(row.state));

            EXPECT_EQ(w.actionOpen->isEnabled(), row.open);
            EXPECT_EQ(w.actionClose->isEnabled(), row.close);
            EXPECT_EQ(w.actionRender->isEnabled(), row.render);
            EXPECT_EQ(w.actionPause->isEnabled(), row.pause);
            EXPECT_EQ(w.actionSaveImage->isEnabled(), row.save_image);
            EXPECT_EQ(w.actionUpdate_Image->isEnabled(), row.update);
            EXPECT_EQ(w.actionShow_Scene_File->isEnabled(), row.show_scene);
            EXPECT_EQ(w.actionReload->isEnabled(), row.reload);
            EXPECT_EQ(w.actionNetwork_Render->isEnabled(), row.network);
            EXPECT_EQ(w.actionRegion_Render->isEnabled(), row.region);
            EXPECT_EQ(w.actionUpload_Material->isEnabled(), row.upload);
            for (QAction* a : {w.actionSave_Scene, w.actionSave_As, w.actionSave_Queue})
                EXPECT_EQ(a->isEnabled(), row.save_scene) << a->objectName().toStdString();
            // The table has no column for Stop; it is checked for state 7 alone.
            if (row.state == 7)
            {
                EXPECT_FALSE(w.actionStop->isEnabled());
            }

            QGraphicsScene* expected_scene = nullptr;
            switch (row.view)
            {
            case Render:
                expected_scene = &MainWindowTestAccess::renderScene(w);
                break;
            case Logo:
                expected_scene = &MainWindowTestAccess::noScene(w);
                break;
            case Prompt:
                expected_scene = has_image ? &MainWindowTestAccess::renderScene(w)
                                           : &MainWindowTestAccess::blankScene(w);
                break;
            case Kept:
                expected_scene = before_scene;
                break;
            }
            EXPECT_EQ(w.graphicsView->scene(), expected_scene);
            // Switching to the logo or the prompt stops the regions being drawn; the render
            // scene, and a state that switches nothing, leave the flag.
            EXPECT_EQ(w.graphicsView->draw_render_regions,
                      row.view == Kept ||
                          w.graphicsView->scene() == &MainWindowTestAccess::renderScene(w));

            // isHidden() tells whether the widget itself was hidden. isVisible() would also be
            // false whenever a parent is not on screen, and the result would then depend on the
            // window.
            EXPECT_EQ(!w.cancelSceneBuilding->isHidden(), row.cancel);
            EXPECT_EQ(!w.progressBar->isHidden(), row.progress);
            // With 2 the answer changes within one row: in state 4 variants 0 to 3 expect the zoom
            // controls off, variants 4 to 7 on.
            const bool zoom = row.zoom == 2 ? has_image : row.zoom == 1;
            for (QWidget* z : {static_cast<QWidget*>(w.zoomSlider), static_cast<QWidget*>(w.zoomCombo),
                               static_cast<QWidget*>(w.zoomLabel),
                               static_cast<QWidget*>(w.ResetZoomButton)})
                EXPECT_EQ(z->isEnabled(), zoom) << z->objectName().toStdString();
            for (QAction* a : {w.actionPick_Material, w.actionPaint_Material, w.actionPick_Object,
                               w.actionNew_Material, w.actionNew_Medium, w.actionNew_Section_Plane})
                EXPECT_EQ(a->isEnabled(), row.edit) << a->objectName().toStdString();
            // Expected in every state, so it needs no column.
            EXPECT_TRUE(w.apertureDiffractionCheckBox->isEnabled());

            // The index follows the order of the label array: 0 neither, 1 detail, 2 item, 3 both.
            // State 5 keeps the old text for 0 and 1 and names the scene being loaded for 2 and 3.
            const QString label = row.label[(has_detail ? 1 : 0) + (has_item ? 2 : 0)];
            EXPECT_EQ(w.statusText->text(), label == "=" ? QString("before") : label);
        }
}

TEST_F(StatusBarTest, AStateOutsideTheTableTurnsOffZoomEditAndProgressOnly)
{
    MainWindow& w = openWindow();
    // A telling start, since it has Pause on and Render off: a state that switched all actions the
    // same way would break one of the two checks below.
    w.setState(MainWindow::Rendering);
    w.statusText->setText("before");
    // One past the last row of the table.
    w.setState(MainWindow::WindowState(10));
    // The number is still taken as the current state, although few controls react to it.
    EXPECT_EQ(w.getState(), 10);
    // Left as rendering had them.
    EXPECT_TRUE(w.actionPause->isEnabled());
    EXPECT_FALSE(w.actionRender->isEnabled());
    EXPECT_TRUE(w.actionSave_Scene->isEnabled());
    EXPECT_EQ(w.graphicsView->scene(), &MainWindowTestAccess::renderScene(w));
    EXPECT_EQ(w.statusText->text(), "before");
    // Turned off.
    EXPECT_FALSE(w.zoomSlider->isEnabled());
    EXPECT_FALSE(w.actionPick_Material->isEnabled());
    EXPECT_TRUE(w.progressBar->isHidden());
}

TEST_F(StatusBarTest, SavingKeepsTheSaveActionsOffAndAfterNoSceneTheyStayOff)
{
    MainWindow& w = openWindow();
    // Turns the save actions on first, so that finding them off in the next state means something.
    w.setState(MainWindow::Stopped);
    EXPECT_TRUE(w.actionSave_As->isEnabled());
    w.setState(MainWindow::SavingScene);
    EXPECT_FALSE(w.actionSave_As->isEnabled());
    EXPECT_EQ(w.statusText->text(), "Saving scene...");
    w.setState(MainWindow::NoScene);
    // Leaving the saving state must not bring the actions back by itself: without a scene there is
    // nothing to save.
    EXPECT_FALSE(w.actionSave_As->isEnabled());
    EXPECT_FALSE(w.actionSave_Queue->isEnabled());
    // The same actions return with a state that allows them, so the earlier states leave no
    // lasting block.
    w.setState(MainWindow::Stopped);
    EXPECT_TRUE(w.actionSave_Queue->isEnabled());
}
