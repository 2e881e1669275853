/*
 * Copies, writes and hashes a texture binding. writeXML leaves out what matches the defaults set
 * by the constructor, so those defaults are part of the format: a reader has to assume the same
 * ones. addToHash, in contrast, feeds the numbers and flags whether or not they are defaults, so
 * two bindings with the same XML can still hash differently.
 */
#include "api/materials/Texture.h"

#include "api/scene/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

namespace Vestra
{

namespace
{

// A default UV mapping says nothing a reader would not assume, so it is left out; a NaN
// counts as a difference.
bool worthWriting(const TexCoordGenerator& generator)
{
    // Among the generators only UVTexCoordGenerator reports type 0, which is what makes the cast
    // below valid.
    if (generator.getType() != 0)
        return true;
    const UVTexCoordGenerator& uv = static_cast<const UVTexCoordGenerator&>(generator);
    return !(uv.matrix[0] == 1.0 && uv.matrix[1] == 0.0 && uv.matrix[2] == 0.0 &&
             uv.matrix[3] == 1.0 && uv.translation[0] == 0.0 && uv.translation[1] == 0.0);
}

} // namespace

// With a = 0, b = 1 and c = 0 the value mapping a*v^2 + b*v + c returns v unchanged.
Texture::Texture()
    : a(0), b(1.0), c(0), uv_set_index(0), exponent(2.2), exponent_set(false), smooth(false)
{
}

Texture::Texture(const Texture& other)
    : path(other.path), a(other.a), b(other.b), c(other.c), uv_set_index(other.uv_set_index),
      exponent(other.exponent), exponent_set(other.exponent_set),
      tex_coord_generation(other.tex_coord_generation.nonNull()
                               ? other.tex_coord_generation->clone()
                               : Reference<TexCoordGenerator>()),
      smooth(other.smooth)
{
}

void Texture::writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "texture");
    writePathElement(stream, depth + 1, "path", path, options);
    // A NaN compares unequal to the default and so is written; -0.0 compares equal to 0 and is
    // left out.
    if (!(a == 0))
        writeRealElement(stream, depth + 1, "a", a);
    if (!(b == 1.0))
        writeRealElement(stream, depth + 1, "b", b);
    if (!(c == 0))
        writeRealElement(stream, depth + 1, "c", c);
    if (uv_set_index != 0)
        writeIntElement(stream, depth + 1, "uv_set_index", uv_set_index);
    // The flag decides, not the number: an exponent set to 2.2 is still written, since leaving it
    // out would mean the image's own gamma.
    if (exponent_set)
        writeRealElement(stream, depth + 1, "exponent", exponent);
    if (tex_coord_generation.nonNull() && worthWriting(*tex_coord_generation))
    {
        writeOpenTag(stream, depth + 1, "tex_coord_generation");
        tex_coord_generation->writeXML(stream, depth + 2);
        writeCloseTag(stream, depth + 1, "tex_coord_generation");
    }
    if (smooth)
        writeBoolElement(stream, depth + 1, "smooth", true);
    writeCloseTag(stream, depth, "texture");
}

void Texture::addToHash(XXH64Hasher& state) const
{
    if (!path.empty())
        state.update(path.data(), path.size());
    state.updateValue(a);
    state.updateValue(b);
    state.updateValue(c);
    state.updateValue(uv_set_index);
    state.updateValue(exponent);
    state.updateBool(exponent_set);
    if (tex_coord_generation.nonNull())
        tex_coord_generation->addToHash(state);
    state.updateBool(smooth);
}

} // namespace Vestra
