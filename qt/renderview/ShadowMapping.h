#pragma once

#include "foundation/Matrix4f.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

class FrameBuffer;
class OpenGLTexture;

// The sun's shadow map: a depth texture and the framebuffer that renders into it. Empty until
// init; the engine makes one only when it is built with shadow mapping.
class alignas(32) ShadowMapping : public RefCounted
{
public:
    ShadowMapping();
    ~ShadowMapping() override;
    ShadowMapping(const ShadowMapping&) = delete;
    ShadowMapping& operator=(const ShadowMapping&) = delete;

    // A new framebuffer and a new width x height depth texture (nearest filtering).
    void init(int width, int height);

    // Binds the framebuffer with the depth texture attached (again at every call) as its depth
    // attachment and no colour buffer to draw or read.
    void bindDepthTexAsTarget();
    // Binds framebuffer 0.
    void unbindFrameBuffer();

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    const RefPtr<FrameBuffer>& getFrameBuffer() const { return frame_buffer; }
    const RefPtr<OpenGLTexture>& getDepthTexture() const { return depth_tex; }

    // World space to the light's clip space (-1 to 1 on each axis), written by the shadow pass.
    Matrix4f shadow_tex_matrix;

private:
    int width;
    int height;
    RefPtr<FrameBuffer> frame_buffer;
    RefPtr<OpenGLTexture> depth_tex;
};
