#pragma once

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "api/host/String.h"
#include "api/materials/Texture.h"
#include "api/host/Vector.h"

namespace Vestra
{

// What a material type element hands to its channel readers while it is read: its texture
// list (what "texture_index" counts in), the directory relative paths are joined to, and the
// material's shared shader slot. The type reader owns all three; the channel readers only read.
struct MaterialParamContext
{
    MaterialParamContext(const Vector<Texture>& textures_, const String& directory_,
                         Reference<ShaderInfo>* shared_shader_info_)
        : textures(textures_), directory(directory_), shared_shader_info(shared_shader_info_)
    {
    }

    const Vector<Texture>& textures;
    String directory;
    Reference<ShaderInfo>* shared_shader_info; // may be null (media have none)
};

} // namespace Vestra
