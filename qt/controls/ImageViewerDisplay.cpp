// The image viewer's tone mapping, display and status text.

#include "qt/controls/ImageViewer.h"

#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "api/host/Lock.h"
#include "foundation/StringUtils.h"
#include "host/ImageSaver.h"
#include "host/RenderBuffer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/BufferImage.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/renderview/LayerControl.h"
#include "qt/shell/QtUtils.h"
#include "renderer/film/MasterBuffer.h"

#include <QCheckBox>
#include <QGraphicsPixmapItem>
#include <QObject>

#include <algorithm>
#include <cmath>

// Copies the window's white point and layer controls into the render settings node, then updates
// and starts the tone mapper. The result is not shown here: pollToneMapping notices that the work
// is done and displays it.
void ImageViewer::applyImagingSettings()
{
    if (toneMapper.isNull())
        return;
    MainWindow& w = *window;
    auto& s = static_cast<Vestra::SceneNodeRenderSettings&>(*renderSettings);
    // 1.
    s.setWhitePoint(w.whitepoint_x_spin->value(), w.whitepoint_y_spin->value());
    // 2. The controls were built from the node's layer settings, one each, in order.
    for (size_t i = 0; i < w.lightLayerControls.size() && i < s.layer_settings.size(); ++i)
    {
        // The loop stops at the shorter of the two lists, so surplus controls or surplus settings
        // are left alone.
        const LayerControl* control = w.lightLayerControls[i];
        // The control supplies just scale and enabled state, so the name is carried over from the
        // old setting; a null entry gets the default name for its index.
        const Vestra::String name = s.layer_settings[i].nonNull() ? s.layer_settings[i]->name
                                                                  : Vestra::String("Layer " + std::to_string(i));
        // A new object replaces the old setting instead of being edited in place, so other holders
        // of the old reference do not see the change.
        s.layer_settings[i] = Vestra::LayerSettingRef(
            new Vestra::LayerSetting(name, control->getLayerScale(), control->enabled_checkbox->isChecked()));
    }
    // 3. A failed update is shown in the render log; the earlier image stays.
    if (toneMapper->update(toneMapping, renderSettings, camera) != Vestra::ToneMapper::RESULT_OK)
    {
        const std::string message = "Tone mapping failed: " + toneMapper->getErrorMessage().toStdString();
        w.appendToRenderLog(message);
        consolePrint(message);
        // The pending flag is left as it was, so a tone mapping started earlier is still picked up
        // by pollToneMapping.
        return;
    }
    toneMapper->startToneMapping();
    // 4.
    if (w.updatingImageFrame)
        w.updatingImageFrame->show();
    toneMappingPending = true;
}

Vestra::Vector<Vestra::LayerSettingRef> ImageViewer::makeDefaultLayerSettings()
{
    Vestra::Vector<Vestra::LayerSettingRef> defaults;
    if (renderBuffer.isNull() || renderSettings.isNull())
        return defaults;
    const size_t count = renderBuffer->getFilm()->getLayerBuffers().layers.size();
    // Names count from zero: a film with three layers gets "Layer 0", "Layer 1" and "Layer 2".
    for (size_t i = 0; i < count; ++i)
        defaults.push_back(Vestra::LayerSettingRef(new Vestra::LayerSetting(Vestra::String("Layer " + std::to_string(i)))));
    // The node and the caller end up referring to the same setting objects, until
    // applyImagingSettings replaces the node's entries.
    static_cast<Vestra::SceneNodeRenderSettings&>(*renderSettings).layer_settings = defaults;
    return defaults;
}

void ImageViewer::pollToneMapping()
{
    // The pending flag keeps a finished image from being displayed again at each poll, since
    // displayToneMappedImage clears it.
    if (toneMapper.nonNull() && toneMappingPending && toneMapper->isToneMappingDone())
        displayToneMappedImage();
    // A save that failed on the saver's worker is reported here, once.
    if (imageSaver.nonNull())
    {
        const Vestra::Vector<Vestra::String> failures = imageSaver->takeSaveFailures();
        for (const Vestra::String& failure : failures)
        {
            window->appendToRenderLog(failure.toStdString());
            QtUtils::showErrorMessage(failure.toStdString(), window);
        }
    }
}

void ImageViewer::displayToneMappedImage()
{
    MainWindow& w = *window;
    // 1.
    toneMappingPending = false;
    if (w.updatingImageFrame)
        w.updatingImageFrame->hide();
    if (uint8Buffer.isNull())
        return;
    uint64_t width = 0, height = 0;
    {
        // The lock spans the size check, the copy and the histogram, so the size still fits the
        // bytes while they are read. The pixmap is made after its release, from the window's own
        // copy.
        Vestra::Lock lock(uint8Buffer->mutex);
        // 2.
        width = uint8Buffer->getWidth();
        height = uint8Buffer->getHeight();
        // With no bitmap yet the earlier image stays on screen, though the pending flag and the
        // frame are already cleared.
        if (width == 0 || height == 0 || !uint8Buffer->bitmap)
            return;
        const uint64_t channels = uint8Buffer->getNumChannels();
        // The display image is reallocated just when size or format differ; otherwise its memory
        // is reused.
        if (w.displayImage.width() != int(width) || w.displayImage.height() != int(height) ||
            w.displayImage.format() != QImage::Format_ARGB32)
            w.displayImage = QImage(int(width), int(height), QImage::Format_ARGB32);
        // 3.
        copyBytesToArgbImage(uint8Buffer->getData(), width, height, channels, w.displayImage);
        // 4.
        if (!w.realtime)
            w.histogramWidget->update(uint8Buffer->getData(), size_t(width * height * channels));
    }
    // 5.
    w.imagePixmapItem->setPixmap(QPixmap::fromImage(w.displayImage, Qt::NoFormatConversion));
    w.makeCheckerboardImage(unsigned(width), unsigned(height));
    // 6.
    w.renderGraphicsScene.setSceneRect(w.imagePixmapItem->boundingRect().adjusted(-24, -24, 24, 24));
}

void ImageViewer::updateStatusText(const std::string&)
{
    QString text = QObject::tr("Opened image");
    // A picture has no meaningful render time or sample count, so its text ends here.
    if (!rawImage || renderBuffer.isNull())
    {
        window->statusText->setText(text + ".");
        return;
    }
    const MasterBuffer& film = *renderBuffer->getFilm();
    const double samples = film.getFullSampleTotal();
    const double pixels = double(film.getFinalWidth()) * double(film.getFinalHeight());
    // Clamping comes before the cast because converting a double beyond the int range is
    // undefined; 2e9 still fits. A time of 75.9 shows as 75 seconds.
    const int seconds = int(std::clamp(std::trunc(renderTime), 0.0, 2e9));
    text += "  |  " + QObject::tr("Render time elapsed: ") + QtUtils::toQString(Clock::secondsToString(seconds));
    text += "  |  " + QObject::tr("Samples per pixel: ") +
            QtUtils::toQString(StringUtils::doubleToStringNDecimalPlaces(pixels > 0.0 ? samples / pixels : 0.0, 2));
    // Without a stored render time there is no rate to give.
    if (renderTime > 0.0)
    {
        // In thousands of samples a second, rounded down: 50,000,000 samples in 20 seconds give
        // 2500, shown as "2500k". On a final image of 1000 x 500 the same total reads as 100.00
        // samples per pixel.
        const double rate = std::trunc(samples / renderTime / 1000.0);
        text += ", " + QString::number(rate, 'f', 0) + "k " + QObject::tr("samples") + "/s";
    }
    window->statusText->setText(text);
}
