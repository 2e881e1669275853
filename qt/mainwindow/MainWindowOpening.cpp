// Opening files in the main window: routing a path by its extension, the render queue as the
// road to every scene, material documents on the preview scene, packed scenes and queues,
// resuming a render from a raw image, and files dropped onto the window.

#include "qt/mainwindow/MainWindow.h"

#include "api/files/MaterialFile.h"
#include "api/files/VestraScenePacker.h"
#include "api/files/VestraScenePackerExcep.h"
#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/parser/SceneParseUtils.h"
#include "api/scene/SceneNodeMaterial.h"
#include "driver/MaterialPreviewScene.h"
#include "driver/RenderQueue.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VestraXMLDoc.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/mainwindow/DroppedFile.h"
#include "qt/mainwindow/ExceptionText.h"
#include "qt/shell/QtUtils.h"
#include "renderer/film/VriIO.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QSettings>

namespace
{

// The folder's last entry (in listing order) with the extension that satisfies the test, as a
// full path; empty when none does.
template <class Test>
std::string lastEntryWithExtension(const std::string& dir, const std::string& extension, Test test)
{
    std::string found;
    for (const std::string& name : FileUtils::getFilesInDir(dir))
    {
        if (name == "." || name == ".." || !StringUtils::hasExtension(name, extension))
            continue;
        const std::string path = FileUtils::join(dir, name);
        if (test(path))
            found = path;
    }
    return found;
}

// Whether the file is an XML document whose root element is a scene.
bool hasSceneRoot(const std::string& path)
{
    try
    {
        VestraXMLDoc doc(path);
        return std::string(doc.getRootElement().name()) == "scene";
    }
    catch (const VestraXMLDocExcep&)
    {
        return false;
    }
}

bool isMaterialPath(const std::string& path)
{
    return StringUtils::hasExtension(path, "vrm") || StringUtils::hasExtension(path, "pvrm");
}

} // namespace

void MainWindow::openFileFromArguments(const std::string& path, bool render_when_loaded,
                                       const std::string& resume_image_path)
{
    // 1.
    updateSaveActionsForFile(path);
    // 2.
    if (isImageFile(StringUtils::getExtension(path)))
    {
        openImageFile(path);
        return;
    }
    // 3.
    openSceneOrQueueFile(path, render_when_loaded, resume_image_path);
}

bool MainWindow::isImageFile(const std::string& extension)
{
    // "jpeg" and "tif" too: the window writes them itself.
    const std::string ext = StringUtils::toLowerCase(extension);
    for (const char* image : {"jpg", "jpeg", "vri", "tga", "tif", "tiff", "bmp", "png", "exr"})
        if (ext == image)
            return true;
    return false;
}

void MainWindow::openImageFile(const std::string& path)
{
    // 1, 2. The new viewer reads the whole file before it changes anything of the window; a
    // file that cannot be opened (the viewer has shown why) leaves the window as it was.
    const RefPtr<ImageViewer> viewer(new ImageViewer(this));
    if (!viewer->loadNodeData(path))
        return;
    // The earlier viewer's reference goes with the assignment.
    imageViewer = viewer;
    // 3.
    setState(ShowingImage);
    // 4.
    refreshCurrentQueueItem();
}

void MainWindow::loadCurrentQueueItem(bool render_when_loaded, const std::string& resume_image_path)
{
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    std::string failure;
    try
    {
        // 1, 2.
        appendToRenderLog("============ Opening Scene ============");
        startRenderWhenLoaded = render_when_loaded;
        resumePathWhenLoaded = resume_image_path;

        // 3.
        RenderQueueItem* item = queue.getCurrentItem();
        if (!item)
            throw Vestra::Exception("The current render queue item is invalid.");
        std::string scene_path = item->scene_path;

        // 4. A material document is handed over at once, as a parse that has just succeeded
        // would be; a parse still running for an earlier item becomes stale.
        if (isMaterialPath(scene_path))
        {
            Vestra::SceneNodeUID material_uid = 0;
            const Vestra::Reference<Vestra::SceneNodeRoot> root =
                buildMaterialScene(scene_path, material_uid);
            actionUpload_Material->setEnabled(true);
            sceneParseJob.cancel();
            loadedScene.setMaterialScene(true);
            onSceneLoaded(root);
            Vestra::SceneNodeRef material;
            {
                Vestra::Lock lock(root->getMutex());
                material = root->findNode(material_uid);
            }
            if (material.nonNull())
            {
                // Unsaved until saved; current in the tree and the property editor.
                loadedScene.setModified(1);
                onCurrentNodeChanged(material);
                updateWindowTitle();
            }
        }
        else
        {
            loadedScene.setMaterialScene(false);
            // 5.
            if (StringUtils::hasExtension(scene_path, "pvrs"))
            {
                const std::string dir = VestraScenePacker::unpackArchive(
                    scene_path, FileUtils::join(appDataDirectory, "unpacked_scenes"));
                const std::string found = lastEntryWithExtension(dir, "vrs", hasSceneRoot);
                if (found.empty())
                    throw Vestra::Exception(
                        "Failed to find .vrs file with root <scene> element in packed Vestra "
                        "scene file '" + scene_path + "'.");
                scene_path = found;
            }
            // 6.
            startParseScene(scene_path);
        }

        // 7.
        statusMessage.clear();
        missingAssetsDialogShown = false;
        return;
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        failure = "File error: " + e.what();
    }
    catch (const VestraScenePackerExcep& e)
    {
        failure = "Unpack error: " + e.what();
    }
    catch (...)
    {
        failure = currentExceptionText();
    }
    if (RenderQueueItem* item = queue.getCurrentItem())
        item->setStatus(5, failure);
    renderQueueWidget->refreshAllRows();
    throw Vestra::Exception(failure);
}

Vestra::Reference<Vestra::SceneNodeRoot> MainWindow::buildMaterialScene(const std::string& path,
                                                                       Vestra::SceneNodeUID& material_uid_out)
{
    // 1, 2. The file's nodes pass through a root of their own, which keeps their UIDs.
    Vestra::Vector<Vestra::SceneNodeRef> materials;
    if (FileUtils::fileExists(path))
    {
        Vestra::SceneNodeRoot scratch;
        Vestra::loadMaterialFile(appDataDirectory, path, scratch);
        for (const Vestra::SceneNodeRef& node : scratch.nodes)
        {
            node->setParent(nullptr);
            materials.push_back(node);
        }
    }
    else
    {
        Vestra::Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
        if (auto* diffuse = dynamic_cast<Vestra::DiffuseMaterial*>(node->material.getPointer()))
            diffuse->albedo = new Vestra::ConstantWavelengthDependentParam(
                new Vestra::RGBSpectrum(0.8, 0.8, 0.8, 2.2));
        materials.push_back(node);
    }
    // 3. "--settings" holds render-settings text, as for every scene the window parses.
    const std::string settings_text =
        arguments.isArgPresent("--settings") ? arguments.getArgStringValue("--settings", 0) : "";
    // 4.
    uint32_t uid = 0;
    Vestra::Reference<Vestra::SceneNodeRoot> root =
        loadMaterialPreviewScene(resourcesDirectory, Vestra::String(settings_text), materials, uid);
    material_uid_out = Vestra::SceneNodeUID(uid);
    return root;
}

void MainWindow::setSettingsDockClosable(bool closable)
{
    QDockWidget::DockWidgetFeatures features =
        QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    if (closable)
        features |= QDockWidget::DockWidgetClosable;
    settingsDockWidget->setFeatures(features);
}

void MainWindow::openSceneOrQueueFile(const std::string& path, bool start_rendering,
                                      const std::string& resume_image_path)
{
    RenderQueue& queue = renderQueueWidget->getRenderQueue();
    try
    {
        std::string failure;
        try
        {
            if (StringUtils::hasExtension(path, "vrq") || StringUtils::hasExtension(path, "pvrq"))
            {
                // 1.1, 1.2.
                std::string queue_file = path;
                if (StringUtils::hasExtension(path, "pvrq"))
                {
                    const std::string dir = VestraScenePacker::unpackArchive(
                        path, FileUtils::join(appDataDirectory, "unpacked_queues"));
                    queue_file = lastEntryWithExtension(dir, "vrq",
                                                        [](const std::string&) { return true; });
                    if (queue_file.empty())
                        throw Vestra::Exception("Failed to find .vrq file in packed Vestra queue file '" +
                                                path + "'.");
                }
                // 1.3. Loading appends and is not undone by a failure, so the file is read into
                // a queue of its own first: a file that fails leaves the panel's queue as it was.
                {
                    RenderQueue trial;
                    trial.loadFromFile(queue_file, seed);
                }
                renderQueueWidget->showQueueItem({});
                queue.clear();
                queue.loadFromFile(queue_file, seed);
                // 1.4.
                renderQueueWidget->refreshOverridesEditor();
            }
            else
            {
                // 2. A resumed render is of the new item, whatever was current before.
                queue.addItem(RenderQueueItem(path, seed, -1.0, -1.0));
                if (!resume_image_path.empty())
                    queue.setCurrentItem(&queue.getItems().back());
                renderQueueWidget->refreshOverridesEditor();
            }
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            failure = "File error: " + e.what();
        }
        catch (const VestraScenePackerExcep& e)
        {
            failure = "Unpack error: " + e.what();
        }
        catch (const Vestra::SceneParseUtilsExcep& e)
        {
            failure = e.what();
        }
        if (!failure.empty())
            throw Vestra::Exception(failure);

        // 3.
        renderQueueWidget->refreshAllRows();
        addRecentFile(QtUtils::toQString(path));
        graphicsView->setScene(&renderGraphicsScene);

        // 4.
        loadCurrentQueueItem(start_rendering, resume_image_path);
    }
    catch (const Vestra::Exception& e)
    {
        if (uiTestMode)
            throw;
        QtUtils::showErrorMessage(e.what(), this);
    }
}

void MainWindow::on_actionResume_Render_from_VRI_triggered()
{
    try
    {
        // Resuming re-parses the current item: with a scene or an image open it would continue
        // another scene's film.
        if (state != NoScene || imageViewer.nonNull() || loadedScene.root.nonNull())
        {
            QtUtils::showErrorMessage(
                "Close the open scene or image before resuming a render from a raw image.", this);
            return;
        }

        // 1.
        const QString vri_dir = settings->value("mainwindow/lastVRIOpenedDir").toString();
        const QString image = QFileDialog::getOpenFileName(
            this, tr("Open Vestra Image file..."), vri_dir, tr("Vestra Image files (*.vri)"));
        const std::string image_path = QtUtils::toStdString(image);
        if (!image.isEmpty())
            settings->setValue("mainwindow/lastVRIOpenedDir",
                               QtUtils::toQString(FileUtils::getDirectory(image_path)));

        // 2. A raw image that cannot be read is not reported: the scene is asked for instead.
        std::string scene_path;
        try
        {
            VriHeader header;
            VriIO::readHeaderOnly(image_path, header);
            scene_path = header.scene_path;
        }
        catch (const Vestra::Exception&)
        {
            scene_path.clear();
        }

        // 3.
        if (!scene_path.empty() && FileUtils::fileExists(scene_path))
        {
            openSceneOrQueueFile(scene_path, true, image_path);
            return;
        }

        // 4.
        const QString vrs_dir = settings->value("mainwindow/lastVRSOpenedDir").toString();
        const QString scene = QFileDialog::getOpenFileName(
            this, tr("Open Vestra Scene file..."), vrs_dir, tr("Vestra scene files (*.vrs *.pvrs)"));
        if (scene.isEmpty())
            return;
        const std::string chosen = QtUtils::toStdString(scene);
        settings->setValue("mainwindow/lastVRSOpenedDir",
                           QtUtils::toQString(FileUtils::getDirectory(chosen)));
        openSceneOrQueueFile(chosen, true, image_path);
    }
    catch (...)
    {
        QtUtils::showErrorMessage(currentExceptionText(), this);
    }
}

bool MainWindow::canOpenDroppedExtension(const std::string& extension)
{
    if (isImageFile(extension))
        return true;
    const std::string ext = StringUtils::toLowerCase(extension);
    for (const char* openable : {"vrs", "pvrs", "vrm", "pvrm", "vrq", "pvrq"})
        if (ext == openable)
            return true;
    return false;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasFormat("text/uri-list"))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    try
    {
        // 1-4. Only the first file counts.
        const DroppedFile dropped =
            event->mimeData() ? readDroppedFile(*event->mimeData()) : DroppedFile();
        if (dropped.kind == DroppedFile::NotLocal)
            QtUtils::showQErrorMessage(
                tr("Only local files can be opened by dropping them onto Vestra."), this);
        else if (dropped.kind == DroppedFile::LocalFile && !canOpenDroppedExtension(dropped.extension))
            // 6.
            QtUtils::showQErrorMessage(tr("Files with extension") + " '" +
                                           QtUtils::toQString(dropped.extension) + "' " +
                                           tr("can not be opened directly in Vestra."),
                                       this);
        else if (dropped.kind == DroppedFile::LocalFile)
            // 5.
            startClose(4, dropped.path);
    }
    catch (...)
    {
        QtUtils::showErrorMessage(currentExceptionText(), this);
    }
    // 7.
    event->acceptProposedAction();
}
