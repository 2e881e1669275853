// The main window's set-up as the program runs it: the item lists, the section headers, the
// connections, the command line's network role, the preferences read back (and refused when
// they are not fit to use), the overlay frames, the window title, the themes and the graphics
// scenes of the render view.

#include "driver/RenderQueue.h"
#include "qt/controls/OpenCLDeviceSelectionWidget.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/renderview/CurvesWidget.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/Theme.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/MainWindowFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsItemGroup>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsTextItem>
#include <QPainter>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using guitest::MainWindowFixture;

namespace
{

// Gives a fresh QSettings on each call. QSettings cannot be copied, so the object has to be
// returned straight from the return expression. Objects with the same organisation and application
// share their data within a process, so a value set through one temporary is seen by the next
// reader at once. Both names have to match those the window reads with, or the stored values go
// unnoticed.
QSettings store()
{
    return QSettings("Brume Technologies", "Vestra Renderer");
}

// Item texts from first to last, so that a whole combo box is compared in one expectation and a
// wrong order fails as well as a wrong text.
QStringList itemTexts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Copies a theme of the build tree's Resources/ into a new theme folder there (removed with
// the object), so that a test can spoil one of its files.
struct ScratchTheme
{
    // The folder is made beside the real themes because the preference holds a folder name, not a
    // path. QTemporaryDir replaces XXXXXX with letters that make the name unique. A failed
    // expectation here only records the failure; the constructor still runs to its end.
    explicit ScratchTheme(const QString& from)
        : dir(guitest::resourcesDir() + "/config/themes/scratch_XXXXXX")
    {
        EXPECT_TRUE(dir.isValid());
        const QString source = guitest::resourcesDir() + "/config/themes/" + from;
        QDir().mkpath(dir.path() + "/icons");
        // Only plain files are copied, in two passes: those directly in the theme folder, then
        // those in icons. Any other subfolder would be left out, so a theme that gains one needs a
        // further pass here.
        for (const QString& rel : QDir(source).entryList(QDir::Files))
            QFile::copy(source + "/" + rel, dir.path() + "/" + rel);
        for (const QString& rel : QDir(source + "/icons").entryList(QDir::Files))
            QFile::copy(source + "/icons/" + rel, dir.path() + "/icons/" + rel);
    }
    // The last component of the temporary path, which is the form the "theme" preference takes.
    QString name() const { return QDir(dir.path()).dirName(); }
    QTemporaryDir dir;
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class MainWindowSetUpTest : public MainWindowFixture
{
};

} // namespace

// The spies are attached in the callback passed to openWindow, which has to run before the lists
// are filled. A spy made after openWindow returned would count zero for all three boxes and could
// not tell a blocked fill from an announced one.
TEST_F(MainWindowSetUpTest, TheItemListsAreFilledInOrderTheFixedOnesWithSignalsBlocked)
{
    // Held by pointer because the spies can only be built once the window exists, inside the
    // callback, yet must outlive it to be read below. A QSignalSpy is a QObject and cannot be
    // assigned into a variable declared earlier.
    std::unique_ptr<QSignalSpy> white_balance, modes, resolutions;
    MainWindow& w = openWindow({}, [&](MainWindow& m) {
        white_balance = std::make_unique<QSignalSpy>(
            m.WhiteBalanceComboBox, qOverload<int>(&QComboBox::currentIndexChanged));
        modes = std::make_unique<QSignalSpy>(m.rendererSettingsMode,
                                             qOverload<int>(&QComboBox::currentIndexChanged));
        resolutions = std::make_unique<QSignalSpy>(m.resolutionCombo,
                                                   qOverload<int>(&QComboBox::currentIndexChanged));
    });
    EXPECT_EQ(itemTexts(w.stackSelector),
              QStringList({"Imaging", "Render Settings", "Light Layers", "Network Rendering",
                           "Render Queue", "Render Log"}));
    EXPECT_EQ(itemTexts(w.WhiteBalanceComboBox),
              QStringList({"E", "D50", "D55", "D65", "D75", "A", "B", "C", "9300", "F2", "F7", "F11"}));
    EXPECT_EQ(itemTexts(w.rendererSettingsMode),
              QStringList({"Path tracing", "Bidirectional path tracing", "Path tracing with MLT",
                           "Bidirectional with MLT", "Material ID tracer", "Depth", "Shadows"}));
    EXPECT_EQ(itemTexts(w.resolutionCombo),
              QStringList({"640x480", "800x600", "1024x768", "1280x1024", "1920x1200"}));
    // Adding the first item to an empty combo box moves its current index from -1 to 0, which
    // emits currentIndexChanged. A count of 0 therefore shows that signals were blocked during the
    // fill, not merely that nothing was chosen afterwards.
    EXPECT_EQ(white_balance->count(), 0);
    EXPECT_EQ(modes->count(), 0);
    // The resolution presets are filled unblocked: the first becomes current, announced once.
    ASSERT_EQ(resolutions->count(), 1);
    // The first at(0) picks the emission, the second its argument: the new index, 0.
    EXPECT_EQ(resolutions->at(0).at(0).toInt(), 0);
    // The blocking has to end with the fill, or a later choice by the user would reach no slot.
    EXPECT_FALSE(w.WhiteBalanceComboBox->signalsBlocked());
    EXPECT_FALSE(w.rendererSettingsMode->signalsBlocked());

    // The camera response names of Resources/, without ".txt" and "source.txt".
    EXPECT_EQ(MainWindowTestAccess::cameraResponseFunctionNames(w), QStringList({"dscs315"}));
    // The Windows menu ends with the five docks' toggles after a separator.
    const QList<QAction*> windows = w.menuWindows->actions();
    // Six entries are needed for the indices below: the separator at size - 6 and five toggles
    // from size - 5 to size - 1. Without this assertion a shorter menu would be indexed below
    // zero. Of the toggles, the first and the last are compared with their docks.
    ASSERT_GE(windows.size(), 6);
    EXPECT_TRUE(windows[windows.size() - 6]->isSeparator());
    EXPECT_EQ(windows[windows.size() - 5], w.settingsDockWidget->toggleViewAction());
    EXPECT_EQ(windows.back(), w.materialPreviewDockWidget->toggleViewAction());
    EXPECT_EQ(w.actionShow_Scene_File->text(), "Show Scene File in File Manager");
    EXPECT_EQ(w.actionShow_Render_Folder->text(), "Show Render Folder in File Manager");
    EXPECT_EQ(w.actionShowLastSavedImage->text(), "Show Last Saved Image in File Manager");
    EXPECT_TRUE(w.toolBar->property("mac").toBool());
    EXPECT_TRUE(w.resolutionGroup->property("IsGroup").toBool());
    EXPECT_TRUE(w.resolutionGroupContents->property("IsGroupContents").toBool());
    // Nothing on this and the next two lines may show by default, although all three objects exist
    // in the window.
    EXPECT_FALSE(w.infoDisplayDockWidget->isVisible());
    EXPECT_FALSE(w.actionImport_Model->isVisible());
    EXPECT_FALSE(w.actionNew_Scene->isVisible());
    EXPECT_FALSE(w.maxContributionSpinBox->isEnabled());
    EXPECT_EQ(w.clientTableView->model() != nullptr, true);
    // The interval is in milliseconds, so the timer fires at most 20 times a second. It must
    // already be running when set-up ends.
    EXPECT_EQ(MainWindowTestAccess::updateTimer(w)->interval(), 50);
    EXPECT_TRUE(MainWindowTestAccess::updateTimer(w)->isActive());
}

// Stores states before the window opens, then checks each header's text, page, place in the layout
// and state, and lastly flips it to see its group follow. The rows stand in the same order as the
// window's array of headers, which is indexed in step with them.
TEST_F(MainWindowSetUpTest, TheTenHeadersStartFromTheirPreferencesAndHideTheirGroups)
{
    {
        // The inner block ends this object's life before the window is opened, so the preferences
        // are complete by the time set-up reads them.
        QSettings s = store();
        // These two values are the opposite of the defaults: without stored states the image
        // settings start expanded and compositing collapsed. A header that ignored its preference
        // would fail here.
        s.setValue("mainwindow/resolutionGroupChecked", false);
        s.setValue("mainwindow/compositingGroupChecked", true);
        // A value of the wrong kind reads as the header's default.
        s.setValue("mainwindow/gpuGroupChecked", "maybe");
        s.setValue("mainwindow/infoGroupChecked", QStringList({"a", "b"}));
    }
    MainWindow& w = openWindow();
    struct Row
    {
        const char* title;
        QWidget* page;
        // Position of the header in the page's layout. Header and group alternate, so the headers
        // take the even places: Tone Mapping is at 4 and its group at 5, and the next header
        // follows at 6.
        int index;
        QWidget* contents;
        bool expanded;
    };
    const Row rows[10] = {
        {"Image Settings", w.imagingScrollAreaWidgetContents, 0, w.resolutionGroupContents, false},
        {"Aperture Diffraction", w.imagingScrollAreaWidgetContents, 2,
         w.aperturediffractionGroupContents, true},
        {"Tone Mapping", w.imagingScrollAreaWidgetContents, 4, w.tonemappingGroupContents, true},
        {"White Point", w.imagingScrollAreaWidgetContents, 6, w.whitepointGroupContents, true},
        {"Colour Curves", w.imagingScrollAreaWidgetContents, 8, w.curvesGroupContents, true},
        {"Histogram", w.imagingScrollAreaWidgetContents, 10, w.histogramGroupContents, true},
        {"Compositing", w.imagingScrollAreaWidgetContents, 12, w.compositingGroupContents, true},
        {"Mode Configuration", w.renderSettingsScrollAreaWidgetContents, 0, w.renderGroupContents,
         true},
        {"OpenCL (GPU and CPU) Rendering", w.renderSettingsScrollAreaWidgetContents, 2,
         w.gpuGroupContents, true},
        {"Metadata", w.renderSettingsScrollAreaWidgetContents, 4, w.infoGroupContents, true},
    };
    const auto& headers = MainWindowTestAccess::headers(w);
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(rows[i].title);
        GroupHeader* h = headers[size_t(i)];
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->checkBox->text(), rows[i].title);
        EXPECT_EQ(h->parentWidget(), rows[i].page);
        EXPECT_EQ(rows[i].page->layout()->indexOf(h), rows[i].index);
        EXPECT_EQ(h->isExpanded(), rows[i].expanded);
        // isHidden is asked rather than isVisible because a widget on a page that is not showing
        // is never visible, whatever its own state. isHidden tells only whether the widget itself
        // was hidden.
        EXPECT_EQ(rows[i].contents->isHidden(), !rows[i].expanded);
        // Each header sits right above its group.
        QLayoutItem* next = rows[i].page->layout()->itemAt(rows[i].index + 1);
        ASSERT_NE(next, nullptr);
        // isAncestorOf is false for the widget itself, so the layout has to hold a frame around
        // the contents. The header hides the contents and leaves that frame in place.
        EXPECT_TRUE(next->widget()->isAncestorOf(rows[i].contents));
        // Flipping the state must carry over to the group. For a row that starts expanded,
        // setExpanded(false) has to leave the contents hidden, so isHidden equals the old state,
        // true.
        h->setExpanded(!rows[i].expanded);
        EXPECT_EQ(rows[i].contents->isHidden(), rows[i].expanded);
    }
}

// Needs a store without any header states. Index 6 is the Compositing header, as in the table of
// the test above; the other nine must start expanded.
TEST_F(MainWindowSetUpTest, WithoutStoredHeaderStatesOnlyCompositingStartsCollapsed)
{
    MainWindow& w = openWindow();
    const auto& headers = MainWindowTestAccess::headers(w);
    for (size_t i = 0; i < headers.size(); ++i)
        EXPECT_EQ(headers[i]->isExpanded(), i != 6) << i;
    EXPECT_TRUE(w.compositingGroupContents->isHidden());
    EXPECT_FALSE(w.resolutionGroupContents->isHidden());
}

// QObject::disconnect returns true only if it found a connection to break, so each row is proved
// without firing a signal and running its slot. The price is a window whose wiring is gone: a
// check that depends on a signal has to come before the row that removes it.
TEST_F(MainWindowSetUpTest, EveryConnectionOfTheTableIsMade)
{
    MainWindow& w = openWindow();
    struct Row
    {
        // Number of the connection, printed when its row fails. The rows left out of the array, 2
        // to 5 and 7, are checked after the loop.
        int row;
        QObject* sender;
        const char* signal;
        QObject* receiver;
        const char* slot;
    };
    QWidget* gv = w.graphicsView;
    QShortcut* copy = nullptr;
    // The shortcut is looked up by its key sequence among the view's children. If none matches,
    // the pointer stays null and the assertion below stops the test before the table uses it as a
    // sender.
    for (QShortcut* s : gv->findChildren<QShortcut*>())
        if (s->key() == QKeySequence("Ctrl+C"))
            copy = s;
    ASSERT_NE(copy, nullptr);
    // With this context the shortcut works only while the view or one of its children has the
    // focus, so Ctrl+C in a text field elsewhere in the window keeps its own meaning.
    EXPECT_EQ(copy->context(), Qt::WidgetWithChildrenShortcut);
    // The strings are compared by signature, so a changed parameter type in a signal or slot must
    // be changed here too. A slot may take fewer arguments than its signal: rows 40 and 41 drop
    // the int of valueChanged.
    const Row rows[] = {
        {1, &w, SIGNAL(resolutionChanged(int, int)), &w, SLOT(resolutionChangedSlot(int, int))},
        {6, MainWindowTestAccess::updateTimer(w), SIGNAL(timeout()), &w, SLOT(timerFired())},
        {8, w.movableControlButtonsGlView, SIGNAL(cameraUpdated()), &w, SLOT(cameraControllerChanged())},
        {9, w.movableControlButtonsGlView, SIGNAL(cameraManipulationStarted()), &w,
         SLOT(onCameraManipulationStarted())},
        {10, w.movableControlButtonsGlView, SIGNAL(cameraManipulationEnded()), &w,
         SLOT(onCameraManipulationEnded())},
        {11, w.movableControlButtonsGraphicsView, SIGNAL(cameraUpdated()), &w,
         SLOT(cameraControllerChanged())},
        {12, w.movableControlButtonsGraphicsView, SIGNAL(cameraManipulationStarted()), &w,
         SLOT(onCameraManipulationStarted())},
        {13, w.movableControlButtonsGraphicsView, SIGNAL(cameraManipulationEnded()), &w,
         SLOT(onCameraManipulationEnded())},
        {14, w.actionPan_and_Zoom_Tool, SIGNAL(triggered()), gv, SLOT(activatePanZoomTool())},
        {15, w.actionSelection_Tool, SIGNAL(triggered()), gv, SLOT(activateSelectionTool())},
        {16, w.actionActual_Size, SIGNAL(triggered()), gv, SLOT(resetZoom())},
        {17, w.actionZoom_to_Selection, SIGNAL(triggered()), gv, SLOT(zoomToSelection())},
        {18, gv, SIGNAL(setViewZoom(int)), &w, SLOT(setViewZoom(int))},
        {19, gv, SIGNAL(viewZoomed(int)), &w, SLOT(onViewZoomed(int))},
        {20, gv, SIGNAL(cameraUpdated()), &w, SLOT(cameraControllerChanged())},
        {21, gv, SIGNAL(cameraUpdatedAsTrackball()), &w, SLOT(cameraControllerChangedAsTrackball())},
        {22, gv, SIGNAL(pointPicked(double, double, PickerMode)), &w,
         SLOT(tracePointOnImage(double, double, PickerMode))},
        {23, gv, SIGNAL(mouseReleasedSignal()), &w, SLOT(onGraphicsViewMouseRelease())},
        {24, gv, SIGNAL(spaceBarPressedSignal()), &w, SLOT(onGraphicsViewSpaceBarPressedSignal())},
        {25, gv, SIGNAL(camTargetPointPicked(double, double)), &w,
         SLOT(onGraphicsViewCamTargetPointPicked(double, double))},
        {26, gv, SIGNAL(cameraManipulationStarted()), &w, SLOT(onCameraManipulationStarted())},
        {27, gv, SIGNAL(cameraManipulationEnded()), &w, SLOT(onCameraManipulationEnded())},
        {28, gv, SIGNAL(renderRegionSelectionChanged(bool)), &w,
         SLOT(onGraphicsViewRenderRegionSelectionChanged(bool))},
        {29, gv, SIGNAL(selectionToolCancelled()), &w, SLOT(onGraphicsViewSelectionToolCancelled())},
        {30, w.glDockWidget, SIGNAL(visibilityChanged(bool)), &w,
         SLOT(onGLDockWidgetVisibilityChanged(bool))},
        {31, w.tonemappingControls, SIGNAL(nodeChanged(Vestra::SceneNodeRef)), &w,
         SLOT(nodeChanged(Vestra::SceneNodeRef))},
        {32, w.curvesWidget, SIGNAL(nodeChanged(Vestra::SceneNodeRef)), &w,
         SLOT(nodeChanged(Vestra::SceneNodeRef))},
        {33, w.propertyEditor, SIGNAL(nodeChanged(Vestra::SceneNodeRef)), &w,
         SLOT(nodeChanged(Vestra::SceneNodeRef))},
        {34, w.propertyEditor, SIGNAL(pickFocusPoint()), gv, SLOT(activatePickerTool())},
        {35, w.propertyEditor, SIGNAL(nodeAdded()), &w, SLOT(nodeAdded())},
        {36, &w, SIGNAL(nodeUpdated(const Vestra::SceneNodeRef&)), w.propertyEditor,
         SLOT(nodeUpdated(const Vestra::SceneNodeRef&))},
        {37, w.renderQueueWidget, SIGNAL(currentItemsHaltConditionsChanged(RenderQueueItem*)), &w,
         SLOT(onHaltConditionsChanged())},
        {38, w.renderQueueWidget, SIGNAL(changeCurrentScene(RenderQueueItem*)), &w,
         SLOT(onChangeCurrentScene(RenderQueueItem*))},
        {39, w.renderQueueWidget, SIGNAL(queueOverrideSettingChanged()), &w,
         SLOT(queueOverrideSettingChanged())},
        {40, w.numHaltSpp, SIGNAL(valueChanged(int)), &w, SLOT(onHaltConditionsChanged())},
        {41, w.numHaltTime, SIGNAL(valueChanged(int)), &w, SLOT(onHaltConditionsChanged())},
        {42, w.sceneGraphWidget, SIGNAL(currentNodeChanged(Vestra::SceneNodeRef)), &w,
         SLOT(onCurrentNodeChanged(Vestra::SceneNodeRef))},
        {43, w.propertyEditor, SIGNAL(currentNodeChanged(Vestra::SceneNodeRef)), &w,
         SLOT(onCurrentNodeChanged(Vestra::SceneNodeRef))},
        {44, w.regionRenderCheckBox, SIGNAL(toggled(bool)), w.regionOnZeroAlphaCheckBox,
         SLOT(setEnabled(bool))},
        {45, w.regionRenderCheckBox, SIGNAL(toggled(bool)), w.regionOnZeroAlphaLabel,
         SLOT(setEnabled(bool))},
        {46, copy, SIGNAL(activated()), &w, SLOT(on_actionCopy_triggered())},
    };
    // Each expectation goes on after a failure, so one run reports every missing row by its
    // number.
    for (const Row& row : rows)
        EXPECT_TRUE(QObject::disconnect(row.sender, row.signal, row.receiver, row.slot))
            << "row " << row.row;
    // Rows 2 to 5: the two material database windows.
    for (QObject* db : {MainWindowTestAccess::onlineMaterialDatabase(w),
                        MainWindowTestAccess::localMaterialDatabase(w)})
    {
        // Two windows with two signals each make 2 x 2 = 4 connections, which are the four numbers
        // skipped in the array.
        EXPECT_TRUE(QObject::disconnect(db, SIGNAL(openMaterial(std::string)), &w,
                                        SLOT(openDownloadedMaterial(std::string))));
        EXPECT_TRUE(QObject::disconnect(db, SIGNAL(addMaterialToScene(std::string)), &w,
                                        SLOT(addMaterialToScene(std::string))));
    }
    // Row 7 is a connection of function pointers.
    EXPECT_TRUE(QObject::disconnect(w.OCLDevSelectionWidget,
                                    &OpenCLDeviceSelectionWidget::selectionChanged, &w, nullptr));
    // Each header's expandedChanged reaches its group's setVisible.
    QWidget* const groups[10] = {w.resolutionGroupContents, w.aperturediffractionGroupContents,
                                 w.tonemappingGroupContents, w.whitepointGroupContents,
                                 w.curvesGroupContents,      w.histogramGroupContents,
                                 w.compositingGroupContents, w.renderGroupContents,
                                 w.gpuGroupContents,         w.infoGroupContents};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_TRUE(QObject::disconnect(MainWindowTestAccess::headers(w)[i],
                                        SIGNAL(expandedChanged(bool)), groups[i],
                                        SLOT(setVisible(bool))))
            << i;
    // Keyboard tracking is off on the two halt boxes, so that they report finished edits.
    EXPECT_FALSE(w.numHaltSpp->keyboardTracking());
    EXPECT_FALSE(w.numHaltTime->keyboardTracking());
}

// Runs the same checks for no role and for both values of the -n argument, each in a window of its
// own.
TEST_F(MainWindowSetUpTest, TheNetworkRoleFollowsTheCommandLine)
{
    // The designer's state of the working-master box, before set-up touches it.
    bool designed = false;
    {
        // This window is built without the set-up, so it shows the box as the form file defines
        // it. Reading the state here keeps the first case right if the form's default changes. The
        // block destroys the window before the next one is opened.
        auto bare = guitest::makeMainWindow(app_data.path());
        designed = bare->workingMasterCheckBox->isChecked();
    }
    struct Case
    {
        QStringList args;
        bool action;
        bool working_master;
    };
    // Without arguments the action stays off and the box keeps its designed state. "-n m" must
    // turn the action on and clear the box, whatever the form says; "-n wm" turns on both.
    const Case cases[] = {
        {{}, false, designed},
        {{"-n", "m"}, true, false},
        {{"-n", "wm"}, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.join(" ").toStdString());
        MainWindow& w = openWindow(c.args);
        EXPECT_EQ(w.actionNetwork_Render->isChecked(), c.action);
        EXPECT_EQ(w.workingMasterCheckBox->isChecked(), c.working_master);
        // The reference w is dead after this call; the next round binds a new one.
        closeWindow();
    }
}

// Page 4 and a frame rate display that is on both differ from what the window shows without stored
// values, so neither check can pass by default.
TEST_F(MainWindowSetUpTest, StoredPagesFrameRateAndRecentFilesAreRestored)
{
    {
        QSettings s = store();
        s.setValue("mainwindow/currentRenderSettingsPageIndex", 4);
        s.setValue("show_fps", true);
        s.setValue("mainwindow/recentFiles", QStringList({"/a/one.vrs", "/b/two.vrq", "/c/three.vrs"}));
    }
    MainWindow& w = openWindow();
    // The stack and its selector are two widgets and have to agree: a selector left at 0 would
    // name a page other than the one shown.
    EXPECT_EQ(w.stackedWidget->currentIndex(), 4);
    EXPECT_EQ(w.stackSelector->currentIndex(), 4);
    EXPECT_TRUE(MainWindowTestAccess::showFrameRate(w));
    EXPECT_TRUE(w.menuRecent_Scenes->isEnabled());
    QStringList texts;
    // Collects the texts in menu order and breaks each action's connection, which succeeds only if
    // the entry was wired to recentFileSlot. An entry that is listed but does nothing would fail
    // here.
    for (QAction* a : w.menuRecent_Scenes->actions())
    {
        texts << a->text();
        EXPECT_TRUE(QObject::disconnect(a, SIGNAL(triggered()), &w, SLOT(recentFileSlot())));
    }
    EXPECT_EQ(texts, QStringList({"/a/one.vrs", "/b/two.vrq", "/c/three.vrs"}));
}

TEST_F(MainWindowSetUpTest, PreferencesUnfitToUseReadAsTheirDefaults)
{
    struct Case
    {
        const char* what;
        // An invalid QVariant leaves the key out of the store, as for the recent list.
        QVariant page;
        QVariant recent; // invalid: absent
        int page_shown;
        int recent_actions;
    };
    // Makes 50 entries, a path followed by an empty string 25 times. The empty ones must be
    // dropped before the limit of 20 is applied: cutting to 20 first would leave only ten paths,
    // s0 to s9.
    QStringList many;
    for (int i = 0; i < 25; ++i)
        many << QString("/scenes/s%1.vrs").arg(i) << QString();
    // The selector has six pages, 0 to 5, so 6 is the first index past the end and -1 the first
    // before the start. Both must read as page 0, as must a word.
    const Case cases[] = {
        {"absent", QVariant(), QVariant(), 0, 0},
        {"a page past the last, an empty list", 6, QStringList(), 0, 0},
        {"a negative page, 25 paths among empty entries", -1, many, 0, 20},
        {"a word for the page, a number for the list", "third", 17, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            QSettings s = store();
            // Clears what the previous case stored, so that an absent key really is absent in this
            // one.
            s.clear();
            if (c.page.isValid())
                s.setValue("mainwindow/currentRenderSettingsPageIndex", c.page);
            if (c.recent.isValid())
                s.setValue("mainwindow/recentFiles", c.recent);
            // QVariant turns a non-empty string other than "0" or "false" into true, so a plain
            // toBool would switch the display on. The false expected below requires the stored
            // text to be checked first.
            s.setValue("show_fps", "often");
        }
        MainWindow& w = openWindow();
        EXPECT_EQ(w.stackedWidget->currentIndex(), c.page_shown);
        EXPECT_EQ(w.menuRecent_Scenes->actions().size(), c.recent_actions);
        // The menu is enabled exactly when it has an entry to offer.
        EXPECT_EQ(w.menuRecent_Scenes->isEnabled(), c.recent_actions > 0);
        if (c.recent_actions == 20)
        {
            // The first twenty paths are kept in their stored order: s0 leads and s19 closes the
            // menu, while s20 to s24 are dropped.
            EXPECT_EQ(w.menuRecent_Scenes->actions().front()->text(), "/scenes/s0.vrs");
            EXPECT_EQ(w.menuRecent_Scenes->actions().back()->text(), "/scenes/s19.vrs");
        }
        EXPECT_FALSE(MainWindowTestAccess::showFrameRate(w));
        closeWindow();
    }
}

// The clamped value is not read directly. Each stored sensitivity is turned into the camera
// movement it produces, and a value outside the range must give exactly the movement of the
// nearest limit, 5 or -5.
TEST_F(MainWindowSetUpTest, TheMouseSensitivityIsClampedToTheOptionsRange)
{
    // The heading a one-pixel drag turns the camera by, for a stored sensitivity.
    const auto turn = [&](const QVariant& stored) {
        // Stored before the window opens, since the sensitivity is read during set-up.
        store().setValue("mouse_sensitivity", stored);
        MainWindow& w = openWindow();
        CameraController& c = MainWindowTestAccess::cameraController(w);
        // Every measurement starts from the same pose and settings, so only the sensitivity can
        // make two results differ. That is what allows exact comparison of the doubles below.
        c.initialise(Vec3d(0, 0, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.035, 0, 0);
        const double before = c.getAngles().x;
        // No translation and a single unit in the second rotation component; the change shows up
        // in the x angle.
        c.update(Vec3d(0, 0, 0), Vec2d(0, 1));
        const double d = c.getAngles().x - before;
        closeWindow();
        return d;
    };
    const double at_5 = turn(5);
    const double at_4 = turn(4);
    const double huge = turn(1000000);
    const double at_minus_5 = turn(-5);
    const double tiny = turn(-1000000);
    EXPECT_TRUE(std::isfinite(huge));
    EXPECT_NE(at_5, 0.0);
    // Shows that the sensitivity has an effect inside the range. Without this the equalities below
    // would also hold for a window that ignored the preference.
    EXPECT_NE(at_5, at_4);
    EXPECT_EQ(huge, at_5);
    EXPECT_EQ(tiny, at_minus_5);
    EXPECT_NE(tiny, 0.0);
}

// The frames are compared with complete style sheets as strings, so a changed space or line break
// fails as well as a changed colour.
TEST_F(MainWindowSetUpTest, TheOverlayFramesLieAt42WithTheirTwoStylesHidden)
{
    const QString style_a =
        ".QFrame{ border: 2px solid white;\nbackground: qlineargradient(spread:pad, x1:0, y1:0, "
        "x2:0, y2:1, stop:0 rgba(0,0,0, 255), stop:1 rgba(60,60,60, 255));\n}\n.QLabel{\n"
        "background: none;\ncolor: white;\nfont-weight: bold;\n}";
    // Differs from the first style in its rounded corners and in the end colour of the gradient, a
    // red (150, 60, 60) in place of the grey (60, 60, 60). The line break after the opening brace
    // also belongs to it.
    const QString style_b =
        ".QFrame{\nborder-radius: 12px;\nborder: 2px solid white;\nbackground: "
        "qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(0,0,0, 255), stop:1 "
        "rgba(150,60,60, 255));\n}\n.QLabel{\nbackground: none;\ncolor: white;\nfont-weight: "
        "bold;\n}";
    // Pins the length of the expected text itself, which is pieced together from several literals
    // where a lost character is easy to miss.
    EXPECT_EQ(style_a.size(), 215);
    MainWindow& w = openWindow();
    QFrame* updating = MainWindowTestAccess::updatingImageFrame(w);
    QFrame* error = MainWindowTestAccess::errorFrame(w);
    for (QFrame* f : {updating, error})
    {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->parentWidget(), w.leftFrame);
        EXPECT_EQ(f->pos(), QPoint(42, 42));
        EXPECT_TRUE(f->isHidden());
        // The frame must have taken the size its contents ask for, even though it is hidden and
        // has never been shown.
        EXPECT_EQ(f->size(), f->sizeHint());
    }
    EXPECT_EQ(updating->styleSheet(), style_a);
    EXPECT_EQ(error->styleSheet(), style_b);
}

// Walks one window through its title forms. The state carries over from step to step: the queue's
// file name set early on stays in the title until a later step removes it, so the order of the
// steps matters.
TEST_F(MainWindowSetUpTest, TheTitleNamesTheViewedImageOrTheQueueAndItsScene)
{
    MainWindow& w = openWindow();
    EXPECT_EQ(w.windowTitle(), "Vestra Renderer");

    RenderQueue& queue = w.renderQueueWidget->getRenderQueue();
    QTemporaryDir dir(guitest::programFolder() + "/queue_XXXXXX");
    queue.addScene("/scenes/room.vrs", 1, -1, -1);
    // Saving gives the queue its file name, and with it the first part of the title.
    queue.saveToFile(dir.path().toStdString() + "/night.vrq");
    // The asterisk marks unsaved changes and follows the scene's name directly, giving
    // "room.vrs*"; with the flag back at 0 it has to go again.
    MainWindowTestAccess::loadedScene(w).setModified(1);
    w.updateWindowTitle();
    EXPECT_EQ(w.windowTitle(), "night.vrq : room.vrs* - Vestra Renderer");
    MainWindowTestAccess::loadedScene(w).setModified(0);
    w.updateWindowTitle();
    EXPECT_EQ(w.windowTitle(), "night.vrq : room.vrs - Vestra Renderer");

    // A viewed image takes the scene's place after the colon, while the queue's name stays in
    // front.
    MainWindowTestAccess::setViewedImagePath(w, "/pictures/sunset.exr");
    w.updateWindowTitle();
    EXPECT_EQ(w.windowTitle(), "night.vrq : sunset.exr - Vestra Renderer");

    // A path that ends in a separator has no file name: the title is the product's alone.
    MainWindowTestAccess::setViewedImagePath(w, "/pictures/");
    // Without a file name the queue's part is dropped too, although the queue is still open.
    w.updateWindowTitle();
    EXPECT_EQ(w.windowTitle(), "Vestra Renderer");

    // An unchanged title is not set again.
    QSignalSpy changes(&w, &QWidget::windowTitleChanged);
    w.updateWindowTitle();
    EXPECT_EQ(changes.count(), 0);
    // With the queue emptied and no image viewed, the title comes out as the bare product name
    // once more. The window already shows that, so the signal must stay silent here as well.
    queue.clear();
    MainWindowTestAccess::setViewedImagePath(w, "");
    w.updateWindowTitle();
    EXPECT_EQ(changes.count(), 0);
}

// Compares the whole palette, every role in every colour group, with the one from before the load.
// A role changed by mistake therefore fails, as does a listed role that was missed in one group.
TEST_F(MainWindowSetUpTest, TheDarkThemeChangesExactlyFivePaletteRolesAndDefaultRestoresThem)
{
    MainWindow& w = openWindow({}, nullptr, false);
    const QPalette start = defaultPalette;
    store().setValue("theme", "dark");
    MainWindowTestAccess::loadCurrentTheme(w);
    EXPECT_EQ(Theme::getCurrentThemeName(), "dark");
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    const QPalette dark = QApplication::palette();
    // The Base colour is taken from the theme and not written out; the line after the table pins
    // that theme colour to (38, 38, 38), so the expectation cannot drift with it.
    const std::pair<QPalette::ColorRole, QColor> changed[] = {
        {QPalette::Light, QColor(10, 10, 10)},      {QPalette::Dark, QColor(38, 38, 38)},
        {QPalette::ButtonText, QColor(100, 100, 100)}, {QPalette::Shadow, QColor(38, 38, 38)},
        {QPalette::Base, Theme::getBackgroundColour2()},
    };
    EXPECT_EQ(Theme::getBackgroundColour2(), QColor(38, 38, 38));
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r)
        {
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            // Starts from the old colour and is replaced only for a listed role. The replacement
            // does not look at the group, so active, inactive and disabled must all get the new
            // colour.
            QColor expected = start.color(group, role);
            for (const auto& [changed_role, colour] : changed)
                if (changed_role == role)
                    expected = colour;
            EXPECT_EQ(dark.color(group, role), expected) << "group " << g << " role " << r;
        }
    // A brush with a pattern or a texture can report the same colour, so the style is checked
    // separately.
    EXPECT_EQ(dark.brush(QPalette::Active, QPalette::Base).style(), Qt::SolidPattern);

    // Going back must undo all five changes. A load that started from the current palette instead
    // of the default one would leave the dark colours in place.
    store().setValue("theme", "default");
    MainWindowTestAccess::loadCurrentTheme(w);
    EXPECT_EQ(Theme::getCurrentThemeName(), "default");
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r)
            EXPECT_EQ(QApplication::palette().color(QPalette::ColorGroup(g), QPalette::ColorRole(r)),
                      start.color(QPalette::ColorGroup(g), QPalette::ColorRole(r)));
    // The theme's own icons.
    EXPECT_FALSE(w.actionPickInfo->icon().isNull());
    EXPECT_FALSE(w.actionOpen->icon().isNull());
}

TEST_F(MainWindowSetUpTest, AThemeNameThatIsNoFolderOrAPathGivesTheDefault)
{
    // Set-up applied "default"; each name below must come back to it. The window's own record
    // and palette are spoilt before each load (cheaply: a change of style sheet costs seconds
    // here), so that only a load that chose "default" puts them right.
    MainWindow& w = openWindow({}, nullptr, false);
    // Taken while the default theme is in force, as the reference for every name in the loop.
    const QString default_sheet = qApp->styleSheet();
    QPalette spoilt = defaultPalette;
    // A colour no theme uses here, put into one of the roles a theme load sets. If a load returned
    // early, this colour would still be there.
    spoilt.setColor(QPalette::Base, QColor(1, 2, 3));
    // A missing folder, relative and absolute paths, the themes folder itself, nothing at all, and
    // a path with backslashes. Some of these resolve to a folder that exists, so testing for
    // existence alone is not enough: the name has to be that of a folder directly under themes.
    for (const char* name : {"nosuch", "../dark", "dark/..", "/tmp", ".", "", "dark\\..\\dark"})
    {
        SCOPED_TRACE(name);
        // The record now holds "dark" with a made-up folder, so both the name and the folder
        // checked below have to be written anew by the load.
        Theme::setCurrentTheme("dark", "elsewhere");
        QApplication::setPalette(spoilt);
        store().setValue("theme", name);
        MainWindowTestAccess::loadCurrentTheme(w);
        EXPECT_EQ(Theme::getCurrentThemeName(), "default");
        EXPECT_EQ(Theme::getCurrentThemeDir(),
                  guitest::resourcesDir().toStdString() + "/config/themes/default");
        EXPECT_EQ(QApplication::palette().color(QPalette::Base), defaultPalette.color(QPalette::Base));
        EXPECT_EQ(qApp->styleSheet(), default_sheet);
    }
    // A stored value of the wrong kind reads as no theme.
    store().setValue("theme", QStringList({"dark", "dark"}));
    // The stored list holds two strings because QVariant converts a list of exactly one string to
    // that string, which would then be a valid theme name. The record is spoilt first, as in the
    // loop, so that "default" can only come from this load.
    Theme::setCurrentTheme("dark", "elsewhere");
    MainWindowTestAccess::loadCurrentTheme(w);
    EXPECT_EQ(Theme::getCurrentThemeName(), "default");
}

// Spoils a copy of the dark theme in two ways and loads it once. The sheet fails as a whole and
// leaves the old one standing, while the theme's name and its icons are taken over all the same.
TEST_F(MainWindowSetUpTest, ASheetThatDoesNotLoadKeepsThePreviousWhileIconsStillChange)
{
    MainWindow& w = openWindow({}, nullptr, false);
    const QString previous_sheet = qApp->styleSheet();
    ASSERT_FALSE(previous_sheet.isEmpty());

    ScratchTheme broken("dark");
    {
        // The constants without backgroundColour2.
        QFile f(broken.dir.path() + "/constants.txt");
        // Truncate empties the copied file, so only the two constants written next are defined.
        // The surrounding block closes the file, which puts the text on disk before the theme is
        // loaded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("backgroundColour = rgb(1, 2, 3)\ntextColour = rgb(9, 9, 9)\n");
    }
    // One icon missing: an empty icon, and no message for it.
    ASSERT_TRUE(QFile::remove(broken.dir.path() + "/icons/region.png"));
    store().setValue("theme", broken.name());
    // Set up before the load, because the message appears while loadCurrentTheme is running and
    // has to be answered there.
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    MainWindowTestAccess::loadCurrentTheme(w);
    // Exactly one message: the undefined constant reports itself, the missing icon does not.
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].kind, "QErrorMessage");
    EXPECT_EQ(closer.seen()[0].text, "Error: Expected constant $backgroundColour2$ to be defined.");
    EXPECT_EQ(qApp->styleSheet(), previous_sheet);
    // The record names the scratch theme even though its sheet was refused.
    EXPECT_EQ(Theme::getCurrentThemeName(), broken.name().toStdString());
    EXPECT_TRUE(w.actionRegion_Render->icon().isNull());
    EXPECT_FALSE(w.actionOpen->icon().isNull());
    // The icons are the scratch theme's: its files, not the default theme's.
    const QImage expected(broken.dir.path() + "/icons/open.png");
    // The pixmap is asked for in the file's own size, so no scaling blurs the comparison, and both
    // images are brought to the same pixel format.
    const QImage shown = w.actionOpen->icon().pixmap(expected.size()).toImage().convertToFormat(
        QImage::Format_ARGB32);
    // Within one step: the icon's pixmap passes through premultiplied alpha.
    guitest::expectImagesNear(shown, expected.convertToFormat(QImage::Format_ARGB32), 1);
}

// Checks the items of each scene right after set-up, before anything is loaded or rendered.
TEST_F(MainWindowSetUpTest, TheThreeGraphicsScenesHoldTheirItems)
{
    MainWindow& w = openWindow();
    // The logo over black.
    QGraphicsScene& logo = MainWindowTestAccess::noScene(w);
    EXPECT_EQ(logo.backgroundBrush().color(), QColor(0, 0, 0));
    ASSERT_EQ(logo.items().size(), 1);
    auto* logo_item = dynamic_cast<QGraphicsPixmapItem*>(logo.items()[0]);
    ASSERT_NE(logo_item, nullptr);
    EXPECT_EQ(logo_item->pos(), QPointF(40, 48));
    // The size is compared with the file's, which rules out a scaled logo. Two images that both
    // failed to load would agree in size, so the null check that follows is needed too.
    EXPECT_EQ(logo_item->pixmap().size(), QImage(guitest::resourcesDir() + "/resources/vestra.png").size());
    EXPECT_FALSE(logo_item->pixmap().isNull());

    // The render scene: checkerboard, image and plate in that order from the bottom, then the
    // hidden cross-hair.
    QGraphicsScene& render = MainWindowTestAccess::renderScene(w);
    // The value reads as alpha, red, green, blue: opaque, with 0x14 = 20 in each channel.
    EXPECT_EQ(render.backgroundBrush().color().rgba(), 0xff141414u);
    // AscendingOrder lists the bottom item first; the default order of items() is the reverse.
    const QList<QGraphicsItem*> bottom_up = render.items(Qt::AscendingOrder);
    // Items inside a group count as well: three pixmap items, the cross-hair group and its four
    // lines make 3 + 1 + 4 = 8.
    ASSERT_EQ(bottom_up.size(), 8);
    EXPECT_EQ(bottom_up[0], MainWindowTestAccess::checkerboardItem(w));
    EXPECT_EQ(bottom_up[1], MainWindowTestAccess::imageItem(w));
    EXPECT_EQ(bottom_up[2], MainWindowTestAccess::platedItem(w));
    QGraphicsItemGroup* cross = MainWindowTestAccess::crossHair(w);
    EXPECT_EQ(bottom_up[3], cross);
    EXPECT_FALSE(cross->isVisible());
    const QList<QGraphicsItem*> lines = cross->childItems();
    ASSERT_EQ(lines.size(), 4);
    const struct
    {
        QLineF line;
        int width;
        QColor colour;
    } expected_lines[4] = {
        {QLineF(-11, 0, 11, 0), 3, QColor(40, 40, 40)},
        {QLineF(0, -11, 0, 11), 3, QColor(40, 40, 40)},
        {QLineF(-10, 0, 10, 0), 2, QColor(230, 230, 230)},
        {QLineF(0, -10, 0, 10), 2, QColor(230, 230, 230)},
    };
    for (int i = 0; i < 4; ++i)
    {
        auto* line = dynamic_cast<QGraphicsLineItem*>(lines[i]);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->line(), expected_lines[i].line) << i;
        EXPECT_EQ(line->pen().width(), expected_lines[i].width) << i;
        EXPECT_EQ(line->pen().color(), expected_lines[i].colour) << i;
    }
    // The three items exist from the start but hold no picture until there is one to show.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(static_cast<QGraphicsPixmapItem*>(bottom_up[i])->pixmap().isNull());

    // The start prompt.
    QGraphicsScene& blank = MainWindowTestAccess::blankScene(w);
    EXPECT_EQ(blank.backgroundBrush().color(), QColor(0, 0, 0));
    QGraphicsTextItem* prompt = nullptr;
    QGraphicsPixmapItem* icon = nullptr;
    // The two items are told apart by their type, so their stacking order does not matter here.
    // Either pointer stays null if its kind is missing, which the assertions below catch.
    for (QGraphicsItem* item : blank.items())
    {
        if (auto* t = dynamic_cast<QGraphicsTextItem*>(item))
            prompt = t;
        if (auto* p = dynamic_cast<QGraphicsPixmapItem*>(item))
            icon = p;
    }
    ASSERT_NE(prompt, nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(prompt->toPlainText(), "Click to start rendering");
    EXPECT_EQ(prompt->pos(), QPointF(30, -6));
    EXPECT_EQ(prompt->scale(), 1.6);
    EXPECT_EQ(prompt->defaultTextColor(), QColor(Qt::white));
    EXPECT_EQ(icon->pos(), QPointF(0, 0));
    EXPECT_FALSE(icon->pixmap().isNull());

    // The view: the logo scene, strong focus, smooth drawing, drops accepted.
    EXPECT_EQ(w.graphicsView->scene(), &logo);
    EXPECT_EQ(w.graphicsView->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(w.graphicsView->renderHints().testFlag(QPainter::Antialiasing));
    EXPECT_TRUE(w.graphicsView->renderHints().testFlag(QPainter::SmoothPixmapTransform));
    EXPECT_TRUE(w.graphicsView->acceptDrops());
    EXPECT_TRUE(w.acceptDrops());
}

// Compares what the view really paints with an image composed by hand, so it covers the view's
// background, scrolling and placement, which the item checks above cannot see.
TEST_F(MainWindowSetUpTest, TheEmptyWindowShowsTheLogoAndNoSceneLoaded)
{
    MainWindow& w = openWindow();
    // Lets pending layout and paint events run first; until then the view may not have its final
    // size.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.statusText->text(), "No scene loaded.");
    const QImage shown = guitest::grab(w.graphicsView);
    // The expectation from the data: black, and the logo file where the view puts the scene's
    // point (40, 48).
    QImage expected(shown.size(), QImage::Format_ARGB32);
    expected.fill(QColor(0, 0, 0));
    {
        QPainter p(&expected);
        // mapFromScene turns the scene point into view pixels, taking the view's centring into
        // account. drawImage then paints the file unscaled, so the images match only while the
        // view stands at its actual size.
        p.drawImage(w.graphicsView->mapFromScene(QPointF(40, 48)),
                    QImage(guitest::resourcesDir() + "/resources/vestra.png"));
    }
    guitest::expectImagesNear(shown, expected, 1);
}

// Emits the device widget's signal by hand to run the window's handler without any OpenCL device
// being present.
TEST_F(MainWindowSetUpTest, WithGpuOnAndNoDeviceLeftTheGpuBoxIsUncheckedSilently)
{
    MainWindow& w = openWindow();
    // Ticked before the spy is made, so that this change is not counted.
    w.gpuAccelerationCheckBox->setChecked(true);
    QSignalSpy toggled(w.gpuAccelerationCheckBox, &QCheckBox::toggled);
    // The handler's case depends on an empty selection; a device that was still selected would
    // make the rest of the test meaningless.
    ASSERT_TRUE(w.OCLDevSelectionWidget->getSelectedDevices().empty());
    emit w.OCLDevSelectionWidget->selectionChanged();
    EXPECT_FALSE(w.gpuAccelerationCheckBox->isChecked());
    // The box changed from ticked to unticked without a toggled signal, so the change was made
    // with signals blocked. The blocking has to end again, or the user's next click would go
    // unheard.
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_FALSE(w.gpuAccelerationCheckBox->signalsBlocked());
    // Unticked, nothing happens.
    emit w.OCLDevSelectionWidget->selectionChanged();
    EXPECT_FALSE(w.gpuAccelerationCheckBox->isChecked());
    EXPECT_EQ(toggled.count(), 0);
}
