// The tone-mapping page drives the engine as the engine reads a scene: a small scene is rendered
// by the console program to a raw image; the host's tone mapper over that film runs on every
// announcement of the page; after the page is set to each kind of tone mapping, its display
// image equals what the console program's --tonemap makes of the raw image with a copy of the
// scene whose tone-mapping element holds the values the page was given.

// Before any Qt header, whose "slots" keyword would swallow a member of that name.
#include "api/parser/SceneParser.h"

#include "api/host/Lock.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/LibraryEntryPoints.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "host/FloatBuffer.h"
#include "host/RenderBuffer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "host/VestraContext.h"
#include "qt/controls/RealControl.h"
#include "qt/editors/ToneMappingControls.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/VriIO.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyScene.h"

#include <QComboBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneNodeRef;

namespace
{

// Reads in binary so that positions found in the text match the file's bytes. A file that cannot
// be opened gives an empty string, which the search for the tone-mapping element then reports.
std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fatal assertion needs a function returning void and leaves only this function; the calling
// test records the failure but goes on.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    ASSERT_TRUE(bool(f)) << path;
}

// RGB bytes, row by row.
struct Rgb
{
    // Three entries per pixel, so byte i belongs to pixel i / 3 and channel i % 3. They are kept
    // as int so that two of them can be subtracted with a sign.
    size_t width = 0, height = 0;
    std::vector<int> bytes;
};

Rgb displayImage(Vestra::UInt8Buffer& buffer)
{
    // Held over the size and all the pixels, so that they belong to one image even if another
    // thread writes the buffer.
    Vestra::Lock lock(buffer.mutex);
    Rgb out;
    out.width = buffer.getWidth();
    out.height = buffer.getHeight();
    for (size_t y = 0; y < out.height; ++y)
        for (size_t x = 0; x < out.width; ++x)
            for (size_t c = 0; c < 3; ++c)
                out.bytes.push_back(buffer.getPixel(x, y)[c]);
    return out;
}

// A map that is not an 8-bit image gives an empty result of 0 by 0, which then fails the test's
// comparison of sizes instead of being read as pixels.
Rgb pngImage(const std::string& path)
{
    RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
    const auto* image = dynamic_cast<const ImageMapUInt8*>(map.getPointer());
    Rgb out;
    if (!image)
        return out;
    out.width = image->width();
    out.height = image->height();
    for (size_t y = 0; y < out.height; ++y)
        for (size_t x = 0; x < out.width; ++x)
            for (size_t c = 0; c < 3; ++c)
                out.bytes.push_back(image->getPixel(uint32_t(x), uint32_t(y))[c]);
    return out;
}

// Returns a reference to the scene's own node, not a copy, so edits made through it change the
// scene. It is null if the scene has no node of the type.
SceneNodeRef firstOfType(const Vestra::SceneNodeRoot& root, Vestra::SceneNodeType type)
{
    for (const SceneNodeRef& node : root.nodes)
        if (node->getType() == type)
            return node;
    return SceneNodeRef();
}

} // namespace

TEST(ToneMappingRenderTest, EachKindSetOnThePageTonesTheFilmAsTheSceneFileWould)
{
    QTemporaryDir dir(guitest::programFolder() + "/tonemap_XXXXXX");
    const std::string folder = dir.path().toStdString();
    const std::string resources = guitest::resourcesDir().toStdString();
    guitest::TinyScene tiny;
    // A lens of 1 mm instead of the pinhole: the film holds radiance times the aperture's area,
    // which through a pinhole is too faint for the linear scales the page offers.
    const std::string scene_path = folder + "/tiny.vrs";
    {
        std::string text = tiny.text();
        const std::string pinhole = "<aperture_radius>1e-07</aperture_radius>";
        // Guards the replacement below: std::string::replace throws when its position is npos, and
        // the render would be pointless with the lens unchanged.
        ASSERT_NE(text.find(pinhole), std::string::npos);
        text.replace(text.find(pinhole), pinhole.size(), "<aperture_radius>0.001</aperture_radius>");
        writeText(scene_path, text);
    }
    const std::string vri = folder + "/film.vri";
    std::vector<std::string> render_args = tiny.consoleArguments(scene_path, folder + "/render.png");
    // Has the console program write its raw film to this path. The same file feeds both sides of
    // the comparison, so render noise cannot make them differ.
    render_args.insert(render_args.end(), {"-vrio", vri});
    const guitest::ProgramResult render = guitest::runConsole(render_args);
    ASSERT_EQ(render.exit_status, 0) << render.describe();

    // The scene as the GUI holds it, and the film read back into a render buffer.
    Vestra::SceneParser parser;
    Reference<Vestra::SceneNodeRoot> root =
        parser.parseSceneFile(Vestra::String(scene_path),
                              {Vestra::String(folder), Vestra::String(resources)}, Vestra::String());
    root->loadDependencies(Vestra::String(scene_path));
    const SceneNodeRef tonemapping = firstOfType(*root, Vestra::SceneNodeType::Tonemapping);
    const SceneNodeRef camera = firstOfType(*root, Vestra::SceneNodeType::Camera);
    const SceneNodeRef settings(root->findRenderSettings());
    ASSERT_TRUE(tonemapping.nonNull() && camera.nonNull() && settings.nonNull());
    Reference<Vestra::RenderBuffer> render_buffer(new Vestra::RenderBuffer(root));
    {
        // Both locks stay held until the layers are filled and the count is raised, so no other
        // thread can pair the new layers with the old sample count.
        MasterBuffer& film = *render_buffer->getFilm();
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        VriHeader header;
        VriIO::read(vri, film.getLayerBuffers(), header);
        // The read returns the sample count in the header only, so it has to be added to the film
        // separately.
        film.addSamples(header.sample_count);
        ASSERT_EQ(header.width, 16u);
    }

    registerVestraLibrary();
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    Vestra::String error;
    ASSERT_EQ(context->initialise(Vestra::String(resources), Vestra::String(folder), error), 0)
        << error.toStdString();
    Reference<Vestra::UInt8Buffer> display(new Vestra::UInt8Buffer());
    Reference<Vestra::ToneMapper> tone_mapper(new Vestra::ToneMapper(
        context, render_buffer, display, Reference<Vestra::FloatBuffer>()));
    ASSERT_TRUE(tone_mapper->getErrorMessage().empty()) << tone_mapper->getErrorMessage().toStdString();

    ToneMappingControls page;
    // A clone, since the page edits the scene's own node and the original has to keep the starting
    // values.
    page.setOriginalToneMapping(tonemapping->clone());
    page.setToneMapping(tonemapping, ToneMappingControls::listResponseFunctionNames(resources));
    // Counts completed passes. A failed assertion in the handler below leaves the handler before
    // the increment, so a kind whose passes all fail is stopped at the ASSERT_GT in the loop.
    int passes = 0;
    // Connected without a receiver object, the handler runs directly inside the page's signal.
    // When a control's setter returns, the display therefore already shows that edit.
    QObject::connect(&page, &BaseNodeEditor::nodeChanged,
                     [&](SceneNodeRef node)
                     {
                         ASSERT_EQ(node, tonemapping);
                         ASSERT_EQ(tone_mapper->update(node, settings, camera), 0)
                             << tone_mapper->getErrorMessage().toStdString();
                         // Waits for the pass to finish, so the display buffer is complete by the
                         // time the test copies it.
                         tone_mapper->toneMapAndWait();
                         ++passes;
                     });

    // One way of toning the film, given twice: as edits of the page and as scene text. The two are
    // kept equal by hand, so a number changed in one must be changed in the other.
    struct Kind
    {
        const char* name;
        std::function<void()> edit;
        // The scene's tone-mapping element holding the same values.
        const char* element;
    };
    // The edits build on one another, as all kinds share the page and its node. Linear and filmic
    // even share the scale field, so each edit has to set every value its own element names.
    const Kind kinds[] = {
        {"linear",
         [&]
         {
             page.tonemappingSelector->setCurrentIndex(0);
             // Far beyond the slider's usual top, but within the number box's limit of 1000000.
             page.linearScale->setValue(50000.0);
         },
         "<tonemapping><linear><scale>50000</scale></linear></tonemapping>"},
        {"reinhard",
         [&]
         {
             // Each of these setters may bring a pass of its own, and the picture is read only
             // after the last one.
             page.tonemappingSelector->setCurrentIndex(1);
             page.preScale->setValue(3.0);
             page.postScale->setValue(1.5);
             page.reinhardBurn->setValue(4.0);
         },
         "<tonemapping><reinhard><pre_scale>3</pre_scale><post_scale>1.5</post_scale>"
         "<burn>4</burn></reinhard></tonemapping>"},
        {"filmic",
         [&]
         {
             page.tonemappingSelector->setCurrentIndex(3);
             page.filmicScale->setValue(80000.0);
         },
         "<tonemapping><filmic><scale>80000</scale></filmic></tonemapping>"},
        {"camera",
         [&]
         {
             page.tonemappingSelector->setCurrentIndex(2);
             // The installed response function, chosen from another entry if there is one.
             const int entry = page.ResponseFunctionComboBox->findText("dscs315");
             ASSERT_GE(entry, 0);
             // A combo box signals only when its index changes, and the entry may already be
             // current. Going to another entry first makes the choice a real edit: entry 0 is
             // reached by way of 1, and entry 3 by way of 0.
             if (page.ResponseFunctionComboBox->count() > 1)
                 page.ResponseFunctionComboBox->setCurrentIndex(entry == 0 ? 1 : 0);
             page.ResponseFunctionComboBox->setCurrentIndex(entry);
             page.evAdjust->setValue(11.0);
             page.filmIso->setValue(800.0);
         },
         "<tonemapping><camera><response_function_path>data/camera_response_functions/"
         "dscs315.txt</response_function_path><film_iso>800</film_iso><ev_adjust>11</ev_adjust>"
         "</camera></tonemapping>"},
    };

    const std::string scene_text = readText(scene_path);
    // Both offsets are taken in the unchanged text, and the second lies just past the closing tag.
    // They hold for every kind because each copy below starts from that same text.
    const size_t element_begin = scene_text.find("<tonemapping>");
    const size_t element_end = scene_text.find("</tonemapping>") + std::string("</tonemapping>").size();
    ASSERT_NE(element_begin, std::string::npos);
    std::vector<Rgb> shown;
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        const int before = passes;
        kind.edit();
        // Asks only for more passes than before, since one kind's edit can bring several. Without
        // the check a silent page would leave the previous kind's picture on display to be
        // compared.
        ASSERT_GT(passes, before);
        const Rgb page_image = displayImage(*display);
        ASSERT_EQ(page_image.width, 16u);
        ASSERT_EQ(page_image.height, 16u);

        std::string copy = scene_text;
        copy.replace(element_begin, element_end - element_begin, kind.element);
        const std::string copy_path = folder + "/" + kind.name + ".vrs";
        writeText(copy_path, copy);
        const std::string png = folder + "/" + kind.name + ".png";
        const guitest::ProgramResult run = guitest::runConsole({"--tonemap", copy_path, vri, png});
        ASSERT_EQ(run.exit_status, 0) << run.describe();
        const Rgb console_image = pngImage(png);
        // With equal sizes both byte lists have the same length, so the loop below can index
        // either one.
        ASSERT_EQ(console_image.width, page_image.width);
        ASSERT_EQ(console_image.height, page_image.height);
        int worst = 0;
        size_t worst_at = 0;
        for (size_t i = 0; i < page_image.bytes.size(); ++i)
        {
            const int d = std::abs(page_image.bytes[i] - console_image.bytes[i]);
            if (d > worst)
            {
                worst = d;
                worst_at = i;
            }
        }
        // Allows a difference of one step in 255 for rounding. Byte 100, for example, is reported
        // as pixel 33, which is row 2, column 1 of the 16 by 16 image.
        EXPECT_LE(worst, 1) << "at byte " << worst_at << " (pixel " << worst_at / 3 << ")";
        // A picture, neither black nor white.
        const int brightest = *std::max_element(page_image.bytes.begin(), page_image.bytes.end());
        const int darkest = *std::min_element(page_image.bytes.begin(), page_image.bytes.end());
        EXPECT_GT(brightest, 60);
        EXPECT_LT(darkest, 200);
        // The fatal checks in this loop end the whole test, so entry i always belongs to kinds[i],
        // on which the names printed below rely.
        shown.push_back(page_image);
    }
    // The four kinds give four different pictures, so each comparison above judged its own.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_NE(shown[i].bytes, shown[j].bytes) << kinds[i].name << " and " << kinds[j].name;
}
