/*
 * Saves a finished bitmap as a PNG together with text metadata about the render. The metadata is
 * built first, the file is written under a temporary name, and only a complete file is moved to
 * the requested path. Failures while writing or moving are printed as warnings, the temporary file
 * is removed and the caller gets false.
 */
#include "driver/VestraDriver.h"

#include "driver/ProductIdentity.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/PNGEncoder.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"

namespace
{

std::string flagText(bool b) { return b ? "1" : "0"; }

// A failed save must not leave its temporary file behind: a later save would find a stale
// "_temp" file, and a watcher of the folder would see a file that never becomes an image.
void removeTemporaryFile(const std::string& temp_path)
{
    // Runs while another failure is being handled. A file error here is swallowed so that the
    // caller still gets its false and the warning already printed stays the one that explains it.
    try
    {
        if (FileUtils::fileExists(temp_path))
            FileUtils::deleteFile(temp_path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
}

} // namespace

std::map<std::string, std::string>
VestraDriver::makeToneMappedPngMetadata(const std::string& scene_path,
                                        const RendererSettings& settings, double sample_count,
                                        double render_time, size_t image_width,
                                        size_t image_height)
{
    std::map<std::string, std::string> metadata;
    metadata["Vestra version used"] = getVersionDescription();
    metadata["scene_file_path"] = scene_path;
    metadata["num_samples"] = StringUtils::doubleToString(sample_count);
    metadata["samples_per_sec"] = StringUtils::doubleToString(sample_count / render_time);
    // Counted over the pixels of the saved image, not those of the supersampled film: 4800000
    // samples in an 800 x 600 image give 10.
    metadata["samples_per_pixel"] = StringUtils::doubleToString(
        sample_count / (static_cast<double>(image_width) * static_cast<double>(image_height)));
    metadata["render time elapsed"] = StringUtils::doubleToString(render_time);
    metadata["bidirectional"] = flagText(settings.bidirectional);
    metadata["metropolis"] = flagText(settings.metropolis);
    metadata["large_mutation_prob"] = StringUtils::doubleToString(settings.large_mutation_prob);
    metadata["max_change"] = StringUtils::doubleToString(settings.max_change);
    metadata["max_num_consec_rejections"] =
        StringUtils::toString(settings.max_num_consec_rejections);
    metadata["maxdepth"] = StringUtils::toString(settings.max_depth);
    metadata["num_threads"] = StringUtils::toString(settings.num_threads);
    metadata["super_sample_factor"] =
        StringUtils::toString(settings.super_sample_factor);
    metadata["width"] = StringUtils::toString(settings.width);
    metadata["height"] = StringUtils::toString(settings.height);
    return metadata;
}

bool VestraDriver::saveToneMappedPng(const Bitmap& image, const std::string& output_path,
                                     PrintOutput& print_output, const std::string& scene_path,
                                     const RendererSettings& settings, double sample_count,
                                     double render_time)
{
    // Tested outside the try, so an empty image throws to the caller instead of returning false.
    // The test also keeps the pixel count that divides the samples in the metadata above zero.
    if (image.width() == 0 || image.height() == 0)
        throw VestraDriverExcep("zero width or height when trying to save PNG.");

    print_output.print("Saving tone-mapped PNG to '" + output_path + "'");

    // The temporary file sits beside the target, "a.png_temp" for "a.png". An encoder that fails
    // halfway therefore leaves an existing file at output_path untouched.
    const std::string temp_path = output_path + "_temp";
    try
    {
        const std::map<std::string, std::string> metadata = makeToneMappedPngMetadata(
            scene_path, settings, sample_count, render_time, image.width(), image.height());
        PNGEncoder::write(image, metadata, temp_path);
        // Reached only when the encoder has returned without an exception.
        FileUtils::moveFile(temp_path, output_path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        print_output.print("Warning: FileUtils::FileUtilsExcep: " + e.what());
        removeTemporaryFile(temp_path);
        return false;
    }
    catch (const ImFormatExcep& e)
    {
        print_output.print("Warning: ImFormatExcep: " + e.what());
        removeTemporaryFile(temp_path);
        return false;
    }
    catch (const Vestra::Exception& e)
    {
        print_output.print("Warning: " + e.what());
        removeTemporaryFile(temp_path);
        return false;
    }

    print_output.print("\tDone.");
    return true;
}
