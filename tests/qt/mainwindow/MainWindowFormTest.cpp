// The main window's form as the program builds it: every named object with its class and
// state, the actions' texts, tool tips, shortcuts and icons, the menus and tool bars in order,
// the docks, the side panel's pages, the spin boxes and real-number controls, and the tab order.

#include "qt/controls/RealControl.h"
#include "qt/renderview/HistogramWidget.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/Wait.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace
{

// One window serves the whole suite, as building it is the costly part. Tests therefore see what
// earlier ones left behind: those that change connections, the selector, the log or visibility
// undo it at their end, and those that read starting values rely on running before the tests that
// change them.
class MainWindowFormTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Created before the window, whose constructor is given this folder's path.
        folder = new guitest::AppDataFolder;
        QElapsedTimer t;
        t.start();
        // In place before the construction, so that messages given by the constructor are
        // recorded.
        guitest::QtMessageRecorder messages;
        // release() hands the window over to the static pointer; TearDownTestSuite deletes it.
        window = guitest::makeMainWindow(folder->path()).release();
        // Copied to the heap because the recorder ends with this function, while the first test
        // reads the list later.
        construction_warnings = new QStringList(messages.warnings());
        // Printed for information and not checked. Nanoseconds divided by 1e6 give milliseconds,
        // so 1250000000 prints as 1250 ms. The making of the data folder falls before the timer's
        // start and is not included.
        std::printf("MainWindow construction: %.0f ms (sanitized test tree)\n", t.nsecsElapsed() / 1e6);
    }
    static void TearDownTestSuite()
    {
        // The window goes first: deleting the folder object removes the directory from disk, and
        // the window was built to use it. Deleting here, and not in a static destructor, also
        // keeps the widget from outliving the application object.
        delete window;
        window = nullptr;
        delete folder;
        folder = nullptr;
        delete construction_warnings;
        construction_warnings = nullptr;
    }

    // Owned by the suite from set-up to tear-down, and outlives the window.
    static guitest::AppDataFolder* folder;
    // A plain owning pointer, null outside the suite's run; the tests use it without a null check.
    static MainWindow* window;
    // What Qt said while the window was built: a slot named after an object and a signal that
    // finds neither is a warning of the connection by name.
    static QStringList* construction_warnings;
};

guitest::AppDataFolder* MainWindowFormTest::folder = nullptr;
MainWindow* MainWindowFormTest::window = nullptr;
QStringList* MainWindowFormTest::construction_warnings = nullptr;

// Lists actions by object name so that a menu or bar can be compared with a table of strings. A
// separator becomes "-", and an action that opens a submenu is given its menu's name, because the
// name the form sets is on the menu and not on that action. The File menu thus reads "-",
// "menuRecent_Scenes", "-", "actionExit" at its end.
QStringList entriesOf(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions)
        out << (a->isSeparator() ? QString("-") : a->menu() ? a->menu()->objectName() : a->objectName());
    return out;
}

} // namespace

TEST_F(MainWindowFormTest, TheWindowAndItsObjectsHaveTheirClasses)
{
    // Any recorded warning fails this, not just those about connections; the joined texts show
    // which one it was.
    EXPECT_TRUE(construction_warnings->isEmpty()) << construction_warnings->join("\n").toStdString();
    // Slots connected by name to the form's objects, a few of every kind: a connection that
    // exists can be taken away (and is given back).
    const char* connected[][3] = {
        {"actionOpen", SIGNAL(triggered()), SLOT(on_actionOpen_triggered())},
        {"zoomSlider", SIGNAL(valueChanged(int)), SLOT(on_zoomSlider_valueChanged(int))},
        {"resolutionCombo", SIGNAL(currentIndexChanged(int)), SLOT(on_resolutionCombo_currentIndexChanged(int))},
        {"WhiteBalanceComboBox", SIGNAL(currentIndexChanged(int)),
         SLOT(on_WhiteBalanceComboBox_currentIndexChanged(int))},
        {"whitepoint_x_spin", SIGNAL(valueChanged(double)), SLOT(on_whitepoint_x_spin_valueChanged(double))},
        {"compositingImagePathFileSelect", SIGNAL(filenameChanged(QString)),
         SLOT(on_compositingImagePathFileSelect_filenameChanged(QString))},
        {"regionRenderCheckBox", SIGNAL(clicked()), SLOT(on_regionRenderCheckBox_clicked())},
        {"stackedWidget", SIGNAL(currentChanged(int)), SLOT(on_stackedWidget_currentChanged(int))},
        {"cancelSceneBuilding", SIGNAL(clicked()), SLOT(on_cancelSceneBuilding_clicked())},
    };
    for (const auto& c : connected)
    {
        QObject* sender = window->findChild<QObject*>(c[0]);
        ASSERT_NE(sender, nullptr) << c[0];
        // disconnect() returns true when it removed at least one connection, which proves that one
        // existed. It says nothing of how many there were, since it removes every match.
        EXPECT_TRUE(QObject::disconnect(sender, c[1], window, c[2])) << c[0] << " " << c[2];
        // The window is shared, so the connection is made again before other tests use it. Exactly
        // one is put back.
        QObject::connect(sender, c[1], window, c[2]);
    }
    EXPECT_EQ(window->objectName(), "MainWindow");
    // Holds as long as no earlier test resizes or shows the window.
    EXPECT_EQ(window->size(), QSize(1327, 958));
    EXPECT_EQ(window->minimumSize(), QSize(0, 0));
    EXPECT_EQ(window->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(window->dockOptions(), QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                                         QMainWindow::AllowTabbedDocks);
    EXPECT_EQ(window->windowTitle(), "MainWindow");
    EXPECT_EQ(window->toolTip(), "");
    EXPECT_TRUE(window->acceptDrops());
    // inherits() asks the window's qt_metacast, which can know a second base class that is outside
    // the chain of meta-objects. The dynamic_cast looks for the same base through C++ type
    // information.
    EXPECT_TRUE(window->inherits("Ui::MainWindow") || dynamic_cast<Ui::MainWindow*>(window));

    struct Row
    {
        const char* name;
        // The exact class name from the meta-object: an object of a derived class that has its own
        // meta-object does not count as its base.
        const char* cls;
    };
    const Row rows[] = {
        {"centralwidget", "QWidget"},
        {"movableControlButtonsGraphicsView", "MovementControlButtons"},
        {"frame", "QFrame"},
        {"leftFrame", "QFrame"},
        {"graphicsView", "VestraGraphicsView"},
        {"bottomFrame", "QFrame"},
        {"progressBar", "QProgressBar"},
        {"cancelSceneBuilding", "QPushButton"},
        {"statusText", "QLabel"},
        {"zoomLabel", "QLabel"},
        {"zoomCombo", "QComboBox"},
        {"zoomSlider", "QSlider"},
        {"ResetZoomButton", "QPushButton"},
        {"menubar", "QMenuBar"},
        {"toolBar", "QToolBar"},
        {"toolBarRealtime", "QToolBar"},
        {"settingsDockWidget", "QDockWidget"},
        {"dockWidgetContents", "QWidget"},
        {"sidebarFrame", "QFrame"},
        {"gradient_box", "QFrame"},
        {"stackSelector", "QComboBox"},
        {"stackedWidget", "QStackedWidget"},
        {"scrollArea", "QScrollArea"},
        {"imagingScrollAreaWidgetContents", "QWidget"},
        {"resolutionGroup", "QWidget"},
        {"resolutionGroupContents", "QWidget"},
        {"resolutionCombo", "QComboBox"},
        {"rendererSettingsWidth", "QSpinBox"},
        {"rendererSettingsHeight", "QSpinBox"},
        {"lockAspectCheckBox", "QCheckBox"},
        {"labelResolution", "QLabel"},
        {"SSFSpinBox", "QSpinBox"},
        {"regionRenderCheckBox", "QCheckBox"},
        {"regionOnZeroAlphaLabel", "QLabel"},
        {"regionOnZeroAlphaCheckBox", "QCheckBox"},
        {"aperturediffractionGroup", "QWidget"},
        {"aperturediffractionGroupContents", "QWidget"},
        {"apertureDiffractionCheckBox", "QCheckBox"},
        {"tonemappingGroup", "QWidget"},
        {"tonemappingGroupContents", "QWidget"},
        {"tonemappingControls", "ToneMappingControls"},
        {"whitepointGroup", "QWidget"},
        {"WhiteBalanceComboBox", "QComboBox"},
        {"whitepoint_x_spin", "RealControl"},
        {"whitepoint_y_spin", "RealControl"},
        {"pickWhitepointPushButton", "QPushButton"},
        {"WhiteBalanceResetButton", "QPushButton"},
        {"curvesGroup", "QWidget"},
        {"curvesWidget", "CurvesWidget"},
        {"histogramGroup", "QWidget"},
        {"histogramGroupContents", "QWidget"},
        {"histogramWidget", "HistogramWidget"},
        {"compositingGroup", "QWidget"},
        {"compositingImagePathFileSelect", "FileSelectWidget"},
        {"compositingOpacitySpinBox", "RealControl"},
        {"scrollArea_2", "QScrollArea"},
        {"renderSettingsScrollAreaWidgetContents", "QWidget"},
        {"renderGroup", "QWidget"},
        {"rendererSettingsMode", "QComboBox"},
        {"renderForegroundAlphaCheckBox", "QCheckBox"},
        {"spacer1", "QLabel"},
        {"clampContributionsCheckBox", "QCheckBox"},
        {"maxContributionSpinBox", "RealControl"},
        {"spacer2", "QLabel"},
        {"haltTimeLabel", "QLabel"},
        {"numHaltTime", "QSpinBox"},
        {"haltTimeOverriddenByQueue", "QLabel"},
        {"haltSPPLabel", "QLabel"},
        {"numHaltSpp", "QSpinBox"},
        {"haltSppOverriddenByQueue", "QLabel"},
        {"gpuGroup", "QWidget"},
        {"GPUFrame", "QFrame"},
        {"gpuAccelerationCheckBox", "QCheckBox"},
        {"OCLDevSelectionWidget", "OpenCLDeviceSelectionWidget"},
        {"NoGPUFrame", "QFrame"},
        {"resolutionLabel_2", "QLabel"},
        {"widget", "QWidget"},
        {"gpuMaxPathDepthLabel", "QLabel"},
        {"gpuMaxPathDepthSpinBox", "QSpinBox"},
        {"infoGroup", "QWidget"},
        {"label_20", "QLabel"},
        {"backgroundModeCheckBox", "QCheckBox"},
        {"layerScrollArea", "QScrollArea"},
        {"layerScrollAreaWidgetContents", "QWidget"},
        {"workingMasterCheckBox", "QCheckBox"},
        {"label_21", "QLabel"},
        {"clientTableView", "QTreeView"},
        {"scrollArea_3", "QScrollArea"},
        {"renderQueueWidget", "RenderQueueWidget"},
        {"renderProgressPlainTextEdit", "QPlainTextEdit"},
        {"glDockWidget", "QDockWidget"},
        {"glDockWidgetContents", "QWidget"},
        {"movableControlButtonsGlView", "MovementControlButtons"},
        {"sceneGraphDockWidget", "QDockWidget"},
        {"sceneGraphWidget", "SceneGraphWidget"},
        {"attributeManagerDockWidget", "QDockWidget"},
        {"propertyEditor", "PropertyEditor"},
        {"infoDisplayDockWidget", "QDockWidget"},
        {"infoDisplay", "InfoDisplay"},
        {"materialPreviewDockWidget", "QDockWidget"},
        {"dockWidgetContents_3", "QWidget"},
        {"materialPreviewWidget", "PreviewWidget"},
        {"sceneInfoDockWidget", "QDockWidget"},
        {"sceneInfoLabel", "QLabel"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Object names need not be unique. Composite widgets may hold children with plain names
        // such as "frame" or "widget", so the search takes every object of that name and one of
        // the right class is enough.
        const QList<QObject*> found = window->findChildren<QObject*>(row.name);
        // Stops before found[0] is read below.
        ASSERT_GE(found.size(), 1);
        bool of_class = false;
        for (QObject* o : found)
            of_class = of_class || QString(o->metaObject()->className()) == row.cls;
        // The histogram declares no meta-object of its own.
        if (QString(row.cls) == "HistogramWidget")
            of_class = dynamic_cast<HistogramWidget*>(found[0]) != nullptr;
        EXPECT_TRUE(of_class) << found[0]->metaObject()->className();
    }
    // Layouts named in the form.
    for (const char* name : {"verticalLayout", "verticalLayout_22", "resolutionGroupFormLayout",
                             "whitepointGroupFormLayout", "compositingGroupFormLayout",
                             "renderSettingsFormLayout", "gpuOptionsLayout", "metadataLayout",
                             "glDockWidgetContentsLayout", "sceneInfoLayout"})
        EXPECT_NE(window->findChild<QLayout*>(name), nullptr) << name;
}

TEST_F(MainWindowFormTest, ActionsHaveTheirTextsShortcutsIconsAndStates)
{
    struct Row
    {
        const char* name;
        const char* text;
        const char* shortcut;
        bool icon;
        bool checkable;
        bool enabled; // as the state the constructor enters, no scene, leaves it
        // With null, the expected tip is worked out from the text in the loop.
        const char* tool_tip; // null: Qt's own default, the text without a trailing "..."
    };
    const Row rows[] = {
        {"actionOpen", "Open", "Ctrl+O", true, false, true, "Open an Vestra scene, material or texture.  (Ctrl+O)"},
        {"actionClose", "Close", "", true, false, false, "Close the currently opened file."},
        {"actionRender", "Render", "", true, false, false, "Start rendering the currently opened scene."},
        {"actionPause", "Pause", "", true, false, false, "Pause rendering."},
        {"actionStop", "Stop", "", true, false, false, "Stop rendering the current scene."},
        {"actionSaveImage", "Save Image", "", true, false, false, "Save the rendered image to disk."},
        {"actionProperties", "Properties", "", true, false, false, nullptr},
        {"actionPack_Vestra_Scene", "Pack Vestra Scene/Queue/Material...", "", false, false, true, nullptr},
        {"actionPack_Vestra_Material", "Pack Vestra Material...", "", false, false, true, nullptr},
        {"actionResume_Render_from_VRI", "Resume Render from VRI...", "", false, false, true, nullptr},
        {"actionExit", "Exit", "", false, false, true, nullptr},
        {"actionUpdate_Image", "Update Image", "F5", true, false, false, "Tone map and display the current rendered image.  (F5)"},
        {"actionAbout", "About", "F1", false, false, true, nullptr},
        {"actionScene_1", "Scene 1", "", false, false, true, nullptr},
        {"actionNetwork_Render", "Network Rendering", "", true, true, true, nullptr},
        {"actionUnpack_Vestra_Scene", "Unpack Vestra Scene/Queue/Material...", "", false, false, true, nullptr},
        {"actionShow_Scene_File", "Show Scene File", "", false, false, false, nullptr},
        {"actionShow_Render_Folder", "Show Render Folder", "", false, false, true, nullptr},
        {"actionShowOptionsDialog", "Options", "", true, false, true, nullptr},
        {"actionSave_Scene", "Save", "Ctrl+S", true, false, false, nullptr},
        {"actionReset_Layout", "Reset Layout", "", false, false, true, nullptr},
        {"actionCopy", "Copy Image to Clipboard", "", false, false, true, nullptr},
        {"actionPan_and_Zoom_Tool", "Pan and Zoom Tool", "", false, false, true, nullptr},
        {"actionSelection_Tool", "Selection Tool", "", false, false, true, nullptr},
        {"actionActual_Size", "Actual Size", "", false, false, true, nullptr},
        {"actionZoom_In", "Zoom In", "", false, false, true, nullptr},
        {"actionZoom_Out", "Zoom Out", "", false, false, true, nullptr},
        {"actionZoom_to_Selection", "Zoom to Selection", "", false, false, true, nullptr},
        {"actionCopy_Selection", "Copy Selection to Clipboard", "", false, false, true, nullptr},
        {"actionPick_Material", "Pick Material", "", true, false, false, nullptr},
        {"actionStart_Slave", "Start Network Slave", "", false, false, true, "Start Network Slave"},
        {"actionPick_Object", "Pick Object", "", true, false, false, nullptr},
        {"actionNew_Material", "Add Material", "", true, false, false, nullptr},
        {"actionNew_Medium", "Add Medium", "", true, false, false, nullptr},
        {"actionSave_Queue", "Save Queue", "", false, false, false, nullptr},
        {"actionLoadMaterial", "Add Material", "", false, false, true, nullptr},
        {"actionLocal_Material_Database", "Local Material Database", "", true, false, true, nullptr},
        {"actionSave_As", "Save As...", "Ctrl+Shift+S", true, false, false, nullptr},
        {"actionNew_Material_2", "New Material", "", false, false, true, nullptr},
        {"actionOnline_Material_Database", "Online Material Database", "", true, false, true, nullptr},
        {"actionUpload_Material", "Upload Material", "", true, false, false, "Upload to Material Database"},
        {"actionShow_Materials_Folder", "Show Material Folder", "", false, false, true, nullptr},
        {"actionPaint_Material", "Assign Material", "P", true, true, false,
         "Assign Material\nWhen a materials is selected, you can use this tool to assign the selected materials to a surface"},
        {"actionImport_Material", "Import Material", "", false, false, true, nullptr},
        {"actionReload", "Reload", "Ctrl+R", false, false, false, nullptr},
        {"actionShowLastSavedImage", "Show Last Saved Image", "", false, false, true, "Show last saved image"},
        {"actionNew_Section_Plane", "Add Section Plane", "", false, false, false, nullptr},
        {"actionNew_Scene", "New Scene", "", false, false, true, "New Scene"},
        {"actionImport_Model", "Import Model", "", false, false, true, nullptr},
        {"actionPickInfo", "Pick Info", "", true, true, true, "Pick information from the image and scene"},
        {"actionMissing_Assets", "Missing Assets", "", false, false, true, "Shows the missing assets dialog"},
        {"actionRegion_Render", "Pick Region", "", true, true, false, nullptr},
    };
    // The count ties the table to the form in both directions: an action added to the form without
    // a row here fails, as does a row whose action is gone. Separators and the menus' own actions
    // do not count, as their names do not begin with "action".
    EXPECT_EQ(window->findChildren<QAction*>(QRegularExpression("^action")).size(), int(std::size(rows)));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        QAction* a = window->findChild<QAction*>(row.name);
        ASSERT_NE(a, nullptr);
        // The parent is the window itself and not the menu or bar that shows the action, so one
        // action can stand in several of them.
        EXPECT_EQ(a->parent(), window);
        EXPECT_EQ(a->text(), row.text);
        // The portable form reads the same on every platform, where the native one may use symbols
        // or translated key names. An action without a shortcut gives an empty string.
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText), row.shortcut);
        // Tells whether an icon is set, not which one.
        EXPECT_EQ(!a->icon().isNull(), row.icon);
        EXPECT_EQ(a->isCheckable(), row.checkable);
        EXPECT_EQ(a->isEnabled(), row.enabled);
        // This is the action's own visible flag, which does not depend on the window being shown.
        // One action in the table is hidden.
        EXPECT_EQ(a->isVisible(), QString(row.name) != "actionProperties");
        QString own = row.text;
        // Works out the default tip: "Save As..." is expected to show "Save As", while "Exit"
        // stays as it is. A text whose tip is set in the form has its own string in the row and
        // skips this value.
        if (own.endsWith("..."))
            own.chop(3);
        EXPECT_EQ(a->toolTip(), row.tool_tip ? QString(row.tool_tip) : own);
    }
    // The icon text is the short label a tool button shows, kept apart from the action's text and
    // tool tip.
    EXPECT_EQ(window->actionStart_Slave->iconText(), "Start Network Slave");
    // The two texts that hold a line break keep it.
    EXPECT_EQ(window->label_23->text(), "Supersampling\nfactor");
    EXPECT_TRUE(window->label_23->wordWrap());
    EXPECT_TRUE(window->actionPaint_Material->toolTip().contains('\n'));
}

TEST_F(MainWindowFormTest, MenusAndToolBarsHoldTheirEntriesInOrder)
{
    struct Menu
    {
        const char* name;
        const char* title;
        // Names as entriesOf writes them, separators included, so a moved separator fails as a
        // moved action does.
        QStringList entries;
    };
    const Menu menus[] = {
        {"menuFile", "File",
         {"actionNew_Scene", "actionNew_Material_2", "-", "actionOpen", "actionResume_Render_from_VRI",
          "actionReload", "actionClose", "-", "actionImport_Material", "-", "actionSave_Scene",
          "actionSave_As", "actionSave_Queue", "-", "menuRecent_Scenes", "-", "actionExit"}},
        {"menuEdit", "Edit", {"actionCopy", "actionCopy_Selection"}},
        {"menuNodes", "Scene", {"actionImport_Model", "actionNew_Material", "actionNew_Medium", "actionNew_Section_Plane"}},
        {"menuView", "View",
         {"actionPan_and_Zoom_Tool", "actionSelection_Tool", "-", "actionActual_Size", "actionZoom_In",
          "actionZoom_Out", "actionZoom_to_Selection"}},
        {"menuRender", "Render", {"actionRender", "-", "actionPause", "actionNetwork_Render", "-", "actionSaveImage"}},
        {"menuTools", "Tools",
         {"actionPack_Vestra_Scene", "actionUnpack_Vestra_Scene", "-", "actionShow_Scene_File",
          "actionShow_Render_Folder", "actionShowLastSavedImage", "actionShow_Materials_Folder", "-",
          "actionStart_Slave", "actionShowOptionsDialog"}},
        {"menuWindows", "Window",
         {"actionOnline_Material_Database", "actionLocal_Material_Database", "actionMissing_Assets", "-",
          "actionReset_Layout"}},
        {"menuHelp", "Help", {"actionAbout"}},
    };
    // Filled from the table while the menus are checked, then compared with the menu bar. The rows
    // above must therefore stand in the order of the bar from left to right.
    QStringList bar_order;
    for (const Menu& m : menus)
    {
        SCOPED_TRACE(m.name);
        QMenu* menu = window->findChild<QMenu*>(m.name);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title(), m.title);
        EXPECT_EQ(entriesOf(menu->actions()), m.entries);
        bar_order << m.name;
    }
    // Each entry of the bar opens a menu, so entriesOf gives menu names here and not action names.
    EXPECT_EQ(entriesOf(window->menubar->actions()), bar_order);
    EXPECT_EQ(window->menuRecent_Scenes->title(), "Recent Scenes");
    EXPECT_EQ(entriesOf(window->menuRecent_Scenes->actions()), QStringList({"actionScene_1"}));
    // In no menu and no tool bar.
    for (QAction* loose : {window->actionStop, window->actionPack_Vestra_Material, window->actionLoadMaterial})
        EXPECT_TRUE(loose->associatedWidgets().isEmpty()) << loose->objectName().toStdString();

    struct Bar
    {
        QToolBar* bar;
        const char* title;
        // Expected for both isMovable() and isFloatable(): the default bar is fixed in place, the
        // realtime bar can be moved and torn off.
        bool movable;
        QStringList entries;
    };
    const Bar bars[] = {
        {window->toolBar, "Default Toolbar", false,
         {"actionOpen", "actionClose", "-", "actionRender", "actionPause", "-", "actionProperties",
          "actionUpdate_Image", "actionSaveImage", "-", "actionRegion_Render", "actionNetwork_Render",
          "actionShowOptionsDialog"}},
        {window->toolBarRealtime, "Realtime Toolbar", true,
         {"actionPickInfo", "actionPick_Material", "actionPaint_Material", "actionPick_Object",
          "actionNew_Material", "actionNew_Medium", "-", "actionUpload_Material",
          "actionOnline_Material_Database", "actionLocal_Material_Database"}},
    };
    for (const Bar& b : bars)
    {
        SCOPED_TRACE(b.title);
        EXPECT_EQ(b.bar->windowTitle(), b.title);
        EXPECT_EQ(b.bar->isMovable(), b.movable);
        EXPECT_EQ(b.bar->isFloatable(), b.movable);
        EXPECT_EQ(b.bar->iconSize(), QSize(24, 24));
        EXPECT_EQ(b.bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        // The area is known from the window's layout, so the window need not be shown for this.
        EXPECT_EQ(window->toolBarArea(b.bar), Qt::TopToolBarArea);
        EXPECT_EQ(entriesOf(b.bar->actions()), b.entries);
    }
}

TEST_F(MainWindowFormTest, DocksAndSidePanelPagesAreLaidOut)
{
    // What a dock can do when nothing is taken away. The settings dock differs from the other
    // rows: it has no closable flag, so its title bar offers no close button.
    const QDockWidget::DockWidgetFeatures all =
        QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    struct Row
    {
        QDockWidget* dock;
        const char* title;
        Qt::DockWidgetArea area;
        // The minimum set on the dock, which the window's layout must respect; QSize(0, 0) means
        // that none is set.
        QSize minimum;
        QDockWidget::DockWidgetFeatures features;
        QWidget* contents;
    };
    const Row rows[] = {
        {window->settingsDockWidget, "Render Settings", Qt::RightDockWidgetArea, QSize(320, 200),
         QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable, window->dockWidgetContents},
        {window->glDockWidget, "OpenGL preview", Qt::LeftDockWidgetArea, QSize(100, 111), all,
         window->glDockWidgetContents},
        {window->sceneGraphDockWidget, "Scene", Qt::LeftDockWidgetArea, QSize(280, 105), all,
         window->sceneGraphDockWidgetContents},
        // The constructor widens the property editor's dock.
        {window->attributeManagerDockWidget, "Property Editor", Qt::LeftDockWidgetArea, QSize(360, 109), all,
         window->attributeManagerDockWidgetContents},
        {window->infoDisplayDockWidget, "Pixel Info", Qt::LeftDockWidgetArea, QSize(80, 100), all,
         window->infoDisplayDockWidgetContents},
        {window->materialPreviewDockWidget, "Material Preview", Qt::RightDockWidgetArea, QSize(0, 0), all,
         window->dockWidgetContents_3},
        {window->sceneInfoDockWidget, "Scene Info", Qt::LeftDockWidgetArea, QSize(80, 100), all,
         window->sceneInfoDockWidgetContents},
    };
    // Ties the table to the window: a dock added or removed elsewhere changes the count and calls
    // for a row here.
    EXPECT_EQ(window->findChildren<QDockWidget*>().size(), int(std::size(rows)));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(row.dock->windowTitle(), row.title);
        EXPECT_EQ(window->dockWidgetArea(row.dock), row.area);
        EXPECT_EQ(row.dock->minimumSize(), row.minimum);
        EXPECT_EQ(row.dock->features(), row.features);
        // Compared by pointer, so the dock has to hold this very widget and not another one of the
        // same name.
        EXPECT_EQ(row.dock->widget(), row.contents);
    }
    // An explicit maximum: a widget on which none is set reports 16777215 in both directions.
    EXPECT_EQ(window->settingsDockWidget->maximumSize(), QSize(524287, 524287));
    EXPECT_EQ(window->materialPreviewDockWidget->allowedAreas(), Qt::AllDockWidgetAreas);
    // QMargins takes left, top, right, bottom: 3 pixels at the sides, 6 above and below. The
    // margins belong to the layout around the widget, hence the step up to its parent.
    EXPECT_EQ(window->sceneGraphWidget->parentWidget()->layout()->contentsMargins(), QMargins(3, 6, 3, 6));
    EXPECT_EQ(window->materialPreviewWidget->parentWidget()->layout()->contentsMargins(), QMargins(3, 6, 3, 6));
    EXPECT_EQ(window->propertyEditor->parentWidget()->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(window->sceneInfoLayout->rowWrapPolicy(), QFormLayout::WrapLongRows);
    EXPECT_EQ(window->sceneInfoLayout->verticalSpacing(), 1);
    EXPECT_TRUE(window->sceneInfoLabel->wordWrap());
    // As plain text, markup characters in the scene's information show as they are and are not
    // interpreted.
    EXPECT_EQ(window->sceneInfoLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->sceneInfoLabel->textInteractionFlags(),
              Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    // The side panel.
    EXPECT_EQ(window->gradient_box->minimumHeight(), 40);
    // The same minimum and maximum fix the height at 40, however tall the panel grows.
    EXPECT_EQ(window->gradient_box->maximumHeight(), 40);
    // Geometry as set on the widget. Showing the window may lay its children out anew, so this is
    // read while the window has not been shown.
    EXPECT_EQ(window->stackSelector->geometry(), QRect(10, 10, 290, 31));
    EXPECT_EQ(window->stackSelector->minimumHeight(), 22);
    struct Page
    {
        const char* name;
        int spacing;
    };
    const Page pages[] = {{"ToneMappingPage", 4},      {"RendererSettingsPage", 4}, {"LightLayersPage", 10},
                          {"NetworkRenderingPage", 10}, {"RenderQueuePage", 10},     {"RenderProgressPage", 10}};
    // The loop below indexes both the table and the stack with the same numbers, so a different
    // count ends the test before widget(i) can return null.
    ASSERT_EQ(window->stackedWidget->count(), 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(pages[i].name);
        // The position in the stack is part of the check: the selector switches pages by index, so
        // a page that moves would be opened by the wrong entry.
        QWidget* page = window->stackedWidget->widget(i);
        EXPECT_EQ(page->objectName(), pages[i].name);
        ASSERT_NE(page->layout(), nullptr);
        EXPECT_EQ(page->layout()->spacing(), pages[i].spacing);
        EXPECT_EQ(page->layout()->contentsMargins(), QMargins(0, 2, 0, 6));
    }
    // Page 0 and a selector without a current entry are the starting state. The tab order test
    // picks other pages, so it has to come later than this one.
    EXPECT_EQ(window->stackedWidget->currentIndex(), 0);
    EXPECT_EQ(window->stackSelector->currentIndex(), -1);
    EXPECT_EQ(window->scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(window->layerScrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(window->layerScrollAreaWidgetContents->autoFillBackground());
    EXPECT_TRUE(window->workingMasterCheckBox->isChecked());
    // Without root decoration and without expandable items, the tree view behaves as a flat table
    // of rows.
    EXPECT_FALSE(window->clientTableView->rootIsDecorated());
    EXPECT_FALSE(window->clientTableView->itemsExpandable());
    QPlainTextEdit* log = window->renderProgressPlainTextEdit;
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Goes together with the block limit checked below: a plain text edit that has a maximum block
    // count keeps no undo history.
    EXPECT_FALSE(log->isUndoRedoEnabled());
    EXPECT_EQ(log->tabStopDistance(), 40.0);
    // When the limit is passed, the oldest lines are dropped, so a long render does not let the
    // log grow without bound. A later test fills the log beyond it.
    EXPECT_EQ(log->maximumBlockCount(), 5000);

    // Groups: a widget with a horizontal layout holding its contents.
    for (QWidget* group : {window->resolutionGroup, window->aperturediffractionGroup, window->tonemappingGroup,
                           window->whitepointGroup, window->curvesGroup, window->histogramGroup,
                           window->compositingGroup, window->renderGroup, window->gpuGroup, window->infoGroup})
    {
        SCOPED_TRACE(group->objectName().toStdString());
        // The cast gives null for a layout of another kind as well as for no layout, and the test
        // stops in both cases.
        auto* layout = qobject_cast<QHBoxLayout*>(group->layout());
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->spacing(), 0);
        EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        // One item exactly, checked before itemAt(0) is used.
        ASSERT_EQ(layout->count(), 1);
        // The names follow a rule that holds for the ten groups: resolutionGroup holds
        // resolutionGroupContents, gpuGroup holds gpuGroupContents.
        EXPECT_EQ(layout->itemAt(0)->widget()->objectName(), group->objectName() + "Contents");
    }
    for (QFormLayout* form : {window->resolutionGroupFormLayout, window->whitepointGroupFormLayout})
    {
        EXPECT_EQ(form->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
        EXPECT_EQ(form->formAlignment(), Qt::AlignLeft | Qt::AlignTop);
        EXPECT_EQ(form->horizontalSpacing(), 6);
        EXPECT_EQ(form->contentsMargins(), QMargins(9, 8, 9, 8));
    }
    EXPECT_EQ(window->renderSettingsFormLayout->labelAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // The rows the form places.
    EXPECT_EQ(window->resolutionGroupFormLayout->itemAt(5, QFormLayout::FieldRole)->widget(), window->SSFSpinBox);
    EXPECT_EQ(window->resolutionGroupFormLayout->itemAt(8, QFormLayout::LabelRole)->widget(), window->label);
    EXPECT_EQ(window->resolutionGroupFormLayout->itemAt(10, QFormLayout::FieldRole)->widget(),
              window->regionOnZeroAlphaCheckBox);
    EXPECT_EQ(window->whitepointGroupFormLayout->itemAt(2, QFormLayout::FieldRole)->widget(), window->whitepoint_x_spin);
    EXPECT_EQ(window->compositingGroupFormLayout->itemAt(0, QFormLayout::SpanningRole)->widget(), window->label_10);
    EXPECT_EQ(window->gpuOptionsLayout->itemAt(1, QFormLayout::FieldRole)->widget(), window->gpuMaxPathDepthSpinBox);
}

TEST_F(MainWindowFormTest, SpinBoxesAndRealControlsHaveTheirRangesAndTracking)
{
    struct Spin
    {
        QSpinBox* spin;
        int minimum, maximum, step, value;
        // With keyboard tracking, the value changes while the user types; without it, typed text
        // is taken over when Return is pressed or the box loses focus.
        bool tracking;
        // Belongs to the displayed text only: the seconds box shows " s" after the number, and
        // value() leaves it out.
        const char* suffix;
    };
    // The values here are the starting ones. The typing further down changes the width and height
    // of the shared window, so this table has to be checked first.
    const Spin spins[] = {
        {window->rendererSettingsWidth, 8, 32768, 16, 800, false, ""},
        {window->rendererSettingsHeight, 8, 32768, 16, 600, true, ""},
        {window->SSFSpinBox, 1, 10, 1, 2, true, ""},
        {window->numHaltTime, -1, 1000000000, 60, -1, true, " s"},
        {window->numHaltSpp, -1, 64000, 10, -1, true, ""},
        {window->gpuMaxPathDepthSpinBox, 4, 100, 1, 8, false, ""},
    };
    for (const Spin& s : spins)
    {
        SCOPED_TRACE(s.spin->objectName().toStdString());
        EXPECT_EQ(s.spin->minimum(), s.minimum);
        EXPECT_EQ(s.spin->maximum(), s.maximum);
        EXPECT_EQ(s.spin->singleStep(), s.step);
        EXPECT_EQ(s.spin->value(), s.value);
        EXPECT_EQ(s.spin->keyboardTracking(), s.tracking);
        EXPECT_EQ(s.spin->suffix(), s.suffix);
    }
    for (QSpinBox* s : {window->rendererSettingsWidth, window->rendererSettingsHeight})
    {
        // Wheel focus lets the box take the keyboard by tabbing, by a click and by turning the
        // wheel over it.
        EXPECT_EQ(s->focusPolicy(), Qt::WheelFocus);
        EXPECT_EQ(s->maximumWidth(), 100);
    }
    EXPECT_EQ(window->SSFSpinBox->maximumWidth(), 100);
    EXPECT_EQ(window->gpuMaxPathDepthSpinBox->maximumWidth(), 100);

    // Width sends its value when editing ends, height on every keystroke.
    QSignalSpy width_spy(window->rendererSettingsWidth, QOverload<int>::of(&QSpinBox::valueChanged));
    QSignalSpy height_spy(window->rendererSettingsHeight, QOverload<int>::of(&QSpinBox::valueChanged));
    for (QSpinBox* s : {window->rendererSettingsWidth, window->rendererSettingsHeight})
    {
        // With the old number selected, the first digit replaces it. Both boxes are typed in
        // before a count is read, so the width's text is still pending while the height is edited.
        s->selectAll();
        QTest::keyClicks(s, "1024");
    }
    EXPECT_EQ(width_spy.count(), 0);
    // After "1" the height is below its minimum of 8 and is not accepted yet; 10, 102 and 1024
    // each give a signal, which makes three. More are allowed, fewer are not.
    EXPECT_GE(height_spy.count(), 3);
    // Return ends the editing, and the text typed earlier is taken over as a single change.
    QTest::keyClick(window->rendererSettingsWidth, Qt::Key_Return);
    // Stops unless there is exactly one signal, because the next line reads the first entry.
    ASSERT_EQ(width_spy.count(), 1);
    EXPECT_EQ(width_spy.at(0).at(0).toInt(), 1024);

    struct Real
    {
        RealControl* control;
        double minimum, maximum, step, value;
    };
    const Real reals[] = {
        {window->whitepoint_x_spin, 0.1, 0.5, 0.005, 0.33},
        {window->whitepoint_y_spin, 0.1, 0.5, 0.005, 0.33},
        {window->compositingOpacitySpinBox, 0.0, 1.0, 0.1, 0.5},
        {window->maxContributionSpinBox, 0.5, 1000.0, 1.0, 100.0},
    };
    for (const Real& r : reals)
    {
        SCOPED_TRACE(r.control->objectName().toStdString());
        EXPECT_EQ(r.control->realSpin->minimum(), r.minimum);
        EXPECT_EQ(r.control->realSpin->maximum(), r.maximum);
        EXPECT_EQ(r.control->realSpin->singleStep(), r.step);
        // Doubles are compared exactly, with no tolerance: the control has to give back the very
        // number written in the row, so rounding on the way would show.
        EXPECT_EQ(r.control->value(), r.value);
    }
    // The constructor's slider resolution of the white point.
    EXPECT_EQ(window->whitepoint_x_spin->realSlider->maximum(), 40);
    EXPECT_EQ(window->whitepoint_y_spin->realSlider->maximum(), 40);

    // The zoom controls agree.
    EXPECT_EQ(window->zoomSlider->minimum(), -8);
    EXPECT_EQ(window->zoomSlider->maximum(), 8);
    EXPECT_EQ(window->zoomSlider->value(), 0);
    EXPECT_EQ(window->zoomSlider->pageStep(), 1);
    EXPECT_EQ(window->zoomSlider->tickPosition(), QSlider::TicksBelow);
    // From -8 to 8 the slider has 8 + 8 + 1 = 17 positions, one for each entry of the combo box. A
    // level added to one control needs a matching change in the other.
    EXPECT_EQ(window->zoomSlider->maximum() - window->zoomSlider->minimum() + 1, window->zoomCombo->count());
    EXPECT_EQ(window->zoomCombo->count(), 17);
    // The entries run from large to small. The middle one, index 8, is 100%, and the two ends are
    // eight times and one eighth of it: 800% and 12.5%.
    EXPECT_EQ(window->zoomCombo->itemText(0), "800%");
    EXPECT_EQ(window->zoomCombo->itemText(8), "100%");
    EXPECT_EQ(window->zoomCombo->itemText(16), "12.5%");
    EXPECT_EQ(window->zoomCombo->currentIndex(), 0);
    EXPECT_EQ(window->zoomCombo->minimumWidth(), 60);
    EXPECT_EQ(window->zoomCombo->maximumWidth(), 60);
    // Two fewer than the 17 entries, so this limit alone does not let the opened list show them
    // together.
    EXPECT_EQ(window->zoomCombo->maxVisibleItems(), 15);
    EXPECT_EQ(window->progressBar->format(), "%p%");
    // The percentage format is set, but the bar does not draw it.
    EXPECT_FALSE(window->progressBar->isTextVisible());
    // With an ignored policy, the label's text length plays no part in the layout, so a long
    // status message does not push the window wider.
    EXPECT_EQ(window->statusText->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(window->statusText->textFormat(), Qt::RichText);
}

TEST_F(MainWindowFormTest, TabOrderAndTheOneConnection)
{
    const QWidget* order[] = {window->stackSelector, window->workingMasterCheckBox,
                              window->renderProgressPlainTextEdit, window->clientTableView,
                              window->layerScrollArea};
    // Each is followed in the focus chain by the next, after its own focusable parts.
    for (int i = 0; i + 1 < 5; ++i)
    {
        // A composite widget's inner parts, such as a viewport or scroll bars, can follow it
        // directly in the chain. Descendants are skipped until a widget outside is reached, and
        // that has to be the next of the five. The chain is a ring, so next does not become null.
        // Five widgets make four such steps.
        const QWidget* next = order[i]->nextInFocusChain();
        while (order[i]->isAncestorOf(next))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << order[i]->objectName().toStdString();
    }

    // Choosing an entry of the selector shows the page of that index.
    for (const char* name : {"Imaging", "Render Settings", "Light Layers", "Network", "Queue", "Log"})
        window->stackSelector->addItem(name);
    // The entries were added first because an empty combo box has no index 4 to go to. Two
    // different pages are chosen in turn, so a stack that stayed where it was could not pass both
    // checks.
    window->stackSelector->setCurrentIndex(4);
    EXPECT_EQ(window->stackedWidget->currentIndex(), 4);
    window->stackSelector->setCurrentIndex(1);
    EXPECT_EQ(window->stackedWidget->currentIndex(), 1);
    // Leaves the shared window's selector empty again, as this test found it.
    window->stackSelector->clear();
}

TEST_F(MainWindowFormTest, TextsSetAgainLeaveSeventeenZoomLevels)
{
    // Setting the texts also fills the zoom box, so it has to replace the entries and not append
    // to them. With appending, the set made at construction and these two calls would come to 17 *
    // 3 = 51.
    window->retranslateUi(window);
    window->retranslateUi(window);
    EXPECT_EQ(window->zoomCombo->count(), 17);
    EXPECT_EQ(window->zoomCombo->itemText(16), "12.5%");
    // Shortcuts are looked at too, since setting texts again must not lose or change them.
    EXPECT_EQ(window->actionOpen->shortcut().toString(QKeySequence::PortableText), "Ctrl+O");
}

TEST_F(MainWindowFormTest, TheRenderLogKeepsItsNewestFiveThousandLines)
{
    QPlainTextEdit* log = window->renderProgressPlainTextEdit;
    // Fed as the render log is, a batch of lines at a time.
    for (int batch = 0; batch < 51; ++batch)
    {
        QStringList lines;
        // Lines are numbered on across batches: batch 0 gives 1 to 100, batch 50 gives 5001 to
        // 5100.
        for (int i = 1; i <= 100; ++i)
            lines << QString("line %1").arg(batch * 100 + i);
        // appendPlainText starts a new paragraph by itself, so the joined text has no line break
        // at its end. With one, each batch would leave an empty line and the counts below would
        // not fit.
        log->appendPlainText(lines.join('\n'));
    }
    EXPECT_EQ(log->blockCount(), 5000);
    EXPECT_EQ(log->document()->firstBlock().text(), "line 101");
    EXPECT_EQ(log->document()->lastBlock().text(), "line 5100");
    // The log is shared with the other tests, so its lines are removed again.
    log->clear();
}

TEST_F(MainWindowFormTest, TheHiddenActionShowsNoToolButton)
{
    guitest::QtMessageRecorder messages;
    window->show();
    // A child counts as visible once its window is shown, so the checks wait for the window to be
    // exposed. The test ends here if that does not happen in time.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, guitest::minimum_wait_ms));
    QWidget* button = window->toolBar->widgetForAction(window->actionProperties);
    // The bar makes a button for a hidden action too, so what is checked is a button that exists
    // and stays hidden, not one that is absent.
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
    // The counterpart: a button of the same bar is visible, which shows that the result above
    // comes from the hidden action and not from a bar that is not on screen.
    EXPECT_TRUE(window->toolBar->widgetForAction(window->actionUpdate_Image)->isVisible());
    // Hides the shared window again; it lives on until the suite is torn down.
    window->hide();
}
