/*
 * Owns one GL texture name and swaps it for a fresh one at each load. Since the name is new, its
 * parameters start at GL's defaults and nothing of an earlier load's wrapping or filtering carries
 * over.
 */
#include "qt/renderview/OpenGLTexture.h"

#include "qt/renderview/OpenGLEngine.h"

OpenGLTexture::OpenGLTexture() : texture_handle(0) {}

OpenGLTexture::~OpenGLTexture()
{
    QOpenGLFunctions_3_2_Core* f = glIfCurrent();
    if (texture_handle != 0 && f)
        f->glDeleteTextures(1, &texture_handle);
}

void OpenGLTexture::load(size_t width, size_t height, const void* data, const OpenGLEngine* engine,
                         GLint internal_format, GLenum format, GLenum type, Filtering filtering,
                         Wrapping wrapping)
{
    QOpenGLFunctions_3_2_Core* f = gl();
    if (texture_handle != 0)
    {
        f->glDeleteTextures(1, &texture_handle);
        texture_handle = 0;
    }
    f->glGenTextures(1, &texture_handle);
    f->glBindTexture(GL_TEXTURE_2D, texture_handle);

    // Three-byte pixels at width 5 make rows of 15 bytes, which GL's default alignment of 4 would
    // read as 16, skewing the rows that follow. Width 4 gives 12 bytes and needs no change.
    if ((3 * width) % 4 != 0)
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    f->glTexImage2D(GL_TEXTURE_2D, 0, internal_format, (GLsizei)width, (GLsizei)height, 0, format,
                    type, data);

    // Repeating is GL's default for a new texture, so only clamping has to be set.
    if (wrapping == Wrapping_Clamp)
    {
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    switch (filtering)
    {
    case Filtering_Mipmapped:
        if (engine && engine->anisotropic_filtering_supported)
            f->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, engine->max_anisotropy);
        // The smaller levels are computed from level 0, so this has to come after the upload.
        f->glGenerateMipmap(GL_TEXTURE_2D);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        break;
    case Filtering_Linear:
        // GL's default minifying filter expects mipmaps; without this line a texture holding only
        // level 0 would be incomplete and could not be sampled properly.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        break;
    case Filtering_Nearest:
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        break;
    }
}
