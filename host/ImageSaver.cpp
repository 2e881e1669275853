/*
 * Forwards save requests to a library object that does the writing, and keeps the buffers alive
 * for it. The constructor creates that object and gives it raw pointers to the buffers and
 * settings, while the members here hold the references that keep those pointers valid. That is why
 * replacing a buffer and destroying the saver both deal with the library object before letting a
 * buffer go.
 */
#include "host/ImageSaver.h"

#include "api/host/VestraException.h"
#include "host/FloatBuffer.h"
#include "host/RenderBuffer.h"
#include "host/UInt8Buffer.h"
#include "host/VestraContext.h"

namespace Vestra
{

ImageSaver::ImageSaver(const Reference<VestraContext>& context, const String& scene_path,
                       const Reference<RenderBuffer>& render_buffer,
                       const Reference<UInt8Buffer>& uint8_buffer,
                       const Reference<FloatBuffer>& float_buffer,
                       const SceneNodeRef& render_settings)
    : renderBuffer(render_buffer), uint8Buffer(uint8_buffer), floatBuffer(float_buffer),
      renderSettings(render_settings)
{
    InterfaceBase* object = nullptr;
    if (context.isNull() || context->createLibraryObject("ImageSaverDLLAPI", object) != 0 ||
        object == nullptr)
        throw VestraException("Failed to create Instance of 'ImageSaverDLLAPI'");
    // The new object has a count of 0, so this reference is what frees it if the cast below fails
    // and the constructor throws.
    Reference<InterfaceBase> held(object);
    ImageSaverDLLAPIInterface* saver = dynamic_cast<ImageSaverDLLAPIInterface*>(object);
    if (saver == nullptr)
        throw VestraException("Failed to create Instance of 'ImageSaverDLLAPI'");
    // Takes the second reference, which keeps the object alive once held goes out of scope.
    saverObject = saver;
    saver->initialise(context->getResourcesDir(), context->getAppDataDir(), scene_path,
                      renderBuffer.getPointer(), uint8Buffer.getPointer(),
                      floatBuffer.getPointer(), renderSettings.getPointer());
}

// The order is spelled out because members are otherwise destroyed in reverse order of
// declaration, which would release saverObject last, after the buffers it points to.
ImageSaver::~ImageSaver()
{
    // The library object finishes its queued saves while the buffers are still held.
    saverObject.setNull();
    renderSettings.setNull();
    floatBuffer.setNull();
    uint8Buffer.setNull();
    renderBuffer.setNull();
}

void ImageSaver::setFloatBuffer(const Reference<FloatBuffer>& float_buffer)
{
    // Told first, so a save still reading the old buffer has finished before it is let go.
    saverObject->setFloatBuffer(float_buffer.getPointer());
    floatBuffer = float_buffer;
}

void ImageSaver::saveVri(const String& path, const String& scene_data)
{
    saverObject->saveVri(path, scene_data);
}

void ImageSaver::saveToneMappedEXR(const String& path)
{
    saverObject->saveToneMappedEXR(path);
}

void ImageSaver::saveUnToneMappedEXR(const String& path)
{
    saverObject->saveUnToneMappedEXR(path);
}

void ImageSaver::savePng(const String& path)
{
    saverObject->savePng(path);
}

void ImageSaver::saveJpeg(const String& path)
{
    saverObject->saveJpeg(path);
}

void ImageSaver::saveTiff(const String& path)
{
    saverObject->saveTiff(path);
}

void ImageSaver::setRenderTime(double seconds)
{
    saverObject->setRenderTime(seconds);
}

bool ImageSaver::isSavingDone()
{
    return saverObject->isSavingDone();
}

void ImageSaver::reloadSettings()
{
    saverObject->reloadSettings();
}

String ImageSaver::getErrorText()
{
    return saverObject->getErrorText();
}

Vector<String> ImageSaver::takeSaveFailures()
{
    // Starts empty on every call, so the result holds just what the library object hands over this
    // time.
    Vector<String> failures;
    saverObject->takeSaveFailures(failures);
    return failures;
}

} // namespace Vestra
