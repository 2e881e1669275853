#pragma once

#include "foundation/Mutex.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "renderer/opencl/OpenCLProgram.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class OpenCLContext;
class OpenCLDevice;

// The programs built in one context, by a key made of the program's source, build options,
// platform and devices. Nothing is removed: the cache lives and dies with its context. The map is
// touched only under the mutex; builds run outside it. The count is not atomic: only the owning
// context holds the cache, so no other thread may copy a reference to it (build tasks reach it
// through their counted context).
class ProgramCache : public RefCounted
{
public:
    struct Result
    {
        RefPtr<OpenCLProgram> program;
        // The program was in the cache; false when this call built it.
        bool from_cache = false;
    };

    // The program of source and options for devices (at least one, all of context's platform),
    // from the cache or built in context and then stored. Two calls that miss on one key at once
    // both build, and the one that stores last leaves its program in the cache. A failed build
    // stores nothing: its exception (Vestra::Exception) passes through, with build_log filled as
    // buildOpenCLProgram fills it.
    Result getOrBuildProgram(const std::string& source, const OpenCLContext& context,
                             const std::vector<RefPtr<OpenCLDevice>>& devices,
                             const std::string& options, std::string& build_log);

    // The key under which getOrBuildProgram keeps a program. XXH64 with seed 1 over the source,
    // the options and the version text of the first device's platform, the four bytes 03 00 00 00,
    // then, so that the key tells every input apart, the three texts' lengths and the identities
    // (vendor name, name, index) of the devices in sorted order: a program built for some devices
    // cannot run on others, and the order of a device list does not matter.
    static uint64_t programKey(const std::string& source, const std::string& options,
                               const std::vector<RefPtr<OpenCLDevice>>& devices);

    Mutex mutex;
    std::map<uint64_t, RefPtr<OpenCLProgram>> programs;
};
