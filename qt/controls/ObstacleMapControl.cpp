/*
 * Keeps a grey preview in step with the path in the file select widget, whether the path comes
 * from the host or from the user.
 */
#include "qt/controls/ObstacleMapControl.h"

#include "qt/controls/SignalBlocking.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/ThumbnailImage.h"
#include "qt/shell/QtUtils.h"

#include <QImage>
#include <QPixmap>

ObstacleMapControl::ObstacleMapControl(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    previewImage->hide();
    connect(obstacleImagePath, &FileSelectWidget::filenameChanged, this,
            &ObstacleMapControl::settingsChanged);
}

ObstacleMapControl::~ObstacleMapControl() = default;

void ObstacleMapControl::setFilename(const QString& path)
{
    // The blocked signal does not reach settingsChanged, so the preview has to be refreshed by
    // hand.
    setFilenameBlockingSignals(obstacleImagePath, path);
    updatePreview();
}

void ObstacleMapControl::updatePreview()
{
    ThumbnailCache* cache = ThumbnailCache::getInstance();
    const Thumbnail* entry =
        cache ? cache->getThumbnailOfSize(QtUtils::toStdString(obstacleImagePath->getFilename()), 100)
              : nullptr;
    const QImage image = imageFromThumbnail(entry);
    if (image.isNull())
    {
        previewImage->hide();
        return;
    }
    previewImage->show();
    // Only the preview is turned grey; the conversion works on a copy and leaves the cached
    // thumbnail as it is.
    previewImage->setPixmap(QPixmap::fromImage(image.convertToFormat(QImage::Format_Grayscale8)));
}

void ObstacleMapControl::settingsChanged()
{
    // The owner hears of the new path before the thumbnail is fetched.
    emit changed();
    updatePreview();
}
