#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/materials/TexCoordGenerator.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;
struct XMLWriteOptions;

// A texture binding: an image file, the mapping a*v^2 + b*v + c of its values, its gamma and
// how its texture coordinates are made. A plain value record.
class Texture
{
public:
    Texture();
    // The copy gets its own clone of the generator, so a record and its copy never share one.
    Texture(const Texture& other);
    // Memberwise: the generator reference is shared (growing arrays of records rely on it).
    Texture& operator=(const Texture& other) = default;
    ~Texture() {}

    // Leaves options.textureCounter alone.
    void writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const;
    void addToHash(XXH64Hasher& state) const;

    String path;
    double a;
    double b;
    double c;
    int32_t uv_set_index;
    double exponent;
    // When false, consumers use the image's own gamma instead of `exponent`.
    bool exponent_set;
    Reference<TexCoordGenerator> tex_coord_generation; // may be null
    // Consumers sample a blurred copy of the image.
    bool smooth;
};

} // namespace Vestra
