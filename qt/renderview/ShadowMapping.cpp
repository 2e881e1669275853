/*
 * Sets up a depth-only render target; init has to run before bindDepthTexAsTarget, which uses both
 * the framebuffer and the texture that init makes.
 */
#include "qt/renderview/ShadowMapping.h"

#include "qt/renderview/FrameBuffer.h"
#include "qt/renderview/OpenGLTexture.h"

ShadowMapping::ShadowMapping() : shadow_tex_matrix(Matrix4f::identity()), width(0), height(0) {}

ShadowMapping::~ShadowMapping() {}

void ShadowMapping::init(int width_, int height_)
{
    width = width_;
    height = height_;
    frame_buffer = new FrameBuffer();
    depth_tex = new OpenGLTexture();
    // The null data only reserves storage for the shadow pass to fill. No engine is needed,
    // because load asks it for anisotropy only with mipmapped filtering.
    depth_tex->load((size_t)width, (size_t)height, nullptr, nullptr, GL_DEPTH_COMPONENT,
                    GL_DEPTH_COMPONENT, GL_FLOAT, OpenGLTexture::Filtering_Nearest,
                    OpenGLTexture::Wrapping_Repeat);
}

void ShadowMapping::bindDepthTexAsTarget()
{
    QOpenGLFunctions_3_2_Core* f = gl();
    frame_buffer->bind();
    f->glFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depth_tex->texture_handle, 0);
    f->glDrawBuffer(GL_NONE);
    // A 3.2 driver also calls a framebuffer incomplete whose read buffer names a missing colour
    // attachment.
    f->glReadBuffer(GL_NONE);
}

void ShadowMapping::unbindFrameBuffer()
{
    FrameBuffer::unbind();
}
