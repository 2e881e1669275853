// Adding to the open scene: new material, medium and section-plane nodes, an imported OBJ model,
// imported material files; the material-database windows, the material upload and a changed
// resource file.

#include "qt/mainwindow/MainWindow.h"

#include "api/files/MaterialFile.h"
#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "driver/ProductIdentity.h"
#include "driver/RenderQueue.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "host/ImageSaver.h"
#include "host/Renderer.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/material_editor/UploadMaterialDialog.h"
#include "qt/shell/ObjReader.h"
#include "qt/shell/QtUtils.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace
{

// The upload's boxes end in this many spaces, which widen them.
const QString kBoxPadding(102, QLatin1Char(' '));

// A window-modal box with the product's name as title and the logo as icon; its answer.
int showUploadBox(QWidget* parent, const std::string& resources_dir, const QString& text,
                  const QString& informative, bool yes_no)
{
    // exec() blocks here until the box is closed and returns the button pressed, so a caller that
    // asked a question compares the result with QMessageBox::Yes. In the one-button form the
    // result carries no choice and callers ignore it.
    QMessageBox box(parent);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(QtUtils::toQString(getProductName()));
    box.setText(text + kBoxPadding);
    box.setInformativeText(informative);
    if (yes_no)
    {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    }
    else
    {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    // A pixmap whose file can't be read is null, not an error; the box then simply appears without
    // a logo.
    const QPixmap logo(getLogoIconPath(resources_dir));
    if (!logo.isNull())
        box.setIconPixmap(logo.scaledToWidth(64, Qt::SmoothTransformation));
    return box.exec();
}

} // namespace

// The height needs no minimum of its own because it must equal the width. 200 samples at 500 by
// 500 pass; 800 by 600 fails for not being square, and 0 by 0, which the upload passes when there
// is no display buffer, fails on the width.
bool MainWindow::meetsUploadQuality(double samples_per_pixel, uint64_t width, uint64_t height)
{
    return samples_per_pixel >= 200.0 && width >= 500 && width == height;
}

// Shared last step of the "new node" actions. The tree is changed under the root's mutex, and the
// widgets are refreshed only after the mutex is released. With no open scene or a null node it
// does nothing.
void MainWindow::addNodeToScene(const Vestra::SceneNodeRef& node, bool notify_renderer)
{
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (root.isNull() || node.isNull())
        return;
    runShowingErrors([&] {
        // 1.
        {
            Vestra::Lock lock(root->getMutex());
            root->addNode(node);
            // The bit is OR-ed in so that dirty flags already set on the node survive. It is set
            // before updateNodes() and under the same lock, so the renderer finds the node both
            // added and marked.
            node->setDirtyFlags(node->getDirtyFlags() | 1);
            if (notify_renderer && renderer.nonNull())
                renderer->updateNodes();
        }
        // 2.
        sceneGraphWidget->refilter();
        onCurrentNodeChanged(node);
        loadedScene.setModified(1);
        updateWindowTitle();
    });
}

void MainWindow::on_actionNew_Material_triggered()
{
    if (loadedScene.root.isNull())
        return;
    // Passing false below skips the renderer's updateNodes(); the node is still marked dirty,
    // selected and counted as a change to the scene.
    Vestra::Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
    node->setName(Vestra::String("New Material"));
    addNodeToScene(Vestra::SceneNodeRef(node), false);
}

void MainWindow::on_actionNew_Medium_triggered()
{
    if (loadedScene.root.isNull())
        return;
    Vestra::Reference<Vestra::SceneNodeMedium> node(new Vestra::SceneNodeMedium());
    node->setName(Vestra::String("New Medium"));
    addNodeToScene(Vestra::SceneNodeRef(node), false);
}

void MainWindow::on_actionNew_Section_Plane_triggered()
{
    if (loadedScene.root.isNull())
        return;
    // Unlike a new material or medium, a section plane is passed with true, so the renderer is
    // told about it at once, inside the lock that added it.
    Vestra::Reference<Vestra::SceneNodeSectionPlane> node(new Vestra::SceneNodeSectionPlane());
    node->setName(Vestra::String("Section Plane"));
    addNodeToScene(Vestra::SceneNodeRef(node), true);
}

void MainWindow::nodeAdded()
{
    sceneGraphWidget->refilter();
}

void MainWindow::on_actionImport_Model_triggered()
{
    if (loadedScene.root.isNull())
        return;
    // 1.
    const QString start_dir = Preferences::readString(*settings, "mainwindow/lastVRSOpenedDir", QString());
    const QString path = QFileDialog::getOpenFileName(this, tr("Import Model..."), start_dir,
                                                      tr("Mesh files (*.obj)"));
    // The dialog returns an empty path when the user cancels.
    if (path.isEmpty())
        return;
    importModel(QtUtils::toStdString(path));
}

// Works in two stages so that a bad file can't leave a half-made import: the mesh is parsed first,
// and the scene is locked and changed only once there is a mesh to add.
void MainWindow::importModel(const std::string& path)
{
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (root.isNull())
        return;
    // 2. The file is parsed without the root's mutex: the engine goes on reading the scene.
    Vestra::Reference<Vestra::Mesh> mesh;
    // If parse() throws, the assignment never happens and mesh stays null, so the check below ends
    // the import with the scene unchanged.
    runShowingErrors([&] { mesh = ObjReader::parse(path); });
    if (mesh.isNull())
        return;
    runShowingErrors([&] {
        // This lock lasts to the end of the lambda, so the selection, the renderer's update and
        // the extent are all worked out on the same state of the scene.
        Vestra::Lock lock(root->getMutex());
        ObjReader::addToScene(mesh, *root);
        sceneGraphWidget->refilter();
        // Selects the last entry of the root's list, which relies on addToScene() having put the
        // imported object at the end.
        onCurrentNodeChanged(root->nodes.back());
        loadedScene.setModified(1);
        updateWindowTitle();
        // 3.
        if (state != Stopped)
        {
            if (renderer.nonNull())
                renderer->updateNodes();
            setRealtime(true);
        }
        // 4. A scene without geometry has no extent: the scale stays at its cap.
        const Vec3f extent = computeSceneExtent();
        const double m = std::max({double(extent.x), double(extent.y), double(extent.z)});
        // The camera's step is 2% of the longest side, capped at 1. A longest side of 10 gives
        // 0.2; from 50 upwards the result is 1. A zero, infinite or NaN extent also gives 1, so
        // the camera can always move.
        cameraController.setMoveScale(m > 0.0 && std::isfinite(m) ? std::min(1.0, 0.02 * m) : 1.0);
    });
}

void MainWindow::on_actionImport_Material_triggered()
{
    const QString start_dir = Preferences::readString(*settings, "mainwindow/lastVRSOpenedDir", QString());
    const QString path = QFileDialog::getOpenFileName(this, tr("Import Material..."), start_dir,
                                                      tr("Vestra material files (*.vrm *.pvrm)"));
    if (path.isEmpty())
        return;
    // The folder is stored before the file is loaded, so it is remembered even when loading fails.
    settings->setValue("mainwindow/lastVRSOpenedDir",
                       QtUtils::toQString(FileUtils::getDirectory(QtUtils::toStdString(path))));
    addMaterialToScene(QtUtils::toStdString(path));
}

// Merges a material file into the open scene: load into a temporary root, renumber, add, then
// relink. The order matters, because the file's identifiers start out unrelated to the scene's. A
// file without nodes, or no open scene, changes nothing.
void MainWindow::addMaterialToScene(std::string path)
{
    runShowingErrors([&] {
        // 1. Into a root of its own, so that a file that fails leaves the scene untouched.
        Vestra::Reference<Vestra::SceneNodeRoot> loaded(new Vestra::SceneNodeRoot());
        Vestra::loadMaterialFile(appDataDirectory, path, *loaded);
        // The copied references keep the nodes alive while the temporary root lets go of them, so
        // they end up belonging to the scene's root alone.
        const Vestra::Vector<Vestra::SceneNodeRef> nodes = loaded->nodes;
        loaded->nodes.resize(0);
        const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
        // 2.
        if (!nodes.empty() && root.nonNull())
        {
            Vestra::Lock lock(root->getMutex());
            // 2.1.
            const Vestra::SceneNodeUID offset = root->getNextUID();
            // 2.2. Every identifier and every reference of the loaded nodes is raised past the
            // scene's, so none collides with a node already there.
            for (size_t i = 0; i < nodes.size(); ++i)
            {
                // Identifiers and references move by the same amount, so links within the file
                // still match: with an offset of 40, node 3 and a reference to 3 both become 43.
                Vestra::SceneNodeOperation op(Vestra::SceneNodeOperation::OffsetUIDs);
                op.uidOffset = uint32_t(offset);
                nodes[i]->processRecursive(op);
            }
            // A separate loop, so every loaded node has its final identifier before the first one
            // joins the scene.
            for (size_t i = 0; i < nodes.size(); ++i)
            {
                root->addNode(nodes[i]);
                nodes[i]->setDirtyFlags(nodes[i]->getDirtyFlags() | 1);
            }
            // 2.3.
            Vestra::SceneNodeOperation link(Vestra::SceneNodeOperation::LinkReferences);
            // Runs over the whole root after the last node is in, since a node may refer to one
            // that comes later in the list.
            root->processRecursive(link);
            // 2.4.
            sceneGraphWidget->refilter();
            onCurrentNodeChanged(root->nodes.back());
            loadedScene.setModified(1);
            updateWindowTitle();
        }
    });
    // 3.
    if (!isActiveWindow())
        raise();
}

void MainWindow::on_actionLocal_Material_Database_triggered()
{
    // A window that is already open is only brought forward, without a new search, so what the
    // user has found there stays.
    if (localMaterialDatabaseWindow.isVisible())
    {
        localMaterialDatabaseWindow.raise();
        return;
    }
    localMaterialDatabaseWindow.show();
    localMaterialDatabaseWindow.search(QString());
}

void MainWindow::on_actionOnline_Material_Database_triggered()
{
    // Same rule as for the local database: a search starts only when the window goes from hidden
    // to shown.
    if (onlineMaterialDatabaseWindow.isVisible())
    {
        onlineMaterialDatabaseWindow.raise();
        return;
    }
    onlineMaterialDatabaseWindow.show();
    onlineMaterialDatabaseWindow.search(QString());
}

// Each check returns before anything is written; files are created only after the user has agreed.
// From then on, each way out has to deal with the files made so far.
void MainWindow::on_actionUpload_Material_triggered()
{
    // 1.
    const RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    // This looks at the queue's current item, while the next step checks the scene actually
    // loaded; both must be a material.
    if (!item || (!StringUtils::hasExtension(item->scene_path, "vrm") &&
                  !StringUtils::hasExtension(item->scene_path, "pvrm")))
    {
        showUploadBox(this, resourcesDirectory, tr("Material Upload"),
                      tr("To upload a material to the Vestra Material Database, please save, load "
                         "and render the material by itself."),
                      false);
        return;
    }
    // 2.
    if (loadedScene.root.isNull() || !loadedScene.isMaterialScene())
        return;
    const Vestra::Reference<Vestra::SceneNodeMaterial> material = loadedScene.getPreviewMaterial();
    if (material.isNull() || renderer.isNull())
        return;
    // 3.
    const uint64_t width = displayBuffer.nonNull() ? displayBuffer->getWidth() : 0;
    const uint64_t height = displayBuffer.nonNull() ? displayBuffer->getHeight() : 0;
    if (!meetsUploadQuality(renderer->getSamplesPerPixel(), width, height))
    {
        showUploadBox(this, resourcesDirectory, tr("Material Preview Quality"),
                      tr("To ensure the quality of material previews in the Online Material "
                         "Database, we require them to be rendered to at least 200 samples/pixel "
                         "with a square resolution of at least 500 by 500 pixels. Please make sure "
                         "your rendered preview meets these requirements."),
                      false);
        return;
    }
    // 4.
    if (showUploadBox(this, resourcesDirectory, tr("Upload Material"),
                      tr("This will upload the material to the Vestra Material Database and it will "
                         "be publicly available. Are you sure you want to proceed?"),
                      true) != QMessageBox::Yes)
        return;
    // 5. Both files go into the process's private folder, never into the installation.
    if (tempDirectory.empty())
    {
        QtUtils::showErrorMessage("There is no private temporary folder. Cancelling upload.", this);
        return;
    }
    // The material's name is free text, so it is turned into a valid file name before being joined
    // to the folder.
    const std::string material_path = FileUtils::join(
        tempDirectory, FileUtils::makeOSFriendlyFilename(material->getName().toStdString() + ".pvrm"));
    const std::string preview_path =
        FileUtils::join(tempDirectory, "preview " + std::to_string(int64_t(std::time(nullptr))) + ".jpg");
    // Errors while deleting are shown and go no further, so a failed clean-up doesn't interrupt
    // the steps after it.
    const auto remove_file = [this](const std::string& path) {
        runShowingErrors([&] {
            if (FileUtils::fileExists(path))
                FileUtils::deleteFile(path);
        });
    };
    // 6.
    if (saveMaterialAs(this, Vestra::SceneNodeRef(material), material_path, false).empty())
    {
        QtUtils::showErrorMessage("Failed to save material. Cancelling upload.", this);
        return;
    }
    // 7.
    if (imageSaver.nonNull())
    {
        imageSaver->saveJpeg(Vestra::String(preview_path));
        // Saving goes on in the background, so this waits in 1 ms steps, holding up the interface;
        // the error text is read only once saving is done.
        while (!imageSaver->isSavingDone())
            PlatformUtils::Sleep(1);
        const std::string error = imageSaver->getErrorText().toStdString();
        if (!error.empty())
            QtUtils::showErrorMessage("Failed to save preview image: " + error, this);
    }
    // The file's existence decides, not the error text above. This also covers the case where
    // there is no image saver.
    if (!FileUtils::fileExists(preview_path))
    {
        QtUtils::showErrorMessage("Failed to save preview image. Cancelling upload.", this);
        remove_file(material_path);
        return;
    }
    // 8.
    auto* dialog = new UploadMaterialDialog(this, material_path, preview_path,
                                            FileUtils::getFilename(material_path));
    dialog->raise();
    dialog->show();
    remove_file(material_path);
    remove_file(preview_path);
}

// Tells the renderer first, even with no scene open, then marks the materials that use the file.
// Only nodes directly in the root's list are visited, and paths are compared as exact text.
void MainWindow::resourceInvalidated(std::string path)
{
    runShowingErrors([&] {
        if (renderer.nonNull())
            renderer->invalidateResource(Vestra::String(path));
        const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
        if (root.isNull())
            return;
        Vestra::Lock lock(root->getMutex());
        for (size_t i = 0; i < root->nodes.size(); ++i)
        {
            const Vestra::SceneNodeRef& node = root->nodes[i];
            if (node.isNull() || node->getType() != Vestra::SceneNodeType::Material)
                continue;
            // A new operation for each node, so one material's dependencies don't carry over to
            // the next.
            Vestra::SceneNodeOperation op(Vestra::SceneNodeOperation::CollectDependencies);
            node->process(op);
            for (size_t k = 0; k < op.dependencies.size(); ++k)
                if (op.dependencies[k].toStdString() == path)
                {
                    node->setDirtyFlags(node->getDirtyFlags() | 1);
                    break;
                }
        }
    });
}
