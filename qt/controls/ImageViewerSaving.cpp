// The image viewer's saving, closing and white-point read-out.

#include "qt/controls/ImageViewer.h"

#include "api/host/BufferOStream.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/XMLWriter.h"
#include "foundation/StringUtils.h"
#include "host/ImageSaver.h"
#include "host/RenderBuffer.h"
#include "qt/controls/UpdatingImageFrame.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/renderview/LayerControl.h"
#include "qt/shell/CentralInfoFrame.h"
#include "qt/shell/QtUtils.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RenderSettingFactories.h"

#include <QGraphicsPixmapItem>
#include <QObject>

#include <cmath>
#include <vector>

// Writes the render settings first and the tone mapping second inside one scenedata element. A
// null node is left out, so two null nodes give an empty element.
std::string ImageViewer::serialiseNodes(const Vestra::SceneNodeRef& render_settings,
                                        const Vestra::SceneNodeRef& tone_mapping)
{
    Vestra::BufferOStream text;
    Vestra::XMLWriteOptions options;
    text.write(Vestra::String("<scenedata>"));
    if (render_settings.nonNull())
        render_settings->writeXML(text, 0, options);
    if (tone_mapping.nonNull())
        tone_mapping->writeXML(text, 0, options);
    text.write(Vestra::String("</scenedata>"));
    return text.getText().toStdString();
}

void ImageViewer::saveImage(const std::string& path, const std::string& extension, const QString& filter)
{
    // 1.
    if (imageSaver.isNull())
        return;
    try
    {
        // 2.
        imageSaver->setRenderTime(renderTime);
        // 3.
        const std::string ext = StringUtils::toLowerCase(extension);
        const Vestra::String p(path);
        if (ext == "vri")
        {
            // Node text that cannot be written whole would make a raw image that opens with
            // other settings than it was saved with: nothing is written then.
            std::string nodes;
            try
            {
                nodes = serialiseNodes(renderSettings, toneMapping);
            }
            catch (const Vestra::VestraException& e)
            {
                QtUtils::showErrorMessage("Failed to serialise nodes: " + e.what(), window);
                return;
            }
            imageSaver->saveVri(p, Vestra::String(nodes));
        }
        else if (ext == "exr")
        {
            // The filter is compared as a whole string, so this literal has to match the save
            // dialog's entry exactly; any other text saves the EXR without tone mapping.
            if (filter == QLatin1String("Tonemapped EXR (*.exr)"))
                imageSaver->saveToneMappedEXR(p);
            else
                imageSaver->saveUnToneMappedEXR(p);
        }
        else if (ext == "png")
            imageSaver->savePng(p);
        else if (ext == "jpg" || ext == "jpeg")
            imageSaver->saveJpeg(p);
        else if (ext == "tif" || ext == "tiff")
            imageSaver->saveTiff(p);
        else
            QtUtils::showErrorMessage("Unsupported extension '" + extension + "'.", window);
    }
    catch (const Vestra::VestraException& e)
    {
        // This covers what is thrown during the call itself; failures on the saver's worker are
        // reported later by pollToneMapping.
        QtUtils::showErrorMessage(e.what(), window);
    }
}

// Resets widgets only: the viewer's film, buffers, tone mapper and saver stay held by its members
// until it is destroyed or loads another file.
void ImageViewer::close()
{
    MainWindow& w = *window;
    w.statusText->setText(QObject::tr("No scene loaded."));
    w.settingsDockWidget->close();
    w.setSettingsDockClosable(false);
    w.graphicsView->resetZoom();
    w.graphicsView->setScene(&w.noSceneGraphicsScene);
    w.zoomSlider->setValue(0);
    w.imagePixmapItem->setPixmap(QPixmap());
    if (w.updatingImageFrame)
        w.updatingImageFrame->hide();
    if (w.errorFrame)
        w.errorFrame->hide();
    w.tonemappingControls->clearNodes();
}

// Turns the film's sample sums into averages with one gain for each layer, then averages a 3 x 3
// block of image pixels. Every early return hands back black.
std::array<double, 3> ImageViewer::getPixelColour(double x, double y) const
{
    std::array<double, 3> result{0.0, 0.0, 0.0};
    if (renderBuffer.isNull() || !renderBuffer->getFilm())
        return result;
    const MasterBuffer& film = *renderBuffer->getFilm();
    const LayerBuffers& layers = film.getLayerBuffers();
    if (layers.layers.empty())
        return result;
    // 1. A film without samples has no averages: black rather than a division by none.
    const double samples = film.getFullSampleTotal();
    // Written as a negation so that a NaN total is turned away as well.
    if (!(samples > 0.0))
        return result;
    // The inverse of the samples per buffer pixel: a buffer of 2000 x 1000 with 8,000,000 samples
    // gives 0.25, so a stored sum of 4 becomes 1.
    const float u = float(double(film.getBufferWidth()) * double(film.getBufferHeight()) / samples);
    // 2.
    std::vector<Colour3f> gains(layers.layers.size(), Colour3f(u, u, u));
    // Layers without a control in the window keep the plain per-sample factor, which amounts to a
    // neutral scale of 1.
    for (size_t i = 0; i < gains.size() && i < window->lightLayerControls.size(); ++i)
    {
        double xyz[3];
        getWhitePointXYZ(*window->lightLayerControls[i]->getLayerSetting(), xyz);
        gains[i] = Colour3f(float(xyz[0]) * u, float(xyz[1]) * u, float(xyz[2]) * u);
    }
    // 3.
    const double cx = std::trunc(x);
    const double cy = std::trunc(y);
    // Rejects NaN, infinities and huge positions before the casts to int below; the limit also
    // leaves room for the offsets of one pixel.
    if (!(std::fabs(cx) < 1e9 && std::fabs(cy) < 1e9))
        return result;
    double sum[3] = {0.0, 0.0, 0.0};
    {
        ::Lock lock(const_cast<MasterBuffer&>(film).imageMutex);
        // All nine pixels are read under one hold of the film's image mutex, so they belong to the
        // same state of the film. The const_cast is needed because locking changes the mutex,
        // while this method is const.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const Colour3f c = MainWindow::computePixelValue(
                    film, layers, int(cx) + dx, int(cy) + dy, int(film.getSupersampleFactor()),
                    int(film.getMargin()), gains);
                sum[0] += c.r;
                sum[1] += c.g;
                sum[2] += c.b;
            }
    }
    // 4.
    const double ninth = 1.0 / 9.0;
    for (int i = 0; i < 3; ++i)
        result[size_t(i)] = sum[i] * ninth;
    return result;
}
