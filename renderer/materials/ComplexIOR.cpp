/*
 * Resolves a data set name to the path found on disk, then returns the set cached under that path
 * or loads it, turning file errors into Vestra::Exception.
 */
#include "renderer/materials/ComplexIOR.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

ComplexIOR::ComplexIOR(std::string base_dir_) : base_dir(std::move(base_dir_))
{
    data_sets.max_load_factor(1.0f);
}

ComplexIOR::~ComplexIOR() = default;

const ComplexIORData* ComplexIOR::getData(const std::string& name)
{
    const std::string path = FileUtils::join(base_dir, name);
    std::string key;
    try
    {
        key = FileUtils::findActualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }

    const auto found = data_sets.find(key);
    if (found != data_sets.end())
        return found->second.get();

    auto data = std::make_unique<ComplexIORData>();
    try
    {
        data->load(key);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    // Taken before the move empties data. The pointer survives rehashing, because the map moves
    // only the owning unique_ptr and not the data set.
    const ComplexIORData* result = data.get();
    data_sets.emplace(key, std::move(data));
    return result;
}
