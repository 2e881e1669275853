/*
 * Connects the host's output buffers to a library object that does the tone mapping. The
 * constructor creates and initialises that object, update hands it new nodes and then resizes the
 * buffers, and the pass methods forward to it. Failures come back as result codes with a text in
 * errorMessage, and buffer resizing takes the buffer's own mutex. Without a usable library object,
 * passes do nothing and count as done.
 */
#include "host/ToneMapper.h"

#include "api/host/Lock.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/Exception.h"
#include "graphics/Bitmap.h"
#include "host/FloatBuffer.h"
#include "host/RenderBuffer.h"
#include "host/UInt8Buffer.h"
#include "host/VestraContext.h"

#include <new>
#include <stdexcept>
#include <string>

namespace Vestra
{

namespace
{

// Builds the message for a failed resize; 1920 x 1080 at 4 bytes per pixel reads 8294400 B. Going
// through uint32_t stops a negative side from being sign-extended to 64 bits, so -1 counts as
// 4294967295 in the byte total while the resolution still prints -1.
String allocationMessage(const char* what, int32_t width, int32_t height, uint64_t bytes_pp)
{
    const uint64_t bytes =
        uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)) * bytes_pp;
    return String(std::string("Failed to allocate ") + what + " buffer, res " +
                  std::to_string(width) + "x" + std::to_string(height) + ", " +
                  std::to_string(bytes) + " B");
}

// Sizes that cannot be stored count as allocation failures.
bool resizeBitmap(UInt8Buffer& buffer, int32_t width, int32_t height)
{
    // Must come before the casts to size_t, which would turn a negative side into a huge one.
    if (width < 0 || height < 0)
        return false;
    // Held for the whole resize, because a reader holding the mutex may be using the pixel memory
    // that is about to be replaced.
    Lock lock(buffer.mutex);
    try
    {
        buffer.bitmap->resizeNoCopy(size_t(width), size_t(height), 4);
    }
    catch (const ::Vestra::Exception&)
    {
        return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }
    return true;
}

// Takes unsigned sizes, so callers must reject negative ones first, as update does.
bool resizeFloats(FloatBuffer& buffer, uint64_t width, uint64_t height)
{
    Lock lock(buffer.mutex);
    try
    {
        buffer.resize(width, height);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }
    return true;
}

} // namespace

ToneMapper::ToneMapper() {}

ToneMapper::ToneMapper(const Reference<VestraContext>& context,
                       const Reference<RenderBuffer>& render_buffer,
                       const Reference<UInt8Buffer>& uint8_buffer,
                       const Reference<FloatBuffer>& float_buffer)
    : renderBuffer(render_buffer), uint8Buffer(uint8_buffer), floatBuffer(float_buffer)
{
    InterfaceBase* object = nullptr;
    if (context.isNull() || context->createLibraryObject("ToneMapperDLLAPI", object) != 0 ||
        object == nullptr)
    {
        errorMessage = "Failed to create Instance of 'ToneMapperDLLAPI'";
        return;
    }
    // Kept under the base type, so the object is owned even if it turns out not to be a tone
    // mapper; library() then returns null for it.
    toneMapperObject = object;
    ToneMapperDLLAPIInterface* lib = library();
    if (lib == nullptr)
    {
        errorMessage = "Failed to create Instance of 'ToneMapperDLLAPI'";
        return;
    }
    String error;
    lib->initialise(context->getResourcesDir(), context->getAppDataDir(), renderBuffer,
                    uint8Buffer, floatBuffer, error);
    // The object is kept after a failed initialise, so later calls still reach it, and the next
    // update clears this text.
    if (!error.empty())
        errorMessage = error;
}

ToneMapper::~ToneMapper() {}

ToneMapperDLLAPIInterface* ToneMapper::library() const
{
    // A dynamic_cast of a null pointer gives null, so this one test covers both a missing object
    // and one of another type.
    return dynamic_cast<ToneMapperDLLAPIInterface*>(toneMapperObject.getPointer());
}

int ToneMapper::update(const SceneNodeRef& tonemapping, const SceneNodeRef& render_settings,
                       const SceneNodeRef& camera)
{
    ToneMapperDLLAPIInterface* lib = library();
    if (lib == nullptr)
    {
        errorMessage = "Failed to create Instance of 'ToneMapperDLLAPI'";
        return RESULT_ERROR;
    }
    errorMessage = String();
    String error;
    // The library gets the nodes before the buffers are resized, so an allocation failure below
    // does not mean the update was withheld from it.
    lib->update(tonemapping, render_settings, camera, error);
    if (!error.empty())
    {
        errorMessage = error;
        return RESULT_ERROR;
    }

    const SceneNodeRenderSettings* settings =
        dynamic_cast<const SceneNodeRenderSettings*>(render_settings.getPointer());
    // A null node or one of another type gives 0 x 0, which empties the buffers instead of
    // failing.
    const int32_t w = settings != nullptr ? settings->width.value : 0;
    const int32_t h = settings != nullptr ? settings->height.value : 0;
    if (uint8Buffer.nonNull() && !resizeBitmap(*uint8Buffer, w, h))
    {
        errorMessage = allocationMessage("uint8", w, h, 4);
        return RESULT_ALLOCATION_FAILURE;
    }
    // The sign test sits here because resizeFloats takes unsigned sizes; it is skipped when no
    // float buffer is attached, and a failed 8-bit resize returns before reaching it.
    if (floatBuffer.nonNull() &&
        (w < 0 || h < 0 || !resizeFloats(*floatBuffer, uint64_t(w), uint64_t(h))))
    {
        errorMessage = allocationMessage("float", w, h, 16);
        return RESULT_ALLOCATION_FAILURE;
    }
    return RESULT_OK;
}

int ToneMapper::setFloatBuffer(const Reference<FloatBuffer>& float_buffer)
{
    // The library side goes on writing into the buffer it holds until it is told of this one.
    ToneMapperDLLAPIInterface* lib = library();
    floatBuffer = float_buffer;
    if (floatBuffer.nonNull() && uint8Buffer.nonNull())
    {
        uint64_t w, h;
        {
            // The size is copied out in a scope of its own, so this mutex is released before
            // resizeFloats takes the float buffer's; the two are never held together.
            Lock lock(uint8Buffer->mutex);
            w = uint8Buffer->getWidth();
            h = uint8Buffer->getHeight();
        }
        if (!resizeFloats(*floatBuffer, w, h))
        {
            errorMessage = allocationMessage("float", int32_t(w), int32_t(h), 16);
            return RESULT_ALLOCATION_FAILURE;
        }
    }
    if (lib != nullptr)
        lib->setFloatBuffer(floatBuffer);
    return RESULT_OK;
}

void ToneMapper::startToneMapping()
{
    if (ToneMapperDLLAPIInterface* lib = library())
        lib->startToneMapping();
}

bool ToneMapper::isToneMappingDone()
{
    ToneMapperDLLAPIInterface* lib = library();
    // A missing library object counts as done, so a caller polling this does not wait forever.
    return lib == nullptr || lib->isToneMappingDone();
}

void ToneMapper::toneMapAndWait()
{
    if (ToneMapperDLLAPIInterface* lib = library())
        lib->toneMapAndWait();
}

bool ToneMapper::takeImageUpdated()
{
    ToneMapperDLLAPIInterface* lib = library();
    return lib != nullptr && lib->takeImageUpdated();
}

} // namespace Vestra
