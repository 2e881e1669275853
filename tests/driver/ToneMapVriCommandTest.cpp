// "--tonemap scene.vrs in.vri out.png": the raw image's film through the scene's settings with the
// raw image's own supersample factor and size, judged against the numpy model of the imaging
// pipeline, and its failures.

#include "driver/ToneMapVriCommand.h"
#include "driver/VestraDriver.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/VriIO.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "foundation/FileUtils.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/ThreadMessageSink.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/loader/SceneFileSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Keeps the text of every LogMessage.
class TextSink : public ThreadMessageSink
{
public:
    // Messages of other types are dropped. Texts keep their order of arrival, which matters to the
    // test that looks at the first one.
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        if (const auto* log = dynamic_cast<const LogMessage*>(msg.getPointer()))
            texts.push_back(log->getMessage());
    }
    // The whole text must match, including its line end: "\tDone." does not find "\tDone.\n".
    bool has(const std::string& text) const
    {
        for (const std::string& t : texts)
            if (t == text)
                return true;
        return false;
    }
    std::vector<std::string> texts;
};

// The film of a raw image: w x h output pixels with a border of m at supersample factor ss.
struct FilmShape
{
    // With these defaults the film is (5 + 2) * 3 = 21 by (4 + 2) * 3 = 18 pixels. The size and
    // factor differ from the scene's 8 x 6 and 2, so a value taken from the wrong source shows in
    // the results.
    uint32_t w = 5, h = 4, m = 1, ss = 3, layers = 2;
    // These give round figures in the metadata: 400 / 2.5 = 160 samples per second and 400 / (5 *
    // 4) = 20 per pixel.
    double samples = 400.0, seconds = 2.5;
};

// The generator starts afresh from the seed, so two calls with the same shape and seed fill equal
// films. Layers are filled one after the other, each at full film size with the border included.
void makeFilm(const FilmShape& shape, LayerBuffers& film, unsigned seed)
{
    // The border lies on both sides and is counted in output pixels, so it is added twice before
    // the supersample factor is applied.
    const uint32_t W = (shape.w + 2 * shape.m) * shape.ss, H = (shape.h + 2 * shape.m) * shape.ss;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.f, 1.5f);
    film.layers.resize(shape.layers);
    for (uint32_t k = 0; k < shape.layers; ++k)
    {
        film.layers[k].name = "layer " + std::to_string(k);
        film.layers[k].image.resize(W, H);
        for (size_t i = 0; i < size_t(W) * H; ++i)
            film.layers[k].image.getPixel(i) = Colour3f(value(rng), value(rng), value(rng));
    }
}

// The scene the film is tone-mapped with: the Cornell box at 8 x 6, supersample factor 2, no
// dither, linear tone mapping at scale 1, and one light-layer setting (so the raw image's second
// layer has none).
std::string sceneText()
{
    // The bundled text is edited by exact substrings, so each search text must match the scene
    // file letter for letter.
    std::string text = driverrig::cornellBoxText();
    const std::string bundled = "<tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1"
                                "</post_scale></reinhard></tonemapping>";
    // EXPECT is used because ASSERT would need a function that returns void. A bundled scene with
    // other tone mapping is reported here and not first as a puzzling pixel mismatch.
    EXPECT_NE(std::string::npos, text.find(bundled));
    text = driverrig::replaced(text, bundled,
                               "<tonemapping><linear><scale>1</scale></linear></tonemapping>");
    text = driverrig::replaced(text, "<width>256</width>", "<width>8</width>");
    text = driverrig::replaced(text, "<height>256</height>", "<height>6</height>");
    // The dithering switch and the layer setting are added beside the factor because all three
    // belong to the same settings element. Without dither each 8-bit value depends on the film
    // alone and can be compared with a computed one.
    text = driverrig::replaced(
        text, "<super_sample_factor>1</super_sample_factor>",
        "<super_sample_factor>2</super_sample_factor><dithering>false</dithering>"
        "<layer_setting><name>first</name><xyz>0.5 0.25 2</xyz><gain>1</gain></layer_setting>");
    return text;
}

// Each test gets its own scratch folder with a good scene file and an empty application-data
// folder. A test writes a raw image, calls run() and then looks at the returned error, the
// captured console text, the sink's messages and the files.
class ToneMapVriCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Remembers whether this fixture loaded the process-wide direction numbers, so TearDown
        // frees only what SetUp loaded and leaves a table that was there before.
        sobol_loaded_here = getSobolDirectionNumbers() == nullptr;
        if (sobol_loaded_here)
            SobolTestSupport::ensureLoaded();
        scene_path = dir.write("scene.vrs", sceneText());
        app_data = dir.file("appdata");
        FileUtils::createDir(app_data);
    }
    void TearDown() override
    {
        if (sobol_loaded_here)
            freeSobolDirectionNumbers();
    }

    // The film is handed back through the parameter so that a test can compute the expected pixels
    // from the very values in the file. The scene path goes into the raw image too, so it must be
    // set before this call.
    std::string writeVri(const FilmShape& shape, LayerBuffers& film, const std::string& name)
    {
        makeFilm(shape, film, 5);
        const std::string path = dir.file(name);
        VriIO::write(film, shape.w, shape.h, shape.ss, path, 3, shape.samples, shape.seconds,
                     scene_path, "");
        return path;
    }

    // The command's exception text, or "" when it returned.
    std::string run(const std::string& vri, const std::string& out,
                    const std::string& resources = PlatformUtils::getResourceDirectoryPath())
    {
        // From here on standard output is collected and not shown. The capture has to be ended
        // before another one starts, so each run() pairs the two calls.
        testing::internal::CaptureStdout();
        std::string error;
        try
        {
            // The scene is read from the member scene_path, so a test switches scenes by assigning
            // it before the call. Messages pile up in the sink over several runs in one test.
            toneMapVriCommand(sink, resources, app_data, scene_path, vri, out);
        }
        catch (const VestraDriverExcep& e)
        {
            // Only the driver's own exception is turned into text. Another type passes through to
            // the test and is reported there.
            error = e.what();
        }
        // Placed after the handler so that the output printed before a failure is kept as well.
        console = testing::internal::GetCapturedStdout();
        return error;
    }

    ExternalTool::ScratchDir dir;
    bool sobol_loaded_here = false;
    std::string scene_path, app_data, console;
    TextSink sink;
};

// The exact sRGB curve in double precision: a straight line near black, then a power. The two
// parts meet near 0.0404, and 1 maps to 1.055 - 0.055 = 1.
double srgb(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The command's PNG is compared with a second computation. The film, gains, matrix and scale are
// written to files, the Python model turns them into float pixels, and these are clamped, encoded
// and quantised here before the comparison.
TEST_F(ToneMapVriCommandTest, PixelsMatchTheNumpyPipelineAtTheRawImagesFactorAndSize)
{
    FilmShape shape;
    LayerBuffers film;
    const std::string vri = writeVri(shape, film, "in.vri");
    const std::string out = dir.file("out.png");
    ASSERT_EQ(run(vri, out), "");

    // The settings the command made from the scene: the same converter and layer gains.
    scenefile::LoadedScene scene;
    // The scene file is parsed a second time because the command does not hand out its settings.
    // The same file yields the same matrix and gains.
    scenefile::parse(scene_path, scene);
    BufferedPrintOutput quiet;
    RendererSettings settings = makeRendererSettings(
        static_cast<const Vestra::SceneNodeRenderSettings*>(scene.root->findRenderSettings()),
        quiet);
    // The scene says 2 while the reference below runs at 3, so matching pixels show that the raw
    // image's factor was used.
    ASSERT_EQ(settings.super_sample_factor, 2);
    // One gain for two layers: the second row of "gains" below is therefore the neutral [1, 1, 1].
    ASSERT_EQ(settings.layer_gains.size(), 1u);
    ASSERT_TRUE(settings.colour_space_converter.nonNull());

    const uint32_t W = (shape.w + 2 * shape.m) * shape.ss, H = (shape.h + 2 * shape.m) * shape.ss;
    std::vector<float> layers, zeros;
    // Lays the layers end to end as plain floats, 3 * 21 * 18 = 1134 for each and 2268 in all.
    // This relies on the pixels being contiguous with r, g and b as three adjacent floats.
    for (const LayerRecord& rec : film.layers)
        layers.insert(layers.end(), &rec.image.getData()->r,
                      &rec.image.getData()->r + 3 * size_t(W) * H);
    // The region data is all zero but has the full size, and the parameters switch regions off.
    zeros.assign(layers.size(), 0.f);
    FileUtils::createDirIfDoesNotExist(dir.file("ref"));
    dir.write("ref/layers.bin", layers.data(), layers.size() * 4);
    dir.write("ref/region_layers.bin", zeros.data(), zeros.size() * 4);
    std::ostringstream js;
    // 17 significant digits let a double survive the trip through text unchanged, so the model
    // works with the same gains.
    js.precision(17);
    const double* g = settings.layer_gains[0].gain;
    // The scale is film pixels over samples, here 21 * 18 / 400 = 0.945, with border pixels
    // counted. It is narrowed to float, as the matrix entries are below.
    js << "{\"W\": " << W << ", \"H\": " << H << ", \"num_layers\": 2, \"gains\": [[" << g[0]
       << ", " << g[1] << ", " << g[2] << "], [1, 1, 1]], \"main_scale\": "
       << float(double(W) * H / shape.samples) << ", \"region_scale\": 0, \"matrix\": [";
    for (int i = 0; i < 9; ++i)
        js << (i ? ", " : "") << float(settings.colour_space_converter->combined.e[i]);
    // The factor, border and image size are literals here and must be kept equal to the FilmShape
    // defaults. The tone scale of 1 repeats the scene's linear scale.
    js << "], \"tone_scale\": 1, \"regions\": [], \"regions_active\": false, \"has_alpha\": false,"
       << " \"zero_alpha_outside\": false, \"curves\": null, \"configs\": [{\"name\": \"t\","
       << " \"path\": \"tiled\", \"s\": 3, \"border\": 1, \"pf\": 1, \"out_w\": 0, \"out_h\": 0,"
       << " \"image_w\": 5, \"image_h\": 4}]}";
    dir.write("ref/params.json", js.str());
    // The source folder is a string literal joined at compile time. Error output is merged into
    // the result so that a Python failure appears in the assertion's message.
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 '" VESTRA_SOURCE_DIR
                          "/tests/renderer/film/imaging_pipeline_reference.py' '" +
                          dir.file("ref") + "' 2>&1");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(dir.file("ref/out_t.bin"));
    // 5 x 4 pixels of four floats with 4 bytes each make 320 bytes.
    ASSERT_EQ(bytes.size(), size_t(5 * 4 * 4 * 4));
    std::vector<float> ref(bytes.size() / 4);
    std::memcpy(ref.data(), bytes.data(), bytes.size());

    const RefPtr<Map2D> map = ImFormatDecoder::decodePNG(out);
    ASSERT_EQ(map->width(), 5u); // the raw image's size, not the scene's 8 x 6
    ASSERT_EQ(map->height(), 4u);
    ASSERT_EQ(map->channelCount(), 3u);
    const auto& png = static_cast<const ImageMapUInt8&>(*map);
    // Counts the values that are off by one. The loop compares 5 * 4 * 3 = 60 of them, and the
    // fourth float of each reference pixel is skipped.
    int differing = 0;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const double v = ref[(y * 5 + x) * 4 + c];
                // Clamp, encode, then truncate. The factor 255.9 takes 1.0 to 255 without a
                // special case; a linear 0.5 encodes to about 0.7354 and gives 188.
                const int expected = int(srgb(std::min(1.0, std::max(0.0, v))) * 255.9);
                const int got = png.getPixel(x, y)[c];
                EXPECT_NEAR(got, expected, 1) << "pixel " << x << ", " << y << " channel " << c;
                differing += got != expected;
            }
    // The fast power of the display curve may round a few values the other way, not most.
    EXPECT_LT(differing, 10);
}

// Most entries follow the raw image's header, but the width comes from the scene, so the two
// sources must not be merged into one.
TEST_F(ToneMapVriCommandTest, TheMetadataRecordsTheRawImageAndTheScene)
{
    FilmShape shape;
    LayerBuffers film;
    const std::string vri = writeVri(shape, film, "in.vri");
    const std::string out = dir.file("out.png");
    ASSERT_EQ(run(vri, out), "");
    const std::map<std::string, std::string> meta = ImFormatDecoder::readPNGMetadata(out);
    EXPECT_EQ(meta.at("num_samples"), "400");
    EXPECT_EQ(meta.at("render time elapsed"), "2.5");
    EXPECT_EQ(meta.at("samples_per_sec"), "160");
    EXPECT_EQ(meta.at("samples_per_pixel"), "20"); // 400 / (5 x 4)
    EXPECT_EQ(meta.at("super_sample_factor"), "3"); // the raw image's, not the scene's 2
    EXPECT_EQ(meta.at("width"), "8");               // the scene's setting
    EXPECT_EQ(meta.at("scene_file_path"), scene_path);

    // An exact match: the sample count is all that goes to standard output, while the progress
    // lines reach the sink.
    EXPECT_EQ(console, "image_data.num_samples: 400\n");
    const std::vector<std::string> expected = {
        "Loading VRI '" + vri + "'...\n", "Loading scene '" + scene_path + "'...\n",
        "Saving tone-mapped PNG to '" + out + "'\n", "\tDone.\n"};
    // Presence is checked, not order, and further messages are allowed.
    for (const std::string& line : expected)
        EXPECT_TRUE(sink.has(line)) << line;
    EXPECT_FALSE(FileUtils::fileExists(out + "_temp"));
}

// Two films with the same light in different layers go through two scenes. If the first layer's
// uneven gain of 0.5, 0.25 and 2 leaked into the second layer, the images would differ.
TEST_F(ToneMapVriCommandTest, ExtraLayersWeighOneAndTheFirstTakesItsGain)
{
    // Light only in the second layer: its weight must be (1, 1, 1) whatever the first's gain.
    FilmShape shape;
    LayerBuffers film;
    makeFilm(shape, film, 9);
    LayerBuffers only_second;
    makeFilm(shape, only_second, 9);
    // Blackening the first layer leaves the second as the sole source of light, whatever gain the
    // first receives.
    only_second.layers[0].image.zero();
    LayerBuffers as_one;
    FilmShape one = shape;
    one.layers = 1;
    makeFilm(one, as_one, 9);
    // Replaces the generated pixels, so the makeFilm call above serves only to set up a film with
    // one layer.
    as_one.layers[0].image = only_second.layers[1].image;

    // A scene without layer settings weighs every layer (1, 1, 1): the second layer alone
    // through our scene must equal it as the first layer through that scene.
    const std::string a = dir.file("a.vri"), b = dir.file("b.vri");
    // Both headers carry the same size, factor and sample count, which leaves the layer position
    // and the scene as the only differences.
    VriIO::write(only_second, shape.w, shape.h, shape.ss, a, 1, shape.samples, 1, scene_path, "");
    VriIO::write(as_one, shape.w, shape.h, shape.ss, b, 1, shape.samples, 1, scene_path, "");
    ASSERT_EQ(run(a, dir.file("a.png")), "");
    const std::string plain = driverrig::replaced(
        sceneText(),
        "<layer_setting><name>first</name><xyz>0.5 0.25 2</xyz><gain>1</gain></layer_setting>",
        "");
    // run() reads this member, so the first image has to be made before the path changes.
    scene_path = dir.write("plain.vrs", plain);
    ASSERT_EQ(run(b, dir.file("b.png")), "");

    const RefPtr<Map2D> pa = ImFormatDecoder::decodePNG(dir.file("a.png"));
    const RefPtr<Map2D> pb = ImFormatDecoder::decodePNG(dir.file("b.png"));
    ASSERT_EQ(pa->width(), pb->width());
    const auto& ia = static_cast<const ImageMapUInt8&>(*pa);
    const auto& ib = static_cast<const ImageMapUInt8&>(*pb);
    // Two black images would also be equal, so at least one lit channel is required.
    bool any_light = false;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
            {
                EXPECT_EQ(ia.getPixel(x, y)[c], ib.getPixel(x, y)[c]) << x << ", " << y;
                any_light |= ia.getPixel(x, y)[c] > 0;
            }
    EXPECT_TRUE(any_light);
}

// The command reports the problem to the sink and carries on, so run() returns no error and a PNG
// with the raw image's size is still written.
TEST_F(ToneMapVriCommandTest, AMissingSettingsFileOnlyPrintsAnError)
{
    FilmShape shape;
    LayerBuffers film;
    const std::string vri = writeVri(shape, film, "in.vri");
    // Only the scene parser's override file: no default_settings.xml.
    const std::string resources = dir.file("bare_resources");
    FileUtils::createDir(resources);
    std::string inifile;
    // The scene parser's file is copied from the real resources, so the absent settings file is
    // the only thing that can be reported.
    FileUtils::readEntireFile(PlatformUtils::getResourceDirectoryPath() + "/inifile.xml", inifile);
    FileUtils::writeEntireFile(resources + "/inifile.xml", inifile);
    const std::string out = dir.file("out.png");
    ASSERT_EQ(run(vri, out, resources), "");
    ASSERT_FALSE(sink.texts.empty());
    // rfind with start 0 can match only at the beginning, which makes it a prefix test. The rest
    // of the message is left open.
    EXPECT_EQ(sink.texts[0].rfind("Error parsing settings: ", 0), 0u) << sink.texts[0];
    EXPECT_EQ(sink.texts[0].substr(sink.texts[0].size() - 2), "\n\n");
    EXPECT_EQ(ImFormatDecoder::decodePNG(out)->width(), 5u);
}

// One failing run: which input is bad, how the error must begin and how far the command got before
// it.
struct FailureCase
{
    const char* what;
    const char* vri;        // "" for the good raw image
    const char* scene_text; // "" for the good scene
    const char* out;
    // An empty prefix fits every text, so such a case only demands that there is some error.
    const char* error_prefix;
    // The count is printed once the raw image has been read, so false means that the failure came
    // before that point.
    bool num_samples_printed;
};

class ToneMapVriFailureTest : public ToneMapVriCommandTest,
                              public ::testing::WithParamInterface<FailureCase>
{
};

// The good raw image and scene are always made first, then the case swaps in its bad input. Every
// case must leave neither the PNG nor its temporary file.
TEST_P(ToneMapVriFailureTest, FailsWithItsMessageAndLeavesNoFile)
{
    const FailureCase& c = GetParam();
    FilmShape shape;
    LayerBuffers film;
    std::string vri = writeVri(shape, film, "in.vri");
    // "garbage" stands for a file with unreadable content. Other names are joined to the scratch
    // folder without being created, which gives a missing file.
    if (*c.vri)
        vri = std::string(c.vri) == "garbage" ? dir.write("bad.vri", std::string("not a vri"))
                                               : dir.file(c.vri);
    if (*c.scene_text)
        scene_path = dir.write("broken.vrs", c.scene_text);
    const std::string out = dir.file(c.out);
    const std::string error = run(vri, out);
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.what << ": " << error;
    // Both sides are bools, so the line must be present in the later failures and absent in the
    // early ones.
    EXPECT_EQ(console.find("image_data.num_samples: 400\n") != std::string::npos,
              c.num_samples_printed)
        << c.what << ": " << console;
    EXPECT_FALSE(FileUtils::fileExists(out)) << c.what;
    EXPECT_FALSE(FileUtils::fileExists(out + "_temp")) << c.what;
}

// The cases follow the command's steps: reading the raw image, parsing the scene, using its nodes,
// saving the PNG. Only the two raw image failures come before the sample count is printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneMapVriFailureTest,
    ::testing::Values(
        FailureCase{"missing raw image", "missing.vri", "", "o.png",
                    "Error while trying to read vestra image (VRI) from '", false},
        FailureCase{"damaged raw image", "garbage", "", "o.png",
                    "Error while trying to read vestra image (VRI) from '", false},
        FailureCase{"scene XML invalid", "", "<scene><camera>", "o.png",
                    "VestraSceneParserExcep: ", true},
        FailureCase{"scene without a camera", "", "<scene></scene>", "o.png", "", true},
        FailureCase{"PNG cannot be written", "", "", "no_such_folder/o.png",
                    "Failed to save the tone-mapped PNG to '", true}));

// The save reports its own reason to the sink before the command throws, so the user gets both.
// The search covers all messages because progress lines come earlier.
TEST_F(ToneMapVriCommandTest, AnUnwritablePngIsAlsoPrintedAsTheWarning)
{
    FilmShape shape;
    LayerBuffers film;
    const std::string vri = writeVri(shape, film, "in.vri");
    ASSERT_NE(run(vri, dir.file("no_such_folder/o.png")), "");
    bool warned = false;
    for (const std::string& t : sink.texts)
        warned |= t.rfind("Warning: ImFormatExcep: ", 0) == 0;
    EXPECT_TRUE(warned);
}

// At factor 3 the film is 7 x 6 output pixels. A height of 4 leaves a border of 1, but a width of
// 9 would need at least 27 film pixels and there are 21.
TEST_F(ToneMapVriCommandTest, AFilmThatDoesNotFitItsHeaderIsRefused)
{
    FilmShape shape;
    LayerBuffers film;
    makeFilm(shape, film, 1);
    const std::string vri = dir.file("odd.vri");
    // 21 x 18 film pixels cannot hold a 9 x 4 image at factor 3 with an even border.
    VriIO::write(film, 9, 4, 3, vri, 1, 10, 1, scene_path, "");
    const std::string error = run(vri, dir.file("o.png"));
    EXPECT_EQ(error, "The raw image's film (21 x 18) does not fit its header's size 9 x 4 at "
                     "supersample factor 3.");
}

} // namespace

namespace
{

// An empty line still yields a lone line end, and printStr passes its text on without one.
TEST(ToneMapVRIPrintOutputTest, LinesGetALineEndAndTextStaysAsItIs)
{
    TextSink sink;
    ToneMapVRIPrintOutput out(sink);
    out.print("a line");
    out.printStr("as it is");
    out.print("");
    EXPECT_EQ(sink.texts, (std::vector<std::string>{"a line\n", "as it is", "\n"}));
}

} // namespace
