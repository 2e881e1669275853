#pragma once

#include "api/host/Reference.h"
#include "api/host/Vector.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <QString>

#include <array>
#include <string>

class MainWindow;

namespace Vestra
{
class FloatBuffer;
class ImageSaver;
class RenderBuffer;
class SceneNodeCamera;
class SceneNodeRenderSettings;
class SceneNodeTonemapping;
class ToneMapper;
class UInt8Buffer;
}

// An image file opened in the main window instead of a scene: a raw image (.vri) or a picture,
// held as a film of its own, tone-mapped with the window's imaging controls by the host's tone
// mapper, shown in the window's render view and saved again in every output format. The viewer
// drives the window's widgets; it is no widget itself. GUI thread only.
//
// A viewer whose file failed to open holds nothing: its operations then do nothing and the
// pixel colour is black.
class ImageViewer : public RefCounted
{
public:
    explicit ImageViewer(MainWindow* window);
    ~ImageViewer() override;

    // Reads the file (header, film or picture, node data) into the viewer's own objects; only
    // when all of that succeeded are the window's path, title, recent files, docks and controls
    // changed and the first tone mapping started. A failure is shown in the error box and
    // answered with false, the window left as it was.
    bool loadNodeData(const std::string& path);
    // Takes the window's white point and light layers into the render settings and starts a
    // tone mapping; nothing without a tone mapper.
    void applyImagingSettings();
    // Shows a started tone mapping once it is done; afterwards reports the saver's failures.
    void pollToneMapping();
    // Copies the tone mapper's 8-bit output into the window's display image and view.
    void displayToneMappedImage();
    // The window's status text for the opened file.
    void updateStatusText(const std::string& path);
    // Writes the image in the format of the extension (compared in lower case); "Tonemapped EXR
    // (*.exr)" as the filter picks the tone-mapped EXR. Nothing without an image saver.
    void saveImage(const std::string& path, const std::string& extension, const QString& filter);
    // Gives the window its view and panels back, as without a document.
    void close();
    // The mean film colour (XYZ, scaled by the light layers and to per-sample averages) of the
    // 3 x 3 image pixels about (x, y); pixels outside the film count as 0. Black without a film
    // or without samples.
    std::array<double, 3> getPixelColour(double x, double y) const;

    // Resets the render settings' light layers to one default setting for each film layer
    // ("Layer " and the index, neutral, enabled) and gives them out; none without a film.
    Vestra::Vector<Vestra::LayerSettingRef> makeDefaultLayerSettings();

    MainWindow* getWindow() const { return window; }
    const Vestra::SceneNodeRef& getRenderSettingsNode() const { return renderSettings; }
    const Vestra::SceneNodeRef& getToneMappingNode() const { return toneMapping; }
    const Vestra::Reference<Vestra::RenderBuffer>& getRenderBuffer() const { return renderBuffer; }
    const Vestra::Reference<Vestra::UInt8Buffer>& getDisplayBuffer() const { return uint8Buffer; }
    double getRenderTime() const { return renderTime; }
    bool isToneMappingPending() const { return toneMappingPending; }

    // The node text a raw image saved from the viewer carries; throws VestraException from the
    // nodes' writers.
    static std::string serialiseNodes(const Vestra::SceneNodeRef& render_settings,
                                      const Vestra::SceneNodeRef& tone_mapping);

private:
    // What an opening builds before the window is touched.
    struct Opened;
    void readRawImage(const std::string& path, Opened& opened);
    void readPicture(const std::string& path, Opened& opened);
    void showInWindow(const std::string& path);

    MainWindow* window;
    Vestra::Reference<Vestra::UInt8Buffer> uint8Buffer;
    Vestra::Reference<Vestra::FloatBuffer> floatBuffer;
    Vestra::Reference<Vestra::RenderBuffer> renderBuffer;
    Vestra::Reference<Vestra::ToneMapper> toneMapper;
    RefPtr<Vestra::ImageSaver> imageSaver;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::SceneNodeRef toneMapping;
    Vestra::SceneNodeRef renderSettings;
    Vestra::SceneNodeRef camera;
    double renderTime;
    bool rawImage;
    bool toneMappingPending;
};
