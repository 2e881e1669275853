#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLApi.h"
#include "renderer/opencl/ProgramCache.h"

// A context over every device of one platform, with the cache of the programs built in it.
class OpenCLContext : public ThreadSafeRefCounted
{
public:
    // open_cl: the record whose platform this is; the context holds it. Throws Vestra::Exception
    // when the runtime refuses the context.
    OpenCLContext(const RefPtr<OpenCL>& open_cl, cl_platform_id platform_id);
    // Releases the cache (and with it every program it holds), then the context; a release the
    // runtime refuses is printed, never thrown.
    ~OpenCLContext() override;
    OpenCLContext(const OpenCLContext&) = delete;
    OpenCLContext& operator=(const OpenCLContext&) = delete;

    cl_context getHandle() const { return handle; }
    ProgramCache& getProgramCache() const { return *program_cache; }
    const RefPtr<OpenCL>& getOpenCL() const { return open_cl; }

private:
    RefPtr<OpenCL> open_cl;
    RefPtr<ProgramCache> program_cache;
    cl_context handle;
};
