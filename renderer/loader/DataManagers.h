#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <memory>
#include <string>

class ComplexIOR;
class IESDataCache;
class TextureServer;

// The caches of loaded data that the renders of one host share, so that a second render of the
// same or an edited scene finds its files already decoded. The host makes one and hands a
// counted reference to every render driver, whose scene loader reads and fills it; the caches
// live until the last holder lets go. The count is atomic because the host and the render
// drivers release their references on different threads.
//
// The texture server has its own mutex, so texture tasks of several renders may use it at once.
class DataManagers : public ThreadSafeRefCounted
{
public:
    // base_path: the installation's resources directory, against which data sets named by
    // relative paths are read.
    explicit DataManagers(const std::string& base_path);
    ~DataManagers() override;

    DataManagers(const DataManagers&) = delete;
    DataManagers& operator=(const DataManagers&) = delete;

    // IES light profiles by path. No lock: filled and read by the loader on the thread that
    // builds a scene.
    IESDataCache& getIESProfiles() { return *ies_profiles; }
    TextureServer& getTextureServer() { return *texture_server; }
    // Complex index-of-refraction data sets by name, read relative to the base path.
    ComplexIOR& getComplexIOR() { return *complex_ior; }
    const std::string& getBasePath() const { return base_path; }

private:
    std::string base_path;
    std::unique_ptr<IESDataCache> ies_profiles;
    std::unique_ptr<TextureServer> texture_server;
    std::unique_ptr<ComplexIOR> complex_ior;
};
