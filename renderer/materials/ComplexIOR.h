#pragma once

#include "renderer/spectra/ComplexIORData.h"

#include <memory>
#include <string>
#include <unordered_map>

// The cache of complex index-of-refraction data sets that measured-metal materials name. Each
// file is read once per cache; every material that names it, in any letter case, shares the one
// data set, which lives as long as the cache.
//
// Used while a scene is built, from one thread; it has no lock. The data sets it hands out are
// read-only and may be read by every render thread.
class ComplexIOR
{
public:
    // base_dir is the data directory that relative names are resolved against; empty for none.
    explicit ComplexIOR(std::string base_dir);
    virtual ~ComplexIOR();

    ComplexIOR(const ComplexIOR&) = delete;
    ComplexIOR& operator=(const ComplexIOR&) = delete;

    // The data set of the file `name` (relative to the base directory, or absolute). Never null.
    // Throws Vestra::Exception with the lower layer's message unchanged when the file cannot be
    // found, read or parsed; nothing is cached then, so a later request reads the file again.
    const ComplexIORData* getData(const std::string& name);

    // The number of data sets held.
    size_t size() const { return data_sets.size(); }

private:
    std::string base_dir;
    // Keyed by the path as it exists on disk.
    std::unordered_map<std::string, std::unique_ptr<ComplexIORData>> data_sets;
};
