#include "driver/VestraDriver.h"

#include "renderer/film/ImagingPipeline.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/VriIO.h"
#include "graphics/FilterFunction.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/Image4f.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/Plotter.h"
#include "foundation/StringUtils.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <fstream>
#include <locale>
#include <sstream>

// What one comparison needs from the last, so that the part run under the film's locks takes
// no film-sized allocation once the sizes have settled.
struct VestraDriver::ComparisonState
{
    ImagingPipeline::RunPipelineScratchState current_scratch;
    ImagingPipeline::RunPipelineScratchState reference_scratch;
    ImagingPipeline::ToNonLinearSpaceScratchState display_scratch;
    std::vector<float> filter_weights;
    std::vector<Colour3f> layer_weights;
    Image4f current;
    Image4f reference;
};

namespace
{

// One weight per layer: the settings' gain, or (1, 1, 1) for layers beyond the list.
void makeLayerWeights(const RendererSettings& settings, size_t num_layers,
                      std::vector<Colour3f>& weights_out)
{
    weights_out.resize(num_layers);
    for (size_t i = 0; i < num_layers; ++i)
    {
        if (i < settings.layer_gains.size())
        {
            const double* g = settings.layer_gains[i].gain;
            weights_out[i] = Colour3f(static_cast<float>(g[0]), static_cast<float>(g[1]),
                                      static_cast<float>(g[2]));
        }
        else
            weights_out[i] = Colour3f(1.f, 1.f, 1.f);
    }
}

size_t numWeightedLayers(const LayerBuffers& layers)
{
    return std::max(layers.layers.size(), layers.region_layers.size());
}

// Pixels of the first layer image: a sum over P pixels divided by the sample total N is the
// mean per pixel, so P / N turns the film's sums into radiance.
double layerPixelCount(const LayerBuffers& layers)
{
    if (layers.layers.empty())
        return 0.0;
    return static_cast<double>(layers.layers[0].image.width()) *
           static_cast<double>(layers.layers[0].image.height());
}

// The display image's size at full quality: the film without its border, downsampled. The
// pipeline keeps the size its caller gives when there is nothing to downsample.
void sizeForFilm(const LayerBuffers& layers, int supersample_factor, int border, Image4f& image)
{
    const int s = std::max(1, supersample_factor);
    const int w = layers.layers.empty() ? 0 : static_cast<int>(layers.layers[0].image.width());
    const int h = layers.layers.empty() ? 0 : static_cast<int>(layers.layers[0].image.height());
    image.resizeNoCopy(static_cast<size_t>(std::max(0, w / s - 2 * border)),
                       static_cast<size_t>(std::max(0, h / s - 2 * border)));
}

float sumScale(const LayerBuffers& layers, double sample_total)
{
    return sample_total != 0 ? static_cast<float>(layerPixelCount(layers) / sample_total) : 0.f;
}

// A data set's name becomes part of a file name in the current directory; one that could
// leave that directory (or name a hidden parent) is refused.
bool isSafeDataSetName(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// The data-set files of "datasets" in listing order: the first line is the name, then the
// points two numbers at a time until no whole pair remains. A file that cannot be opened
// gives a data set with no name and no points.
void loadDataSets(std::vector<Plotter::DataSet>& sets_out)
{
    const std::string dir = "datasets";
    if (!FileUtils::isDirectory(dir))
        return;
    for (const std::string& entry : FileUtils::getFilesInDir(dir))
    {
        if (!StringUtils::hasExtension(entry, "txt"))
            continue;
        Plotter::DataSet set;
        std::ifstream in(FileUtils::join(dir, entry), std::ios::binary);
        in.imbue(std::locale::classic());
        if (in && std::getline(in, set.name))
        {
            float x, y;
            while (in >> x >> y)
                set.points.push_back(std::make_pair(x, y));
        }
        else
            set.name.clear();
        sets_out.push_back(std::move(set));
    }
}

std::string dataSetFileText(const std::string& name,
                            const std::vector<std::pair<float, float>>& points)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << name << "\n";
    for (const auto& p : points)
        out << p.first << " " << p.second << "\n";
    return out.str();
}

} // namespace

void VestraDriver::compareWithReference(const std::string& reference_path,
                                        const std::string& dataset_name)
{
    consolePrint("----compareWithReference()----");
    const Timer timer;

    if (!isSafeDataSetName(dataset_name))
    {
        consolePrint("ERROR: Invalid data set name '" + dataset_name +
                     "': it may not hold '/', '\\' or '..'.");
        return;
    }

    if (!comparison)
        comparison = std::make_shared<ComparisonState>();
    ComparisonState& state = *comparison;
    MasterBuffer& buffer = *film;
    const int border = static_cast<int>(buffer.getMargin());
    bool current_nonlinear = false;
    double N;
    std::vector<PixelRegion> render_regions;

    // Only the current film is read under its locks: the render threads' merges wait while
    // they are held, and the reference, the files and the graph do not need the film.
    {
        Lock image_lock(buffer.imageMutex);
        Lock count_lock(buffer.sampleCountMutex);
        const Timer lock_timer;
        N = buffer.getFullSampleTotal();
        if (N <= 0)
            return;
        const LayerBuffers& layers = buffer.getLayerBuffers();
        render_regions = buffer.getRenderRegions();
        buildDownsampleFilterKernel(*settings.downsize_filter, settings.super_sample_factor,
                                    state.filter_weights);
        makeLayerWeights(settings, numWeightedLayers(layers), state.layer_weights);
        sizeForFilm(layers, settings.super_sample_factor, border, state.current);
        ImagingPipeline::runPipeline(
            state.current_scratch, layers, render_regions, state.layer_weights, settings,
            state.filter_weights, sumScale(layers, N),
            sumScale(layers, buffer.getRegionSampleTotal()), nullptr, state.current,
            current_nonlinear, true, border, task_manager, 1);
        comparison_lock_seconds = lock_timer.elapsed();
    }
    ImagingPipeline::toNonLinearSpace(task_manager, state.display_scratch, settings,
                                      state.current, current_nonlinear, nullptr);

    try
    {
        LayerBuffers reference_layers;
        VriHeader header;
        VriIO::read(reference_path, reference_layers, header);
        makeLayerWeights(settings, numWeightedLayers(reference_layers), state.layer_weights);
        bool reference_nonlinear = false;
        const float reference_scale = sumScale(reference_layers, header.sample_count);
        sizeForFilm(reference_layers, settings.super_sample_factor, border, state.reference);
        ImagingPipeline::runPipeline(state.reference_scratch, reference_layers, render_regions,
                                     state.layer_weights, settings, state.filter_weights,
                                     reference_scale, reference_scale, nullptr, state.reference,
                                     reference_nonlinear, true, border, task_manager, 1);
        ImagingPipeline::toNonLinearSpace(task_manager, state.display_scratch, settings,
                                          state.reference, reference_nonlinear, nullptr);

        if (state.current.width() != state.reference.width() ||
            state.current.height() != state.reference.height())
        {
            consolePrint("ERROR: Ref image and current image have different dimensions.");
            return;
        }

        const float rmse = ImFormatDecoder::computeRGBRMSError(state.current, state.reference);
        consolePrint("RMSE: " + StringUtils::doubleToString(rmse));

        const double pixels =
            static_cast<double>(settings.width) * static_cast<double>(settings.height);
        rmse_history.push_back(std::make_pair(static_cast<float>(N / pixels), rmse));

        // The history goes to its file before the graph is drawn: a damaged "datasets" folder
        // or a curve gnuplot refuses (an RMSE of 0 on the logarithmic axis) must not lose the
        // points.
        const std::string scene_name = FileUtils::getFilename(scene_file_path);
        FileUtils::writeEntireFile("RMSE_" + dataset_name + "_" + scene_name + ".txt",
                                   dataSetFileText(dataset_name, rmse_history));

        std::vector<Plotter::DataSet> data_sets;
        loadDataSets(data_sets);
        Plotter::DataSet current_set;
        current_set.name = dataset_name;
        current_set.points = rmse_history;
        data_sets.push_back(current_set);

        Plotter::PlotOptions options;
        options.width = 1000;
        options.height = 800;
        options.log_x = true;
        options.log_y = true;
        Plotter::plot("RMSE_plot_" + scene_name + ".png",
                      "Root-mean-squared error vs. reference image, " + scene_name,
                      "samples / pixel", "RMSE", data_sets, options);
    }
    catch (const Vestra::Exception& e)
    {
        consolePrint("ERROR: " + e.what());
    }
    // The file utilities have their own class; a failed directory listing or history write
    // must not end the render either.
    catch (const FileUtils::FileUtilsExcep& e)
    {
        consolePrint("ERROR: " + e.what());
    }

    consolePrint("\tcompareWithRef took " + timer.elapsedStringNPlaces(3));
}
