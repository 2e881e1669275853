// Handing the rendered image to the user: saving it in one of six formats, and copying the whole
// displayed image or the selection to the clipboard.

#include "qt/mainwindow/MainWindow.h"

#include "driver/RenderQueue.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "qt/controls/RenderQueueWidget.h"
#include "qt/mainwindow/ExceptionText.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/shell/QtUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QStringList>

namespace
{

// The save dialog's filters, in their order, and the extensions that choose each in advance.
struct ImageFilter
{
    // A null entry matches nothing. The un-tonemapped EXR row has no extension at all, so a
    // proposed .exr name preselects the tonemapped filter.
    const char* text;
    const char* extensions[2];
};
const ImageFilter kImageFilters[] = {
    {"PNG (*.png)", {"png", nullptr}},
    {"JPEG (*.jpg)", {"jpg", "jpeg"}},
    {"TIFF (*.tif)", {"tif", "tiff"}},
    {"Vestra Image (*.vri)", {"vri", nullptr}},
    {"Un-tonemapped EXR (*.exr)", {nullptr, nullptr}},
    {"Tonemapped EXR (*.exr)", {"exr", nullptr}},
};

} // namespace

void MainWindow::on_actionSaveImage_triggered()
{
    // 1.
    const QString last_path = Preferences::readString(*settings, "mainwindow/lastImageSavedPath", QString());
    // The scene that was current when the last path was stored. That path is proposed again only
    // for the same scene.
    const QString last_scene =
        Preferences::readString(*settings, "mainwindow/lastImageSavedScenePath", QString());
    const RenderQueueItem* item = renderQueueWidget->getRenderQueue().getCurrentItem();
    const std::string scene_path = item ? item->scene_path : std::string();
    // 2.
    std::string proposed;
    // Without a current item scene_path is empty, which still matches an empty stored scene path.
    // Otherwise the scene's own path is proposed without its extension: /a/room.vrs gives /a/room,
    // which matches no filter, so none is preselected.
    if (QtUtils::toStdString(last_scene) == scene_path && !last_path.isEmpty())
        proposed = QtUtils::toStdString(last_path);
    else if (!scene_path.empty())
        proposed = FileUtils::join(
            FileUtils::getDirectory(scene_path),
            StringUtils::eatSuffix(StringUtils::eatExtension(FileUtils::getFilename(scene_path)), "."));
    // 3.
    QStringList filters;
    // Goes into the dialog as the preselected filter and comes back as the user's choice.
    // saveImage needs it because two filters share .exr, so the file name alone can't tell them
    // apart.
    QString selected;
    for (const ImageFilter& filter : kImageFilters)
    {
        filters << filter.text;
        for (const char* ext : filter.extensions)
            if (ext && selected.isEmpty() && StringUtils::hasExtension(proposed, ext))
                selected = filter.text;
    }
    // 4-6.
    const bool was_rendering = state == Rendering;
    // The state was read before this call, so that only a render that was running is resumed
    // afterwards.
    pauseRenderForDialog();
    const QString answer = QFileDialog::getSaveFileName(this, tr("Save File"), QtUtils::toQString(proposed),
                                                        filters.join(";;"), &selected);
    // Resumed before the answer is looked at, so that a cancelled dialog doesn't leave the render
    // paused.
    if (was_rendering)
        resumeRenderAfterDialog();
    // 7.
    if (answer.isEmpty())
        return;
    // 8.
    settings->setValue("mainwindow/lastImageSavedPath", answer);
    // Both keys are written before saving, so a save that fails still has its path proposed next
    // time.
    settings->setValue("mainwindow/lastImageSavedScenePath", QtUtils::toQString(scene_path));
    // 9.
    try
    {
        saveImage(QtUtils::toStdString(answer), selected);
    }
    catch (...)
    {
        // Exceptions must not leave a slot and pass through Qt's event loop.
        QtUtils::showErrorMessage(currentExceptionText(), this);
    }
}

void MainWindow::on_actionCopy_triggered()
{
    QApplication::clipboard()->setImage(composeOver(checkerboardImage, displayImage));
}

void MainWindow::on_actionCopy_Selection_triggered()
{
    // 1, 2.
    const QRectF rect = imagePixmapItem ? imagePixmapItem->mapRectFromScene(graphicsView->getSelectionRect())
                                        : graphicsView->getSelectionRect();
    // Position and size are rounded on their own: left 10.4 and width 20.3 give x 10 and w 20.
    const int x = qRound(rect.left()), y = qRound(rect.top());
    // The product of the two sides is taken in 64 bits below, as it can exceed an int.
    const int w = qRound(rect.width()), h = qRound(rect.height());
    // 3.
    if (int64_t(w) * h < 0)
        return;
    // 4. QImage::copy of an empty rectangle would copy the whole image: an empty selection
    // copies an empty image.
    if (w == 0 || h == 0)
    {
        QApplication::clipboard()->setImage(QImage());
        return;
    }
    // QImage::copy fills any part of the rectangle outside the image with zero pixels.
    QApplication::clipboard()->setImage(composeOver(checkerboardImage, displayImage).copy(x, y, w, h));
}
