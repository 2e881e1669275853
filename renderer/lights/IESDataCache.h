#pragma once

#include "foundation/NameMap.h"
#include "renderer/lights/IESData.h"

#include <string>

// The failure of the cache to provide a profile.
class IESDataExcep
{
public:
    explicit IESDataExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// The profiles of one scene, by file path, each read once. Filled on one thread before
// rendering; the profiles it hands out live until it is cleared or destroyed.
class IESDataCache
{
public:
    IESDataCache() {}
    ~IESDataCache();
    IESDataCache(const IESDataCache&) = delete;
    IESDataCache& operator=(const IESDataCache&) = delete;

    // The cached profile of the path, or the one read now. A failure to read throws
    // IESDataExcep "IESDatumExcep: " + the reader's message, and caches nothing.
    const IESData* getOrLoad(const std::string& path);
    // The cached profile; NameMapExcep "key '<path>' not found" when there is none.
    const IESData* get(const std::string& path) const;
    // Deletes every profile.
    void clear();

    size_t size() const { return profiles.size(); }

private:
    NameMap<IESData*> profiles; // owned
};
