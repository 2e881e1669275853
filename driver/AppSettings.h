#pragma once

#include "api/host/OpenCLDeviceInfo.h"

#include <cstdint>
#include <string>
#include <vector>

// The per-installation and per-user application settings. "default_settings.xml" in the
// resources directory gives the defaults; files named "settings.xml" in the resources directory
// and then in the application-data directory override them. Every user loads a fresh record
// when it needs one; nothing is cached or watched.
class AppSettings
{
public:
    AppSettings();

    // The defaults file (required), then both override files. Throws Vestra::Exception with
    // the message of the document or element reader that failed.
    static AppSettings load(const std::string& resources_dir, const std::string& appdata_dir);

    // Replaces the fields whose elements the file holds; a path where no file exists changes
    // nothing. Document errors throw Vestra::Exception; element errors leave as
    // Vestra::SceneParseUtilsExcep, keeping the fields read before them.
    void loadFromFile(const std::string& path);

    // Writes every field as a settings file: under a temporary name first, then moved over the
    // path, so a failed save leaves an earlier file whole. Throws Vestra::Exception with the
    // file layer's message.
    void save(const std::string& path) const;

    // cache_directory_path when use_custom_cache_directory_path is set (as stored, even when
    // empty), else appdata_dir/cache.
    std::string getCacheDirectory(const std::string& appdata_dir) const;
    // The same with render_directory_path and appdata_dir/renders.
    std::string getRenderDirectory(const std::string& appdata_dir) const;

    bool use_network_manager;
    std::string network_manager_hostname;
    bool do_master_search_broadcast;
    bool use_custom_cache_directory_path;
    std::string cache_directory_path;
    bool use_custom_render_directory_path;
    std::string render_directory_path;
    bool allow_gpu_as_slave;
    // The master's server: the local address (or host name) it listens on, empty for every
    // address; the hosts (addresses or names) slaves may connect from, empty for any.
    std::string master_listen_address;
    std::vector<std::string> master_allowed_hosts;
    std::vector<Vestra::OpenCLDeviceInfo> selected_opencl_devices;
    int32_t png_bit_depth;      // 8 or 16
    int32_t jpeg_image_quality; // 75 to 100
    int32_t exr_bit_depth;      // 16 or 32
    std::string exr_compression_method;
};

// True for exactly "None", "RLE", "ZIP", "PIZ", "PXR24" and "B44A".
bool isValidEXRCompressionMethod(const std::string& name);
