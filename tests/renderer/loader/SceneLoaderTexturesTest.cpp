/*
 * Checks how the loader turns a texture record into a bound MaterialTexture: which map is chosen,
 * and which gamma and coordinate generator go with it. Two kinds of failure are kept apart. A file
 * that is absent, undecodable or of an unusable shape yields a 1 x 1 substitute and a line in
 * context.missingFiles, while an unknown or incomplete generator throws SceneLoaderExcep. Sharing
 * is checked by comparing map pointers with the TextureServer, where derived copies are found
 * under raw names built from the path.
 */
#include "tests/renderer/loader/SceneLoaderTestSupport.h"

#include "api/scene/Rotation.h"
#include "graphics/EXREncoder.h"
#include "graphics/Image.h"
#include "graphics/ImageMap.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TexCoordGenerators.h"

#include <cmath>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneLoaderExcep;

namespace
{

// A generator kind the loader does not know.
class FutureGenerator : public Vestra::UVTexCoordGenerator
{
public:
    // Only the type code differs from a UV generator, so the expected error shows that the loader
    // must choose by getType() and not by class.
    int32_t getType() const override { return 3; }
};

// Returns the exception text, or an empty string when nothing is thrown, so a load that wrongly
// succeeds shows up as a mismatch with the expected message.
std::string textureError(Vestra::SceneLoader& loader, Vestra::SceneLoadContext& context,
                         const Vestra::Texture& texture)
{
    ::MaterialTexture out;
    try
    {
        loader.getTexture(context, Vestra::String("m"), texture, out);
    }
    catch (SceneLoaderExcep& e)
    {
        return e.what();
    }
    return "";
}

// Builds the tables on a copy, which leaves the caller's binding as the loader filled it.
Colour3f lookup(const ::MaterialTexture& binding, float u, float v)
{
    ::MaterialTexture t(binding);
    t.buildTables();
    return t.lookup(Vec2f(u, v));
}

} // namespace

typedef SceneLoaderFixture SceneLoaderTexturesTest;

TEST_F(SceneLoaderTexturesTest, MissingFileBindsTheGreyMapAndIsReportedOncePerMaterial)
{
    const std::string path = dir.file("nowhere.png");
    Vestra::Texture record = textureRecord(path);
    // The substitute replaces only the map; the record's own settings must still reach the
    // binding. 0.5, 2 and 0.25 are exact in float, so they can be compared below without a
    // tolerance.
    record.a = 0.5;
    record.b = 2.0;
    record.c = 0.25;
    record.uv_set_index = 1;

    ::MaterialTexture out;
    loader->getTexture(context, Vestra::String("first"), record, out);
    // The same material and path give the same text, so this repeat must leave the set with a
    // single line.
    loader->getTexture(context, Vestra::String("first"), record, out);
    ASSERT_TRUE(out.map.nonNull());
    EXPECT_EQ(out.map->width(), 1u);
    EXPECT_EQ(out.map->height(), 1u);
    EXPECT_EQ(out.map->channelCount(), 1u);
    EXPECT_FLOAT_EQ(out.map->getPixelValue(0, 0, 0), 128.f / 255.f);
    EXPECT_EQ(out.gamma, 2.2f);
    EXPECT_EQ(out.a, 0.5f);
    EXPECT_EQ(out.b, 2.f);
    EXPECT_EQ(out.c, 0.25f);
    EXPECT_EQ(out.uv_set_index, 1u);
    EXPECT_NE(dynamic_cast<const ::UVTexCoordGenerator*>(out.tex_coord_generator.getPointer()),
              nullptr);
    EXPECT_EQ(context.missingFiles,
              (std::set<std::string>{"Failed to find texture '" + path +
                                     "', used by material 'first'."}));

    // A second material adds its own line and shares the one grey map.
    ::MaterialTexture second;
    loader->getTexture(context, Vestra::String("second"), record, second);
    EXPECT_EQ(context.missingFiles.size(), 2u);
    EXPECT_EQ(second.map.getPointer(), out.map.getPointer());
    EXPECT_TRUE(server().isTextureLoadedForRawName("__missing_grey"));
}

TEST_F(SceneLoaderTexturesTest, UndecodableFileGivesTheDecodersMessage)
{
    const std::string path = dir.file("bad.png");
    dir.write("bad.png", "not a PNG");
    std::string decoder_message;
    // The expected text is taken from the decoder itself, so the test does not depend on its
    // wording. A separate server is used so that the fixture's server has not seen the path before
    // the loader asks for it.
    try
    {
        TextureServer other;
        other.getTexForPath("", path);
    }
    catch (TextureServerExcep& e)
    {
        decoder_message = e.what();
    }
    // Stops here if the decoder accepted the file, since there would then be no message to look
    // for.
    ASSERT_FALSE(decoder_message.empty());

    ::MaterialTexture out;
    loader->getTexture(context, Vestra::String("m"), textureRecord(path), out);
    EXPECT_EQ(out.map->width(), 1u);
    EXPECT_EQ(context.missingFiles,
              (std::set<std::string>{"Failed to load texture '" + path +
                                     "', used by material 'm': " + decoder_message}));
}

TEST_F(SceneLoaderTexturesTest, GammaFollowsTheExponentTheSmoothFlagAndTheMap)
{
    const std::string path = writePNG("a.png", 4, 4, 3);
    struct Case
    {
        bool smooth, exponent_set;
        double exponent;
        float gamma;
    };
    // The smooth flag outranks the exponent: with 3.0 set, the gamma is still 1. Without it, a set
    // exponent such as 1.8 replaces the decoder's value. All rows load the same path, so the gamma
    // has to belong to the binding and must not stick to the shared map.
    const std::vector<Case> cases = {
        {false, false, 2.2, 2.2f}, // the PNG decoder's gamma
        {false, true, 1.8, 1.8f},
        {true, false, 2.2, 1.f},
        {true, true, 3.0, 1.f},
    };
    for (const Case& c : cases)
    {
        Vestra::Texture record = textureRecord(path);
        record.smooth = c.smooth;
        record.exponent_set = c.exponent_set;
        record.exponent = c.exponent;
        ::MaterialTexture out;
        loader->getTexture(context, Vestra::String("m"), record, out);
        EXPECT_FLOAT_EQ(out.gamma, c.gamma) << c.smooth << c.exponent_set;
        // Smooth binds a one-channel variant of the three-channel file.
        EXPECT_EQ(out.map->channelCount(), c.smooth ? 1u : 3u);
    }
    EXPECT_TRUE(context.missingFiles.empty());
}

// Each variant is made once per path and then found under its raw name.
TEST_F(SceneLoaderTexturesTest, VariantsAreMadeOncePerPath)
{
    const std::string square = writePNG("probe.png", 8, 8, 3);
    struct Case
    {
        const char* what;
        bool smooth;
        bool environment;
        std::string raw_name;
    };
    const std::vector<Case> cases = {
        {"blurred", true, false, square + "_blurred"},
        {"latitude-longitude", false, true, square + "__latlong__"},
    };
    for (const Case& c : cases)
    {
        // Collects four bindings per case, two loads by two materials. These plain pointers
        // outlive each binding, so the comparison relies on the server's entry keeping the variant
        // alive.
        std::vector<const Map2D*> bound;
        for (int load = 0; load < 2; ++load)
        {
            // Only the context is new; the loader and its server stay. A variant remembered in the
            // context alone would be made again here and give a different pointer.
            Vestra::SceneLoadContext fresh; // a second load
            fresh.taskManager = &task_manager;
            for (int material = 0; material < 2; ++material)
            {
                Vestra::Texture record =
                    textureRecord(square, c.environment ? environmentGenerator() : nullptr);
                record.smooth = c.smooth;
                ::MaterialTexture out;
                loader->getTexture(fresh, Vestra::String("m"), record, out);
                bound.push_back(out.map.getPointer());
            }
        }
        ASSERT_TRUE(server().isTextureLoadedForRawName(c.raw_name)) << c.what;
        const RefPtr<Map2D> variant = server().getTexForRawName(c.raw_name);
        for (const Map2D* m : bound)
            EXPECT_EQ(m, variant.getPointer()) << c.what;
    }
    // The plain texture, the blurred and the unwrapped copy.
    EXPECT_EQ(server().numTextures(), 3u);
}

TEST_F(SceneLoaderTexturesTest, EnvironmentMapsByShape)
{
    // The width-to-height ratio decides: 8 x 8 is unwrapped, 16 x 8 is used directly, and 12 x 8,
    // at 1.5, is refused.
    const std::string square = writePNG("square.png", 8, 8, 3);
    const std::string wide = writePNG("wide.png", 16, 8, 3);
    const std::string odd = writePNG("odd.png", 12, 8, 3);

    ::MaterialTexture out;
    loader->getTexture(context, Vestra::String("m"), textureRecord(square, environmentGenerator()),
                       out);
    EXPECT_NE(dynamic_cast<const Image*>(out.map.getPointer()), nullptr);
    EXPECT_EQ(out.gamma, 1.f);
    // The record asked for the environment mapping, but the bound map is now the unwrapped
    // latitude-longitude copy, so the generator has to change along with it.
    EXPECT_NE(dynamic_cast<const ::SphericalTexCoordGenerator*>(out.tex_coord_generator.getPointer()),
              nullptr);

    // Already latitude-longitude: bound as it is.
    loader->getTexture(context, Vestra::String("m"), textureRecord(wide, environmentGenerator()),
                       out);
    EXPECT_EQ(out.map.getPointer(), server().getTexForPath("", wide).getPointer());
    EXPECT_FALSE(server().isTextureLoadedForRawName(wide + "__latlong__"));
    // No linear copy was made, so the decoder's gamma still applies.
    EXPECT_FLOAT_EQ(out.gamma, 2.2f);

    // Neither: the grey substitute, reported.
    loader->getTexture(context, Vestra::String("m"), textureRecord(odd, environmentGenerator()),
                       out);
    EXPECT_EQ(out.map->width(), 1u);
    // Must hold before begin() is dereferenced below. The count of one also shows that the square
    // and wide maps reported nothing in this same context.
    ASSERT_EQ(context.missingFiles.size(), 1u);
    EXPECT_EQ(*context.missingFiles.begin(),
              "Failed to load texture '" + odd +
                  "', used by material 'm': An environment map must be square (an angular map) "
                  "or twice as wide as high (a latitude-longitude map); it is 12 x 8.");
}

// An 8-bit environment probe and an EXR of its linear values light the same: the unwrapped
// copy is linear, and an exponent equal to the file's gamma is not applied a second time.
TEST_F(SceneLoaderTexturesTest, EightBitProbeAndItsLinearTwinGiveEqualRadiance)
{
    const size_t n = 8;
    std::vector<unsigned char> bytes;
    // 37 is odd and so shares no factor with 256, which makes all 192 bytes different; i = 7, for
    // instance, gives 259 % 256 = 3. Swapped channels or pixels would therefore show.
    for (size_t i = 0; i < n * n * 3; ++i)
        bytes.push_back((unsigned char)((i * 37) % 256));
    const std::string png = writePNG("probe.png", n, n, 3, bytes);
    const RefPtr<Image> linear = server().getTexForPath("", png)->toImage();
    const std::string exr = dir.file("probe.exr");
    EXRSaveOptions options;
    options.float_samples = 1;
    EXREncoder::saveImage(*linear, exr, options);

    ::MaterialTexture from_png, from_exr, from_png_exponent;
    loader->getTexture(context, Vestra::String("m"), textureRecord(png, environmentGenerator()),
                       from_png);
    loader->getTexture(context, Vestra::String("m"), textureRecord(exr, environmentGenerator()),
                       from_exr);
    Vestra::Texture with_exponent = textureRecord(png, environmentGenerator());
    with_exponent.exponent_set = true;
    // A second application would be easy to see: an encoded 0.5 is about 0.218 when linear, and
    // raising that to 2.2 again would give about 0.035.
    with_exponent.exponent = 2.2;
    loader->getTexture(context, Vestra::String("m"), with_exponent, from_png_exponent);
    // Without this check, three grey substitutes would agree with each other and the comparison
    // would prove nothing.
    ASSERT_TRUE(context.missingFiles.empty());

    double sum = 0;
    // Samples 9 values of u and 8 of v, 72 points in all, staying inside the unit square.
    for (float u = 0.03f; u < 1.f; u += 0.11f)
        for (float v = 0.05f; v < 1.f; v += 0.13f)
        {
            const Colour3f a = lookup(from_png, u, v), b = lookup(from_exr, u, v),
                           c = lookup(from_png_exponent, u, v);
            const float av[3] = {a.r, a.g, a.b}, bv[3] = {b.r, b.g, b.b}, cv[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; ++k)
            {
                // The tolerance is close to absolute for dark values and relative for bright ones:
                // 0.001 at 0, 0.002 at 1 and 0.011 at 10.
                EXPECT_NEAR(av[k], bv[k], 1e-3f * (1.f + bv[k])) << u << " " << v;
                EXPECT_NEAR(cv[k], bv[k], 1e-3f * (1.f + bv[k])) << u << " " << v;
            }
            sum += b.r + b.g + b.b;
        }
    EXPECT_GT(sum, 1.0); // not all black
}

TEST_F(SceneLoaderTexturesTest, MissingEnvironmentMapGetsTheUnrotatedSphericalMapping)
{
    // A rotation that the fallback must not use.
    Reference<Vestra::Rotation> turned(new Vestra::AxisRotation(0, 0, 1, 1.0));
    ::MaterialTexture out;
    loader->getTexture(context, Vestra::String("m"),
                       textureRecord(dir.file("none.exr"),
                                     new Vestra::SphericalEnvTexCoordGenerator(turned)),
                       out);
    const auto* spherical =
        dynamic_cast<const ::SphericalTexCoordGenerator*>(out.tex_coord_generator.getPointer());
    ASSERT_NE(spherical, nullptr);
    // Reference mapping with a default matrix rotation. The fallback is judged by its results at
    // two inputs, which must match this one and not the turned mapping.
    const ::SphericalTexCoordGenerator identity(
        Reference<Vestra::Rotation>(new Vestra::MatrixRotation()));
    for (const Vec2f& p : {Vec2f(0.3f, 1.1f), Vec2f(2.5f, 0.4f)})
    {
        EXPECT_FLOAT_EQ(spherical->getTexCoords(p).x, identity.getTexCoords(p).x);
        EXPECT_FLOAT_EQ(spherical->getTexCoords(p).y, identity.getTexCoords(p).y);
    }
    EXPECT_EQ(context.missingFiles.size(), 1u);
}

TEST_F(SceneLoaderTexturesTest, GeneratorErrors)
{
    // This file is never written, so the errors below must be thrown even though the map itself
    // could be replaced by the grey substitute.
    const std::string path = dir.file("x.png");
    Vestra::Texture no_generator = textureRecord(path);
    // Cleared by hand because textureRecord turns a null generator into a UV one.
    no_generator.tex_coord_generation.setNull();
    const std::string null_rotation =
        "SphericalEnvTexCoordGenerator world_to_texture_matrix (rotation) was null.";

    EXPECT_EQ(textureError(*loader, context, textureRecord(path, new FutureGenerator())),
              "tex coord generator Error.");
    EXPECT_EQ(textureError(*loader, context, no_generator),
              "Texture tex coord generation is null. (path: '" + path + "')");
    // Found and missing files alike.
    const std::string found = writePNG("found.png", 4, 4, 3);
    for (const std::string& p : {path, found})
        EXPECT_EQ(textureError(*loader, context,
                               textureRecord(p, new Vestra::SphericalEnvTexCoordGenerator(
                                                    Reference<Vestra::Rotation>()))),
                  null_rotation);

    // Calls the conversion directly, without a texture around it; the same message must come out.
    // Reaching ADD_FAILURE means that nothing was thrown.
    try
    {
        loader->buildTexCoordGenerator(new FutureGenerator());
        ADD_FAILURE();
    }
    catch (SceneLoaderExcep& e)
    {
        EXPECT_EQ(e.what(), "tex coord generator Error.");
    }
}

TEST_F(SceneLoaderTexturesTest, GeneratorsConvertInStoredOrder)
{
    // The matrix is read row by row: 2 and 3 make x, 5 and 7 make y. For (1, 10) that gives 2 + 30
    // + 0.25 = 32.25 and 5 + 70 - 0.5 = 74.5. A transposed read would give 52.25 and 72.5, so the
    // input tells the two orders apart.
    const double matrix[4] = {2, 3, 5, 7};
    const double translation[2] = {0.25, -0.5};
    const RefPtr<::TexCoordGenerator> uv =
        loader->buildTexCoordGenerator(new Vestra::UVTexCoordGenerator(matrix, translation));
    const Vec2f st = uv->getTexCoords(Vec2f(1.f, 10.f));
    EXPECT_FLOAT_EQ(st.x, 2.f * 1.f + 3.f * 10.f + 0.25f);
    EXPECT_FLOAT_EQ(st.y, 5.f * 1.f + 7.f * 10.f - 0.5f);

    // A spherical mapping without rotation is the unrotated one.
    const RefPtr<::TexCoordGenerator> spherical = loader->buildTexCoordGenerator(
        new Vestra::SphericalTexCoordGenerator(Reference<Vestra::Rotation>()));
    // A null rotation is accepted for this mapping, whereas the environment mapping treats it as
    // an error.
    const ::SphericalTexCoordGenerator identity(
        Reference<Vestra::Rotation>(new Vestra::MatrixRotation()));
    const Vec2f p(1.2f, 0.7f);
    EXPECT_FLOAT_EQ(spherical->getTexCoords(p).x, identity.getTexCoords(p).x);
    EXPECT_FLOAT_EQ(spherical->getTexCoords(p).y, identity.getTexCoords(p).y);

    // Conversion on its own keeps the environment mapping; the change to a spherical one belongs
    // to getTexture, when it binds an unwrapped map.
    const RefPtr<::TexCoordGenerator> env = loader->buildTexCoordGenerator(environmentGenerator());
    EXPECT_NE(dynamic_cast<const ::SphericalEnvTexCoordGenerator*>(env.getPointer()), nullptr);
}

TEST_F(SceneLoaderTexturesTest, ScalarOnlyTexturesBindTheirScalarCopy)
{
    const std::string path = writePNG("rgb.png", 2, 2, 3);
    // The same key indexes the loader's textureUses and, with the suffix added, names the scalar
    // copy in the server.
    const std::string key = TextureServer::keyForPath(path);
    RefPtr<Map2D> copy = server().getTexForPath("", path)->copyFirstChannel();
    // The copy is registered by hand and stays there for every case, so the third row shows that
    // hasScalarCopy decides, not the mere presence of a copy in the server.
    server().insertTextureForRawName(copy, key + "_scalar");

    struct Case
    {
        int32_t colour, scalar;
        bool has_copy;
        bool binds_copy;
    };
    const std::vector<Case> cases = {
        {0, 1, true, true},
        {1, 1, true, false},  // also a colour: the full map everywhere
        {0, 1, false, false}, // no copy made
        {0, 0, false, false},
    };
    for (const Case& c : cases)
    {
        // A reference into the loader's own table: the first pass creates the entry, and later
        // passes overwrite its three fields before loading again.
        Vestra::TextureUse& use = loader->textureUses[key];
        use.colourUses = c.colour;
        use.scalarUses = c.scalar;
        use.hasScalarCopy = c.has_copy;
        ::MaterialTexture out;
        loader->getTexture(context, Vestra::String("m"), textureRecord(path), out);
        EXPECT_EQ(out.map.getPointer() == copy.getPointer(), c.binds_copy)
            << c.colour << c.scalar << c.has_copy;
        EXPECT_EQ(out.map->channelCount(), c.binds_copy ? 1u : 3u);
    }
}

TEST_F(SceneLoaderTexturesTest, ShaderTexturesFillOneBindingEach)
{
    // The different widths, 2 and 4, show below that the bindings keep the order of the textures.
    const std::string a = writePNG("a.png", 2, 2, 3), b = writePNG("b.png", 4, 4, 1);
    Vestra::Vector<Vestra::Texture> textures;
    textures.push_back(textureRecord(a));
    textures.push_back(textureRecord(b));
    // Starts with more bindings than textures, so the loader has to shrink the vector to two and
    // leave no stale entries behind.
    std::vector<::MaterialTexture> out(5);
    loader->loadShaderTextures(context, Vestra::String("m"), textures, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].map->width(), 2u);
    EXPECT_EQ(out[1].map->width(), 4u);
    EXPECT_GE(loader->textureLoadTime, 0.0);
}
