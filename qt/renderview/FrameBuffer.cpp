/*
 * Generates a framebuffer name on construction and deletes it on destruction, but skips the
 * deletion when glIfCurrent returns null.
 */
#include "qt/renderview/FrameBuffer.h"

FrameBuffer::FrameBuffer() : framebuffer_handle(0)
{
    gl()->glGenFramebuffers(1, &framebuffer_handle);
}

FrameBuffer::~FrameBuffer()
{
    if (QOpenGLFunctions_3_2_Core* f = glIfCurrent())
        f->glDeleteFramebuffers(1, &framebuffer_handle);
}

void FrameBuffer::bind()
{
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_handle);
}

void FrameBuffer::unbind()
{
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
