// Arbitrary decrypted private-data text through the specular and the basic-medium readers, and
// what they read through the conversions the loader applies: the angle-wavelength tables, the
// index-of-refraction table and constant absorption. Every input must either convert or end in
// Vestra::SceneLoaderExcep; converted tables must keep their shape.

#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/VolumeParam.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/media/RegularTable.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/textures/MatParameter.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace
{

void readGlassTables(const std::string& text)
{
    Vestra::GlassCoefficientTables tables;
    try
    {
        Vestra::readGlassTablesPrivateData(text, tables);
    }
    catch (const Vestra::SceneLoaderExcep&)
    {
        return;
    }
    for (const auto& data : tables.tables)
    {
        try
        {
            const std::unique_ptr<::InterpolatedTable2D> t =
                Vestra::SceneLoader::buildAngleWavelengthTable(data);
            if (t && (t->numX() < 2 || t->numY() < 2))
                __builtin_trap();
        }
        catch (const Vestra::SceneLoaderExcep&)
        {
        }
    }
}

void readMedium(Vestra::SceneLoader& loader, Vestra::SceneLoadContext& context,
                const std::string& text)
{
    Vestra::MediumPrivateData data;
    try
    {
        data = Vestra::readMediumPrivateData(text);
    }
    catch (const Vestra::SceneLoaderExcep&)
    {
        return;
    }
    if (data.iorTable.nonNull() && data.iorTable->getType() != 3)
        __builtin_trap(); // the reader admits regular tables only
    try
    {
        if (data.iorTable.nonNull())
        {
            const ::RegularTable t = Vestra::makeRegularWavelengthTable(
                static_cast<const Vestra::RegularSpectrum&>(*data.iorTable));
            if (t.count < 4 || (size_t)t.count != t.values.size() || !(t.end > t.start))
                __builtin_trap();
        }
    }
    catch (const Vestra::SceneLoaderExcep&)
    {
    }
    // Constant absorption only: a voxel form would read whatever file the input names.
    if (data.absorption.nonNull() && data.absorption->getType() == 0)
    {
        try
        {
            loader.buildVolumeParameter(data.absorption, context);
        }
        catch (const Vestra::SceneLoaderExcep&)
        {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RefPtr<DataManagers> managers(new DataManagers(std::string()));
    static RefPtr<Vestra::SceneLoader> loader(new Vestra::SceneLoader(managers));
    Vestra::SceneLoadContext context;

    const std::string text(reinterpret_cast<const char*>(data), size);
    readGlassTables(text);
    readMedium(*loader, context, text);
    return 0;
}
