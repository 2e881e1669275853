#pragma once

#include "graphics/Colour3f.h"

#include <cstdint>
#include <string>
#include <vector>

// One material of a Wavefront MTL library, with the values a "newmtl" record starts from.
class MTLMaterial
{
public:
    MTLMaterial()
        : Kd(0.5f, 0.5f, 0.5f), Ks(0.33333f, 0.33333f, 0.33333f), Tf(1.f, 1.f, 1.f), Ns(500.f),
          Ni(1.5f), d(1.f)
    {
    }

    std::string name;
    Colour3f Kd;
    Colour3f Ks;
    Colour3f Tf;
    float Ns;
    float Ni;
    float d;
    std::string map_Kd; // The texture path as written in the file.
};

// The materials of one MTL file, in file order.
class MTLLibrary
{
public:
    std::string path;
    std::vector<MTLMaterial> materials;
};

namespace MeshFile
{

// Sets the library's path, empties its list and fills it from the file. Throws
// Vestra::Exception.
void readMTL(const std::string& path, MTLLibrary& library);

// The same over text already in memory; path only goes into the library.
void readMTLFromMemory(const char* data, uint64_t size, const std::string& path,
                       MTLLibrary& library);

} // namespace MeshFile
