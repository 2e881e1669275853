/*
 * Looks up OpenCL programs by a 64-bit hash and builds those that are absent. A request is hashed
 * first, then looked up under the mutex; a miss builds with the mutex free and takes it again to
 * store. The map keeps no source or options to compare with, so whatever changes a build's outcome
 * must go into the key.
 */
#include "renderer/opencl/ProgramCache.h"

#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "foundation/XXH64Hasher.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLPlatform.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace
{

void hashLengthFirst(XXH64Hasher& hasher, const std::string& text)
{
    // Without the length, vendor "ab" with name "c" would feed the same bytes as "a" with "bc".
    hasher.updateValue(static_cast<uint64_t>(text.size()));
    hasher.update(text.data(), text.size());
}

} // namespace

uint64_t ProgramCache::programKey(const std::string& source, const std::string& options,
                                  const std::vector<RefPtr<OpenCLDevice>>& devices)
{
    // Must precede front(), which is undefined on an empty vector.
    if (devices.empty())
        throw Vestra::Exception("No OpenCL device to build the program for");
    const std::string& version = devices.front()->platform->version;

    XXH64Hasher hasher(1);
    hasher.update(source.data(), source.size());
    hasher.update(options.data(), options.size());
    hasher.update(version.data(), version.size());
    hasher.updateValue(static_cast<uint32_t>(3));

    // Without the lengths, a source ending in what another's options begin with would share
    // their key.
    hasher.updateValue(static_cast<uint64_t>(source.size()));
    hasher.updateValue(static_cast<uint64_t>(options.size()));
    hasher.updateValue(static_cast<uint64_t>(version.size()));

    // Plain pointers suffice, since the caller's list holds the references throughout; sorting
    // them leaves that list untouched.
    std::vector<const OpenCLDevice*> sorted;
    sorted.reserve(devices.size());
    for (const RefPtr<OpenCLDevice>& device : devices)
        sorted.push_back(device.getPointer());
    std::sort(sorted.begin(), sorted.end(),
              [](const OpenCLDevice* a, const OpenCLDevice* b)
              {
                  // The index orders devices that agree in vendor and name, such as two identical
                  // cards.
                  return std::tie(a->vendor_name, a->name, a->index) <
                         std::tie(b->vendor_name, b->name, b->index);
              });
    hasher.updateValue(static_cast<uint64_t>(sorted.size()));
    for (const OpenCLDevice* device : sorted)
    {
        hashLengthFirst(hasher, device->vendor_name);
        hashLengthFirst(hasher, device->name);
        hasher.updateValue(device->index);
    }
    return hasher.digest();
}

ProgramCache::Result
ProgramCache::getOrBuildProgram(const std::string& source, const OpenCLContext& context,
                                const std::vector<RefPtr<OpenCLDevice>>& devices,
                                const std::string& options, std::string& build_log)
{
    const uint64_t key = programKey(source, options, devices);
    {
        // The result's reference is taken before the lock is released, as a concurrent store may
        // replace the entry. A hit leaves build_log untouched.
        Lock lock(mutex);
        const auto found = programs.find(key);
        if (found != programs.end())
            return Result{found->second, true};
    }

    // Outside the lock, so that the builds of one context run side by side.
    RefPtr<OpenCLProgram> program = buildOpenCLProgram(
        *context.getOpenCL(), source, context.getHandle(), devices, options, build_log);

    // A program that another build stored meanwhile is let go after the lock.
    RefPtr<OpenCLProgram> replaced;
    {
        Lock lock(mutex);
        // Creates a null entry on the key's first store, so replaced then stays null.
        RefPtr<OpenCLProgram>& entry = programs[key];
        replaced = std::move(entry);
        entry = program;
    }
    // Returns this call's own build, even if another store has replaced the entry since.
    return Result{program, false};
}
