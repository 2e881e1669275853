#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "graphics/ImageMap.h"

#include <cstdint>
#include <istream>
#include <string>

class DiffractionFilter;
class Image;
class Image4f;
class PrintOutput;
class TaskManager;
namespace Vestra
{
class ApertureShape;
}

// Aperture diffraction applied to the summed film before tone mapping: the image is convolved
// with a colour kernel made from the aperture's diffraction pattern summed over the visible
// wavelengths. Until a kernel has been prepared it passes the image through unchanged.
class PostProDiffraction : public RefCounted
{
public:
    // The largest kernel side a cache file may give.
    static const int32_t kMaxKernelSize = 2048;

    PostProDiffraction() : downsampling_factor(1) {}
    virtual ~PostProDiffraction() {}

    // Builds the kernel for a camera and film (width x height pixels plus margin on every side)
    // from the aperture shape and the optional obstacle map (found relative to base_dir; a map
    // that fails to load is reported and left out). The kernel is cached under cache_dir.
    // Must not overlap apply.
    void prepare(const std::string& obstacle_map_path, const Vestra::ApertureShape* shape,
                 const std::string& base_dir, const std::string& cache_dir,
                 double aperture_radius, double sensor_width, double lens_sensor_dist,
                 bool write_preview, int32_t width, int32_t height, int32_t downsampling_factor,
                 int32_t margin, PrintOutput& print_output, TaskManager& task_manager);

    // The XYZ kernel for an image of width x height pixels (margins included) on a sensor of
    // sensor_width x sensor_height metres at lens_sensor_dist behind the lens: square, each
    // channel summing to 1. Each kernel pixel integrates the filter's pattern over its own area
    // at 32 wavelengths from 400 to 700 nm, weighted by the colour matching functions; a
    // pattern drawn larger than half an image pixel per filter pixel is first resampled (band-
    // limited) to a finer grid. Reads and writes the cache file (cachePath).
    static RefPtr<Image> buildKernel(const ImageMapFloat& filter_image,
                                     const DiffractionFilter& filter, int32_t width,
                                     int32_t height, bool write_preview, double sensor_width,
                                     double sensor_height, double lens_sensor_dist,
                                     const std::string& cache_dir, int32_t constant,
                                     PrintOutput& print_output, TaskManager& task_manager);

    // cache_dir + "/app_diffr_cache/app_diffr_" + the CRC-32 of everything the kernel depends
    // on + ".iad".
    static std::string cachePath(const ImageMapFloat& filter_image,
                                 const DiffractionFilter& filter, int32_t width, int32_t height,
                                 double sensor_width, double sensor_height,
                                 double lens_sensor_dist, const std::string& cache_dir,
                                 int32_t constant);

    // Reads a kernel cache file's contents into kernel. Throws Vestra::Exception "Old version",
    // "Invalid new_im_w: <s>" (s < 0 or s > max_size, checked before anything is allocated) or
    // "Failed while reading from disk." for a short file.
    static void readKernelCache(std::istream& in, int32_t max_size, Image& kernel);

    // Writes the convolved input into output (same size). Never throws: on failure it prints
    // "Error while performing aperture diffraction: " and the message to the console and to
    // print_output, and output becomes a copy of input.
    virtual void apply(PrintOutput& print_output, const Image4f& input, Image4f& output,
                       TaskManager& task_manager);

    // Null until prepare.
    const RefPtr<Image>& getKernel() const { return kernel; }
    // Uses a kernel made elsewhere (a buildKernel result) in place of prepare.
    void setKernel(const RefPtr<Image>& new_kernel, int32_t factor)
    {
        kernel = new_kernel;
        downsampling_factor = factor;
    }
    int32_t getDownsamplingFactor() const { return downsampling_factor; }

private:
    RefPtr<Image> kernel;
    int32_t downsampling_factor;
};
