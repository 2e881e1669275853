#pragma once

#include "foundation/RefCounted.h"
#include "qt/renderview/OpenGLFunctions.h"

#include <cstddef>

class OpenGLEngine;

// A 2D texture of the OpenGL preview. Empty (name 0) until the first load; each load replaces the
// GL texture by a new one.
class OpenGLTexture : public RefCounted
{
public:
    enum Filtering
    {
        Filtering_Nearest = 0,
        Filtering_Linear = 1,
        Filtering_Mipmapped = 2
    };
    enum Wrapping
    {
        Wrapping_Repeat = 0,
        Wrapping_Clamp = 1
    };

    OpenGLTexture();
    ~OpenGLTexture() override;
    OpenGLTexture(const OpenGLTexture&) = delete;
    OpenGLTexture& operator=(const OpenGLTexture&) = delete;

    // Deletes the texture it held, makes a new one and uploads level 0 from tightly packed rows
    // (null data allocates it without content). Rows of three-byte pixels that are not a multiple
    // of 4 bytes long switch GL_UNPACK_ALIGNMENT to 1, which stays so for later uploads (it
    // describes every tightly packed upload of the preview). Mipmapped loads build the mipmaps
    // and take the engine's largest anisotropy when the engine is given and its driver has the
    // extension. The texture stays bound to GL_TEXTURE_2D.
    void load(size_t width, size_t height, const void* data, const OpenGLEngine* engine,
              GLint internal_format, GLenum format, GLenum type, Filtering filtering,
              Wrapping wrapping);

    // Public: the engine binds it itself.
    GLuint texture_handle;
};
