// The image viewer in the main window: pictures and raw images opened into a film of their own,
// tone-mapped as the console program tone-maps them, the status text, saving in every format,
// files that cannot be opened, the white-point read-out and closing.

#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/scene/WhitePoint.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/Map2D.h"
#include "host/RenderBuffer.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/VriNodeData.h"
#include "qt/editors/ToneMappingControls.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/renderview/LayerControl.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/VriIO.h"
#include "tests/qt/controls/ViewerFiles.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace
{

using guitest::DialogCloser;

// Binary mode keeps the bytes as given, which the damaged raw images below depend on.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Gives an empty string when the file cannot be opened, so callers check the size or the contents.
std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The cast is unchecked and the node is dereferenced, so the viewer must hold an opened image. The
// same holds for the two helpers below.
const Vestra::SceneNodeRenderSettings& settingsOf(const ImageViewer& viewer)
{
    return static_cast<const Vestra::SceneNodeRenderSettings&>(*viewer.getRenderSettingsNode());
}

const Vestra::SceneNodeTonemapping& toneMappingOf(const ImageViewer& viewer)
{
    return static_cast<const Vestra::SceneNodeTonemapping&>(*viewer.getToneMappingNode());
}

const MasterBuffer& filmOf(const ImageViewer& viewer)
{
    return *viewer.getRenderBuffer()->getFilm();
}

// The largest difference of a channel between the images (same size required), over R, G, B.
int worstDifference(const QImage& a, const QImage& b)
{
    // The maximum is taken over single channels: (10, 20, 30) against (12, 20, 25) gives 5. Alpha
    // does not count. The loop runs over the first image's size, so callers compare the sizes
    // beforehand.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
        {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

class ImageViewerTest : public guitest::MainWindowFixture
{
protected:
    std::string file(const std::string& name) const { return app_data.path() + "/" + name; }

    // Opens the file as the window's own road does and waits for its first picture.
    RefPtr<ImageViewer> open(const std::string& path)
    {
        // Goes through the window and not a viewer made here, so the title, the panels and the
        // recent files are brought up to date as well.
        window->openFileFromArguments(path, false, "");
        const RefPtr<ImageViewer> viewer = MainWindowTestAccess::imageViewer(*window);
        // A null viewer is handed back for the caller to assert on, since there is no picture to
        // wait for.
        if (viewer.isNull())
            return viewer;
        EXPECT_TRUE(waitShown(*viewer));
        return viewer;
    }

    // Waits for the tone mapping that is under way to be shown.
    bool waitShown(const ImageViewer& viewer)
    {
        // Gives up after 20 seconds and returns false, so a tone mapping that hangs fails the
        // test.
        return guitest::waitUntil([&] { return !viewer.isToneMappingPending(); }, 20000, "the tone-mapped image");
    }

    // What the render view shows of the image: the view's grab at the image's place.
    QImage viewGrab(int w, int h)
    {
        // The repaint is requested and one turn of the event loop taken before the grab, so that a
        // new pixmap has reached the screen.
        window->graphicsView->viewport()->update();
        guitest::runEventLoopOnce();
        const QImage grab = window->graphicsView->viewport()->grab().toImage();
        // The image's top left corner is the scene's origin. Its place in the viewport depends on
        // scrolling and centring, so it is looked up before the w by h piece is cut out.
        const QPoint origin = window->graphicsView->mapFromScene(QPointF(0, 0));
        return grab.copy(origin.x(), origin.y(), w, h);
    }

    // Waits for the image saver of the viewer to have written everything asked of it.
    void saveAndWait(ImageViewer& viewer, const std::string& path, const QString& filter = QString())
    {
        // The writing is done by a worker, so this call can return before the file exists. Both
        // waits are needed before a test reads the file.
        viewer.saveImage(path, StringUtilsExtension(path), filter);
        ASSERT_TRUE(guitest::waitUntil([&] { return QFile::exists(QString::fromStdString(path)); }, 20000,
                                       "the saved file " + path));
        // The file appears by a rename of the finished one.
        ASSERT_TRUE(guitest::waitUntil(
            [&] { return !QFile::exists(QString::fromStdString(path + "_temp")); }, 20000, "the rename"));
    }

    // Keeps the letter case, so "x.TIFF" gives "TIFF". For a path without a dot, rfind returns
    // npos, which becomes 0 after the addition, and the whole path comes back.
    static std::string StringUtilsExtension(const std::string& path)
    {
        return path.substr(path.rfind('.') + 1);
    }
};

TEST_F(ImageViewerTest, AJpegOpensAsAFilmOfOneSamplePerPixelWithoutBorder)
{
    MainWindow& w = openWindow();
    const std::string path = file("photo.jpg");
    // 800 is wider than a byte can count, so the ramp wraps at 256. The content is not judged
    // here, only the sizes and the settings.
    guitest::writePicture(*guitest::makePicture(800, 600, 3, [](uint32_t x, uint32_t y) {
                              return std::array<uint8_t, 4>{uint8_t(x % 256), uint8_t(y % 256), 90, 255};
                          }),
                          path);
    const RefPtr<ImageViewer> viewer = open(path);
    ASSERT_TRUE(viewer.nonNull());
    EXPECT_EQ(w.getState(), MainWindow::ShowingImage);

    const Vestra::SceneNodeRenderSettings& s = settingsOf(*viewer);
    EXPECT_EQ(s.width.value, 800);
    EXPECT_EQ(s.height.value, 600);
    EXPECT_EQ(s.super_sample_factor.value, 1);
    const MasterBuffer& film = filmOf(*viewer);
    EXPECT_EQ(film.getMargin(), 0u);
    EXPECT_EQ(film.getBufferWidth(), 800u);
    EXPECT_EQ(film.getBufferHeight(), 600u);
    // One sample for each of the 800 x 600 pixels.
    EXPECT_EQ(film.getFullSampleTotal(), 480000.0);
    EXPECT_EQ(viewer->getRenderTime(), 0.0);
    const Vec2d d65 = Vestra::getStandardIlluminantWhitePoint(Vestra::String("D65"));
    ASSERT_TRUE(s.white_point.nonNull());
    // The white-point controls keep 5 decimals, and the node takes their values.
    EXPECT_NEAR(s.white_point->x, d65.x, 1e-5);
    EXPECT_NEAR(s.white_point->y, d65.y, 1e-5);
    EXPECT_EQ(w.statusText->text(), QString("Opened image."));
    EXPECT_EQ(w.WhiteBalanceComboBox->currentText(), QString("D65"));
    EXPECT_EQ(w.rendererSettingsWidth->value(), 800);
    EXPECT_EQ(w.rendererSettingsHeight->value(), 600);
    EXPECT_EQ(w.SSFSpinBox->value(), 1);
    EXPECT_TRUE(w.windowTitle().startsWith("photo.jpg")) << w.windowTitle().toStdString();
    EXPECT_EQ(Preferences::readRecentFiles(MainWindowTestAccess::settings(w)).value(0), QString::fromStdString(path));
    // The dock can be closed while an image is shown. Closing the viewer takes this away again, as
    // a later test checks.
    EXPECT_TRUE(w.settingsDockWidget->features() & QDockWidget::DockWidgetClosable);
    // The picture is shown: its size in the view's pixmap.
    EXPECT_EQ(MainWindowTestAccess::imageItem(w)->pixmap().size(), QSize(800, 600));
}

TEST_F(ImageViewerTest, AnSrgbPngAtLinearScaleOneShowsItsOwnPixels)
{
    openWindow();
    const std::string path = file("ramp.png");
    // The factors keep every channel inside a byte: 31 * 8 = 248, 23 * 10 = 230 and 255 - 31 * 4 =
    // 131.
    const RefPtr<ImageMapUInt8> picture = guitest::makePicture(32, 24, 3, [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{uint8_t(x * 8), uint8_t(y * 10), uint8_t(255 - x * 4), 255};
    });
    guitest::writePicture(*picture, path);
    const RefPtr<ImageViewer> viewer = open(path);
    ASSERT_TRUE(viewer.nonNull());
    // The comparison below holds only for a linear curve with scale 1, so both are checked first.
    EXPECT_EQ(toneMappingOf(*viewer).tone_mapper_type, Vestra::SceneNodeTonemapping::ToneMapperType::Linear);
    EXPECT_EQ(toneMappingOf(*viewer).scale, 1.0);

    QImage source(32, 24, QImage::Format_RGB32);
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 32; ++x)
        {
            const uint8_t* p = picture->getPixel(x, y);
            source.setPixel(int(x), int(y), qRgb(p[0], p[1], p[2]));
        }
    const QImage shown = viewGrab(32, 24);
    ASSERT_EQ(shown.size(), source.size());
    // 8-bit rounding on the way in and out; a second gamma would be off by far more.
    EXPECT_LE(worstDifference(shown, source), 2);
}

TEST_F(ImageViewerTest, APngWithAlphaIsPremultipliedAndTheSameExrIsNot)
{
    openWindow();
    struct Result
    {
        std::vector<float> layer; // X, Y, Z of each pixel
        std::vector<float> alpha;
    };
    // Opens the file and copies the film's layer into plain floats, three to a pixel, row by row.
    // The alpha list stays empty for an image without alpha, which the size checks below rely on.
    auto read = [&](const std::string& path) {
        Result r;
        const RefPtr<ImageViewer> viewer = open(path);
        EXPECT_TRUE(viewer.nonNull()) << path;
        if (viewer.isNull())
            return r;
        const LayerBuffers& b = filmOf(*viewer).getLayerBuffers();
        EXPECT_EQ(b.layers.size(), 1u);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
            {
                const Colour3f& c = b.layers[0].image.getPixel(x, y);
                r.layer.insert(r.layer.end(), {c.r, c.g, c.b});
                if (b.hasAlpha())
                    r.alpha.push_back(b.alpha.getPixel(x, y)[0]);
            }
        return r;
    };
    // Gives 40, 90, 140 or 190 along the diagonals. None is 0 or 255, so multiplying by alpha
    // changes every pixel and loses none.
    const auto alpha_of = [](uint32_t x, uint32_t y) { return uint8_t(40 + 50 * ((x + y) % 4)); };
    guitest::writePicture(*guitest::makePicture(4, 4, 4, [&](uint32_t x, uint32_t y) {
                              return std::array<uint8_t, 4>{200, 120, 60, alpha_of(x, y)};
                          }),
                          file("a.png"));
    // The opaque twin has the same colours, so its layer is the reference by which the
    // premultiplied one is judged.
    guitest::writePicture(*guitest::makePicture(4, 4, 3, [&](uint32_t, uint32_t) {
                              return std::array<uint8_t, 4>{200, 120, 60, 255};
                          }),
                          file("opaque.png"));
    guitest::writeExr(4, 4, true, [&](uint32_t x, uint32_t y) {
        return std::array<float, 4>{0.6f, 0.2f, 0.05f, alpha_of(x, y) / 255.0f};
    }, file("a.exr"));
    guitest::writeExr(4, 4, false, [&](uint32_t, uint32_t) { return std::array<float, 4>{0.6f, 0.2f, 0.05f, 1}; },
                      file("opaque.exr"));

    // The files are opened one after another in the same window, so each result is copied out
    // before the next file takes the viewer's place.
    const Result png = read(file("a.png")), png_opaque = read(file("opaque.png"));
    const Result exr = read(file("a.exr")), exr_opaque = read(file("opaque.exr"));
    ASSERT_EQ(png.alpha.size(), 16u);
    ASSERT_EQ(exr.alpha.size(), 16u);
    ASSERT_EQ(png.layer.size(), 48u);
    for (size_t i = 0; i < 16; ++i)
    {
        // The index runs row by row, as read() stored it: 6 is x = 2, y = 1, whose alpha is 190 /
        // 255, about 0.745.
        const float a = alpha_of(uint32_t(i % 4), uint32_t(i / 4)) / 255.0f;
        EXPECT_NEAR(png.alpha[i], a, 1e-6f) << i;
        EXPECT_NEAR(exr.alpha[i], a, 1e-6f) << i;
        for (size_t c = 0; c < 3; ++c)
        {
            const size_t k = 3 * i + c;
            // The PNG's layer is its opaque twin's times alpha, while the EXR's equals its twin's.
            // The tolerance grows with the value, since the layers hold XYZ of differing size.
            EXPECT_NEAR(png.layer[k], png_opaque.layer[k] * a, 1e-5f * png_opaque.layer[k]) << k;
            EXPECT_NEAR(exr.layer[k], exr_opaque.layer[k], 1e-6f * exr_opaque.layer[k]) << k;
        }
    }
}

// A tiny scene rendered by the console program to a raw image, with a lens wide enough for the
// linear tone mapping to show it.
struct RenderedRaw
{
    std::string scene_path;
    // The text after the replacements, so that a test can edit it further and hand it to the
    // console program again.
    std::string scene_text;
    std::string vri;
};

RenderedRaw renderRaw(const std::string& folder, const std::string& tone_mapping_element)
{
    RenderedRaw r;
    guitest::TinyScene tiny;
    std::string text = tiny.text();
    const std::string pinhole = "<aperture_radius>1e-07</aperture_radius>";
    // Without this check a changed scene text would send npos into replace().
    EXPECT_NE(text.find(pinhole), std::string::npos);
    text.replace(text.find(pinhole), pinhole.size(), "<aperture_radius>0.001</aperture_radius>");
    const size_t begin = text.find("<tonemapping>");
    // The end takes in the closing tag, so the whole element is exchanged for the one given.
    const size_t end = text.find("</tonemapping>") + std::string("</tonemapping>").size();
    text.replace(begin, end - begin, tone_mapping_element);
    r.scene_text = text;
    r.scene_path = folder + "/tiny.vrs";
    writeText(r.scene_path, text);
    r.vri = folder + "/film.vri";
    std::vector<std::string> args = tiny.consoleArguments(r.scene_path, folder + "/render.png");
    // Has the film written as a raw image beside the PNG. The raw image is what the viewer opens.
    args.insert(args.end(), {"-vrio", r.vri});
    const guitest::ProgramResult render = guitest::runConsole(args);
    EXPECT_EQ(render.exit_status, 0) << render.describe();
    return r;
}

// The console program's tone mapping of the raw image with the scene's text.
QImage consoleToneMap(const std::string& folder, const RenderedRaw& raw, const std::string& scene_text,
                      const std::string& name)
{
    // The scene is written under a name of its own, so the scene file of the render stays as it
    // was.
    const std::string scene = folder + "/" + name + ".vrs";
    writeText(scene, scene_text);
    const std::string png = folder + "/" + name + ".png";
    const guitest::ProgramResult run = guitest::runConsole({"--tonemap", scene, raw.vri, png});
    EXPECT_EQ(run.exit_status, 0) << run.describe();
    // Brought to the same format as the view's source images. A PNG that was not written gives a
    // null image, which the size check in the caller catches.
    return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
}

TEST_F(ImageViewerTest, ARawImageIsShownAsTheConsoleToneMapsItAndFollowsALinearScaleEdit)
{
    MainWindow& w = openWindow();
    const std::string folder = app_data.path();
    const RenderedRaw raw = renderRaw(folder, "<tonemapping><linear><scale>20000</scale></linear></tonemapping>");
    const RefPtr<ImageViewer> viewer = open(raw.vri);
    ASSERT_TRUE(viewer.nonNull());
    // The scale comes out of the raw image itself, since the viewer was given no scene file.
    EXPECT_EQ(toneMappingOf(*viewer).scale, 20000.0);

    const QImage expected = consoleToneMap(folder, raw, raw.scene_text, "as_saved");
    ASSERT_EQ(expected.size(), QSize(16, 16));
    const QImage shown = viewGrab(16, 16);
    EXPECT_LE(worstDifference(shown, expected), 1);
    // A picture, neither black nor white, so that the comparison judged something.
    int brightest = 0, darkest = 255;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            brightest = std::max(brightest, qGreen(shown.pixel(x, y)));
            darkest = std::min(darkest, qGreen(shown.pixel(x, y)));
        }
    // An all-black or all-white pair would agree however wrong the tone mapping was, so the
    // picture must reach above 40 and below 230 in green.
    EXPECT_GT(brightest, 40);
    EXPECT_LT(darkest, 230);

    // Samples per pixel of the film and the render's rate: the header's numbers.
    const MasterBuffer& film = filmOf(*viewer);
    VriHeader header;
    VriIO::readHeaderOnly(raw.vri, header);
    // The expected total is read from the file by a separate call, not taken from the viewer.
    EXPECT_EQ(film.getFullSampleTotal(), header.sample_count);
    const QString status = w.statusText->text();
    EXPECT_TRUE(status.startsWith("Opened image  |  Render time elapsed: ")) << status.toStdString();
    EXPECT_TRUE(status.contains("  |  Samples per pixel: 4.00")) << status.toStdString();
    // A rate needs an elapsed time, so it is expected only when the header holds one above zero.
    if (header.render_time > 0)
        EXPECT_TRUE(status.endsWith("k samples/s")) << status.toStdString();

    // An edit of the page shows the updating notice, then the new image.
    QFrame* notice = MainWindowTestAccess::updatingImageFrame(w);
    ASSERT_NE(notice, nullptr);
    ASSERT_EQ(w.tonemappingControls->tonemappingSelector->currentIndex(), 0);
    // The notice and the pending flag are checked straight after this call, with no turn of the
    // event loop, so the edit has to raise both at once.
    w.tonemappingControls->linearScale->setValue(60000.0);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(viewer->isToneMappingPending());
    ASSERT_TRUE(waitShown(*viewer));
    EXPECT_FALSE(notice->isVisible());
    std::string edited = raw.scene_text;
    const std::string old_scale = "<scale>20000</scale>";
    // Makes the same edit in the scene's text, so that the console program's picture of it is the
    // reference for the viewer's.
    edited.replace(edited.find(old_scale), old_scale.size(), "<scale>60000</scale>");
    const QImage expected_edit = consoleToneMap(folder, raw, edited, "edited");
    const QImage shown_edit = viewGrab(16, 16);
    EXPECT_LE(worstDifference(shown_edit, expected_edit), 1);
    // Guards against both sides ignoring the edit. Three times the scale must move some channel by
    // more than 10.
    EXPECT_GT(worstDifference(shown_edit, shown), 10) << "the edit changed nothing";
}

TEST_F(ImageViewerTest, TheNodeDataOfARawImageGivesItsSettingsOrTheDefaults)
{
    MainWindow& w = openWindow();
    struct Case
    {
        const char* name;
        std::string node_data;
        double scale;       // the linear tone mapping's scale
        int width;          // of the render settings
        bool logged_error;  // the render log names the node data
    };
    // With two tone mappings the later one wins, so the scale is 7 and not 3. Text that breaks off
    // or is rejected contributes nothing: the scale of 3 in the unclosed text is dropped, the
    // default of 1 stays and the log gets a message.
    const Case cases[] = {
        {"none", "", 1.0, 10, false},
        {"two tone mappings: the second",
         "<scenedata><tonemapping><linear><scale>3</scale></linear></tonemapping>"
         "<renderer_settings><splat_filter><box/></splat_filter></renderer_settings>"
         "<tonemapping><linear><scale>7</scale></linear></tonemapping></scenedata>",
         7.0, 10, false},
        {"malformed XML", "<scenedata><tonemapping><linear><scale>3</scale></linear>", 1.0, 10, true},
        {"a rejected tone mapping", "<scenedata><tonemapping><linear></linear></tonemapping></scenedata>", 1.0, 10,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        guitest::RawImage raw;
        // The node data gives no width, so the 10 by 6 expected below has to come from the raw
        // image's header.
        raw.width = 10;
        raw.height = 6;
        raw.supersample_factor = 2;
        raw.node_data = c.node_data;
        // The distance from the start of the array is the case's index, which gives n0.vri to
        // n3.vri.
        const std::string path = file(std::string("n") + std::to_string(&c - cases) + ".vri");
        raw.write(path);
        // The window and its log serve all the cases, so an earlier message would otherwise be
        // taken for this one's.
        w.renderProgressPlainTextEdit->clear();
        const RefPtr<ImageViewer> viewer = open(path);
        ASSERT_TRUE(viewer.nonNull());
        ASSERT_EQ(MainWindowTestAccess::imageViewer(w), viewer) << "the file did not open";
        const Vestra::SceneNodeTonemapping& t = toneMappingOf(*viewer);
        EXPECT_EQ(t.tone_mapper_type, Vestra::SceneNodeTonemapping::ToneMapperType::Linear);
        EXPECT_EQ(t.scale, c.scale);
        const Vestra::SceneNodeRenderSettings& s = settingsOf(*viewer);
        EXPECT_EQ(s.width.value, c.width);
        EXPECT_EQ(s.height.value, 6);
        EXPECT_EQ(s.super_sample_factor.value, 2);
        // The other settings: the defaults.
        EXPECT_EQ(s.halt_samples_per_pixel.value, Vestra::SceneNodeRenderSettings::getDefaults()->halt_samples_per_pixel.value);
        const QString log = w.renderProgressPlainTextEdit->toPlainText();
        EXPECT_EQ(log.contains("Error while loading node data: "), c.logged_error) << log.toStdString();
        // A raw image of supersampling factor 2 has a border of 4 film pixels on each side,
        // whereas a picture has none.
        EXPECT_EQ(filmOf(*viewer).getMargin(), 4u);
    }
}

TEST_F(ImageViewerTest, FilesThatCannotBeOpenedLeaveTheWindowAsItWas)
{
    MainWindow& w = openWindow();
    guitest::RawImage good;
    good.write(file("good.vri"));
    std::string bytes = readText(file("good.vri"));
    // The truncated case cuts 40 bytes off the end, so the file has to be long enough to leave the
    // header whole.
    ASSERT_GT(bytes.size(), 200u);

    struct Case
    {
        const char* name;
        std::string contents;
        const char* message; // the start of the error box's text, after "Error: "
    };
    std::string wrong_magic = bytes;
    // Flipping some bits gives a byte that is sure to differ from the right one, whatever that is.
    wrong_magic[0] ^= 0x55;
    std::string version_6 = bytes;
    const uint32_t six = 6;
    // The version is read from the four bytes after the magic number. memcpy puts the integer's
    // bytes there without any alignment demand on the string's buffer.
    std::memcpy(&version_6[4], &six, 4);
    const Case cases[] = {
        {"wrong magic number", wrong_magic, "Error while reading VRI from file: Invalid Image File: magic number invalid"},
        {"version 6", version_6, "Error while reading VRI from file: Invalid Image File: version 6 is too old"},
        {"truncated body", bytes.substr(0, bytes.size() - 40), "Error while reading VRI from file: "},
        {"a picture that is no picture", "not a picture", ""},
    };
    const QString title = w.windowTitle();
    const QStringList recent = Preferences::readRecentFiles(MainWindowTestAccess::settings(w));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A case without an expected message is the picture, so it gets ".png" and the others
        // ".vri". The extension decides which reader is tried.
        const std::string path = file(std::string("bad") + std::to_string(&c - cases) +
                                      (std::strlen(c.message) ? ".vri" : ".png"));
        writeText(path, c.contents);
        // The error box is modal, so its answer has to be waiting before the file is opened.
        DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        w.openFileFromArguments(path, false, "");
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_TRUE(closer.seen()[0].text.startsWith(QString("Error: ") + c.message))
            << closer.seen()[0].text.toStdString();
        // The title, the state and the recent files are compared with their values from before the
        // loop, so no case may leave a trace for the next.
        EXPECT_TRUE(MainWindowTestAccess::imageViewer(w).isNull());
        EXPECT_EQ(w.getState(), MainWindow::NoScene);
        EXPECT_EQ(w.windowTitle(), title);
        EXPECT_EQ(Preferences::readRecentFiles(MainWindowTestAccess::settings(w)), recent);
        // The picker finds nothing to read.
        const double before_x = w.whitepoint_x_spin->value();
        // Sends the pick as the view would. With no viewer there is no colour to take, and the
        // white point must keep its value.
        emit w.graphicsView->pointPicked(1.0, 1.0, PickerMode_WhitePoint);
        EXPECT_EQ(w.whitepoint_x_spin->value(), before_x);
    }

    // A viewer whose file failed holds nothing, and nothing it is asked fails.
    ImageViewer failed(&w);
    {
        DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // The first case of the loop wrote this file, the one with the wrong magic number.
        EXPECT_FALSE(failed.loadNodeData(file("bad0.vri")));
    }
    failed.applyImagingSettings();
    failed.pollToneMapping();
    EXPECT_FALSE(failed.isToneMappingPending());
    failed.saveImage(file("never.png"), "png", QString());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file("never.png"))));
    // Black is the answer when there is no film to read from.
    EXPECT_EQ(failed.getPixelColour(1, 1), (std::array<double, 3>{0, 0, 0}));
}

TEST_F(ImageViewerTest, SavingWritesEachFormatAndAVriKeepsTheSettings)
{
    MainWindow& w = openWindow();
    guitest::RawImage raw;
    raw.width = 12;
    raw.height = 8;
    raw.render_time = 3.0;
    raw.scene_path = "/scenes/original.vrs";
    // The values differ from the defaults, so finding them again in the saved file shows that they
    // were carried over and not filled in.
    raw.node_data = "<scenedata><renderer_settings><halt_samples_per_pixel>77</halt_samples_per_pixel>"
                    "</renderer_settings><tonemapping><linear><scale>2.5</scale></linear></tonemapping></scenedata>";
    raw.film = [](uint32_t x, uint32_t y) { return std::array<float, 3>{0.1f * float(x % 5), 0.3f, 0.05f * float(y % 7)}; };
    raw.write(file("in.vri"));
    RefPtr<ImageViewer> viewer = open(file("in.vri"));
    ASSERT_TRUE(viewer.nonNull());

    // A raw image: the node text reads back as the settings in use.
    w.tonemappingControls->linearScale->setValue(4.5);
    ASSERT_TRUE(waitShown(*viewer));
    saveAndWait(*viewer, file("out.vri"));
    // Reused for the picture at the end of the test, where each field checked must have been
    // overwritten.
    VriHeader header;
    VriIO::readHeaderOnly(file("out.vri"), header);
    EXPECT_EQ(header.render_time, 3.0);
    EXPECT_EQ(header.scene_path, "/scenes/original.vrs");
    const VriNodeData nodes = readVriNodeData(header.scene_data);
    ASSERT_TRUE(nodes.error.empty()) << nodes.error;
    ASSERT_TRUE(nodes.tonemapping.nonNull() && nodes.render_settings.nonNull());
    EXPECT_EQ(nodes.tonemapping->scale, 4.5);
    EXPECT_EQ(nodes.render_settings->halt_samples_per_pixel.value, 77);
    // The input's node text named no width, so this 12 is the film's own, written out with the
    // other settings.
    EXPECT_EQ(nodes.render_settings->width.value, 12);
    // Reopened: the same settings.
    viewer = open(file("out.vri"));
    ASSERT_TRUE(viewer.nonNull());
    EXPECT_EQ(toneMappingOf(*viewer).scale, 4.5);
    EXPECT_EQ(settingsOf(*viewer).halt_samples_per_pixel.value, 77);
    // The page has to follow the reopened file too, not only the viewer's node.
    EXPECT_EQ(w.tonemappingControls->linearScale->value(), 4.5);

    // "TIFF" in capitals writes a TIFF; the EXR filter picks what is written.
    saveAndWait(*viewer, file("x.TIFF"));
    const std::string tiff = readText(file("x.TIFF"));
    ASSERT_GE(tiff.size(), 4u);
    // The two byte orders a TIFF may begin with. The length is passed because the marks contain a
    // zero byte, which would otherwise end the literal early.
    EXPECT_TRUE(tiff.compare(0, 4, "II*\0", 4) == 0 || tiff.compare(0, 4, "MM\0*", 4) == 0);
    // Both files end in .exr, so the extension cannot tell them apart and only the chosen filter
    // decides whether the tone mapping is applied.
    saveAndWait(*viewer, file("tone.exr"), "Tonemapped EXR (*.exr)");
    saveAndWait(*viewer, file("raw.exr"), "Un-tonemapped EXR (*.exr)");
    const RefPtr<Map2D> tone = ImFormatDecoder::decodeImage(guitest::resourcesDir().toStdString(), file("tone.exr"));
    const RefPtr<Map2D> untone = ImFormatDecoder::decodeImage(guitest::resourcesDir().toStdString(), file("raw.exr"));
    ASSERT_EQ(tone->width(), 12u);
    ASSERT_EQ(untone->width(), 12u);
    float most_apart = 0.0f;
    // One row and one channel are enough, since the film varies along x. One pixel more than 0.05
    // apart shows that the two files differ.
    for (uint32_t x = 0; x < 12; ++x)
        most_apart = std::max(most_apart, std::fabs(tone->getPixelValue(x, 3, 1) - untone->getPixelValue(x, 3, 1)));
    EXPECT_GT(most_apart, 0.05f) << "both filters wrote the same image";

    // An extension no writer has: the message, and no file.
    {
        DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // Called directly, because the helper would wait for a file that is not meant to appear.
        // The message is expected as soon as the call returns.
        viewer->saveImage(file("x.webp"), "webp", QString());
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].text, QString("Error: Unsupported extension 'webp'."));
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file("x.webp"))));

    // A save that fails on the saver's worker: its message at the next poll, the old file kept.
    // (The tests run as root, so the failure comes from a folder where the writer's working file
    // goes, not from a read-only folder.)
    const std::string old_png = file("keep.png");
    saveAndWait(*viewer, old_png);
    const std::string before = readText(old_png);
    ASSERT_FALSE(before.empty());
    // The writer works in "keep.png_temp" and renames it when done. A folder of that name with
    // something inside can be neither opened as a file nor replaced by one.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(old_png + "_temp/keep")));
    {
        DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // Returns without an error, since the failure happens on the worker. The message box comes
        // up later, during the wait.
        viewer->saveImage(old_png, "png", QString());
        // The window's timer polls the viewer.
        ASSERT_TRUE(guitest::waitUntil([&] { return !closer.seen().empty(); }, 20000, "the failure's message"));
        EXPECT_TRUE(closer.seen()[0].text.startsWith("Error: ")) << closer.seen()[0].text.toStdString();
    }
    // Because the finished file is put in place by a rename, a failed save leaves the earlier
    // bytes untouched.
    EXPECT_EQ(readText(old_png), before);
    EXPECT_TRUE(w.renderProgressPlainTextEdit->toPlainText().contains(
        QString::fromStdString(old_png)));

    // From a picture: no render time and no scene path.
    guitest::writePicture(*guitest::makePicture(6, 4, 3, [](uint32_t, uint32_t) {
                              return std::array<uint8_t, 4>{10, 20, 30, 255};
                          }),
                          file("p.png"));
    viewer = open(file("p.png"));
    ASSERT_TRUE(viewer.nonNull());
    saveAndWait(*viewer, file("p.vri"));
    VriIO::readHeaderOnly(file("p.vri"), header);
    EXPECT_EQ(header.render_time, 0.0);
    EXPECT_EQ(header.scene_path, "");
    EXPECT_EQ(header.width, 6u);
}

TEST_F(ImageViewerTest, TheWhitePointPickerAveragesNinePixelsOfTheFilm)
{
    MainWindow& w = openWindow();
    // A picture: the film has no border, so five of the corner's nine pixels count as 0.
    guitest::writeExr(5, 4, false, [](uint32_t x, uint32_t y) {
        return std::array<float, 4>{0.1f + 0.1f * float(x), 0.2f, 0.05f * float(y + 1), 1};
    }, file("w.exr"));
    RefPtr<ImageViewer> viewer = open(file("w.exr"));
    ASSERT_TRUE(viewer.nonNull());
    {
        const LayerBuffers& b = filmOf(*viewer).getLayerBuffers();
        double expected[3] = {0, 0, 0};
        // The point (0.4, 0.7) lies in pixel (0, 0), whose neighbourhood runs from -1 to 1 in both
        // directions. Only the pixels with x and y of 0 or 1 are in the film.
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x)
            {
                const Colour3f& c = b.layers[0].image.getPixel(x, y);
                expected[0] += c.r;
                expected[1] += c.g;
                expected[2] += c.b;
            }
        // The sum is divided by nine even though four pixels contribute, so a pick at the edge
        // comes out darker.
        const std::array<double, 3> picked = viewer->getPixelColour(0.4, 0.7);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(picked[size_t(i)], expected[i] * (1.0 / 9.0), 1e-6 * expected[i]) << i;
    }

    // A raw image whose film has a border: the same corner's neighbours lie in the border and
    // count; the film's sums become averages (here 2 samples a pixel).
    guitest::RawImage raw;
    raw.width = 4;
    raw.height = 3;
    raw.film = [](uint32_t x, uint32_t y) { return std::array<float, 3>{float(x + 1), float(y + 1), 1.0f}; };
    // The film is the 4 x 3 image with a border of 4 on each side, hence 12 x 11. Two samples a
    // pixel make a total of 264, and each stored sum is halved when it is read.
    raw.samples = 2.0 * 12 * 11; // film of 12 x 11 pixels
    raw.write(file("b.vri"));
    viewer = open(file("b.vri"));
    ASSERT_TRUE(viewer.nonNull());
    const std::array<double, 3> picked = viewer->getPixelColour(0, 0);
    // Film pixels 3 to 5 in both directions (x + 1, y + 1, 1), each value halved, times the scale
    // of the one light-layer control.
    const std::vector<LayerControl*>& controls = RenderTestAccess::layerControls(w);
    ASSERT_EQ(controls.size(), 1u);
    double gain[3];
    // The layer's gain is read from the control and not assumed to be 1, because the picked colour
    // is multiplied by it.
    getWhitePointXYZ(*controls[0]->getLayerSetting(), gain);
    double sum[3] = {0, 0, 0};
    // Image pixel (0, 0) is film pixel (4, 4). X sums to 3 * (4 + 5 + 6) * 0.5 = 22.5, Y to the
    // same and Z to 4.5, so the averages before the gain are 2.5, 2.5 and 0.5.
    for (int v = 3; v <= 5; ++v)
        for (int u = 3; u <= 5; ++u)
        {
            sum[0] += (u + 1) * 0.5;
            sum[1] += (v + 1) * 0.5;
            sum[2] += 0.5;
        }
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(picked[size_t(i)], float(gain[i]) * sum[i] * (1.0 / 9.0), 1e-5 * sum[i]) << i;

    // The window's picker takes the viewer's colour as its white point.
    const double x_before = w.whitepoint_x_spin->value();
    // The window's handler runs within the emit, so the spin box can be read on the next line.
    emit w.graphicsView->pointPicked(2.0, 1.0, PickerMode_WhitePoint);
    EXPECT_NE(w.whitepoint_x_spin->value(), x_before);
}

TEST_F(ImageViewerTest, ClosingGivesTheWindowItsEmptyStateBack)
{
    MainWindow& w = openWindow();
    guitest::writePicture(*guitest::makePicture(6, 4, 3, [](uint32_t, uint32_t) {
                              return std::array<uint8_t, 4>{10, 20, 30, 255};
                          }),
                          file("p.png"));
    const RefPtr<ImageViewer> viewer = open(file("p.png"));
    ASSERT_TRUE(viewer.nonNull());
    // Moved away from 0 so that the reset checked below can be seen.
    w.zoomSlider->setValue(3);
    // The test's own reference keeps the viewer and its nodes alive past this call, which lets the
    // last lines read the node again.
    viewer->close();
    EXPECT_EQ(w.statusText->text(), QString("No scene loaded."));
    EXPECT_FALSE(w.settingsDockWidget->isVisible());
    // With no image shown the dock must not be closable, but it stays movable: the closable flag
    // is taken away alone.
    EXPECT_FALSE(w.settingsDockWidget->features() & QDockWidget::DockWidgetClosable);
    EXPECT_TRUE(w.settingsDockWidget->features() & QDockWidget::DockWidgetMovable);
    EXPECT_EQ(w.zoomSlider->value(), 0);
    EXPECT_TRUE(MainWindowTestAccess::imageItem(w)->pixmap().isNull());
    EXPECT_EQ(w.graphicsView->scene(), &MainWindowTestAccess::noScene(w));
    EXPECT_FALSE(MainWindowTestAccess::updatingImageFrame(w)->isVisible());
    // The page holds no node: an edit reaches nobody.
    const double scale = toneMappingOf(*viewer).scale;
    // Adding 3 makes sure that the control's value really changes. The node's scale staying put
    // shows that the page was detached from it.
    w.tonemappingControls->linearScale->setValue(scale + 3.0);
    EXPECT_EQ(toneMappingOf(*viewer).scale, scale);
}

TEST_F(ImageViewerTest, PanelsWithoutRenderSettingsGiveTheViewedImagesLayersTheirDefaults)
{
    MainWindow& w = openWindow();
    guitest::RawImage raw;
    // The file's one layer is named and switched off, so falling back to the defaults changes both
    // its name and its state.
    raw.node_data = "<scenedata><renderer_settings><layer_setting><name>warm</name><enabled>false</enabled>"
                    "</layer_setting></renderer_settings></scenedata>";
    raw.write(file("l.vri"));
    const RefPtr<ImageViewer> viewer = open(file("l.vri"));
    ASSERT_TRUE(viewer.nonNull());
    ASSERT_EQ(RenderTestAccess::layerControls(w).size(), 1u);

    // The null node stands for missing render settings. The panel then builds a control for each
    // layer of the film, and the viewer's settings must receive the same fresh layers.
    w.showImageViewerSettings(Vestra::SceneNodeRef(), 5);
    const std::vector<LayerControl*>& controls = RenderTestAccess::layerControls(w);
    ASSERT_EQ(controls.size(), 1u) << "one control for the film's one layer";
    EXPECT_EQ(controls[0]->getLayerSetting()->name.toStdString(), "Layer 0");
    EXPECT_TRUE(controls[0]->isLayerEnabled());
    const Vestra::SceneNodeRenderSettings& s = settingsOf(*viewer);
    ASSERT_EQ(s.layer_settings.size(), 1u);
    EXPECT_EQ(s.layer_settings[0]->name.toStdString(), "Layer 0");
    EXPECT_TRUE(s.layer_settings[0]->enabled);
    double xyz[3];
    getWhitePointXYZ(*s.layer_settings[0], xyz);
    // A default layer has a gain of 1 in X, Y and Z, so it leaves the film's values as they are.
    EXPECT_EQ(xyz[0], 1.0);
    EXPECT_EQ(xyz[1], 1.0);
    EXPECT_EQ(xyz[2], 1.0);
}

} // namespace

// Writes settings to the text kept in a raw image and reads them back, comparing exactly and
// without a tolerance. Infinities, 1e300 and the smallest positive double are the values that a
// plain decimal format or a narrower type would spoil.
TEST(VriNodeDataTest, SettingsOfEveryMagnitudeReadBackFromTheSavedNodeText)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {inf, -inf, 1e38, 1e300, std::numeric_limits<double>::denorm_min()};
    for (const double x : values)
    {
        Vestra::SceneNodeRenderSettingsRef settings(new Vestra::SceneNodeRenderSettings());
        settings->halt_time.set(x);
        settings->max_contribution.set(x);
        // The vector holds x and -x together, so both signs pass through a many-valued element as
        // well as through single numbers.
        settings->receiver_quad_pos.set(Vec3d(x, -x, 1.0));
        Vestra::Reference<Vestra::SceneNodeTonemapping> tone_mapping(new Vestra::SceneNodeTonemapping(2.5));
        // A static call, so neither a viewer nor a film is needed to make the text.
        const VriNodeData read = readVriNodeData(
            ImageViewer::serialiseNodes(Vestra::SceneNodeRef(settings), Vestra::SceneNodeRef(tone_mapping)));
        EXPECT_EQ(read.error, "") << x;
        ASSERT_TRUE(read.render_settings.nonNull()) << x;
        EXPECT_EQ(read.render_settings->halt_time.value, x);
        EXPECT_EQ(read.render_settings->max_contribution.value, x);
        EXPECT_EQ(read.render_settings->receiver_quad_pos.value.x, x);
        EXPECT_EQ(read.render_settings->receiver_quad_pos.value.y, -x);
        EXPECT_TRUE(read.tonemapping.nonNull()) << x;
    }
}
