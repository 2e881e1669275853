// The raw image and un-tone-mapped EXR saves work on their own copy of the film, made while
// they hold its locks: what they write must be what the film held, computed as directly from the
// film, and a later save must see the film's new values through the reused copy.

#include "host/ImageSaver.h"

#include "api/host/Lock.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/DownsampleImageTask.h"
#include "graphics/FilterFunction.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "renderer/film/ImagingPipeline.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/VriIO.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "tests/driver/ToneMapperTestScene.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

namespace
{

using ToneMapperTestScene::makeContext;
using ToneMapperTestScene::makeScene;
using ToneMapperTestScene::Scene;
using ToneMapperTestScene::SceneSetup;
using Vestra::String;

// Reads in binary mode so the bytes come back unchanged and two files can be compared whole. A
// file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// The un-tone-mapped image straight from the film: layer sum, colour conversion, downsampling.
Image4f directUnToneMapped(Scene& s)
{
    MasterBuffer& film = s.film();
    StandardPrintOutput print_output;
    const RendererSettings settings = makeRendererSettings(s.settings.getPointer(), print_output);
    TaskManager tm(2);
    const LayerBuffers& layers = film.getLayerBuffers();
    // Pixels in one layer, border included. The product is taken in double, and dividing it by the
    // film's sample total gives the scale that sumBuffers applies, so the accumulated sums become
    // values per sample at a pixel.
    const double P = double(layers.layers[0].image.width()) * layers.layers[0].image.height();
    // sumBuffers takes one gain per layer; a gain of one for each leaves the layers unweighted.
    std::vector<Colour3f> gains(layers.layers.size(), Colour3f(1, 1, 1));
    const int M = int(film.getMargin()), S = settings.super_sample_factor;
    Image4f sum;
    ImagingPipeline::sumBuffers(gains, layers, settings.render_regions, M, S,
                                settings.zero_alpha_outside_region,
                                float(P / film.getFullSampleTotal()), 0.0f, 1.0f, sum, tm);
    // The converter is optional. When there is one it must run before downsampling, on the
    // full-size sum, because the saved image is compared with this one bit for bit.
    if (settings.colour_space_converter.nonNull())
        settings.colour_space_converter->applyToImage(sum);
    // The result has the final image size, while the sum still has the film's supersampled size
    // with its border. Passing S and M to downsampleImage is what relates the two.
    Image4f out(size_t(settings.width), size_t(settings.height));
    std::vector<float> kernel;
    buildDownsampleFilterKernel(*settings.downsize_filter, S, kernel);
    downsampleImage(S, M, downsampleKernelWidth(*settings.downsize_filter, S), kernel, sum, out,
                    std::numeric_limits<float>::infinity(), tm);
    return out;
}

struct FilmCase
{
    const char* name;
    // Also decides the channel count expected in the EXR: four with alpha, three without.
    bool alpha;
    uint32_t spectral_channels; // 0: none
};

} // namespace

// One saver serves both rounds of each film case. The raw image is compared byte for byte with a
// file that VriIO::write makes from the film, and the EXR value for value with directUnToneMapped,
// so neither check allows any tolerance.
TEST(ImageSaverFilmCopy, SavesWriteTheFilmAsItStoodWhenTheyCopiedIt)
{
    ExternalTool::ScratchDir resources, appdata, out;
    std::filesystem::copy_file(std::string(VESTRA_SOURCE_DIR) + "/data/default_settings.xml",
                               resources.file("default_settings.xml"));
    // 32-bit samples are needed for the exact comparison of the EXR below: 16-bit ones would round
    // most of the computed floats. The file must be in place before the saver is constructed.
    appdata.write("settings.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>"
                                  "<exr_compression_method>None</exr_compression_method>"
                                  "<exr_bit_depth>32</exr_bit_depth></settings>\n");
    const FilmCase cases[] = {
        {"layers only", false, 0},
        {"foreground alpha", true, 0},
        {"spectral", true, 5},
    };
    for (const FilmCase& c : cases)
    {
        SceneSetup setup;
        setup.width = 24;
        setup.height = 16;
        // A factor above one makes the downsampling step do real work, so a mistake in its size or
        // border would show.
        setup.ss = 2;
        setup.foreground_alpha = c.alpha;
        setup.film_max = 3.0f;
        Scene s = makeScene(setup);
        MasterBuffer& film = s.film();
        if (c.spectral_channels != 0)
        {
            ::Lock lock(film.imageMutex);
            LayerBuffers& layers = film.getLayerBuffers();
            // The spectral buffer is sized like the first layer and filled with 0, 0.125 and so on
            // up to 1.25, repeating every 11 entries. As 11 is not a multiple of the 5 channels,
            // the pattern shifts from pixel to pixel.
            ImageMapFloat& spectral = layers.spectral;
            spectral.resize(layers.layers[0].image.width(), layers.layers[0].image.height(),
                            c.spectral_channels);
            for (size_t i = 0; i < spectral.getDataSize(); ++i)
                spectral.getData()[i] = float(i % 11) * 0.125f;
        }
        RefPtr<Vestra::ImageSaver> saver = new Vestra::ImageSaver(
            makeContext(resources.path(), appdata.path()), String("/scenes/a.vrs"),
            s.render_buffer, s.uint8_buffer, s.float_buffer, s.settings);
        // The render time is stored in the raw image, so it has to equal the 3.25 given to the
        // reference write or the bytes would differ.
        saver->setRenderTime(3.25);
        const std::string vri = out.file("a.vri"), exr = out.file("a.exr");
        const std::string reference = out.file("reference.vri");
        // The second round finds the copy of the first in place and must still see new values.
        for (int round = 0; round < 2; ++round)
        {
            if (round == 1)
            {
                ::Lock lock(film.imageMutex);
                // The factors run from 0.5 to 6.5 and repeat every seven pixels. None of them is
                // 1, so every non-zero pixel changes and a stale copy cannot pass for the new
                // film.
                for (LayerRecord& layer : film.getLayerBuffers().layers)
                    for (size_t i = 0; i < layer.image.numPixels(); ++i)
                        layer.image.getPixel(i) *= 0.5f + float(i % 7);
            }
            saver->saveVri(vri, String("<scenedata></scenedata>"));
            saver->saveUnToneMappedEXR(exr);
            // Saving runs on another thread, so the test polls, giving up after 20000 sleeps of at
            // least a millisecond, about 20 seconds or more.
            for (int i = 0; i < 20000 && !saver->isSavingDone(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(saver->isSavingDone());
            // Taking the failures also empties the list, so the second round sees only its own.
            ASSERT_TRUE(saver->takeSaveFailures().empty()) << c.name;

            // Written once the saver is done and before the film changes again, with the same
            // size, factor, render time, path and scene data as the save, so that the files can
            // match to the byte.
            VriIO::write(film.getLayerBuffers(), 24, 16, 2, reference, 0,
                         film.getFullSampleTotal(), 3.25, "/scenes/a.vrs",
                         "<scenedata></scenedata>");
            EXPECT_EQ(readFile(vri), readFile(reference)) << c.name << " round " << round;

            const Image4f expected = directUnToneMapped(s);
            const RefPtr<Map2D> decoded = ImFormatDecoder::decodeEXR(exr);
            ASSERT_EQ(decoded->width(), 24u);
            ASSERT_EQ(decoded->height(), 16u);
            const unsigned channels = decoded->channelCount();
            ASSERT_EQ(channels, c.alpha ? 4u : 3u) << c.name;
            size_t differing = 0;
            for (unsigned y = 0; y < 16; ++y)
                for (unsigned x = 0; x < 24; ++x)
                    for (unsigned k = 0; k < channels; ++k)
                        if (decoded->getPixelValue(x, y, k) != expected.getPixel(x, y)[k])
                            ++differing;
            EXPECT_EQ(differing, 0u) << c.name << " round " << round;
        }
    }
}
