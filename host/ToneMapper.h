#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/scene/SceneNode.h"
#include "host/LibraryObjects.h"

namespace Vestra
{

class FloatBuffer;
class RenderBuffer;
class UInt8Buffer;
class VestraContext;

// The host's tone mapper: turns a render buffer's film into the 8-bit display image and, when
// one is attached, the float image, through the library object made by the name
// "ToneMapperDLLAPI", which keeps a worker thread of its own. Used from one host thread.
class ToneMapper : public ThreadSafeRefCounted
{
public:
    // An empty tone mapper without a library object: every pass does nothing.
    ToneMapper();
    // Either output buffer may be null. A failure to make the library object is kept as the
    // error message; nothing is thrown.
    ToneMapper(const Reference<VestraContext>& context, const Reference<RenderBuffer>& render_buffer,
               const Reference<UInt8Buffer>& uint8_buffer,
               const Reference<FloatBuffer>& float_buffer);
    ~ToneMapper() override;

    // Result codes of update and setFloatBuffer.
    static const int RESULT_OK = 0;
    static const int RESULT_ERROR = 1;
    static const int RESULT_ALLOCATION_FAILURE = 4;

    // Queues the nodes' tone mapping and sizes the output buffers to the render settings'
    // "width" x "height". The error message is that of this update: a later update that
    // succeeds clears it.
    int update(const SceneNodeRef& tonemapping, const SceneNodeRef& render_settings,
               const SceneNodeRef& camera);
    // Replaces the float buffer (null allowed), sized like the 8-bit buffer when both are held.
    // Waits for a running pass first.
    int setFloatBuffer(const Reference<FloatBuffer>& float_buffer);

    void startToneMapping();
    bool isToneMappingDone();
    void toneMapAndWait();
    bool takeImageUpdated();

    const String& getErrorMessage() const { return errorMessage; }

    // Null until the library object is made.
    InterfaceBase* getLibraryObject() const { return toneMapperObject.getPointer(); }

protected:
    // The library object when it is a tone mapper's; null otherwise.
    ToneMapperDLLAPIInterface* library() const;

    Reference<InterfaceBase> toneMapperObject;
    Reference<RenderBuffer> renderBuffer;
    Reference<UInt8Buffer> uint8Buffer;
    Reference<FloatBuffer> floatBuffer;
    String errorMessage;
};

} // namespace Vestra
