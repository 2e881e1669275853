// The OpenGL preview against the renderer: a small bright marker, its geometry away from its
// model's origin, lands where VestraConsole's render of the same scene file puts it, with and
// without lens shift, camera roll and a turning key frame on the marker's model; so the two
// agree on the camera, the film, the lens shift and the key frames' rotation sense. The view is
// the image's size, so the film fills it.

#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "graphics/TextureServer.h"
#include "qt/renderview/VestraGlWidget.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

namespace
{

// Used for both the size in the scene file and the fixed size of the widget, so pixel (x, y) means
// the same spot in the two pictures and their centroids can be compared directly.
const int image_w = 96, image_h = 72;

// A subclass is needed because QGLWidget makes setAutoBufferSwap protected. With it off, painting
// does not swap the buffers by itself, and the frame just drawn stays in place to be grabbed.
class TestGlWidget : public VestraGlWidget
{
public:
    explicit TestGlWidget(QWidget* parent) : VestraGlWidget(parent) { setAutoBufferSwap(false); }
};

// One scene's differences from the plain one. The defaults give no lens shift, an upright camera
// and an unturned marker, and sceneText prints the fields straight into the XML.
struct Variant
{
    const char* name;
    double shift_up = 0, shift_right = 0; // metres
    // Printed as it stands, so it need be neither of unit length nor exact. The camera looks along
    // +y, so an up vector in the xz plane is a pure roll: "0.35 0 1" leans by atan(0.35), about 19
    // degrees.
    const char* up = "0 0 1";
    double marker_angle = 0; // the marker model's key frame, about (0.3, 0.2, 1)
};

// A box of the given half size as an embedded mesh, centred at c, all material index 0.
std::string boxMesh(int uid, double cx, double cy, double cz, double half)
{
    std::ostringstream s;
    s << "\t<mesh>\n\t\t<uid>" << uid << "</uid>\n\t\t<name>m" << uid
      << "</name>\n\t\t<normal_smoothing>false</normal_smoothing>\n\t\t<embedded_2>\n"
      << "\t\t\t<used_material_name>m</used_material_name>\n";
    const double c[3] = {cx, cy, cz};
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
        {
            // The two axes across the face, taken in cyclic order, so that u cross v points along
            // +axis: axis 0 gives 1 and 2, axis 2 gives 0 and 1.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const double corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int k = 0; k < 4; ++k)
            {
                double p[3], n[3] = {0, 0, 0};
                p[axis] = c[axis] + sign * half;
                // The factor sign mirrors u on the negative faces. Without it their corners would
                // run the same way round as on the positive faces and their triangles would face
                // into the box; with it the winding agrees with the outward normal on both.
                p[u] = c[u] + corner[k][0] * half * sign;
                p[v] = c[v] + corner[k][1] * half;
                n[axis] = sign;
                s << "\t\t\t<v p=\"" << p[0] << " " << p[1] << " " << p[2] << "\" n=\"" << n[0]
                  << " " << n[1] << " " << n[2] << "\"/>\n";
            }
        }
    // Face f owns vertices 4f to 4f + 3, in the order the loops wrote them, and is cut along one
    // diagonal: face 1 gives 4 5 6 and 4 6 7. The 24 vertices are not shared between faces, so
    // each face keeps its own flat normal.
    for (int f = 0; f < 6; ++f)
        s << "\t\t\t<t v=\"" << 4 * f << " " << 4 * f + 1 << " " << 4 * f + 2 << "\" m=\"0\"/>\n"
          << "\t\t\t<t v=\"" << 4 * f << " " << 4 * f + 2 << " " << 4 * f + 3 << "\" m=\"0\"/>\n";
    s << "\t\t</embedded_2>\n\t</mesh>\n";
    return s.str();
}

// The scene is written once as text and read by both sides, the console program and the preview's
// parser, so a difference between the pictures cannot come from different input.
std::string sceneText(const Variant& v)
{
    std::ostringstream s;
    // Camera and marker are placed so that the marker stays clear of the black box. Its centre,
    // unturned, is (0.5, 0.1, 0.25) + (-0.1, 0, 0.05) = (0.4, 0.1, 0.3), and with a half size of
    // 0.07 it starts at x = 0.33, beyond the box's edge at 0.3.
    s << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scene>\n"
      << "\t<renderer_settings><width>" << image_w << "</width><height>" << image_h
      << "</height><halt_samples_per_pixel>4</halt_samples_per_pixel><num_threads>1"
         "</num_threads><auto_choose_num_threads>false</auto_choose_num_threads>"
         "<metropolis>false</metropolis><bidirectional>false</bidirectional>"
         "<post_process_diffraction>false</post_process_diffraction>"
         "<super_sample_factor>1</super_sample_factor><splat_filter><fastbox/></splat_filter>"
         "</renderer_settings>\n"
      << "\t<tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1</post_scale></reinhard></tonemapping>\n"
      << "\t<camera><pos>0 -3 0.2</pos><up>" << v.up
      << "</up><forwards>0 1 0</forwards><aperture_radius>1e-07</aperture_radius>"
         "<focus_distance>3</focus_distance><sensor_width>0.036</sensor_width>"
         "<lens_sensor_dist>0.035</lens_sensor_dist><exposure_duration>1</exposure_duration>"
         "<lens_shift_up_distance>"
      << v.shift_up << "</lens_shift_up_distance><lens_shift_right_distance>" << v.shift_right
      << "</lens_shift_right_distance><autofocus>false</autofocus>"
         "<camera_type>thin-lens-perspective</camera_type></camera>\n"
      // A black box at the origin, drawn dark by the preview and not at all by the render.
      << "\t<material><uid>101</uid><name>black</name><diffuse><albedo><constant><rgb><rgb>0 0 0"
         "</rgb><gamma>1</gamma></rgb></constant></albedo></diffuse></material>\n"
      // The marker: red in the preview, emitting in the render.
      << "\t<material><uid>102</uid><name>marker</name><diffuse><albedo><constant><rgb><rgb>1 0 0"
         "</rgb><gamma>1</gamma></rgb></constant></albedo><base_emission><constant><uniform>"
         "<value>10</value></uniform></constant></base_emission></diffuse></material>\n"
      << boxMesh(201, 0, 0, 0, 0.3)
      // The marker's geometry sits away from its model's origin, so a rotation moves it.
      << boxMesh(202, 0.5, 0.1, 0.25, 0.07)
      << "\t<model2><uid>301</uid><name>box</name><geometry_uid>201</geometry_uid><pos>0 0 0"
         "</pos><materials><uid>101</uid></materials></model2>\n"
      << "\t<model2><uid>302</uid><name>marker</name><geometry_uid>202</geometry_uid>"
         "<keyframe><time>0</time><pos>-0.1 0 0.05</pos><rotation_quaternion><axis>0.3 0.2 1"
         "</axis><angle>"
      << v.marker_angle
      << "</angle></rotation_quaternion></keyframe><materials><uid>102</uid></materials>"
         "</model2>\n"
      << "</scene>\n";
    return s.str();
}

// A mean position in pixels from the top left corner. With count 0 the position stays at 0, 0 and
// means nothing, so callers check count first.
struct Centroid
{
    double x = 0, y = 0;
    int count = 0;
};

// Averages the positions of the pixels for which pick returns true, each with equal weight however
// bright it is.
template <class Pick> Centroid centroidOf(const QImage& img, Pick pick)
{
    Centroid c;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (pick(img.pixel(x, y)))
            {
                // Pixel centres lie at halves. Picked columns 10 to 13 average to 12.0, the true
                // middle of the patch, where whole numbers would give 11.5.
                c.x += x + 0.5;
                c.y += y + 0.5;
                ++c.count;
            }
    // With nothing picked the division would be 0 / 0 and turn the position into NaN.
    if (c.count)
    {
        c.x /= c.count;
        c.y /= c.count;
    }
    return c;
}

// Holds one live preview for a whole test. both() is called once per variant: it writes the scene,
// renders it with the console program, then loads the same file into the widget and grabs its
// frame.
class PreviewAgainstRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body but still run TearDown, which
        // copes with a widget that was never made.
        ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString())
            << "the OpenGL tests need the X display";
        ASSERT_TRUE(folder.isValid());
        widget = std::make_unique<TestGlWidget>(nullptr);
        widget->setResourceDir(guitest::resourcesDir().toStdString());
        widget->setFixedSize(image_w, image_h);
        widget->show();
        // The window has to be on the display before its context is used, since GL initialisation
        // is checked a few lines further down.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), guitest::minimum_wait_ms));
        widget->makeCurrent();
        widget->swapBuffers();
        widget->makeCurrent();
        ASSERT_TRUE(widget->isOpenGLInitialised()) << widget->getInitialisationErrorMsg();
    }

    void TearDown() override
    {
        // The view goes first, while the scene and the texture server it was given still exist.
        widget.reset();
        root = nullptr;
    }

    // The scene's preview grab and its render.
    void both(const Variant& v, QImage& preview, QImage& render)
    {
        // Both files are named after the variant, so variants within one test need different names
        // or they would overwrite each other's files.
        const QString scene_path = folder.filePath(QString(v.name) + ".vrs");
        const QString png_path = folder.filePath(QString(v.name) + ".png");
        {
            // The inner block ends the QFile's life, which flushes and closes the file before
            // another process reads it.
            QFile f(scene_path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(sceneText(v).c_str());
        }
        // The renderer runs as a separate process with a fixed seed, so the same scene starts from
        // the same random sequence on each run.
        const guitest::ProgramResult result =
            guitest::runProgram(guitest::buildProgram("VestraConsole"),
                                {scene_path, "-seed", "3", "-o", png_path});
        // ASSERT leaves just this function, not the test that called it. The caller has to look at
        // HasFatalFailure() before using the two images.
        ASSERT_EQ(0, result.exit_status) << result.describe();
        // An image that is missing or cannot be read loads as a null QImage of size 0 x 0, which
        // the size check on the next line catches.
        render = QImage(png_path).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(QSize(image_w, image_h), render.size());

        Vestra::SceneParser parser;
        const Vestra::SceneDirectories dirs{Vestra::String(folder.path().toStdString()),
                                            Vestra::String(guitest::resourcesDir().toStdString())};
        // The parser reports bad input by throwing; caught here, it becomes a test failure that
        // carries the parser's message.
        try
        {
            root = parser.parseSceneFile(Vestra::String(scene_path.toStdString()), dirs,
                                         Vestra::String(""));
        }
        catch (const SceneParserExcep& e)
        {
            FAIL() << e.what();
        }
        // As the window's scene loading does, the nodes are linked before the view gets them.
        Vestra::SceneNodeOperation link(Vestra::SceneNodeOperation::LinkReferences);
        root->processRecursive(link);
        widget->setViewDistance(100);
        widget->loadScene(&textures, root, false);
        // updateGL paints at once instead of waiting for the event loop, so the grab that follows
        // shows the scene just loaded.
        widget->updateGL();
        preview = widget->grabFrameBuffer().convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir folder;
    std::unique_ptr<VestraGlWidget> widget;
    // Kept in the fixture and not in both(), so the scene outlives the call that loaded it and is
    // there until the next variant replaces it or TearDown drops it.
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    TextureServer textures;
};

// The marker's pixels: the render's bright emitter, the preview's red.
bool renderMarker(QRgb p)
{
    // The sum runs up to 765, so 101 in each channel is already enough. The marker emits
    // uniformly, which is why the test is on brightness and not on colour.
    return qRed(p) + qGreen(p) + qBlue(p) > 300;
}

bool previewMarker(QRgb p)
{
    // Red has to lead both green and blue by more than 60. A grey has equal channels and so never
    // qualifies, however bright it is.
    return qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60;
}

// For each variant the marker's centroid in the render and in the preview must agree within one
// pixel in x and y. The plain variant is also compared with a stored picture, and the others must
// have moved the marker.
TEST_F(PreviewAgainstRenderTest, MarkerLandsWhereTheRenderPutsIt)
{
    Variant plain;
    plain.name = "plain";
    Variant shifted;
    shifted.name = "shifted";
    // The film is 0.036 wide across 96 pixels, so 0.004 shifts the picture by about 10.7 pixels
    // and the 0.006 below by 16. A preview that ignored the shift or reversed it would miss by far
    // more than the one pixel allowed.
    shifted.shift_up = 0.004;
    shifted.shift_right = -0.006;
    Variant rolled;
    rolled.name = "rolled";
    rolled.up = "0.35 0 1";
    Variant turned;
    turned.name = "turned";
    turned.marker_angle = 0.7;
    // Starts as a copy of turned, so it keeps the marker angle of 0.7 and adds shifts and a roll
    // with signs opposite to those of the single variants.
    Variant all = turned;
    all.name = "all";
    all.shift_up = -0.003;
    all.shift_right = 0.005;
    all.up = "-0.3 0 1";

    Centroid first_render;
    // The plain variant must stay first: it fills first_render, against which the later ones
    // measure how far their marker moved.
    for (const Variant& v : {plain, shifted, rolled, turned, all})
    {
        SCOPED_TRACE(v.name);
        QImage preview, render;
        both(v, preview, render);
        // An ASSERT that failed inside both() has returned from there alone; without this check
        // the loop would go on with empty images.
        if (HasFatalFailure())
            return;
        const Centroid r = centroidOf(render, renderMarker);
        const Centroid p = centroidOf(preview, previewMarker);
        // Worked out just for the failure message below, where it tells a marker that is too dim
        // from one that is absent.
        int brightest = 0;
        for (int y = 0; y < render.height(); ++y)
            for (int x = 0; x < render.width(); ++x)
                brightest = std::max(brightest, qRed(render.pixel(x, y)) +
                                                    qGreen(render.pixel(x, y)) +
                                                    qBlue(render.pixel(x, y)));
        // The marker is 0.14 across at a distance of about 3, which with this lens is a little
        // over 4 pixels each way, so well over 4 pixels are expected when it is in view.
        ASSERT_GT(r.count, 4) << "no marker in the render; brightest sum " << brightest;
        ASSERT_GT(p.count, 4) << "no marker in the preview";
        EXPECT_NEAR(r.x, p.x, 1.0);
        EXPECT_NEAR(r.y, p.y, 1.0);
        if (v.name == std::string("plain"))
        {
            first_render = r;
            // The shading has no data to derive it from.
            const QString golden = QDir(guitest::goldenDir()).filePath("gl_preview_marker.png");
            // The variable counts as set even when it is empty. The golden is then rewritten
            // before it is read, so the comparison below is between the frame and itself.
            if (qEnvironmentVariableIsSet("VESTRA_UPDATE_GOLDENS"))
                preview.save(golden);
            // A missing golden loads as a null image, and the size assertion fails with its path.
            const QImage expected = QImage(golden).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(preview.size(), expected.size()) << golden.toStdString();
            int outliers = 0;
            for (int y = 0; y < preview.height(); ++y)
                for (int x = 0; x < preview.width(); ++x)
                {
                    const QRgb a = preview.pixel(x, y), b = expected.pixel(x, y);
                    // A pixel counts once if at least one of its channels differs by more than 6,
                    // however many of them do.
                    outliers += std::abs(qRed(a) - qRed(b)) > 6 ||
                                std::abs(qGreen(a) - qGreen(b)) > 6 ||
                                std::abs(qBlue(a) - qBlue(b)) > 6;
                }
            // Half a percent of 96 x 72 = 6912 pixels is 34.56, so up to 34 differing pixels are
            // accepted.
            EXPECT_LE(outliers, 0.005 * preview.width() * preview.height());
        }
        else
        {
            // Each variant moves the marker, so the comparison is not of one place five times.
            EXPECT_GT(std::hypot(r.x - first_render.x, r.y - first_render.y), 2.0);
        }
    }
}

} // namespace
