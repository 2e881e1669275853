#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "api/scene/SceneNode.h"
#include "foundation/RefCounted.h"
#include "host/LibraryObjects.h"

namespace Vestra
{

class FloatBuffer;
class RenderBuffer;
class UInt8Buffer;
class VestraContext;

// The host's image saver: writes the raw film (".vri"), EXR files of the tone-mapped float
// image and of the un-tone-mapped film, and PNG, JPEG and TIFF files of the 8-bit image,
// through the library object made by the name "ImageSaverDLLAPI". Saves run in the background
// in the order requested; poll isSavingDone. Used from one host thread.
class ImageSaver : public RefCounted
{
public:
    // The float buffer may be null. Raises VestraException when the library object cannot be
    // made; application settings that cannot be loaded leave the saver with the defaults.
    ImageSaver(const Reference<VestraContext>& context, const String& scene_path,
               const Reference<RenderBuffer>& render_buffer,
               const Reference<UInt8Buffer>& uint8_buffer,
               const Reference<FloatBuffer>& float_buffer, const SceneNodeRef& render_settings);
    // Waits for the queued saves.
    ~ImageSaver() override;

    void setFloatBuffer(const Reference<FloatBuffer>& float_buffer);

    void saveVri(const String& path, const String& scene_data);
    void saveToneMappedEXR(const String& path);
    void saveUnToneMappedEXR(const String& path);
    void savePng(const String& path);
    void saveJpeg(const String& path);
    void saveTiff(const String& path);

    void setRenderTime(double seconds);
    bool isSavingDone();
    void reloadSettings();
    // The latest failure since the latest request; empty when none.
    String getErrorText();
    // Every failure since the previous call, one per failed request, in request order.
    Vector<String> takeSaveFailures();

private:
    Reference<ImageSaverDLLAPIInterface> saverObject;
    Reference<RenderBuffer> renderBuffer;
    Reference<UInt8Buffer> uint8Buffer;
    Reference<FloatBuffer> floatBuffer;
    SceneNodeRef renderSettings;
};

} // namespace Vestra
