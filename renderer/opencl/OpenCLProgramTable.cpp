#include "renderer/opencl/OpenCLProgramTable.h"

#include "foundation/Lock.h"

#include <cstdint>

namespace
{

uint64_t key(cl_platform_id platform)
{
    return reinterpret_cast<uintptr_t>(platform);
}

} // namespace

size_t OpenCLProgramTable::getNumMaterials()
{
    Lock lock(mutex);
    return entries.size();
}

void OpenCLProgramTable::resize(uint64_t count)
{
    Lock lock(mutex);
    while (entries.size() > count)
        entries.pop_back();
    entries.resize(count);
}

std::string OpenCLProgramTable::getProgramName(int index)
{
    Lock lock(mutex);
    return entries[index].name;
}

bool OpenCLProgramTable::hasTransmittanceKernel(int index)
{
    Lock lock(mutex);
    return entries[index].has_transmittance_kernel;
}

void OpenCLProgramTable::setGenericProgram(int index, cl_platform_id platform,
                                           const RefPtr<OpenCLProgramHandle>& handle,
                                           bool has_transmittance_kernel)
{
    Lock lock(mutex);
    MaterialEntry& entry = entries[index];
    entry.generic_programs[key(platform)] = handle;
    entry.has_transmittance_kernel = has_transmittance_kernel;
    entry.name = handle->name;
}

void OpenCLProgramTable::setSpecialisedProgram(int index, cl_platform_id platform,
                                               const RefPtr<OpenCLProgramHandle>& handle)
{
    Lock lock(mutex);
    entries[index].specialised_programs[key(platform)] = handle;
}

void OpenCLProgramTable::setMainProgram(cl_platform_id platform,
                                        const RefPtr<OpenCLProgramHandle>& handle)
{
    Lock lock(mutex);
    main_programs[key(platform)] = handle;
}

RefPtr<OpenCLProgramHandle> OpenCLProgramTable::getMainProgram(cl_platform_id platform)
{
    Lock lock(mutex);
    const ProgramMap::const_iterator it = main_programs.find(key(platform));
    return it == main_programs.end() ? RefPtr<OpenCLProgramHandle>() : it->second;
}

RefPtr<OpenCLProgramHandle> OpenCLProgramTable::findGenericProgram(cl_platform_id platform,
                                                                   const std::string& name)
{
    return find(platform, name, &MaterialEntry::generic_programs);
}

RefPtr<OpenCLProgramHandle> OpenCLProgramTable::findSpecialisedProgram(cl_platform_id platform,
                                                                       const std::string& name)
{
    return find(platform, name, &MaterialEntry::specialised_programs);
}

RefPtr<OpenCLProgramHandle> OpenCLProgramTable::find(cl_platform_id platform,
                                                     const std::string& name,
                                                     ProgramMap MaterialEntry::*programs)
{
    Lock lock(mutex);
    for (const MaterialEntry& entry : entries)
    {
        if (entry.name != name)
            continue;
        const ProgramMap& map = entry.*programs;
        const ProgramMap::const_iterator it = map.find(key(platform));
        if (it != map.end())
            return it->second;
    }
    return RefPtr<OpenCLProgramHandle>();
}

void OpenCLProgramTable::invalidateSpecialisedPrograms(const std::string& name)
{
    Lock lock(mutex);
    for (MaterialEntry& entry : entries)
        if (entry.name == name)
            for (ProgramMap::value_type& program : entry.specialised_programs)
                program.second->invalidate();
}
