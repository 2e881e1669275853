#pragma once

#include "foundation/RefCounted.h"
#include "qt/renderview/OpenGLFunctions.h"

// A framebuffer object of the OpenGL preview, alive exactly as long as the wrapper. Like every
// wrapper of the preview it is made, used and released with the owning context current, and
// checks no GL error.
class FrameBuffer : public RefCounted
{
public:
    FrameBuffer();
    ~FrameBuffer() override;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // Binds it to GL_FRAMEBUFFER.
    void bind();
    // Binds framebuffer 0 (the window's) to GL_FRAMEBUFFER.
    static void unbind();

    GLuint getHandle() const { return framebuffer_handle; }

private:
    GLuint framebuffer_handle;
};
