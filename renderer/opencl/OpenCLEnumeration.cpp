// The enumeration of platforms and devices into an OpenCL record, with its print-out.

#include "renderer/opencl/OpenCL.h"

#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLErrors.h"
#include "renderer/opencl/OpenCLPlatform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const cl_uint kMaxPlatforms = 128;
const cl_uint kMaxDevicesPerPlatform = 64;
// Every text property is read through one buffer of this size; a longer text is cut to the
// buffer's size less one byte.
const size_t kTextBufferSize = 131072;
// A runtime that reports a text longer than the buffer is asked for all of it before the cut,
// up to this size; a larger report is treated as a failed query.
const size_t kMaxReportedTextSize = size_t(16) << 20;
// OpenCL devices have 3 work-item dimensions; the count the runtime reports sizes the array of
// per-dimension sizes, so it is held to this.
const cl_uint kMaxWorkItemDimensions = 64;
// The board-name query of the cl_amd_device_attribute_query extension.
const cl_device_info kDeviceBoardNameAMD = 0x4038;

const char* const kPlatformInfoFailed = "clGetPlatformInfo failed";
const char* const kDeviceInfoFailed = "clGetDeviceInfo failed";

// Reads text properties of one object through the shared buffer. Query is
// clGetPlatformInfo or clGetDeviceInfo; failure throws failure_text.
template <class Handle, class Param, class Query> class TextReader
{
public:
    TextReader(std::vector<char>& buffer_, Query query_, const char* failure_text_)
        : buffer(buffer_), query(query_), failure_text(failure_text_)
    {
    }

    std::string read(Handle handle, Param param) const
    {
        size_t size = buffer.size();
        const cl_int result = query(handle, param, buffer.size(), buffer.data(), &size);
        if (result == CL_INVALID_VALUE)
            return readLong(handle, param);
        if (result != CL_SUCCESS)
            throw Vestra::Exception(failure_text);
        // The text ends at its first NUL, at the reported size or at the buffer's end, whichever
        // comes first: a runtime that writes no NUL cannot make the read run past the buffer.
        buffer.back() = 0;
        return std::string(buffer.data(), strnlen(buffer.data(), std::min(size, buffer.size())));
    }

private:
    // A conformant runtime refuses a buffer too small for the text: ask its size, read all of it
    // and cut it as the buffer would.
    std::string readLong(Handle handle, Param param) const
    {
        size_t size = 0;
        if (query(handle, param, 0, nullptr, &size) != CL_SUCCESS || size <= buffer.size() ||
            size > kMaxReportedTextSize)
            throw Vestra::Exception(failure_text);
        std::vector<char> text(size, 0);
        if (query(handle, param, text.size(), text.data(), nullptr) != CL_SUCCESS)
            throw Vestra::Exception(failure_text);
        return std::string(text.data(), strnlen(text.data(), buffer.size() - 1));
    }

    std::vector<char>& buffer;
    Query query;
    const char* failure_text;
};

std::string handleText(const void* handle)
{
    return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

// Prints only for a verbose record.
class VerboseOutput
{
public:
    explicit VerboseOutput(PrintOutput* output_) : output(output_) {}
    bool on() const { return output != nullptr; }
    void print(const std::string& line)
    {
        if (output)
            output->print(line);
    }

private:
    PrintOutput* output;
};

} // namespace

void OpenCL::queryPlatformsAndDevices(PrintOutput& print_output)
{
    if (!initialised)
        throw Vestra::Exception("OpenCL library not initialised");

    std::vector<char> buffer(kTextBufferSize, 0);
    const TextReader<cl_platform_id, cl_platform_info, decltype(clGetPlatformInfo)> platform_text(
        buffer, clGetPlatformInfo, kPlatformInfoFailed);
    const TextReader<cl_device_id, cl_device_info, decltype(clGetDeviceInfo)> device_text(
        buffer, clGetDeviceInfo, kDeviceInfoFailed);
    auto device_value = [this](cl_device_id id, cl_device_info param, auto& value)
    {
        if (clGetDeviceInfo(id, param, sizeof(value), &value, nullptr) != CL_SUCCESS)
            throw Vestra::Exception(kDeviceInfoFailed);
    };
    VerboseOutput out(verbose ? &print_output : nullptr);

    std::vector<cl_platform_id> platform_ids(kMaxPlatforms, nullptr);
    cl_uint num_platforms = 0;
    const cl_int platforms_result =
        clGetPlatformIDs(kMaxPlatforms, platform_ids.data(), &num_platforms);
    if (platforms_result != CL_SUCCESS)
        throw Vestra::Exception("clGetPlatformIDs failed: " +
                                getOpenCLErrorString(platforms_result));
    num_platforms = std::min(num_platforms, kMaxPlatforms);
    out.print("Num platforms: " + std::to_string(num_platforms));

    devices.clear();
    uint64_t k = 0; // counts the devices of all platforms
    std::vector<cl_device_id> device_ids(kMaxDevicesPerPlatform, nullptr);
    for (cl_uint p = 0; p < num_platforms; ++p)
    {
        RefPtr<OpenCLPlatform> platform = new OpenCLPlatform(platform_ids[p]);
        platforms.push_back(platform);

        const std::string vendor = platform_text.read(platform->platform_id, CL_PLATFORM_VENDOR);
        const std::string extensions =
            platform_text.read(platform->platform_id, CL_PLATFORM_EXTENSIONS);
        platform->name = platform_text.read(platform->platform_id, CL_PLATFORM_NAME);
        platform->version = platform_text.read(platform->platform_id, CL_PLATFORM_VERSION);
        if (out.on())
        {
            const std::string profile =
                platform_text.read(platform->platform_id, CL_PLATFORM_PROFILE);
            out.print("\n============================Platform ============================");
            out.print("platform_id: " + handleText(platform->platform_id));
            out.print("platform_profile: " + profile);
            out.print("platform_version: " + platform->version);
            out.print("platform_name: " + platform->name);
            out.print("platform_vendor: " + vendor);
            out.print("platform_extensions: " + extensions);
        }

        cl_uint num_devices = 0;
        const cl_int devices_result =
            clGetDeviceIDs(platform->platform_id, CL_DEVICE_TYPE_ALL, kMaxDevicesPerPlatform,
                           device_ids.data(), &num_devices);
        // A platform without devices (a second driver installed for hardware that is not there)
        // is left out, so that it cannot make OpenCL unavailable as a whole.
        if (devices_result == CL_DEVICE_NOT_FOUND)
            num_devices = 0;
        else if (devices_result != CL_SUCCESS)
            throw Vestra::Exception("clGetDeviceIDs failed");
        num_devices = std::min(num_devices, kMaxDevicesPerPlatform);
        out.print(std::to_string(num_devices) + " device(s) found.");
        if (num_devices == 0)
        {
            platforms.pop_back();
            continue;
        }

        for (cl_uint d = 0; d < num_devices; ++d, ++k)
        {
            const cl_device_id id = device_ids[d];
            out.print("----------- Device " + std::to_string(k) + " -----------");
            out.print("Device id: " + handleText(id));

            cl_device_type type = 0;
            device_value(id, CL_DEVICE_TYPE, type);
            if (type & CL_DEVICE_TYPE_CPU)
                out.print("device_type: CL_DEVICE_TYPE_CPU");
            if (type & CL_DEVICE_TYPE_GPU)
                out.print("device_type: CL_DEVICE_TYPE_GPU");
            if (type & CL_DEVICE_TYPE_ACCELERATOR)
                out.print("device_type: CL_DEVICE_TYPE_ACCELERATOR");
            if (type & CL_DEVICE_TYPE_DEFAULT)
                out.print("device_type: CL_DEVICE_TYPE_DEFAULT");

            const std::string device_extensions = device_text.read(id, CL_DEVICE_EXTENSIONS);
            const bool board_name =
                device_extensions.find("cl_amd_device_attribute_query") != std::string::npos &&
                !(type & CL_DEVICE_TYPE_CPU);
            const std::string name =
                device_text.read(id, board_name ? kDeviceBoardNameAMD : CL_DEVICE_NAME);

            cl_ulong global_mem_size = 0, max_mem_alloc_size = 0, max_constant_buffer_size = 0;
            cl_uint compute_units = 0, max_clock_frequency = 0;
            device_value(id, CL_DEVICE_GLOBAL_MEM_SIZE, global_mem_size);
            device_value(id, CL_DEVICE_MAX_MEM_ALLOC_SIZE, max_mem_alloc_size);
            device_value(id, CL_DEVICE_MAX_COMPUTE_UNITS, compute_units);
            device_value(id, CL_DEVICE_MAX_CLOCK_FREQUENCY, max_clock_frequency);
            const std::string device_version = device_text.read(id, CL_DEVICE_VERSION);
            const std::string driver_version = device_text.read(id, CL_DRIVER_VERSION);
            device_value(id, CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, max_constant_buffer_size);

            if (out.on())
            {
                const std::string profile = device_text.read(id, CL_DEVICE_PROFILE);
                size_t max_work_group_size = 0, image2d_max_width = 0;
                cl_uint dimensions = 0;
                device_value(id, CL_DEVICE_MAX_WORK_GROUP_SIZE, max_work_group_size);
                device_value(id, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, dimensions);
                std::vector<size_t> work_item_sizes(std::min(dimensions, kMaxWorkItemDimensions));
                if (!work_item_sizes.empty() &&
                    clGetDeviceInfo(id, CL_DEVICE_MAX_WORK_ITEM_SIZES,
                                    work_item_sizes.size() * sizeof(size_t), work_item_sizes.data(),
                                    nullptr) != CL_SUCCESS)
                    throw Vestra::Exception(kDeviceInfoFailed);
                device_value(id, CL_DEVICE_IMAGE2D_MAX_WIDTH, image2d_max_width);

                out.print("device_name: " + name);
                out.print("driver_version: " + driver_version);
                out.print("device_profile: " + profile);
                out.print("device_version: " + device_version);
                out.print("device_max_compute_units: " + std::to_string(compute_units));
                out.print("device_max_work_group_size: " + std::to_string(max_work_group_size));
                out.print("device_max_work_item_dimensions: " + std::to_string(dimensions));
                out.print("device_image2d_max_width: " + std::to_string(image2d_max_width));
                out.print("device_max_constant_buffer_size: " +
                          std::to_string(max_constant_buffer_size));
                for (size_t i = 0; i < work_item_sizes.size(); ++i)
                    out.print("Dim " + std::to_string(i) +
                              " device_max_num_work_items: " + std::to_string(work_item_sizes[i]));
                out.print("device_max_clock_frequency: " + std::to_string(max_clock_frequency) +
                          " MHz");
                out.print("device_global_mem_size: " + std::to_string(global_mem_size) + " B");
            }

            RefPtr<OpenCLDevice> device = new OpenCLDevice();
            device->platform = platform.getPointer();
            device->device_id = id;
            device->platform_id = platform->platform_id;
            device->type = type;
            device->name = name;
            device->vendor_name = vendor;
            device->global_mem_size = global_mem_size;
            device->max_mem_alloc_size = max_mem_alloc_size;
            device->compute_units = compute_units;
            device->max_clock_frequency = max_clock_frequency;
            platform->devices.push_back(device);
            devices.push_back(device);
        }
    }

    // Vendor, then name; equal devices keep the runtime's order and are numbered in it.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const RefPtr<OpenCLDevice>& a, const RefPtr<OpenCLDevice>& b)
                     { return a->name < b->name; });
    std::stable_sort(devices.begin(), devices.end(),
                     [](const RefPtr<OpenCLDevice>& a, const RefPtr<OpenCLDevice>& b)
                     { return a->vendor_name < b->vendor_name; });
    for (size_t i = 0; i < devices.size(); ++i)
    {
        const bool same_as_previous = i > 0 && devices[i]->name == devices[i - 1]->name &&
                                      devices[i]->vendor_name == devices[i - 1]->vendor_name;
        devices[i]->index = same_as_previous ? devices[i - 1]->index + 1 : 0;
    }
}
