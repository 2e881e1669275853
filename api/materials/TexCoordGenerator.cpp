/*
 * Writes, copies and hashes the three ways of generating texture coordinates. The UV form carries
 * plain numbers; the two spherical forms carry an optional rotation and share writeSpherical and
 * cloneOrNull, differing here only in class and tag name. A null rotation is valid throughout: it
 * is left out of the XML, stays null in a clone and adds nothing to a hash.
 */
#include "api/materials/TexCoordGenerator.h"

#include "api/scene/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

namespace Vestra
{

namespace
{

// The rotation's element stands two levels below its wrapper.
void writeSpherical(OStream& stream, uint32_t depth, const char* name,
                    const Reference<Rotation>& rotation)
{
    writeOpenTag(stream, depth, name);
    // Without a rotation the wrapper stays empty. With depth 2 the wrapper is at level 2, the
    // rotation tag at 3 and the rotation's own element at 5.
    if (rotation.nonNull())
    {
        writeOpenTag(stream, depth + 1, "rotation");
        rotation->writeXML(stream, depth + 3);
        writeCloseTag(stream, depth + 1, "rotation");
    }
    writeCloseTag(stream, depth, name);
}

Reference<Rotation> cloneOrNull(const Reference<Rotation>& rotation)
{
    // The test comes first because a null reference has no object to call clone on.
    return rotation.nonNull() ? rotation->clone() : Reference<Rotation>();
}

} // namespace

UVTexCoordGenerator::UVTexCoordGenerator() : matrix{1, 0, 0, 1}, translation{0, 0} {}

UVTexCoordGenerator::UVTexCoordGenerator(const double matrix_[4], const double translation_[2])
    : matrix{matrix_[0], matrix_[1], matrix_[2], matrix_[3]}, translation{translation_[0],
                                                                          translation_[1]}
{
}

void UVTexCoordGenerator::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "uv");
    writeMatrix2Element(stream, depth + 1, "matrix", matrix);
    writeVec2Element(stream, depth + 1, "translation", translation[0], translation[1]);
    writeCloseTag(stream, depth, "uv");
}

Reference<TexCoordGenerator> UVTexCoordGenerator::clone() const
{
    // The arrays are passed as pointers to this object's members, and the constructor copies the
    // six numbers.
    return Reference<TexCoordGenerator>(new UVTexCoordGenerator(matrix, translation));
}

void UVTexCoordGenerator::addToHash(XXH64Hasher& state) const
{
    for (double x : matrix)
        state.updateValue(x);
    for (double x : translation)
        state.updateValue(x);
}

// Keeps the reference it is given, so the rotation is shared with the caller; clone is what
// separates them.
SphericalTexCoordGenerator::SphericalTexCoordGenerator(const Reference<Rotation>& rotation_)
    : rotation(rotation_)
{
}

void SphericalTexCoordGenerator::writeXML(OStream& stream, uint32_t depth) const
{
    writeSpherical(stream, depth, "spherical", rotation);
}

Reference<TexCoordGenerator> SphericalTexCoordGenerator::clone() const
{
    return Reference<TexCoordGenerator>(new SphericalTexCoordGenerator(cloneOrNull(rotation)));
}

void SphericalTexCoordGenerator::addToHash(XXH64Hasher& state) const
{
    if (rotation.nonNull())
        rotation->addToHash(state);
}

SphericalEnvTexCoordGenerator::SphericalEnvTexCoordGenerator(const Reference<Rotation>& rotation_)
    : rotation(rotation_)
{
}

void SphericalEnvTexCoordGenerator::writeXML(OStream& stream, uint32_t depth) const
{
    writeSpherical(stream, depth, "spherical_environment", rotation);
}

Reference<TexCoordGenerator> SphericalEnvTexCoordGenerator::clone() const
{
    return Reference<TexCoordGenerator>(new SphericalEnvTexCoordGenerator(cloneOrNull(rotation)));
}

void SphericalEnvTexCoordGenerator::addToHash(XXH64Hasher& state) const
{
    if (rotation.nonNull())
        rotation->addToHash(state);
}

} // namespace Vestra
