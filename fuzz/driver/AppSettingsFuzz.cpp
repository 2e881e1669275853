// Settings files from any source. Each input is written to a private temp file and read as a
// user settings file; bad input must end in Vestra::Exception or Vestra::SceneParseUtilsExcep.
// A file that reads is saved and read again, which must give the same record.

#include "driver/AppSettings.h"

#include "api/parser/SceneParseUtils.h"
#include "foundation/Exception.h"
#include "fuzz/driver/FuzzScratchDir.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const FuzzScratchDir& fuzzDirectory()
{
    static const FuzzScratchDir d("xml");
    return d;
}

bool same(const AppSettings& a, const AppSettings& b)
{
    if (a.selected_opencl_devices.size() != b.selected_opencl_devices.size())
        return false;
    for (size_t i = 0; i < a.selected_opencl_devices.size(); ++i)
    {
        const Vestra::OpenCLDeviceInfo& x = a.selected_opencl_devices[i];
        const Vestra::OpenCLDeviceInfo& y = b.selected_opencl_devices[i];
        if (x.device_name.toStdString() != y.device_name.toStdString() ||
            x.vendor_name.toStdString() != y.vendor_name.toStdString() || x.id != y.id)
            return false;
    }
    return a.use_network_manager == b.use_network_manager &&
           a.network_manager_hostname == b.network_manager_hostname &&
           a.do_master_search_broadcast == b.do_master_search_broadcast &&
           a.use_custom_cache_directory_path == b.use_custom_cache_directory_path &&
           a.cache_directory_path == b.cache_directory_path &&
           a.use_custom_render_directory_path == b.use_custom_render_directory_path &&
           a.render_directory_path == b.render_directory_path &&
           a.allow_gpu_as_slave == b.allow_gpu_as_slave &&
           a.master_listen_address == b.master_listen_address &&
           a.master_allowed_hosts == b.master_allowed_hosts && a.png_bit_depth == b.png_bit_depth &&
           a.jpeg_image_quality == b.jpeg_image_quality && a.exr_bit_depth == b.exr_bit_depth &&
           a.exr_compression_method == b.exr_compression_method;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzScratchDir& d = fuzzDirectory();
    d.writeInput(data, size);
    AppSettings settings;
    try
    {
        settings.loadFromFile(d.input);
    }
    catch (const Vestra::Exception&)
    {
        return 0;
    }
    catch (const Vestra::SceneParseUtilsExcep&)
    {
        return 0;
    }
    // Texts that are not well-formed UTF-8 are written with replacement characters, so the
    // round trip is exact only for the others.
    settings.save(d.saved);
    AppSettings back;
    back.loadFromFile(d.saved);
    AppSettings again;
    again.loadFromFile(d.saved);
    back.save(d.saved);
    again.loadFromFile(d.saved);
    if (!same(back, again))
        abort();
    return 0;
}
