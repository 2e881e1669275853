/*
 * Reads a light profile the first time its path is asked for, and owns the heap copies until clear
 * deletes them.
 */
#include "renderer/lights/IESDataCache.h"

#include <memory>

IESDataCache::~IESDataCache()
{
    clear();
}

const IESData* IESDataCache::getOrLoad(const std::string& path)
{
    if (profiles.isInserted(path))
        return profiles.getValue(path);
    std::unique_ptr<IESData> profile;
    try
    {
        profile.reset(new IESData(path));
    }
    catch (const IESDatumExcep& e)
    {
        throw IESDataExcep("IESDatumExcep: " + e.what());
    }
    // Inserted before release, so the unique_ptr still frees the profile if the insertion throws.
    profiles.insert(path, profile.get());
    return profile.release();
}

const IESData* IESDataCache::get(const std::string& path) const
{
    return profiles.getValue(path);
}

void IESDataCache::clear()
{
    for (auto& entry : profiles)
        delete entry.second;
    profiles = NameMap<IESData*>();
}
