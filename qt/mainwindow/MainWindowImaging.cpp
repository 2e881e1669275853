// The imaging panel and the zoom controls: white point, aperture diffraction and the light
// layers are written into the scene's render-settings node under the root's mutex and reach a
// running render as node updates; the compositing overlay and the zoom change only the view.

#include "qt/mainwindow/MainWindow.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/scene/WhitePoint.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "host/RenderBuffer.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/RendererSettings.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/editors/NodeEdit.h"
#include "qt/renderview/LayerControl.h"
#include "qt/shell/QtUtils.h"

#include <QGraphicsPixmapItem>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace
{

// Zoom percentages by slider value + 8 (slider -8 .. 8; the combo's index is 8 - value).
const std::array<float, 17> kZoomPercentages = {12.5f, 14.2f, 16.6f, 20.f,  25.f,  33.3f,
                                                50.f,  66.f,  100.f, 140.f, 200.f, 300.f,
                                                400.f, 500.f, 600.f, 700.f, 800.f};

// An overlay image of more pixels than this is refused before it is decoded.
const int64_t kMaxOverlayPixels = int64_t(1) << 28;

} // namespace

// Turns a slider value into a scale factor: 0 is entry 8, 100 %, so 1.0; -8 gives 0.125 and 8
// gives 8.0. Values outside -8 .. 8 take the nearest end.
float MainWindow::zoomScaleForStep(int v)
{
    const int i = std::clamp(v, -8, 8) + 8;
    return kZoomPercentages[size_t(i)] / 100.0f;
}

// The common path of the panel's changes to the render settings: the edit goes through
// applyNodeEdit, then the node is passed to nodeChanged. Returns false, with edit not called, when
// the scene has no render settings.
bool MainWindow::editRenderSettings(const std::function<void(Vestra::SceneNodeRenderSettings&)>& edit)
{
    Vestra::SceneNodeRenderSettings* s = renderSettingsOf(loadedScene.root);
    if (!s)
        return false;
    // The engine reads the node while it renders.
    applyNodeEdit(s, 1, [&] { edit(*s); });
    // Announced only after the edit is complete, so that whoever reads the node from here on finds
    // the new values.
    runShowingErrors([&] { nodeChanged(loadedScene.root->getRenderSettings()); });
    return true;
}

// Looks up each combo entry's white point and returns the first name that agrees with x and y, or
// a null string when none does. Entries that name no standard illuminant throw in the lookup and
// are skipped.
QString MainWindow::findWhiteBalancePresetName(double x, double y)
{
    for (int i = 0; i < WhiteBalanceComboBox->count(); ++i)
    {
        const QString name = WhiteBalanceComboBox->itemText(i);
        Vec2d white;
        try
        {
            white = Vestra::getStandardIlluminantWhitePoint(Vestra::String(QtUtils::toStdString(name)));
        }
        catch (const Vestra::VestraException&)
        {
            continue;
        }
        // Both coordinates must agree: a difference of 0.000005 is a match, one of 0.00002 is not.
        if (std::fabs(white.x - x) <= 1e-5 && std::fabs(white.y - y) <= 1e-5)
            return name;
    }
    return QString();
}

void MainWindow::showWhiteBalancePreset(const QString& name)
{
    // Index -1 clears the selection, for a white point that is no preset. Signals are blocked
    // because the combo's slot would otherwise set the white point a second time.
    setComboIndexBlockingSignals(
        WhiteBalanceComboBox,
        name.isEmpty() ? -1 : WhiteBalanceComboBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void MainWindow::whitePointEdited(double x, double y)
{
    // The preset shown follows the white point only if the scene took the edit; an open image
    // viewer is updated in either case.
    if (editRenderSettings([&](Vestra::SceneNodeRenderSettings& s) { s.setWhitePoint(x, y); }))
        showWhiteBalancePreset(findWhiteBalancePresetName(x, y));
    if (imageViewer.nonNull())
        imageViewer->applyImagingSettings();
}

void MainWindow::on_whitepoint_x_spin_valueChanged(double value)
{
    // Both coordinates are written together, so the unchanged one is read from its control.
    whitePointEdited(value, whitepoint_y_spin->value());
}

void MainWindow::on_whitepoint_y_spin_valueChanged(double value)
{
    whitePointEdited(whitepoint_x_spin->value(), value);
}

void MainWindow::on_WhiteBalanceComboBox_currentIndexChanged(int index)
{
    // -1 means that no entry is selected, as after a white point that matches no preset.
    if (index < 0)
        return;
    Vec2d white;
    try
    {
        white = Vestra::getStandardIlluminantWhitePoint(
            Vestra::String(QtUtils::toStdString(WhiteBalanceComboBox->itemText(index))));
    }
    catch (const Vestra::VestraException&)
    {
        // An entry without a standard white point leaves the current one as it is.
        return;
    }
    // Blocked because the x slot would write the new x with the old y. The y slot reads this x
    // back from the control.
    setRealControlValueBlockingSignals(whitepoint_x_spin, white.x);
    // Not blocked: the y control's slot writes both values (nothing when y stays).
    whitepoint_y_spin->setValue(white.y);
}

void MainWindow::on_WhiteBalanceResetButton_clicked()
{
    // Both controls are set silently, so that the scene gets one edit with the final pair and none
    // with a mixed one.
    setRealControlValueBlockingSignals(whitepoint_x_spin, defaultWhitepointX);
    setRealControlValueBlockingSignals(whitepoint_y_spin, defaultWhitepointY);
    showWhiteBalancePreset(defaultWhiteBalancePreset);
    const double x = defaultWhitepointX;
    const double y = defaultWhitepointY;
    editRenderSettings([&](Vestra::SceneNodeRenderSettings& s) { s.setWhitePoint(x, y); });
    if (imageViewer.nonNull())
        imageViewer->applyImagingSettings();
}

void MainWindow::on_apertureDiffractionCheckBox_stateChanged(int box_state)
{
    // A partially checked box counts as off. Without render settings the call has no effect.
    editRenderSettings(
        [&](Vestra::SceneNodeRenderSettings& s) { s.aperture_diffraction.set(box_state == Qt::Checked); });
}

void MainWindow::on_compositingImagePathFileSelect_filenameChanged(QString path)
{
    // Dropped first, so that an empty path removes the overlay and a failed read doesn't keep the
    // earlier one.
    backgroundPlateImage = QImage();
    if (!path.isEmpty())
    {
        // The size is read first, so that no huge picture is decoded.
        QImageReader reader(path);
        // The limit is 268435456 pixels: 16384 x 16384 is just accepted, 16385 x 16384 is refused.
        // The product is taken in 64 bits so that it can't overflow.
        const QSize size = reader.size();
        QString reason;
        if (!reader.canRead())
            reason = reader.errorString();
        else if (size.isValid() && int64_t(size.width()) * int64_t(size.height()) > kMaxOverlayPixels)
            reason = tr("the image has more than %1 pixels").arg(qlonglong(kMaxOverlayPixels));
        else if (!reader.read(&backgroundPlateImage))
            reason = reader.errorString();
        if (!reason.isEmpty())
        {
            // Back to a null image, whatever the failed read may have left in it.
            backgroundPlateImage = QImage();
            QtUtils::showErrorMessage(QtUtils::toStdString(tr("Could not read overlay image '%1': %2").arg(path, reason)),
                                      this);
        }
    }
    compositingOpacitySpinBox->setValue(0.5);
    // Called directly because setValue need not signal when the opacity is already 0.5, and the
    // new image would then not be shown.
    on_compositingOpacitySpinBox_valueChanged(compositingOpacitySpinBox->value());
}

// Returns a copy of the source with its colours kept and one alpha for every pixel in place of its
// own. A null source gives a null overlay.
QImage MainWindow::makeOverlayImage(const QImage& source, double opacity)
{
    QImage overlay(source.size(), QImage::Format_ARGB32);
    if (overlay.isNull())
        return overlay;
    // A product above 255, or a negative one (a wrapped conversion), is opaque.
    const int product = int(opacity * 255.0);
    // The product is truncated: opacity 0.5 gives 127.5 and so alpha 127, 1.0 gives 255.
    const uint32_t alpha = uint32_t(product < 0 || product > 255 ? 255 : product);
    // This format has 32 bits per pixel, which the cast to QRgb below relies on.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
    {
        const QRgb* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(overlay.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            out[x] = (alpha << 24) | (in[x] & 0x00ffffffu);
    }
    return overlay;
}

void MainWindow::on_compositingOpacitySpinBox_valueChanged(double value)
{
    // Without an item in the view there is nothing to show the overlay on.
    if (!backgroundPlatePixmapItem)
        return;
    backgroundPlateOverlayImage = makeOverlayImage(backgroundPlateImage, value);
    backgroundPlatePixmapItem->setPixmap(QPixmap::fromImage(backgroundPlateOverlayImage, Qt::NoFormatConversion));
    // Fits the overlay to the display's width: 1920 over 960 gives 2.0. The height takes the same
    // factor, which keeps the overlay's proportions but need not match the display's height. If
    // either width is 0 the scale is 1.0.
    const double scale = displayImage.width() > 0 && backgroundPlateOverlayImage.width() > 0
                             ? double(displayImage.width()) / double(backgroundPlateOverlayImage.width())
                             : 1.0;
    backgroundPlatePixmapItem->setScale(scale);
    backgroundPlatePixmapItem->setTransformationMode(Qt::SmoothTransformation);
}

void MainWindow::lightLayerChanged()
{
    // Written whenever the scene has render settings: a weight set while stopped is the next
    // render's and is saved with the scene.
    Vestra::SceneNodeRenderSettings* s = renderSettingsOf(loadedScene.root);
    if (s)
    {
        loadedScene.setModified(1);
        updateWindowTitle();
        // Controls and layers are paired by index up to the end of the shorter list, as the two
        // counts may differ.
        editRenderSettings([&](Vestra::SceneNodeRenderSettings& node) {
            for (size_t i = 0; i < lightLayerControls.size() && i < node.layer_settings.size(); ++i)
            {
                // A layer without settings is passed over, but its control keeps its index.
                if (node.layer_settings[i].isNull())
                    continue;
                node.layer_settings[i]->layer_scale = lightLayerControls[i]->getLayerScale();
                node.layer_settings[i]->enabled = lightLayerControls[i]->isLayerEnabled();
            }
        });
    }
    if (imageViewer.nonNull())
        imageViewer->applyImagingSettings();
    // Last, because the thumbnails are made from the settings node written above.
    updateLayerThumbnails(imagingState);
}

void MainWindow::on_stackedWidget_currentChanged(int)
{
    // The thumbnails are refreshed only while page 2 is selected, which spares the work on the
    // other pages.
    if (stackSelector->currentIndex() == 2)
        updateLayerThumbnails(imagingState);
}

void MainWindow::on_actionZoom_In_triggered()
{
    // Only the slider is moved; its change signal then sets the zoom and the combo.
    zoomSlider->setValue(zoomSlider->value() + 1);
}

void MainWindow::on_actionZoom_Out_triggered()
{
    zoomSlider->setValue(zoomSlider->value() - 1);
}

void MainWindow::applyZoomStep(int v)
{
    // The scene point at the viewport's centre stays there.
    const QPointF centre =
        graphicsView->mapToScene(graphicsView->viewport()->width() / 2, graphicsView->viewport()->height() / 2);
    // The centre was mapped before the scale changes, as the mapping depends on the current scale.
    graphicsView->centerOn(centre);
    graphicsView->setZoomScale(double(zoomScaleForStep(v)));
}

void MainWindow::on_zoomSlider_valueChanged(int value)
{
    applyZoomStep(value);
    // The combo runs from the largest zoom down: slider 8 is index 0 (800 %), 0 is index 8 and -8
    // is index 16. Blocked, or the combo's slot would apply the zoom again.
    setComboIndexBlockingSignals(zoomCombo, 8 - value);
}

void MainWindow::on_zoomCombo_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    applyZoomStep(8 - index);
    // Holds the slider's signals until the end of the slot, since the zoom has already been
    // applied.
    const QSignalBlocker blocker(zoomSlider);
    zoomSlider->setValue(8 - index);
}

void MainWindow::on_ResetZoomButton_clicked()
{
    graphicsView->resetZoom();
}

void MainWindow::setViewZoom(int factor)
{
    // The factor is a slider value, not a scale. It is ignored while the slider is disabled.
    if (zoomSlider->isEnabled())
        zoomSlider->setValue(factor);
}

void MainWindow::onViewZoomed(int delta)
{
    // Here the step is relative to the slider's present value, unlike in setViewZoom.
    if (zoomSlider->isEnabled())
        zoomSlider->setValue(zoomSlider->value() + delta);
}

void MainWindow::updateLayerThumbnails(LayerThumbnailState& st)
{
    // A reference of its own keeps the root alive until the function returns.
    const Vestra::Reference<Vestra::SceneNodeRoot> root = loadedScene.root;
    if (renderBuffer.isNull() || root.isNull() || lightLayerControls.empty())
        return;
    MasterBuffer* film = renderBuffer->getFilm();
    const auto* render_settings = dynamic_cast<const Vestra::SceneNodeRenderSettings*>(root->getRenderSettings().getPointer());
    const auto* tone_mapping = dynamic_cast<const Vestra::SceneNodeTonemapping*>(root->getTonemapping().getPointer());
    if (!film || !render_settings || !tone_mapping)
        return;
    try
    {
        BufferedPrintOutput discarded;
        RendererSettings settings = [&] {
            // Held only while the nodes are read into the settings. The thumbnails are then made
            // from that copy with the root unlocked, so the slower work doesn't hold up other
            // users of the mutex.
            Vestra::Lock lock(root->getMutex());
            RendererSettings made = makeRendererSettings(render_settings, discarded);
            makeToneMapper(tone_mapping, made, resourcesDirectory);
            return made;
        }();
        const size_t n = st.update(*film, settings, lightLayerControls.size());
        for (size_t i = 0; i < n; ++i)
        {
            const QImage& thumbnail = st.thumbnails[i];
            const QPixmap pixmap = QPixmap::fromImage(thumbnail, Qt::NoFormatConversion);
            LayerControl* control = lightLayerControls[i];
            // One pixmap serves all three labels of a layer's control, and the colour buttons are
            // kept no taller than it.
            for (QLabel* label : {control->RGBThumbnailLabel, control->blackbodyThumbnailLabel, control->XYZThumbnailLabel})
                label->setPixmap(pixmap);
            for (QPushButton* button : {control->buttonRgbColor, control->buttonBlackBodyColor, control->buttonXyzColor})
                button->setMaximumHeight(thumbnail.height());
        }
    }
    catch (const Vestra::Exception& e)
    {
        // Thumbnails are only an aid, so a failure goes to the console and opens no dialog.
        consolePrint(e.what());
    }
    catch (const Vestra::VestraException& e)
    {
        consolePrint(e.what());
    }
}
