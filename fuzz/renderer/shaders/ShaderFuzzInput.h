#pragma once

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A shader harness's input as a scene file hands a shader over: the first byte picks what the
// text is compiled as, the rest up to the first 0 byte is the shader text and what follows it
// the parameter text. `info` holds the shader text and no parameters.
struct ShaderFuzzInput
{
    uint8_t selector;
    std::string shader;
    std::string parameters;
    Vestra::Reference<Vestra::ShaderInfo> info;

    // size is at least 1.
    ShaderFuzzInput(const uint8_t* data, size_t size) : selector(data[0])
    {
        const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
        const size_t split = rest.find('\0');
        shader = rest.substr(0, split);
        if (split != std::string::npos)
            parameters = rest.substr(split + 1);
        info = new Vestra::ShaderInfo(Vestra::Vector<Vestra::Reference<Vestra::ShaderParam>>(),
                                      Vestra::Vector<Vestra::String>(),
                                      Vestra::Vector<Vestra::Texture>(), Vestra::String(shader));
    }
};
