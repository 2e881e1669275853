// The OpenGL view's objects made from scene nodes on the test display: the preview material of
// every material type, the model's transform, material slots and shared meshes, textures with
// their size limits and cache, edits of model and material nodes, the background's sun, the
// frame overlays and the sky texture, and the bad input a scene file can hold.

#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeModel.h"
#include "foundation/Vec4f.h"
#include "graphics/ImageMap.h"
#include "graphics/TextureServer.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/CameraControls.h"
#include "qt/renderview/VestraGlWidget.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/lights/SkyModel2.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "tests/qt/renderview/PreviewSceneBuilder.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace previewtest;

namespace
{

// Makes the protected setAutoBufferSwap reachable, so that frames are drawn and grabbed without a
// swap in between.
class TestGlWidget : public VestraGlWidget
{
public:
    explicit TestGlWidget(QWidget* parent) : VestraGlWidget(parent) { setAutoBufferSwap(false); }
};

// The colour of a pixel where nothing was drawn, with one step of rounding allowed: 31 to 33 in
// each channel passes. Tests use it to tell background from objects, so their materials must not
// come out near this grey.
bool isClearGrey(QRgb p)
{
    return std::abs(qRed(p) - 32) <= 1 && std::abs(qGreen(p) - 32) <= 1 &&
           std::abs(qBlue(p) - 32) <= 1;
}

Vestra::Reference<Vestra::WavelengthIndependentParam> constant(double v)
{
    return new Vestra::ConstantWavelengthIndependentParam(v);
}

// The usual course of a test is newScene(), adding nodes to it, load(), and then a look at
// engine() or frame(). open() replaces the view in the middle of a test when another size or an
// empty texture cache is needed.
class PreviewObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString())
            << "the OpenGL tests need the X display";
        ASSERT_TRUE(folder.isValid());
        open(160, 120);
    }

    // The view is destroyed before the scene, so its nodes are still there while the view takes
    // itself down.
    void TearDown() override
    {
        widget.reset();
        scene.reset();
    }

    // Can be called again within a test. The old widget goes first and takes its context with it,
    // so texture references held by the test must be dropped beforehand, and settings such as the
    // texture limit must be made again on the new widget.
    void open(int w, int h)
    {
        widget.reset();
        widget = std::make_unique<TestGlWidget>(nullptr);
        widget->setResourceDir(guitest::resourcesDir().toStdString());
        widget->setFixedSize(w, h);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), guitest::minimum_wait_ms));
        widget->makeCurrent();
        widget->swapBuffers();
        widget->makeCurrent();
        ASSERT_TRUE(widget->isOpenGLInitialised()) << widget->getInitialisationErrorMsg();
    }

    // Destroys the previous scene, so a PreviewScene reference from an earlier call is dangling
    // afterwards. The view does not show the new scene until load().
    PreviewScene& newScene(int image_w = 160, int image_h = 120)
    {
        scene = std::make_unique<PreviewScene>(image_w, image_h);
        return *scene;
    }

    // Needs a newScene() before it, as it dereferences scene. Widget settings that affect how
    // objects are made have to be in place by now.
    void load()
    {
        widget->setViewDistance(100);
        widget->loadScene(&textures, scene->root, false);
    }

    // Belongs to the current widget: a reference kept from before open() is no longer valid after
    // it.
    OpenGLEngine& engine() { return *widget->getEngine(); }

    // Paints synchronously and then reads the frame back. RGB32 gives the images one common pixel
    // format, so they can be compared pixel by pixel.
    QImage frame()
    {
        widget->updateGL();
        return widget->grabFrameBuffer().convertToFormat(QImage::Format_RGB32);
    }

    // A file at the path (its bytes never read) whose decoded image is the map.
    std::string insertImage(const QString& name, const RefPtr<Map2D>& map)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        // The path string is the key, and it is also the return value, so tests can hand it
        // unchanged to textureParam. The single byte in the file is no image, so a texture that
        // appears must come from this entry.
        textures.insertTextureForPath(map, path.toStdString());
        return path.toStdString();
    }

    // The preview material of slot 0 of the only model, made from material m.
    OpenGLMaterial previewOf(const MaterialRef& m)
    {
        PreviewScene& s = newScene();
        const Vestra::SceneNodeRef mat = s.addMaterial(m);
        s.addModel(s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1))), {mat});
        load();
        EXPECT_EQ(1u, engine().objects.size());
        // Returned by value, so the record and its texture reference outlast the next load. If no
        // object was made, the check above has already failed and a default record avoids indexing
        // an empty list.
        return engine().objects.empty() ? OpenGLMaterial() : engine().objects[0]->materials[0];
    }

    // Asks the driver for the size of level 0, which shows what was uploaded and not what was
    // asked for. Without a texture it returns -1 and leaves height untouched.
    GLint textureWidth(const OpenGLMaterial& m, GLint* height = nullptr)
    {
        if (m.albedo_texture.isNull())
            return -1;
        // The raw GL calls below go to whichever context is current, and the texture's name means
        // something just in the widget's own.
        widget->makeCurrent();
        GLint w = 0, h = 0;
        gl()->glBindTexture(GL_TEXTURE_2D, m.albedo_texture->texture_handle);
        gl()->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        gl()->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        if (height)
            *height = h;
        return w;
    }

    QTemporaryDir folder;
    std::unique_ptr<VestraGlWidget> widget;
    std::unique_ptr<PreviewScene> scene;
    // Shared by the views a test opens, so images registered with insertImage are still found
    // after open() has made a new widget.
    TextureServer textures;
};

void expectColour(const Colour3f& expected, const Colour3f& actual, float tol = 1e-6f)
{
    EXPECT_NEAR(expected.r, actual.r, tol);
    EXPECT_NEAR(expected.g, actual.g, tol);
    EXPECT_NEAR(expected.b, actual.b, tol);
}

// Each row builds one material in a fresh scene and states the preview record expected of it. The
// record is read from the only object's first slot, and the object must be in the engine's
// transparent list exactly when the record says so.
TEST_F(PreviewObjectsTest, EveryMaterialTypeGetsItsPreviewRecord)
{
    // Pink is the colour a record keeps when nothing sets one, as BlendLoopStops shows. The five
    // rows that expect it also share alpha 1, fresnel scale 0.5 and roughness 0.5.
    const Colour3f pink(0.85f, 0.25f, 0.85f), grey75(0.75f, 0.75f, 0.75f);
    struct Case
    {
        const char* name;
        // Takes the scene because blends, coatings and double-sided materials refer to other
        // materials as nodes, which have to be added to the same scene first.
        std::function<MaterialRef(PreviewScene&)> make;
        Colour3f colour;
        bool transparent;
        float alpha;
        float fresnel_scale;
        float roughness;
    };
    auto inner = [](PreviewScene& s)
    {
        return s.addMaterial(diffuse(rgbParam(0.1, 0.2, 0.3)));
    };
    const Case cases[] = {
        {"blend of a null A and no B",
         [](PreviewScene& s)
         {
             // With nothing in B the blend takes the null material's grey but none of its
             // transparency: the record stays opaque with alpha 1, where the plain null row
             // expects 0.2.
             Vestra::Reference<Vestra::BlendMaterial> m = new Vestra::BlendMaterial();
             m->a_node = Vestra::Reference<Vestra::SceneNodeMaterial>(
                 static_cast<Vestra::SceneNodeMaterial*>(
                     s.addMaterial(new Vestra::NullMaterial()).getPointer()));
             return MaterialRef(m);
         },
         grey75, false, 1.f, 0.5f, 0.5f},
        {"blend of a null A and a diffuse B",
         [&](PreviewScene& s)
         {
             // With a null A the record is that of B, here the diffuse colour with fresnel scale
             // 0.
             Vestra::Reference<Vestra::BlendMaterial> m = new Vestra::BlendMaterial();
             m->a_node = Vestra::Reference<Vestra::SceneNodeMaterial>(
                 static_cast<Vestra::SceneNodeMaterial*>(
                     s.addMaterial(new Vestra::NullMaterial()).getPointer()));
             m->b_node = Vestra::Reference<Vestra::SceneNodeMaterial>(
                 static_cast<Vestra::SceneNodeMaterial*>(inner(s).getPointer()));
             return MaterialRef(m);
         },
         Colour3f(0.1f, 0.2f, 0.3f), false, 1.f, 0.f, 0.5f},
        {"diffuse", [](PreviewScene&) { return diffuse(rgbParam(0.7, 0.6, 0.5)); },
         Colour3f(0.7f, 0.6f, 0.5f), false, 1.f, 0.f, 0.5f},
        {"diffuse transmitter",
         [](PreviewScene&)
         {
             // A uniform albedo of 0.3 becomes the grey 0.3, 0.3, 0.3.
             Vestra::Reference<Vestra::DiffuseTransmitter> m = new Vestra::DiffuseTransmitter();
             m->albedo = uniformParam(0.3);
             return MaterialRef(m);
         },
         Colour3f(0.3f, 0.3f, 0.3f), false, 1.f, 0.f, 0.5f},
        {"null", [](PreviewScene&) { return MaterialRef(new Vestra::NullMaterial()); }, grey75,
         true, 0.2f, 0.f, 0.5f},
        {"oren nayar",
         [](PreviewScene&)
         {
             Vestra::Reference<Vestra::OrenNayarMaterial> m = new Vestra::OrenNayarMaterial();
             m->albedo = rgbParam(0.2, 0.4, 0.6);
             return MaterialRef(m);
         },
         Colour3f(0.2f, 0.4f, 0.6f), false, 1.f, 0.f, 0.5f},
        {"phong with exponent 1000 and fresnel scale 1.7",
         [](PreviewScene&)
         {
             // The exponent n becomes the roughness (2 / (n + 2))^(1/6), so 1000 gives (2 /
             // 1002)^(1/6) = 0.354835. The fresnel scale of 1.7 is cut to 1.
             Vestra::Reference<Vestra::PhongMaterial> m = new Vestra::PhongMaterial();
             m->diffuse_albedo = rgbParam(0.5, 0.4, 0.3);
             m->exponent = constant(1000);
             m->fresnel_scale = constant(1.7);
             return MaterialRef(m);
         },
         Colour3f(0.5f, 0.4f, 0.3f), false, 1.f, 1.f, 0.354835f},
        {"phong with roughness, nk data and fresnel scale -1",
         [](PreviewScene&)
         {
             // With nk data the colour is a fixed 0.8 grey and the diffuse albedo is ignored. A
             // given roughness is used as it is, and the fresnel scale of -1 is raised to 0.
             Vestra::Reference<Vestra::PhongMaterial> m = new Vestra::PhongMaterial();
             m->diffuse_albedo = rgbParam(0.5, 0.4, 0.3);
             m->nk_data = Vestra::String("Au");
             m->roughness = constant(0.25);
             m->fresnel_scale = constant(-1);
             return MaterialRef(m);
         },
         Colour3f(0.8f, 0.8f, 0.8f), false, 1.f, 0.f, 0.25f},
        {"phong with a specular colour",
         [](PreviewScene&)
         {
             // The specular colour takes precedence over the diffuse one. No exponent is set, and
             // the expected roughness is the formula's value for 5000: (2 / 5002)^(1/6), about
             // 0.271.
             Vestra::Reference<Vestra::PhongMaterial> m = new Vestra::PhongMaterial();
             m->diffuse_albedo = rgbParam(0.5, 0.4, 0.3);
             m->specular_reflectivity = rgbParam(0.9, 0.8, 0.1);
             return MaterialRef(m);
         },
         Colour3f(0.9f, 0.8f, 0.1f), false, 1.f, 1.f, (float)std::pow(2.0 / 5002.0, 1.0 / 6.0)},
        {"specular, opaque",
         [](PreviewScene&)
         {
             // Alpha is 0.2 even though the record is not transparent, so alpha by itself does not
             // tell whether an object is drawn as transparent.
             Vestra::Reference<Vestra::SpecularMaterial> m = new Vestra::SpecularMaterial();
             m->transparent = false;
             return MaterialRef(m);
         },
         grey75, false, 0.2f, 1.f, 0.5f},
        {"glossy transparent",
         [](PreviewScene&) { return MaterialRef(new Vestra::GlossyTransparent()); }, grey75, true,
         0.2f, 1.f, 0.5f},
        {"exit portal", [](PreviewScene&) { return MaterialRef(new Vestra::ExitPortalMaterial()); },
         pink, false, 1.f, 0.5f, 0.5f},
        {"sum", [](PreviewScene&) { return MaterialRef(new Vestra::SumMaterial()); }, pink, false,
         1.f, 0.5f, 0.5f},
        {"sunsky", [](PreviewScene&) { return MaterialRef(new Vestra::SunSkyMaterial()); }, pink,
         false, 1.f, 0.5f, 0.5f},
        {"coating over a diffuse substrate",
         [&](PreviewScene& s)
         {
             // The colour comes from the substrate, but the coating sets its own fresnel scale of
             // 1 where the bare diffuse material has 0.
             Vestra::Reference<Vestra::CoatingMaterial> m = new Vestra::CoatingMaterial();
             m->substrate_node = Vestra::Reference<Vestra::SceneNodeMaterial>(
                 static_cast<Vestra::SceneNodeMaterial*>(inner(s).getPointer()));
             return MaterialRef(m);
         },
         Colour3f(0.1f, 0.2f, 0.3f), false, 1.f, 1.f, 0.5f},
        {"coating without a substrate",
         [](PreviewScene&) { return MaterialRef(new Vestra::CoatingMaterial()); }, grey75, false,
         1.f, 1.f, 0.5f},
        {"double-sided thin over a null front",
         [](PreviewScene& s)
         {
             // Colour, transparency and alpha come from the front material, while the fresnel
             // scale is 1 and not the 0 of a plain null material.
             Vestra::Reference<Vestra::DoubleSidedThinMaterial> m =
                 new Vestra::DoubleSidedThinMaterial();
             m->front_node = Vestra::Reference<Vestra::SceneNodeMaterial>(
                 static_cast<Vestra::SceneNodeMaterial*>(
                     s.addMaterial(new Vestra::NullMaterial()).getPointer()));
             return MaterialRef(m);
         },
         grey75, true, 0.2f, 1.f, 0.5f},
        {"measured", [](PreviewScene&) { return MaterialRef(new Vestra::MeasuredMaterial()); },
         pink, false, 1.f, 0.5f, 0.5f},
        {"fast sss", [](PreviewScene&) { return MaterialRef(new Vestra::FastSSSMaterial()); },
         pink, false, 1.f, 0.5f, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PreviewScene& s = newScene();
        // make(s) adds any inner nodes to the scene before the outer material's node is added
        // around its result.
        const Vestra::SceneNodeRef mat = s.addMaterial(c.make(s));
        s.addModel(s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1))), {mat});
        load();
        ASSERT_EQ(1u, engine().objects.size());
        const OpenGLMaterial& m = engine().objects[0]->materials[0];
        expectColour(c.colour, m.albedo_rgb);
        EXPECT_EQ(c.transparent, m.transparent);
        EXPECT_FLOAT_EQ(c.alpha, m.alpha);
        EXPECT_FLOAT_EQ(c.fresnel_scale, m.fresnel_scale);
        // Wider than a float comparison, since one roughness in the table is written out to six
        // digits.
        EXPECT_NEAR(c.roughness, m.roughness, 1e-5f);
        EXPECT_EQ(mat->getUID(), m.material_id);
        // There is one object in the scene, so the transparent list holds either that one or none.
        EXPECT_EQ(c.transparent, engine().transparent_objects.size() == 1);
    }
}

// Blends that name each other would recurse for ever; the walk stops and the record keeps the
// default colour.
TEST_F(PreviewObjectsTest, BlendLoopStops)
{
    PreviewScene& s = newScene();
    Vestra::Reference<Vestra::BlendMaterial> a = new Vestra::BlendMaterial();
    Vestra::Reference<Vestra::BlendMaterial> b = new Vestra::BlendMaterial();
    const Vestra::SceneNodeRef an = s.addMaterial(a), bn = s.addMaterial(b);
    // Set after both nodes exist, as each blend points at the other's node. Neither has a b_node,
    // so the loop is the only way the walk can go.
    a->a_node = static_cast<Vestra::SceneNodeMaterial*>(bn.getPointer());
    b->a_node = static_cast<Vestra::SceneNodeMaterial*>(an.getPointer());
    s.addModel(s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1))), {an});
    load();
    ASSERT_EQ(1u, engine().objects.size());
    expectColour(Colour3f(0.85f, 0.25f, 0.85f), engine().objects[0]->materials[0].albedo_rgb);
    a->a_node = nullptr; // break the reference cycle
    b->a_node = nullptr;
}

// Two models share a mesh of three material slots. One lists a single material, which has to fill
// all three; the other lists none and gets a default grey in each.
TEST_F(PreviewObjectsTest, MaterialSlotsRepeatTheLastListedOrTakeGrey)
{
    PreviewScene& s = newScene();
    const Vestra::SceneNodeRef m0 = s.addMaterial(diffuse(rgbParam(0.1, 0.5, 0.9)));
    // The last argument asks for three material slots, which the sizes checked below confirm.
    const Vestra::SceneNodeRef mesh = s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1), 3));
    const Vestra::SceneNodeRef listed = s.addModel(mesh, {m0});
    const Vestra::SceneNodeRef unlisted = s.addModel(mesh, {});
    load();
    ASSERT_EQ(2u, engine().objects.size());
    const GLObject& a = *engine().objects[0];
    const GLObject& b = *engine().objects[1];
    ASSERT_EQ(3u, a.materials.size());
    ASSERT_EQ(3u, b.materials.size());
    for (int i = 0; i < 3; ++i)
    {
        expectColour(Colour3f(0.1f, 0.5f, 0.9f), a.materials[i].albedo_rgb);
        EXPECT_EQ(m0->getUID(), a.materials[i].material_id);
        expectColour(Colour3f(0.8f, 0.8f, 0.8f), b.materials[i].albedo_rgb);
    }
    // One GPU mesh for the two models of the mesh node.
    EXPECT_EQ(a.mesh_data.getPointer(), b.mesh_data.getPointer());
    (void)listed;
    (void)unlisted;
}

// The matrix is checked by sending two points of the object through it. Together they show the
// order model rotation, key frame rotation, scale, translation, and the sign of the key frame's
// angle.
TEST_F(PreviewObjectsTest, TransformTakesTheKeyFrameWithTheNegatedAngleAndTheModelRotation)
{
    PreviewScene& s = newScene();
    const Vestra::SceneNodeRef mesh = s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1)));
    Vestra::KeyFrame k;
    k.pos = Vec3d(1, 2, 3);
    // Deliberately not a unit vector in effect: the results below hold only if the axis is
    // normalised before it is turned into a rotation.
    k.axis = Vec3d(0, 0, 2);
    k.angle = M_PI / 2;
    const Vestra::SceneNodeRef model = s.addModel(mesh, {}, k);
    auto* m = static_cast<Vestra::SceneNodeModel*>(model.getPointer());
    m->scale = 2;
    // A model rotation about x by +pi/2 is applied first, to the object's own axes.
    m->rotation = new Vestra::AxisRotation(1, 0, 0, M_PI / 2);
    load();
    ASSERT_EQ(1u, engine().objects.size());
    const Matrix4f& M = engine().objects[0]->ob_to_world;
    // +y of the object: the model rotation takes it to +z, the key frame's -pi/2 about z keeps
    // it; then the scale 2 and the translation.
    const Vec4f y(M.mulVector(Vec4f(0, 1, 0, 1).v));
    EXPECT_NEAR(1, y[0], 1e-5);
    EXPECT_NEAR(2, y[1], 1e-5);
    EXPECT_NEAR(5, y[2], 1e-5);
    // +x: not turned by the model rotation; -pi/2 about z takes it to -y.
    const Vec4f x(M.mulVector(Vec4f(1, 0, 0, 1).v));
    EXPECT_NEAR(1, x[0], 1e-5);
    EXPECT_NEAR(0, x[1], 1e-5);
    EXPECT_NEAR(3, x[2], 1e-5);
}

// The second row of the matrix and the second part of the translation change sign: 3 becomes -3
// and 0.25 becomes -0.25, while the first row and 0.5 pass through unchanged.
TEST_F(PreviewObjectsTest, UvGeneratorGivesTheTextureMatrixWithVFlipped)
{
    const double matrix[4] = {2, 0, 0, 3}, translation[2] = {0.5, 0.25};
    // The image just has to exist for the material to get its texture; its pixels are never looked
    // at here.
    RefPtr<ImageMapUInt8> image = new ImageMapUInt8(4, 4, 3);
    const std::string path = insertImage("uv.png", image);
    const OpenGLMaterial m = previewOf(
        diffuse(textureParam(path, new Vestra::UVTexCoordGenerator(matrix, translation))));
    EXPECT_FLOAT_EQ(2, m.tex_matrix[0]);
    EXPECT_FLOAT_EQ(0, m.tex_matrix[1]);
    EXPECT_FLOAT_EQ(0, m.tex_matrix[2]);
    EXPECT_FLOAT_EQ(-3, m.tex_matrix[3]);
    EXPECT_FLOAT_EQ(0.5f, m.tex_translation.x);
    EXPECT_FLOAT_EQ(-0.25f, m.tex_translation.y);
    EXPECT_EQ(path, m.albedo_tex_path);
}

// A sun direction of length 2 must reach the engine with length 1, and the sky must also get a
// texture on the environment object.
TEST_F(PreviewObjectsTest, SunskySetsTheUnitSunDirection)
{
    PreviewScene& s = newScene();
    Vestra::Reference<Vestra::SunSkyMaterial> sky = new Vestra::SunSkyMaterial();
    sky->sundir[0] = 0;
    sky->sundir[1] = 0;
    sky->sundir[2] = 2;
    sky->model = Vestra::String("captured-simulation");
    Vestra::Reference<Vestra::SceneNodeBackgroundSettings> bg =
        new Vestra::SceneNodeBackgroundSettings();
    bg->background_material = sky;
    // The background is an ordinary child of the root node, so it has to be added before load()
    // walks the scene.
    s.root->addNode(bg);
    load();
    EXPECT_FLOAT_EQ(0, engine().sun_dir[0]);
    EXPECT_FLOAT_EQ(0, engine().sun_dir[1]);
    EXPECT_FLOAT_EQ(1, engine().sun_dir[2]);
    EXPECT_TRUE(engine().env_ob->materials[0].albedo_texture.nonNull());
}

// Left half (200, 0, 40), right half (0, 100, 40): the mean of a resampling is half of each, up
// to the columns where the halves and the wrap blend (2 of 1024, well under 0.005).
RefPtr<ImageMapUInt8> halvesImage(uint32_t w, uint32_t h)
{
    RefPtr<ImageMapUInt8> image = new ImageMapUInt8(w, h, 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // Rows follow each other without padding, three bytes a pixel. The cast makes the
            // product size_t, so large images do not wrap around in 32 bits.
            uint8_t* p = image->getData() + 3 * ((size_t)y * w + x);
            p[0] = x < w / 2 ? 200 : 0;
            p[1] = x < w / 2 ? 0 : 100;
            p[2] = 40;
        }
    return image;
}

// One image of 4000 x 1000 is previewed under three limits. Whether it is resampled shows in the
// texture's size and also in the colour, which becomes the image's mean only when it was
// resampled.
TEST_F(PreviewObjectsTest, LargeTexturesAreResampledToTheLimitWithTheirMeanAsColour)
{
    const std::string path = insertImage("wide.png", halvesImage(4000, 1000));
    // Half the columns have red 200 and the rest 0, which averages to 100; green averages (0 +
    // 100) / 2 = 50, and blue is 40 throughout.
    const Colour3f mean(100.f / 255.f, 50.f / 255.f, 40.f / 255.f);

    // The limit is applied while the scene loads, so it has to be set before previewOf.
    widget->setMaxTexRes(1024);
    OpenGLMaterial m = previewOf(diffuse(textureParam(path)));
    GLint h = 0;
    // The longer side is brought down to the limit and the other follows in proportion: 1000 x
    // 1024 / 4000 = 256.
    EXPECT_EQ(1024, textureWidth(m, &h));
    EXPECT_EQ(256, h);
    expectColour(mean, m.albedo_rgb, 0.005f);

    // A new view (its own texture cache) with room for the image uploads it as it is. Each
    // texture goes with the context it was made in.
    m = OpenGLMaterial();
    open(160, 120);
    widget->setMaxTexRes(4096);
    m = previewOf(diffuse(textureParam(path)));
    EXPECT_EQ(4000, textureWidth(m, &h));
    EXPECT_EQ(1000, h);
    // The image was uploaded unchanged, no mean was taken, and the record keeps its default
    // colour.
    expectColour(Colour3f(0.85f, 0.25f, 0.85f), m.albedo_rgb);

    // A limit of 0 counts as 1: one pixel, the mean of one sample.
    m = OpenGLMaterial();
    open(160, 120);
    widget->setMaxTexRes(0);
    m = previewOf(diffuse(textureParam(path)));
    EXPECT_EQ(1, textureWidth(m, &h));
    EXPECT_EQ(1, h);
}

// The limit set here is 512, but a background texture is held to 2048 instead. The 3000 x 1500
// image therefore shrinks to 2048 x 1024, neither to 512 nor left as it is.
TEST_F(PreviewObjectsTest, EnvironmentTexturesKeepAtLeast2048)
{
    const std::string path = insertImage("env.png", halvesImage(3000, 1500));
    widget->setMaxTexRes(512);
    PreviewScene& s = newScene();
    Vestra::Reference<Vestra::DiffuseMaterial> env = new Vestra::DiffuseMaterial();
    // The image is attached to the emission and not the albedo, and it still has to end up in the
    // record's albedo_texture, which is what textureWidth reads.
    env->emission = textureParam(path);
    Vestra::Reference<Vestra::SceneNodeBackgroundSettings> bg =
        new Vestra::SceneNodeBackgroundSettings();
    bg->background_material = env;
    s.root->addNode(bg);
    load();
    const OpenGLMaterial& m = engine().env_ob->materials[0];
    GLint h = 0;
    EXPECT_EQ(2048, textureWidth(m, &h));
    EXPECT_EQ(1024, h);
    // The scales take 2 pi to one texture width and pi to one texture height, as for an image that
    // covers the whole sphere. The minus sign runs the width the other way round.
    EXPECT_FLOAT_EQ((float)(-1.0 / (2 * M_PI)), m.tex_matrix[0]);
    EXPECT_FLOAT_EQ((float)(1.0 / M_PI), m.tex_matrix[3]);
}

// Float, 16-bit and one-channel images are resampled into RGB bytes even when small; the float
// image's bytes carry the exponent gamma / 2.2.
TEST_F(PreviewObjectsTest, OtherPixelTypesAreResampled)
{
    // Far above the images' 8 pixels, so their size is no reason to resample them; the pixel type
    // is.
    widget->setMaxTexRes(1024);
    RefPtr<ImageMapFloat> floats = new ImageMapFloat(8, 8, 3);
    for (size_t i = 0; i < floats->getDataSize(); ++i)
        floats->getData()[i] = 0.25f;
    floats->setGamma(1.f);
    RefPtr<ImageMapUInt16> shorts = new ImageMapUInt16(8, 8, 3);
    // Integer division gives 32767, just under half of the 16-bit range.
    for (size_t i = 0; i < shorts->getDataSize(); ++i)
        shorts->getData()[i] = 65535 / 2;
    RefPtr<ImageMapUInt8> grey = new ImageMapUInt8(8, 8, 1);
    // 51 / 255 = 0.2, the mean expected below.
    for (size_t i = 0; i < grey->getDataSize(); ++i)
        grey->getData()[i] = 51;

    PreviewScene& s = newScene();
    const Vestra::SceneNodeRef mesh = s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1)));
    s.addModel(mesh, {s.addMaterial(diffuse(textureParam(insertImage("f.float", floats))))});
    s.addModel(mesh, {s.addMaterial(diffuse(textureParam(insertImage("s.png", shorts))))});
    s.addModel(mesh, {s.addMaterial(diffuse(textureParam(insertImage("g.png", grey))))});
    load();
    ASSERT_EQ(3u, engine().objects.size());
    const OpenGLMaterial& f = engine().objects[0]->materials[0];
    const OpenGLMaterial& u16 = engine().objects[1]->materials[0];
    const OpenGLMaterial& g = engine().objects[2]->materials[0];
    for (const OpenGLMaterial* m : {&f, &u16, &g})
        EXPECT_EQ(8, textureWidth(*m));
    // The record's colour is the plain mean of the float values, without the gamma exponent that
    // goes into the texture's bytes.
    expectColour(Colour3f(0.25f, 0.25f, 0.25f), f.albedo_rgb, 1e-6f);
    expectColour(Colour3f(0.2f, 0.2f, 0.2f), g.albedo_rgb, 1e-3f);

    // The float texel: 0.25^(1/2.2) x 255 = 135.8, truncated.
    widget->makeCurrent();
    // The texture is RGB bytes although its source was float: 8 x 8 x 3 = 192 of them.
    std::vector<uint8_t> texels(8 * 8 * 3);
    gl()->glBindTexture(GL_TEXTURE_2D, f.albedo_texture->texture_handle);
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(135, texels[0]);
    // The last byte is compared as well as the first, to show that the conversion got to the end
    // of the image.
    EXPECT_EQ(135, texels[texels.size() - 1]);
}

// Two materials name the same path. The second must get the very same texture object, found in the
// view's cache, and not a second upload.
TEST_F(PreviewObjectsTest, SecondUseOfATexturePathSharesItsTexture)
{
    const std::string path = insertImage("shared.png", halvesImage(16, 16));
    PreviewScene& s = newScene();
    const Vestra::SceneNodeRef mesh = s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1)));
    s.addModel(mesh, {s.addMaterial(diffuse(textureParam(path)))});
    s.addModel(mesh, {s.addMaterial(diffuse(textureParam(path)))});
    load();
    ASSERT_EQ(2u, engine().objects.size());
    const OpenGLMaterial& first = engine().objects[0]->materials[0];
    const OpenGLMaterial& second = engine().objects[1]->materials[0];
    ASSERT_TRUE(first.albedo_texture.nonNull());
    EXPECT_EQ(first.albedo_texture.getPointer(), second.albedo_texture.getPointer());
    // A texture found in the cache comes with a fixed 0.4 grey, so the two records differ in
    // colour although they share the texture.
    expectColour(Colour3f(0.4f, 0.4f, 0.4f), second.albedo_rgb);
    // The 8-bit RGB image that fits keeps the material's colour.
    expectColour(Colour3f(0.85f, 0.25f, 0.85f), first.albedo_rgb);
}

// With textures off an image is still resampled for its mean colour, but no texture is made. The
// path is remembered all the same, so its second use does not compute the mean again and takes the
// fixed grey of a cached path.
TEST_F(PreviewObjectsTest, TexturesOffSetTheMeanAndCacheThePathWithoutATexture)
{
    const std::string path = insertImage("off.png", halvesImage(2000, 1000));
    // Like the limit below, this has to be set before load(), which is where the decision to make
    // textures is taken.
    widget->setDrawTextures(false);
    widget->setMaxTexRes(512);
    PreviewScene& s = newScene();
    const Vestra::SceneNodeRef mesh = s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1)));
    s.addModel(mesh, {s.addMaterial(diffuse(textureParam(path)))});
    s.addModel(mesh, {s.addMaterial(diffuse(textureParam(path)))});
    load();
    ASSERT_EQ(2u, engine().objects.size());
    const OpenGLMaterial& first = engine().objects[0]->materials[0];
    const OpenGLMaterial& second = engine().objects[1]->materials[0];
    EXPECT_TRUE(first.albedo_texture.isNull());
    expectColour(Colour3f(100.f / 255.f, 50.f / 255.f, 40.f / 255.f), first.albedo_rgb, 0.005f);
    // The path is cached, empty.
    EXPECT_TRUE(second.albedo_texture.isNull());
    expectColour(Colour3f(0.4f, 0.4f, 0.4f), second.albedo_rgb);
    EXPECT_EQ("", first.albedo_tex_path);
}

// Neither a file that is no image nor a missing one may raise an error: the object is still made,
// without a texture and with the default colour.
TEST_F(PreviewObjectsTest, TexturesThatDoNotDecodeLeaveTheColourQuietly)
{
    const QString path = folder.filePath("broken.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a png at all");
    file.close();
    // The capture spans just the load, so the text searched below is what the view printed while
    // making the object.
    testing::internal::CaptureStdout();
    const OpenGLMaterial m = previewOf(diffuse(textureParam(path.toStdString())));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m.albedo_texture.isNull());
    expectColour(Colour3f(0.85f, 0.25f, 0.85f), m.albedo_rgb);
    // npos means the text was not found: the failure must not be reported as a failed preview
    // object.
    EXPECT_EQ(std::string::npos, out.find("preview object")) << out;
    // Missing files too.
    const OpenGLMaterial missing =
        previewOf(diffuse(textureParam(folder.filePath("absent.png").toStdString())));
    EXPECT_TRUE(missing.albedo_texture.isNull());
}

// One mesh with an index out of range must cost its own model and nothing else. It is added first,
// so the good model is made after the failure.
TEST_F(PreviewObjectsTest, MeshWithBadIndicesIsSkippedAndTheRestShows)
{
    PreviewScene& s = newScene();
    MeshRef bad = boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1));
    Vestra::Triangle t = bad->triangles[0];
    // A box has nowhere near a thousand vertices, so this index points past the end of the vertex
    // list.
    t.vertex_indices[1] = 1000;
    // Put at the end, so the valid triangles come before the bad one; the model must be left out
    // whole and not shown in part.
    bad->triangles.push_back(t);
    const Vestra::SceneNodeRef white = s.addMaterial(diffuse(rgbParam(1, 1, 1)));
    s.addModel(s.addMesh(bad), {white});
    s.addModel(s.addMesh(boxMesh(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f))), {white});
    testing::internal::CaptureStdout();
    load();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("vert index out of bounds")) << out;
    ASSERT_EQ(1u, engine().objects.size());
    EXPECT_FALSE(isClearGrey(frame().pixel(80, 60)));
}

// Compares three frames: before the selection, with the model selected, and after a material has
// been selected instead. The last must match the first.
TEST_F(PreviewObjectsTest, SelectingAModelOutlinesItAndAMaterialDropsTheOutline)
{
    PreviewScene& s = newScene();
    const Vestra::SceneNodeRef mat = s.addMaterial(diffuse(rgbParam(0.5, 0.5, 0.5)));
    const Vestra::SceneNodeRef model =
        s.addModel(s.addMesh(boxMesh(Vec3f(-0.5f, -0.5f, -0.5f), Vec3f(0.5f, 0.5f, 0.5f))), {mat});
    load();
    const QImage plain = frame();
    widget->selectNode(model);
    ASSERT_EQ(1u, engine().selected_objects.size());
    // The engine keeps the selection as pointers to its objects, so the entry must be the object
    // made from this model.
    EXPECT_EQ(engine().objects[0].getPointer(), *engine().selected_objects.begin());
    const QImage outlined = frame();
    // Counts the pixels the outline touched. The bound of 50 just asks for something clearly more
    // than a few stray pixels.
    int changed = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            changed += plain.pixel(x, y) != outlined.pixel(x, y);
    EXPECT_GT(changed, 50);
    widget->selectNode(mat);
    EXPECT_TRUE(engine().selected_objects.empty());
    EXPECT_TRUE(guitest::expectImagesNear(frame(), plain, 0, QRect()));
}

// The box's columns on a row below the centre cross.
std::pair<int, int> span(const QImage& img)
{
    // Gives the first and last column that are not background, both inclusive, so the width is
    // second - first + 1. If the row is empty both stay -1, which callers rule out by checking
    // first.
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        if (!isClearGrey(img.pixel(x, img.height() / 2 + 12)))
        {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

// Edits are made on the scene node in place and reach the view when the node is passed to
// addNodeObject. The model's object must be replaced, not joined by a second one, and the
// selection must move over to the new object.
TEST_F(PreviewObjectsTest, EditedModelReplacesItsObject)
{
    PreviewScene& s = newScene();
    const Vestra::SceneNodeRef mat = s.addMaterial(diffuse(rgbParam(0.5, 0.5, 0.5)));
    const Vestra::SceneNodeRef model =
        s.addModel(s.addMesh(boxMesh(Vec3f(-0.3f, -0.3f, -0.3f), Vec3f(0.3f, 0.3f, 0.3f))), {mat});
    load();
    widget->selectNode(model);
    const std::pair<int, int> before = span(frame());
    // Rules out the -1 of an empty row, which would also satisfy the check on the next line.
    ASSERT_GE(before.first, 0);
    EXPECT_LT(before.second, 100);

    static_cast<Vestra::SceneNodeModel*>(model.getPointer())->keyframes[0].pos = Vec3d(1.5, 0, 0);
    widget->addNodeObject(model);
    ASSERT_EQ(1u, engine().objects.size());
    // The outline follows the new object.
    ASSERT_EQ(1u, engine().selected_objects.size());
    EXPECT_EQ(engine().objects[0].getPointer(), *engine().selected_objects.begin());
    // The outline would widen the measured columns, so it is removed before the box is measured
    // again.
    widget->clearSelection();
    const std::pair<int, int> after = span(frame());
    // Had the old object stayed, the first covered column would still be the old one and this
    // would fail.
    EXPECT_GT(after.first, before.second + 10) << "drawn at the old place too";

    // An edit that leaves the model nothing to show takes its object away.
    static_cast<Vestra::SceneNodeModel*>(model.getPointer())->keyframes.resize(0);
    widget->addNodeObject(model);
    EXPECT_TRUE(engine().objects.empty());
    // Selecting a model that has no object is allowed and leaves the selection empty.
    widget->selectNode(model);
    EXPECT_TRUE(engine().selected_objects.empty());
}

// The material fills three slots in two models. An edit must reach each of those slots, a textured
// material must come through its own edit with a texture, and a model added later must start from
// the edited colour.
TEST_F(PreviewObjectsTest, EditedMaterialRecoloursItsObjectsKeepsTexturesAndReachesLaterModels)
{
    const std::string path = insertImage("keep.png", halvesImage(16, 16));
    PreviewScene& s = newScene();
    Vestra::Reference<Vestra::PhongMaterial> phong = new Vestra::PhongMaterial();
    phong->diffuse_albedo = rgbParam(0.5, 0.5, 0.5);
    const Vestra::SceneNodeRef mat = s.addMaterial(phong);
    const Vestra::SceneNodeRef textured = s.addMaterial(diffuse(textureParam(path)));
    const Vestra::SceneNodeRef mesh = s.addMesh(boxMesh(Vec3f(-1, -1, -1), Vec3f(1, 1, 1), 2));
    // The first model names both materials; the second, below, lists one for a mesh of two slots,
    // so its second slot repeats it. The edited material is therefore in slot 0 of the first model
    // and in both slots of the second.
    s.addModel(mesh, {mat, textured});
    s.addModel(mesh, {mat});
    load();
    ASSERT_EQ(2u, engine().objects.size());

    // The node refers to this same phong object, so changing it here edits the node; the view
    // learns of it through addNodeObject.
    phong->diffuse_albedo = rgbParam(0.1, 0.9, 0.2);
    widget->addNodeObject(mat);
    expectColour(Colour3f(0.1f, 0.9f, 0.2f), engine().objects[0]->materials[0].albedo_rgb);
    expectColour(Colour3f(0.1f, 0.9f, 0.2f), engine().objects[1]->materials[0].albedo_rgb);
    expectColour(Colour3f(0.1f, 0.9f, 0.2f), engine().objects[1]->materials[1].albedo_rgb);

    // An edit of the textured material reloads its texture.
    widget->addNodeObject(textured);
    EXPECT_TRUE(engine().objects[0]->materials[1].albedo_texture.nonNull());

    // A model built afterwards takes the edited record.
    const Vestra::SceneNodeRef later = s.addModel(mesh, {mat});
    // For a model the view has not seen yet, the same call adds an object, bringing the count to
    // three.
    widget->addNodeObject(later);
    ASSERT_EQ(3u, engine().objects.size());
    expectColour(Colour3f(0.1f, 0.9f, 0.2f), engine().objects[2]->materials[0].albedo_rgb);
}

// The view is 2:1 and the image 4:3, so the image takes the full height and 400 x 4 / 3 = 533.3 of
// the 800 columns. That leaves 133.3 columns on each side, and the bars start at 533.3 / 800 =
// 0.6667 in coordinates that run from -1 to 1.
TEST_F(PreviewObjectsTest, OverlaysBarTheViewOutsideAWiderImage)
{
    open(800, 400);
    newScene(600, 450);
    load();
    ASSERT_EQ(8u, engine().overlay_objects.size());
    const OverlayObject& right = *engine().overlay_objects[0];
    const OverlayObject& left = *engine().overlay_objects[1];
    // The array holds the matrix column by column, so e[12] and e[13] are the translation in x and
    // y, and e[0] and e[5] the scales.
    EXPECT_NEAR(0.6667f, right.ob_to_world.e[12], 1e-4f);
    EXPECT_FLOAT_EQ(1.f, right.ob_to_world.e[0]);
    EXPECT_FLOAT_EQ(2.f, right.ob_to_world.e[5]);
    EXPECT_NEAR(-0.6667f, left.ob_to_world.e[12], 1e-4f);
    // The negative scale makes the bar extend to the left from its edge at -0.6667.
    EXPECT_FLOAT_EQ(-1.f, left.ob_to_world.e[0]);

    // Half grey at alpha 0.5 over the clear grey 32: (32 + 127.5) / 2 = 80, left of x = 133 and
    // right of x = 667.
    const QImage img = frame();
    // Two columns inside each bar, one near the window's edge and one 3 pixels from the image's,
    // so a bar that is too narrow or misplaced is noticed.
    for (int x : {5, 130, 670, 795})
    {
        SCOPED_TRACE(x);
        EXPECT_NEAR(80, qRed(img.pixel(x, 50)), 2);
        EXPECT_NEAR(80, qGreen(img.pixel(x, 350)), 2);
    }
    for (int x : {140, 400 - 30, 660})
        EXPECT_TRUE(isClearGrey(img.pixel(x, 50))) << x;
    // The cross: light at the centre, dark at its rim.
    EXPECT_GT(qRed(img.pixel(400, 200)), 200);
    // Row 189 is 11 pixels above the centre and dark, row 191 is 9 above and light, so the two
    // together pin down the length of the cross's arm.
    EXPECT_LT(qRed(img.pixel(400, 189)), 40);
    EXPECT_GT(qRed(img.pixel(400, 191)), 200);
}

// A square image in a view of 400 x 800 covers the middle 400 rows. The bars lie above row 200 and
// below row 600, half way out from the centre, which is 0.5 and -0.5 in y.
TEST_F(PreviewObjectsTest, OverlaysBarTheViewAboveAndBelowATallerImage)
{
    open(400, 800);
    newScene(600, 600);
    load();
    ASSERT_EQ(8u, engine().overlay_objects.size());
    EXPECT_FLOAT_EQ(0.5f, engine().overlay_objects[0]->ob_to_world.e[13]);
    EXPECT_FLOAT_EQ(-0.5f, engine().overlay_objects[1]->ob_to_world.e[13]);
    const QImage img = frame();
    EXPECT_NEAR(80, qRed(img.pixel(100, 100)), 2);
    EXPECT_NEAR(80, qRed(img.pixel(100, 700)), 2);
    // Half way down but 100 columns left of the centre, so the pixel lies inside the image and
    // away from the cross.
    EXPECT_TRUE(isClearGrey(img.pixel(100, 400)));
}

// The overlays depend on the loaded image's shape as well as on the view's size. Before a scene is
// loaded a resize must make none, and after the objects are cleared it must leave the existing
// ones as they are.
TEST_F(PreviewObjectsTest, ResizeWithoutASceneChangesNoOverlay)
{
    widget->setFixedSize(200, 100);
    // Runs the event loop, so the resize reaches the widget before its overlays are inspected.
    QTest::qWait(50);
    widget->updateGL();
    EXPECT_TRUE(engine().overlay_objects.empty());
    newScene(160, 120);
    load();
    const size_t n = engine().overlay_objects.size();
    // A copy, since the overlay itself could be altered or replaced by the resize.
    const Matrix4f first = engine().overlay_objects[0]->ob_to_world;
    widget->clearObjects();
    // With a scene loaded this would move the bars: the 4:3 image is 133.3 columns wide at a
    // height of 100, so its edge would go from 133.3 / 200 = 0.667 to 133.3 / 300 = 0.444.
    widget->setFixedSize(300, 100);
    QTest::qWait(50);
    widget->updateGL();
    ASSERT_EQ(n, engine().overlay_objects.size());
    // Compares the whole matrix byte for byte, so even a recomputation that rounds differently
    // would show.
    EXPECT_EQ(0, std::memcmp(first.e, engine().overlay_objects[0]->ob_to_world.e, sizeof first.e));
}

// The sky texture of the captured sky: the poles are single directions, texel (0, 0) is the
// zenith's radiance converted independently here, and the brightest texel is the sun's.
TEST_F(PreviewObjectsTest, SkyTextureSamplesTheSkyOverTheSphere)
{
    // The sun on the direction of texel (column 213, row 31), so that the sampling meets its
    // small disc.
    const double theta = 31 * M_PI / 127, phi_sun = 213 * 2 * M_PI / 255;
    const double sx = std::cos(phi_sun) * std::sin(theta), sy = std::sin(phi_sun) * std::sin(theta),
                 sz = std::cos(theta);
    // The vector is of unit length already but for rounding; dividing by len removes that before
    // the values are cut to float.
    const double len = std::sqrt(sx * sx + sy * sy + sz * sz);
    const SkyModel2 sky(guitest::resourcesDir().toStdString(),
                        Vec4f((float)(sx / len), (float)(sy / len), (float)(sz / len), 0), 0, 0);
    const std::vector<uint8_t> tex = VestraGlWidget::skyTexture(sky);
    ASSERT_EQ(256u * 128u * 3u, tex.size());
    // Row 0 looks straight up and row 127 straight down whatever the column, so each texel in
    // these rows must equal the first. A row is 256 x 3 = 768 bytes long.
    for (int row : {0, 127})
        for (int c = 1; c < 256; ++c)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(tex[row * 768 + k], tex[row * 768 + 3 * c + k]) << row << " " << c;

    // The zenith by hand: 8 band centres, CIE matching, the converter's matrix, 1e-9, gamma.
    ThreadContext context;
    SpectralVector wl;
    // Eight bands of 37.5 from 400 to 700, each sampled at its centre: 418.75, 456.25 and so on up
    // to 681.25.
    for (int i = 0; i < 8; ++i)
        wl[i] = 418.75f + 37.5f * i;
    EnvEmission e;
    sky.evaluate(context, Vec4f(0, 0, 1, 0), wl, nullptr, false, false, e);
    double xyz[3] = {0, 0, 0};
    for (int i = 0; i < 8; ++i)
    {
        // The matching values come in a colour type, so its r, g and b hold the weights for X, Y
        // and Z.
        const Colour3f cmf = cieXYZForWavelength(wl[i]);
        xyz[0] += e.radiance[i] * cmf.r;
        xyz[1] += e.radiance[i] * cmf.g;
        xyz[2] += e.radiance[i] * cmf.b;
    }
    const ColourSpaceConverter converter(0.333, 0.333);
    for (int k = 0; k < 3; ++k)
    {
        double v = 0;
        // Row k of the matrix times the XYZ vector, giving the red, green and blue values in turn.
        for (int j = 0; j < 3; ++j)
            v += converter.combined.elem(k, j) * xyz[j];
        // The order of arguments in max matters. A negative v makes pow return NaN, and max(0.0,
        // NaN) yields 0 because the comparison is false; with the arguments swapped the NaN would
        // come through.
        const double byte = std::min(255.0, std::max(0.0, std::pow(1e-9 * v, 1 / 2.2) * 255));
        EXPECT_NEAR(byte, tex[k], 1.0) << k;
    }
    // A texel that is black in both calculations would agree as well, so the zenith must have some
    // light.
    EXPECT_GT(tex[0] + tex[1] + tex[2], 0);

    // The brightest texels of the sky above the bright band at the horizon (which saturates
    // too, rows 50 and below) are the sun's disc and its rim: they centre on the sun's row
    // theta / (pi / 127) and column phi / (2 pi / 255).
    const int upper = 50 * 256;
    int best_sum = -1;
    // Takes the highest sum of the three channels, at most 765. Texels saturate, so several can
    // share it, and the next loop averages the positions of all that do.
    for (int i = 0; i < upper; ++i)
        best_sum = std::max(best_sum, tex[3 * i] + tex[3 * i + 1] + tex[3 * i + 2]);
    // count cannot end at 0, because best_sum is the value of at least one of the same texels.
    double row_sum = 0, col_sum = 0, count = 0;
    for (int i = 0; i < upper; ++i)
        if (tex[3 * i] + tex[3 * i + 1] + tex[3 * i + 2] == best_sum)
            row_sum += i / 256, col_sum += i % 256, ++count;
    // atan2 answers between -pi and pi, while the columns run from 0 to 2 pi. The sun is at 213 /
    // 255 of a turn, about 301 degrees, which comes back as about -59 and needs the full turn
    // added.
    double phi = std::atan2(sy, sx);
    if (phi < 0)
        phi += 2 * M_PI;
    // Turns the sun's polar angle back into a row, which should be 31; the column on the next line
    // should likewise be 213.
    EXPECT_NEAR(std::acos(sz / len) / (M_PI / 127), row_sum / count, 1.0);
    EXPECT_NEAR(phi / (2 * M_PI / 255), col_sum / count, 1.0);
    // The sun's disc is small, so a large group of equally bright texels would mean that something
    // other than the sun was found.
    EXPECT_LT(count, 10);
}

// Two ways of ending up without a sky texture: textures switched off, and a resource directory
// that does not hold the sky's data. In both the background stays clear grey and loading goes on.
TEST_F(PreviewObjectsTest, SkyWithTexturesOffOrWithoutTablesLeavesTheClearGrey)
{
    auto sunsky = [&](const std::string& resources)
    {
        // Set before the load, since that is when the sky's data is looked for.
        widget->setResourceDir(resources);
        PreviewScene& s = newScene();
        Vestra::Reference<Vestra::SunSkyMaterial> sky = new Vestra::SunSkyMaterial();
        sky->model = Vestra::String("captured-simulation");
        Vestra::Reference<Vestra::SceneNodeBackgroundSettings> bg =
            new Vestra::SceneNodeBackgroundSettings();
        bg->background_material = sky;
        s.root->addNode(bg);
        load();
    };
    widget->setDrawTextures(false);
    sunsky(guitest::resourcesDir().toStdString());
    EXPECT_TRUE(engine().env_ob->materials[0].albedo_texture.isNull());
    // A pixel in the middle near the top edge, well away from the centre cross, where the sky
    // would show if it were drawn.
    EXPECT_TRUE(isClearGrey(frame().pixel(80, 10)));

    // Switched on again so that the missing texture in the second half can be put down to the
    // empty directory alone.
    widget->setDrawTextures(true);
    testing::internal::CaptureStdout();
    // The test's temporary folder stands in as a resource directory without the tables.
    sunsky(folder.path().toStdString());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Warning: failed to build the sky texture: ")) << out;
    EXPECT_TRUE(engine().env_ob->materials[0].albedo_texture.isNull());
    EXPECT_TRUE(isClearGrey(frame().pixel(80, 10)));
}

// The camera page writes the node the view draws from: a longer focal length shows the box
// larger.
TEST_F(PreviewObjectsTest, FocalLengthEditOnTheCameraPageChangesTheView)
{
    PreviewScene& s = newScene();
    s.addModel(s.addMesh(boxMesh(Vec3f(-0.3f, -0.3f, -0.3f), Vec3f(0.3f, 0.3f, 0.3f))),
               {s.addMaterial(diffuse(rgbParam(0.6, 0.6, 0.6)))});
    load();
    CameraControls page;
    // The page gets the scene's own camera node, the one the view draws from. That is why nothing
    // has to be passed to the widget between the two frames.
    page.setNode(s.camera);
    const std::pair<int, int> before = span(frame());
    // Setting the spin box has the same effect as a user's edit: its change signal lets the page
    // write the new value to the node.
    page.focalLengthSpin->setValue(100);
    const std::pair<int, int> after = span(frame());
    ASSERT_GE(before.first, 0);
    // Twice the focal length, about twice the width.
    EXPECT_NEAR(2.0 * (before.second - before.first + 1), after.second - after.first + 1, 3.0);
}

} // namespace
