// The main window's set-up after construction, its theme and layout, and the options and about
// actions.

#include "qt/mainwindow/MainWindow.h"

#include "driver/ProductIdentity.h"
#include "driver/RenderQueue.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "graphics/TextDrawer.h"
#include "qt/controls/MovementControlButtons.h"
#include "qt/controls/OpenCLDeviceSelectionWidget.h"
#include "qt/controls/PreviewWidget.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/LabelAlignment.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/material_editor/MaterialPreviewManager.h"
#include "qt/renderview/CurvesWidget.h"
#include "qt/renderview/VestraGlWidget.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/CentralInfoFrame.h"
#include "qt/shell/ClientTableModel.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"
#include "qt/shell/VestraApplication.h"
#include "qt/shell/WheelEventFilter.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGraphicsItemGroup>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsTextItem>
#include <QIcon>
#include <QKeySequence>
#include <QPen>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <clocale>

namespace
{

// The side-panel section headers: title, the scroll-area contents it is inserted into (0 the
// imaging page, 1 the render-settings page) at an index, the group contents it shows and hides,
// and its preference with the value used without one.
struct HeaderRow
{
    // Shown through tr(), so the literal here is also the key under which a translation is looked
    // up.
    const char* title;
    // Used unchecked as an index into header_pages in initMainWindow(), so only 0 and 1 are valid.
    int page;
    // The position in the page's layout at the moment of insertion, so it already counts the
    // headers put in by earlier rows of the same page.
    int index;
    // The object name that findChild() looks for below the page. A name that matches nothing
    // leaves a header that shows and hides nothing.
    const char* contents;
    const char* key;
    bool expanded;
};

// The set-up loops run up to groupHeaders.size() and index this table with the same number, so the
// two must have the same length. The row order also fixes what each index means in
// groupHeaderKey(). Within a page the rows must stay in ascending index order, because each
// insertion shifts the widgets after it.
const HeaderRow kHeaderRows[10] = {
    {"Image Settings", 0, 0, "resolutionGroupContents", "mainwindow/resolutionGroupChecked", true},
    {"Aperture Diffraction", 0, 2, "aperturediffractionGroupContents",
     "mainwindow/aperturediffractionGroupChecked", true},
    {"Tone Mapping", 0, 4, "tonemappingGroupContents", "mainwindow/tonemappingGroupChecked", true},
    {"White Point", 0, 6, "whitepointGroupContents", "mainwindow/whitepointGroupChecked", true},
    {"Colour Curves", 0, 8, "curvesGroupContents", "mainwindow/colourCurvesGroupChecked", true},
    {"Histogram", 0, 10, "histogramGroupContents", "mainwindow/histogramGroupChecked", true},
    {"Compositing", 0, 12, "compositingGroupContents", "mainwindow/compositingGroupChecked", false},
    {"Mode Configuration", 1, 0, "renderGroupContents", "mainwindow/renderGroupChecked", true},
    {"OpenCL (GPU and CPU) Rendering", 1, 2, "gpuGroupContents", "mainwindow/gpuGroupChecked",
     true},
    {"Metadata", 1, 4, "infoGroupContents", "mainwindow/infoGroupChecked", true},
};

// The number of names that initMainWindow() puts into stackSelector. It bounds the stored page
// index, so a page added there needs this count raised as well, or the last page would not be
// restored at the next start.
const int kRenderSettingsPageCount = 6;

// The overlay frames' style sheets: A, square with a grey gradient, for the updating-image notice;
// B, rounded with a dark red gradient, for errors.
const char* const kOverlayFrameStyleA =
    ".QFrame{ border: 2px solid white;\nbackground: qlineargradient(spread:pad, x1:0, y1:0, x2:0, "
    "y2:1, stop:0 rgba(0,0,0, 255), stop:1 rgba(60,60,60, 255));\n}\n.QLabel{\nbackground: "
    "none;\ncolor: white;\nfont-weight: bold;\n}";

// QLabel derives from QFrame, so a plain QFrame selector would draw the border and gradient around
// the labels inside as well. The leading dot limits the rule to the class itself. Labels get a
// rule of their own, which leaves their background open to the frame's gradient.
QString overlayFrameStyleB()
{
    return QStringLiteral(".QFrame{\nborder-radius: ") + QString::number(12) +
           QStringLiteral("px;\nborder: 2px solid white;\nbackground: qlineargradient(spread:pad, "
                          "x1:0, y1:0, x2:0, y2:1, stop:0 rgba(0,0,0, 255), stop:1 rgba(150,60,60, "
                          "255));\n}\n.QLabel{\nbackground: none;\ncolor: white;\nfont-weight: "
                          "bold;\n}");
}

} // namespace

// Gives the preference key of a section header by its position in groupHeaders, so that the keys
// stay in one table. An index of 10 or more gives a null pointer, which the caller has to test
// for.
const char* MainWindow::groupHeaderKey(size_t index)
{
    return index < 10 ? kHeaderRows[index].key : nullptr;
}

// Runs once on a constructed window, and its order matters. Properties that style sheets select on
// are set before loadCurrentTheme(), headers exist before their stored state is applied, the
// property editor gets its scene and names before its pages are made, and connections stand before
// the initial values that should travel through them.
void MainWindow::initMainWindow()
{
    // 1. Number texts of the engine and the C library are read and written in the C locale.
    std::setlocale(LC_ALL, "C");

    // 2.
    try
    {
        // A processor without SSE4.1 only brings up a message. Set-up carries on after it, just as
        // it does when the query itself throws.
        PlatformUtils::CPUInfo cpu;
        PlatformUtils::getCPUInfo(cpu);
        if (!cpu.sse4_1)
            QtUtils::showQErrorMessage(
                tr("Your CPU does not support SSE4.1.  Vestra will not work correctly.  Please "
                   "contact Vestra support at %1 for more information.")
                    .arg(QString::fromLatin1(kSupportEmailAddress)),
                this);
    }
    catch (const PlatformUtils::PlatformUtilsExcep&)
    {
        // Without a processor description there is nothing to warn about.
    }

    // 3, 4.
    windowTitleBase = getProductName();
    // Builds the title from windowTitleBase, so the base has to be assigned first. No file name is
    // shown unless an image is being viewed or the queue has a current item.
    updateWindowTitle();
    actionPickInfo->setVisible(true);
    infoDisplayDockWidget->hide();

    // 5-8.
    for (const char* page : {"Imaging", "Render Settings", "Light Layers", "Network Rendering",
                             "Render Queue", "Render Log"})
        stackSelector->addItem(tr(page));
    fillResolutionPresets();
    connect(this, SIGNAL(resolutionChanged(int, int)), this, SLOT(resolutionChangedSlot(int, int)));
    {
        // Filling an empty combo box moves its current index from -1 to 0 and would signal a
        // change. With signals blocked, no white point is applied to a scene as a side effect of
        // set-up. The blocker ends with the braces.
        const QSignalBlocker blocker(WhiteBalanceComboBox);
        WhiteBalanceComboBox->addItems({"E", "D50", "D55", "D65", "D75", "A", "B", "C", "9300",
                                        "F2", "F7", "F11"});
    }
    {
        // Blocked for the same reason as the white point list: the first item would otherwise
        // count as a mode chosen by the user.
        const QSignalBlocker blocker(rendererSettingsMode);
        rendererSettingsMode->addItems({"Path tracing", "Bidirectional path tracing",
                                        "Path tracing with MLT", "Bidirectional with MLT",
                                        "Material ID tracer", "Depth", "Shadows"});
    }

    // 9. The style sheets' hook for the tool bar's look.
    toolBar->setProperty("mac", true);
    // The property does not pass from the bar to its buttons, so each gets its own copy. Only
    // buttons that exist now are reached; one added to the bar later would need the property set
    // on it too.
    for (QObject* child : toolBar->children())
        if (QToolButton* button = qobject_cast<QToolButton*>(child))
            button->setProperty("mac", true);

    // 10-12.
    QtUtils::applyThreadPriorityOption(arguments, backgroundModeCheckBox);
    clientTableModel = new ClientTableModel();
    clientTableView->setModel(clientTableModel);
    // Without "-n" the network action starts unticked and workingMasterCheckBox keeps the state
    // from the form. With "-n m" the action is ticked and the box unticked; with any other value
    // both are ticked.
    if (!arguments.isArgPresent("-n"))
        actionNetwork_Render->setChecked(false);
    else
    {
        actionNetwork_Render->setChecked(true);
        workingMasterCheckBox->setChecked(arguments.getArgStringValue("-n", 0) != "m");
    }

    // 13. The form gives the light layers' contents their vertical layout.
    lightLayerLayout = layerScrollAreaWidgetContents->layout();
    backgroundModeCheckBox->hide();

    // 14, 15.
    rebuildRecentFilesMenu();
    menuWindows->addSeparator();
    // Each dock supplies its own toggle action, whose tick follows the dock's visibility, so the
    // menu stays right when a dock is closed by its title bar and needs no slot here.
    for (QDockWidget* dock : {settingsDockWidget, sceneGraphDockWidget, attributeManagerDockWidget,
                              glDockWidget, materialPreviewDockWidget})
        menuWindows->addAction(dock->toggleViewAction());

    // 16, 17.
    QWidget* const header_pages[2] = {imagingScrollAreaWidgetContents,
                                      renderSettingsScrollAreaWidgetContents};
    // With one contents widget per group in the layout, a page starts as c0, c1, c2. The header at
    // index 0 gives h0, c0, c1, c2, and the next, at index 2, gives h0, c0, h1, c1, c2. This is
    // why the indices in the table go up in twos.
    for (size_t i = 0; i < groupHeaders.size(); ++i)
    {
        const HeaderRow& row = kHeaderRows[i];
        QWidget* page = header_pages[row.page];
        QWidget* contents = page->findChild<QWidget*>(row.contents);
        GroupHeader* header = new GroupHeader(page, tr(row.title));
        // The cast is unchecked: the contents of both pages must have a box layout in the form,
        // since a grid or form layout has no insertWidget() of this kind. Inserting also leaves
        // the page as the header's parent, and so its owner.
        static_cast<QBoxLayout*>(page->layout())->insertWidget(row.index, header);
        if (contents)
            connect(header, SIGNAL(expandedChanged(bool)), contents, SLOT(setVisible(bool)));
        // Kept at the row's own index, so that the loop that restores the expanded states pairs
        // each header with its own key.
        groupHeaders[i] = header;
    }
    // Set before the theme is loaded, because a style sheet's property selectors are evaluated
    // when a widget is polished. A property changed afterwards has no visible effect until the
    // widget is polished again.
    resolutionGroup->setProperty("IsGroup", true);
    resolutionGroupContents->setProperty("IsGroupContents", true);

    // 18.
    loadCurrentTheme();

    // 19.
    onlineMaterialDatabaseWindow.setMode(1, appDataDirectory);
    // Both database windows get the same data directory and differ in the mode number. Their
    // signals end in the same two slots, so those slots need not know which window a material came
    // from.
    localMaterialDatabaseWindow.setMode(0, appDataDirectory);
    connect(&onlineMaterialDatabaseWindow, SIGNAL(openMaterial(std::string)), this,
            SLOT(openDownloadedMaterial(std::string)));
    connect(&onlineMaterialDatabaseWindow, SIGNAL(addMaterialToScene(std::string)), this,
            SLOT(addMaterialToScene(std::string)));
    connect(&localMaterialDatabaseWindow, SIGNAL(openMaterial(std::string)), this,
            SLOT(openDownloadedMaterial(std::string)));
    connect(&localMaterialDatabaseWindow, SIGNAL(addMaterialToScene(std::string)), this,
            SLOT(addMaterialToScene(std::string)));

    // 20.
    const QDir response_dir(
        QtUtils::toQString(FileUtils::join(resourcesDirectory, "data/camera_response_functions")));
    // Sorted by name, so the list has the same order on each start whatever order the file system
    // returns. A missing directory gives an empty list and no error.
    for (const QString& name : response_dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
    {
        if (name == "source.txt")
            continue;
        // Cuts the four characters of ".txt": "film.txt" has eight characters and becomes "film".
        // A file with another ending keeps its full name.
        cameraResponseFunctionNames.append(name.endsWith(".txt") ? name.left(name.size() - 4) : name);
    }

    // 21. The timer's first tick comes from the event loop, after set-up has returned.
    updateTimer = new QTimer(this);
    connect(updateTimer, SIGNAL(timeout()), this, SLOT(timerFired()));
    // An interval of 50 ms means at most about 20 calls of timerFired() a second. Qt runs them on
    // this thread, so slow work in that slot holds up the whole interface.
    updateTimer->start(50);

    // 22. The platform's file manager.
    actionShow_Render_Folder->setText(tr("Show Render Folder in File Manager"));
    actionShow_Scene_File->setText(tr("Show Scene File in File Manager"));
    actionShowLastSavedImage->setText(tr("Show Last Saved Image in File Manager"));

    // 23.
    connect(OCLDevSelectionWidget, &OpenCLDeviceSelectionWidget::selectionChanged, this,
            &MainWindow::openCLDeviceSelectionChanged);

    // 24.
    cameraController.setMouseSensitivity(Preferences::readMouseSensitivity(*settings));
    cameraController.invert_mouse = Preferences::readBool(*settings, "mouse_invert");
    cameraController.invert_sideways = Preferences::readBool(*settings, "invert_sideways_movement");

    // 25.
    for (MovementControlButtons* buttons : {movableControlButtonsGlView,
                                            movableControlButtonsGraphicsView})
    {
        // Both button groups, the render view and the OpenGL view work on this one controller. A
        // move made in one of them is therefore the starting point for the next move in another,
        // and all report back through the same slots.
        buttons->setCameraController(&cameraController);
        connect(buttons, SIGNAL(cameraUpdated()), this, SLOT(cameraControllerChanged()));
        connect(buttons, SIGNAL(cameraManipulationStarted()), this,
                SLOT(onCameraManipulationStarted()));
        connect(buttons, SIGNAL(cameraManipulationEnded()), this, SLOT(onCameraManipulationEnded()));
    }
    graphicsView->setCameraController(&cameraController);

    // 26, 27.
    materialPreviewManager =
        new MaterialPreviewManager(this, context, dataManager, resourcesDirectory);
    materialPreviewWidget->setPreviewManager(materialPreviewManager);
    // The editor is handed a pointer to the window's own loadedScene, so the member must outlive
    // the editor's use of it. The pointer and the response function names are passed before
    // createPages(), so that they are in place while the pages are built.
    propertyEditor->setLoadedScene(&loadedScene);
    propertyEditor->setCameraResponseFunctionNames(cameraResponseFunctionNames);
    propertyEditor->createPages();

    // 28.
    connect(actionPan_and_Zoom_Tool, SIGNAL(triggered()), graphicsView, SLOT(activatePanZoomTool()));
    // The SIGNAL and SLOT form is matched by text at run time. A misspelt name or a changed
    // parameter list still compiles; Qt then prints a warning and the connection is simply absent.
    // Renaming a slot means searching for these strings as well.
    connect(actionSelection_Tool, SIGNAL(triggered()), graphicsView, SLOT(activateSelectionTool()));
    connect(actionActual_Size, SIGNAL(triggered()), graphicsView, SLOT(resetZoom()));
    connect(actionZoom_to_Selection, SIGNAL(triggered()), graphicsView, SLOT(zoomToSelection()));
    connect(graphicsView, SIGNAL(setViewZoom(int)), this, SLOT(setViewZoom(int)));
    connect(graphicsView, SIGNAL(viewZoomed(int)), this, SLOT(onViewZoomed(int)));
    connect(graphicsView, SIGNAL(cameraUpdated()), this, SLOT(cameraControllerChanged()));
    connect(graphicsView, SIGNAL(cameraUpdatedAsTrackball()), this,
            SLOT(cameraControllerChangedAsTrackball()));
    connect(graphicsView, SIGNAL(pointPicked(double, double, PickerMode)), this,
            SLOT(tracePointOnImage(double, double, PickerMode)));
    connect(graphicsView, SIGNAL(mouseReleasedSignal()), this, SLOT(onGraphicsViewMouseRelease()));
    connect(graphicsView, SIGNAL(spaceBarPressedSignal()), this,
            SLOT(onGraphicsViewSpaceBarPressedSignal()));
    connect(graphicsView, SIGNAL(camTargetPointPicked(double, double)), this,
            SLOT(onGraphicsViewCamTargetPointPicked(double, double)));
    connect(graphicsView, SIGNAL(cameraManipulationStarted()), this,
            SLOT(onCameraManipulationStarted()));
    connect(graphicsView, SIGNAL(cameraManipulationEnded()), this, SLOT(onCameraManipulationEnded()));
    connect(graphicsView, SIGNAL(renderRegionSelectionChanged(bool)), this,
            SLOT(onGraphicsViewRenderRegionSelectionChanged(bool)));
    connect(graphicsView, SIGNAL(selectionToolCancelled()), this,
            SLOT(onGraphicsViewSelectionToolCancelled()));
    connect(glDockWidget, SIGNAL(visibilityChanged(bool)), this,
            SLOT(onGLDockWidgetVisibilityChanged(bool)));
    connect(tonemappingControls, SIGNAL(nodeChanged(Vestra::SceneNodeRef)), this,
            SLOT(nodeChanged(Vestra::SceneNodeRef)));
    connect(curvesWidget, SIGNAL(nodeChanged(Vestra::SceneNodeRef)), this,
            SLOT(nodeChanged(Vestra::SceneNodeRef)));
    connect(propertyEditor, SIGNAL(nodeChanged(Vestra::SceneNodeRef)), this,
            SLOT(nodeChanged(Vestra::SceneNodeRef)));
    connect(propertyEditor, SIGNAL(pickFocusPoint()), graphicsView, SLOT(activatePickerTool()));
    connect(propertyEditor, SIGNAL(nodeAdded()), this, SLOT(nodeAdded()));
    // The reverse of the connections around it: here the window tells the editor that a node has
    // changed, while the editor's nodeChanged reports edits to the window.
    connect(this, SIGNAL(nodeUpdated(const Vestra::SceneNodeRef&)), propertyEditor,
            SLOT(nodeUpdated(const Vestra::SceneNodeRef&)));
    renderQueueWidget->setDefaultSeed(seed);
    connect(renderQueueWidget, SIGNAL(currentItemsHaltConditionsChanged(RenderQueueItem*)), this,
            SLOT(onHaltConditionsChanged()));
    connect(renderQueueWidget, SIGNAL(changeCurrentScene(RenderQueueItem*)), this,
            SLOT(onChangeCurrentScene(RenderQueueItem*)));
    connect(renderQueueWidget, SIGNAL(queueOverrideSettingChanged()), this,
            SLOT(queueOverrideSettingChanged()));
    // With keyboard tracking off, valueChanged waits until the entry is finished. Typing 1000 then
    // reports 1000 once, instead of 1, 10, 100 and 1000, each of which would have been taken as a
    // halt condition.
    numHaltSpp->setKeyboardTracking(false);
    numHaltTime->setKeyboardTracking(false);
    connect(numHaltSpp, SIGNAL(valueChanged(int)), this, SLOT(onHaltConditionsChanged()));
    connect(numHaltTime, SIGNAL(valueChanged(int)), this, SLOT(onHaltConditionsChanged()));
    connect(sceneGraphWidget, SIGNAL(currentNodeChanged(Vestra::SceneNodeRef)), this,
            SLOT(onCurrentNodeChanged(Vestra::SceneNodeRef)));
    connect(propertyEditor, SIGNAL(currentNodeChanged(Vestra::SceneNodeRef)), this,
            SLOT(onCurrentNodeChanged(Vestra::SceneNodeRef)));
    // toggled also fires when the code changes the box, whereas clicked comes only from the user.
    // The zero-alpha controls so follow the box in both cases.
    connect(regionRenderCheckBox, SIGNAL(toggled(bool)), regionOnZeroAlphaCheckBox,
            SLOT(setEnabled(bool)));
    connect(regionRenderCheckBox, SIGNAL(toggled(bool)), regionOnZeroAlphaLabel,
            SLOT(setEnabled(bool)));

    // 29, 30.
    wheelEventFilter = new WheelEventFilter(this);
    // A slider signals only a real change of value. If it already stands at 0, setting 0 would
    // tell the connected slots nothing; going through 1 makes sure that the final 0 is reported.
    zoomSlider->setValue(1);
    zoomSlider->setValue(0);

    // 31.
    updatingImageFrame = new UpdatingImageFrame(leftFrame);
    updatingImageFrame->setStyleSheet(QString::fromLatin1(kOverlayFrameStyleA));
    errorFrame = new CentralInfoFrame(leftFrame);
    errorFrame->setStyleSheet(overlayFrameStyleB());
    for (QFrame* frame : {static_cast<QFrame*>(updatingImageFrame), static_cast<QFrame*>(errorFrame)})
    {
        // Both frames share one place in the corner of leftFrame. The size is computed after the
        // style sheet is set, because the sheet's border and bold text affect it. They stay hidden
        // until there is something to show.
        frame->move(42, 42);
        frame->adjustSize();
        frame->hide();
    }

    // 32. Stored values are outside input: a value of the wrong kind or out of range reads as
    // the default.
    for (size_t i = 0; i < groupHeaders.size(); ++i)
        groupHeaders[i]->setExpanded(
            Preferences::readBool(*settings, kHeaderRows[i].key, kHeaderRows[i].expanded));
    int page = Preferences::readInt(*settings, "mainwindow/currentRenderSettingsPageIndex", 0);
    // Valid pages are 0 to 5. A stored 6 or -1 opens page 0, rather than being handed to the two
    // widgets, which would have no such page.
    if (page < 0 || page >= kRenderSettingsPageCount)
        page = 0;
    // The stack and its selector are both set, so that the name shown and the page shown agree.
    stackedWidget->setCurrentIndex(page);
    stackSelector->setCurrentIndex(page);
    showFrameRate = Preferences::readBool(*settings, "show_fps", false);

    // 33, 34.
    compositingOpacitySpinBox->setSingleStep(0.1);
    compositingOpacitySpinBox->setSliderResolution(10);
    try
    {
        textDrawer = new TextDrawer(FileUtils::join(resourcesDirectory, "font.png"),
                                    FileUtils::join(resourcesDirectory, "font.ini"));
    }
    catch (const TextDrawerExcep&)
    {
        // A font that cannot be loaded does not stop the start. textDrawer is then null, so code
        // that draws text with it has to test it first.
        textDrawer.setNull();
    }

    // 35-37.
    setUpGraphicsScenes();
    setAcceptDrops(true);
    actionImport_Model->setVisible(false);
    actionNew_Scene->setVisible(false);
    graphicsView->addAction(actionCopy);
    // The shortcut is limited to the render view and its children. Ctrl+C in a text field
    // elsewhere in the window thus still copies that field's text instead of the image.
    QShortcut* copy_shortcut = new QShortcut(QKeySequence(tr("Ctrl+C")), graphicsView);
    connect(copy_shortcut, SIGNAL(activated()), this, SLOT(on_actionCopy_triggered()));
    copy_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // Gives the view the keyboard from the start, which the shortcut above needs in order to fire.
    graphicsView->setFocus();

    // 38, 39.
    alignSidePanelLabels();
    maxContributionSpinBox->setEnabled(false);
    // A docked panel is not visible before the main window is, and its visibilityChanged signal
    // builds the view later. A floating dock is a window of its own and may already be on screen
    // by now, so its view is made here. Should both paths run, the second finds glWidget set and
    // does nothing.
    if (glDockWidget->isFloating() && glDockWidget->isVisible())
        createOpenGLWidget();
}

void MainWindow::fillResolutionPresets()
{
    // Clearing first makes a repeated call replace the list instead of doubling it.
    resolutionCombo->clear();
    for (const char* preset : {"640x480", "800x600", "1024x768", "1280x1024", "1920x1200"})
        resolutionCombo->addItem(QString::fromLatin1(preset));
}

// Builds the menu anew from the stored list, in the order in which it is read. It runs at set-up
// and again from delayedUIUpdateSlot() when the list has changed. Clearing the menu deletes the
// actions it owns, so no pointer to an entry may be kept across a call.
void MainWindow::rebuildRecentFilesMenu()
{
    menuRecent_Scenes->clear();
    const QStringList paths = Preferences::readRecentFiles(*settings);
    for (const QString& path : paths)
    {
        QAction* action = menuRecent_Scenes->addAction(path);
        connect(action, SIGNAL(triggered()), this, SLOT(recentFileSlot()));
    }
    // With no stored paths the submenu is greyed out, rather than opening empty.
    menuRecent_Scenes->setEnabled(!paths.isEmpty());
}

// Prepares three scenes that graphicsView can switch between: no scene loaded, scene loaded but
// not rendered, and the rendered image. The pixmap items and the crosshair group made here are
// used by other methods, which fill, show or hide them but do not create them.
void MainWindow::setUpGraphicsScenes()
{
    // 1. The logo over black, while no scene is loaded.
    noSceneGraphicsScene.setBackgroundBrush(QColor(0, 0, 0));
    QGraphicsPixmapItem* logo = noSceneGraphicsScene.addPixmap(
        QPixmap(QtUtils::toQString(FileUtils::join(resourcesDirectory, "resources/vestra.png"))));
    logo->setPos(40, 48);

    // 2. The rendered image over its checkerboard, with the compositing plate on top.
    renderGraphicsScene.setBackgroundBrush(QColor(0xff141414));
    // Items with equal z values are painted in the order in which they were added, so these three
    // calls decide what covers what. The pixmaps are empty placeholders, and each added item
    // belongs to the scene.
    checkerboardPixmapItem = renderGraphicsScene.addPixmap(QPixmap());
    imagePixmapItem = renderGraphicsScene.addPixmap(QPixmap());
    backgroundPlatePixmapItem = renderGraphicsScene.addPixmap(QPixmap());

    // 3. The cross-hair of camera moves: light lines over slightly longer dark ones.
    const QPen dark(QBrush(QColor(40, 40, 40)), 3);
    // The dark pen is 3 wide and the light one 2, and the dark lines run from -11 to 11 against
    // -10 to 10. A dark rim therefore remains on every side of the light cross, which keeps it
    // visible over bright and dark images alike.
    const QPen light(QBrush(QColor(230, 230, 230)), 2);
    QList<QGraphicsItem*> lines;
    lines << new QGraphicsLineItem(-11, 0, 11, 0) << new QGraphicsLineItem(0, -11, 0, 11)
          << new QGraphicsLineItem(-10, 0, 10, 0) << new QGraphicsLineItem(0, -10, 0, 10);
    // The first two lines in the list are the dark ones, so their order above must be kept. It
    // also puts the light lines last in the group, and so on top.
    for (int i = 0; i < 4; ++i)
        static_cast<QGraphicsLineItem*>(lines[i])->setPen(i < 2 ? dark : light);
    overlayItemGroup = new QGraphicsItemGroup();
    for (QGraphicsItem* line : lines)
        overlayItemGroup->addToGroup(line);
    // Hidden until onCameraManipulationStarted() shows it; onCameraManipulationEnded() hides it
    // again. Being added to the scene last, it lies above the image and the plate.
    overlayItemGroup->hide();
    renderGraphicsScene.addItem(overlayItemGroup);

    // 4.
    graphicsView->setScene(&noSceneGraphicsScene);
    // Strong focus lets the view take the keyboard by click as well as by Tab, which its key
    // handling and the copy shortcut depend on.
    graphicsView->setFocusPolicy(Qt::StrongFocus);
    graphicsView->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    // 5. A scene is loaded and nothing is rendered yet.
    blankGraphicsScene.setBackgroundBrush(QColor(0xff000000));
    blankGraphicsScene.addPixmap(
        QPixmap(QtUtils::toQString(FileUtils::join(resourcesDirectory, "icons/render.png"))));
    QGraphicsTextItem* prompt = blankGraphicsScene.addText(tr("Click to start rendering"));
    prompt->setPos(30, -6);
    prompt->setDefaultTextColor(Qt::white);
    prompt->setScale(1.6);

    // 6.
    graphicsView->setAcceptDrops(true);
}

// Each form layout sizes its label column by itself, so the columns of separate groups would not
// line up. The labels of all these forms are gathered into one list and passed to alignLabels()
// together. A new form in the side panel has to be added here to take part.
void MainWindow::alignSidePanelLabels()
{
    QList<QLabel*> labels;
    collectFormLabels(labels, resolutionGroupFormLayout);
    labels.append(tonemappingControls->methodLabel);
    for (QFormLayout* form : {tonemappingControls->linearLayout, tonemappingControls->reinhardLayout,
                              tonemappingControls->cameraLayout, tonemappingControls->filmicLayout})
        collectFormLabels(labels, form);
    collectFormLabels(labels, whitepointGroupFormLayout);
    collectFormLabels(labels, compositingGroupFormLayout);
    alignLabels(labels);
}

// Creates the OpenGL view on first need and puts it into its dock. It can be reached from set-up,
// from the delayed call after the dock is shown and from onOpenGLWidgetShow(), so a call with a
// view already in place returns at once. The scene is not loaded here; that happens when the view
// reports that it is shown.
void MainWindow::createOpenGLWidget()
{
    if (glWidget)
        return;
    glWidget = new VestraGlWidget(this);
    glWidget->setResourceDir(resourcesDirectory);
    glWidget->setCameraController(&cameraController);
    glWidget->setDrawWireframe(Preferences::readBool(*settings, "gl_draw_wireframe"));
    glWidget->setDrawTextures(Preferences::readDrawTextures(*settings));
    glWidget->setMaxTexRes(Preferences::readInt(*settings, "gl_max_tex_res"));
    connect(glWidget, SIGNAL(cameraUpdated()), this, SLOT(cameraControllerChanged()));
    connect(glWidget, SIGNAL(cameraUpdatedAsTrackball()), this,
            SLOT(cameraControllerChangedAsTrackball()));
    connect(glWidget, SIGNAL(cameraManipulationStarted()), this, SLOT(onCameraManipulationStarted()));
    connect(glWidget, SIGNAL(cameraManipulationEnded()), this, SLOT(onCameraManipulationEnded()));
    // Connected before the view goes into the dock, so that its first show, which triggers the
    // loading of the scene, is not missed.
    connect(glWidget, SIGNAL(widgetShowSignal()), this, SLOT(onOpenGLWidgetShow()));
    glDockWidgetContents->layout()->addWidget(glWidget);
}

// Resolves the stored theme name once and derives the sheet, the palette and the icons from that
// result. It runs at set-up and again when themeChanged is set, so each step also has to undo the
// previous theme. The dark palette is built from defaultPalette, not from the current one, so
// switching back restores the original colours. A theme named neither "dark" nor "default" keeps
// the palette in force.
void MainWindow::loadCurrentTheme()
{
    // 1, 2. A name the theme loader refuses (a path, "..") counts as a missing folder.
    const std::string name = Theme::chooseThemeName(
        resourcesDirectory,
        QtUtils::toStdString(Preferences::readString(*settings, "theme", QString())));
    const std::string theme_dir = FileUtils::join(resourcesDirectory, "config/themes") + "/" + name;
    Theme::setCurrentTheme(name, theme_dir);

    // 3. A sheet that does not load leaves the previous one; the palette and icons still change.
    QApplication* app = getApplication();
    try
    {
        // Applying a sheet polishes every widget again: an unchanged one is left alone.
        const QString sheet = QtUtils::toQString(Theme::loadTheme(resourcesDirectory, name));
        if (app && app->styleSheet() != sheet)
            app->setStyleSheet(sheet);
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), nullptr);
    }

    // 4.
    if (app && name == "dark")
        QApplication::setPalette(Theme::darkPalette(defaultPalette));
    else if (app && name == "default")
        QApplication::setPalette(defaultPalette);

    // 5. A missing file gives an empty icon.
    const QString dir = QtUtils::toQString(theme_dir);
    // The directory has no trailing slash, so the file names passed in must begin with one.
    const auto icon = [&](const char* file) {
        const QString path = dir + QString::fromLatin1(file);
        return QFileInfo::exists(path) ? QIcon(path) : QIcon();
    };
    // An action that should follow the theme needs a row here. Several actions may share a file,
    // as the three save actions do.
    const std::pair<QAction*, const char*> action_icons[] = {
        {actionOpen, "/icons/open.png"},
        {actionClose, "/icons/close.png"},
        {actionRender, "/icons/render.png"},
        {actionPause, "/icons/pause.png"},
        {actionStop, "/icons/stop.png"},
        {actionSaveImage, "/icons/save.png"},
        {actionProperties, "/icons/options.png"},
        {actionUpdate_Image, "/icons/update.png"},
        {actionNetwork_Render, "/icons/network.png"},
        {actionShowOptionsDialog, "/icons/options.png"},
        {actionSave_Scene, "/icons/save.png"},
        {actionPick_Material, "/icons/pick_mat.png"},
        {actionPick_Object, "/icons/pick_obj.png"},
        {actionNew_Material, "/icons/new_mat.png"},
        {actionNew_Medium, "/icons/new_med.png"},
        {actionLocal_Material_Database, "/icons/local_material_database.png"},
        {actionSave_As, "/icons/save.png"},
        {actionOnline_Material_Database, "/icons/material_database.png"},
        {actionUpload_Material, "/icons/upload_mat.png"},
        {actionPaint_Material, "/icons/assign_material.png"},
        {actionPickInfo, "/icons/pick_pixel.png"},
        {actionRegion_Render, "/icons/region.png"},
    };
    // The icon is set even when it is empty, so a theme without a given file clears the icon
    // instead of leaving the previous theme's picture in place.
    for (const auto& [action, file] : action_icons)
        action->setIcon(icon(file));
    // Combines two files into one icon, one for the active and one for the disabled state. Other
    // states have no pixmap of their own, and QIcon picks a substitute for them from these. A
    // missing file only leaves out its state.
    const auto history_icon = [&](const char* active, const char* disabled) {
        QIcon result;
        for (const auto& [file, mode] : {std::make_pair(active, QIcon::Active),
                                         std::make_pair(disabled, QIcon::Disabled)})
        {
            const QString path = dir + QString::fromLatin1(file);
            if (QFileInfo::exists(path))
                result.addPixmap(QPixmap(path), mode, QIcon::Off);
        }
        return result;
    };
    // The arrow buttons are looked up by object name in the property editor, and one that is not
    // found is skipped.
    if (QAbstractButton* forward = propertyEditor->findChild<QAbstractButton*>("historyForward"))
        forward->setIcon(history_icon("/icons/history_arrow_right.png",
                                      "/icons/history_arrow_right_disabled.png"));
    if (QAbstractButton* back = propertyEditor->findChild<QAbstractButton*>("historyBack"))
        back->setIcon(history_icon("/icons/history_arrow_left.png",
                                   "/icons/history_arrow_left_disabled.png"));
}

// Does the work that other code has requested by setting a flag, so several changes between two
// calls cost one rebuild. Each flag is cleared after its work is done.
void MainWindow::delayedUIUpdateSlot()
{
    if (recentFilesChanged)
    {
        rebuildRecentFilesMenu();
        recentFilesChanged = false;
    }
    if (themeChanged)
    {
        loadCurrentTheme();
        themeChanged = false;
    }
}

// While GPU acceleration is off, the choice of devices has no bearing on the render, so a change
// does not restart it.
void MainWindow::openCLDeviceSelectionChanged()
{
    if (!gpuAccelerationCheckBox->isChecked())
        return;
    // Acceleration without any device makes no sense, so the box is unticked. Its signals are
    // blocked so that its own handlers stay out of it and the single restart below covers both
    // changes.
    if (OCLDevSelectionWidget->getSelectedDevices().empty())
        setCheckedBlockingSignals(gpuAccelerationCheckBox, false);
    restartRendering();
}

// Names the viewed image if there is one, otherwise the current queue item's scene; with neither,
// the title is the bare base. With base P, a modified scene/room.x and a queue stored as
// jobs/night.q, the result is "night.q : room.x* - P". The queue's name appears only next to a
// file name and only once the queue has a path.
void MainWindow::updateWindowTitle()
{
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    std::string source = viewedImagePath;
    if (source.empty())
        if (const RenderQueueItem* item = queue.getCurrentItem())
            source = item->scene_path;
    std::string title = windowTitleBase;
    const std::string name = source.empty() ? std::string() : FileUtils::getFilename(source);
    if (!name.empty())
    {
        title = name + (loadedScene.modified ? "*" : "") + " - " + windowTitleBase;
        const std::string queue_name = FileUtils::getFilename(queue.getFilePath());
        if (!queue.getFilePath().empty() && !queue_name.empty())
            title = queue_name + " : " + title;
    }
    const QString q = QtUtils::toQString(title);
    // An unchanged title is not set again, so the method is cheap to call often.
    if (q != windowTitle())
        setWindowTitle(q);
}
