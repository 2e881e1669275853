#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Runs OpenCL C text on PoCL's CPU device, for the tests of the OpenCL C that Sorrel writes:
// build a program once from many cases, run its kernels over one work item per case, read the
// results back. Every program is headed by "#pragma OPENCL FP_CONTRACT OFF" and built for
// OpenCL C 1.2 with correctly rounded division and square roots, never with mad or relaxed
// maths, so that device results can be compared bit for bit with the host's and the
// interpreter's. PoCL's compiled kernels are cached in the test build tree (POCL_CACHE_DIR).
//
// Failures (no PoCL device, a build error with its log, an OpenCL error code) throw
// std::runtime_error.
namespace OpenCLCRunner
{

// The options every program is built with.
extern const char* const kBuildOptions;

// One kernel argument: a buffer copied to the device before the run, and back after it when
// read_back is set; or a 32-bit integer passed by value when data is null.
struct KernelArg
{
    void* data;
    size_t bytes;
    bool read_back;
    int32_t scalar;
};

template <class T> KernelArg input(const std::vector<T>& v)
{
    return {const_cast<T*>(v.data()), v.size() * sizeof(T), false, 0};
}
template <class T> KernelArg output(std::vector<T>& v)
{
    return {v.data(), v.size() * sizeof(T), true, 0};
}
inline KernelArg scalar(int32_t x)
{
    return {nullptr, 0, false, x};
}

// Whether clang-15 accepts the text (after the FP_CONTRACT pragma) as OpenCL C 1.2 with
// warnings as errors, and the further options; writes it to file_name in the tests' temporary
// folder, and clang's messages beside it (file_name + ".log").
bool clangAccepts(const std::string& source, const std::string& file_name,
                  const std::string& options = "");

// Whether the device offers double precision (cl_khr_fp64).
bool deviceHasDoubles();

class Program
{
public:
    // Builds the source, after the FP_CONTRACT pragma (and the fp64 extension when the device
    // offers doubles). Without contract_off the source stands as written after the extension:
    // for the whole programs whose own text turns contraction off, and for checks that the
    // device does contract without it.
    explicit Program(const std::string& source, bool contract_off = true);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Runs the kernel over num_work_items work items with the arguments in order, and waits.
    void run(const std::string& kernel_name, size_t num_work_items,
             const std::vector<KernelArg>& args);

    // The text that was built.
    const std::string& source() const { return full_source; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::string full_source;
};

} // namespace OpenCLCRunner
