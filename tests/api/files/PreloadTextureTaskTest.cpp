/*
 * Checks that preloading a scene's textures fills the TextureServer with what the scene names,
 * releases what is no longer needed and stays quiet about files that can't be decoded. The fixture
 * builds small scenes in memory whose materials carry absolute paths into a scratch folder, runs
 * preloadTextures() on them and then looks at the server. Server and task manager persist across
 * the preloads of one test, which is how a change of scene is simulated.
 */
#include "api/files/PreloadTextureTask.h"

#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/PathCountMap.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TextureServer.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

// Scratch textures tex/a.png, tex/b.png, tex/c.png and tex/bad.png (not a PNG), and scenes
// whose diffuse materials use them as bump maps.
class PreloadTextureTaskTest : public ::testing::Test
{
protected:
    PreloadTextureTaskTest() : task_manager(4) {}

    void SetUp() override
    {
        std::filesystem::create_directory(dir.file("tex"));
        for (const char* name : {"a", "b", "c"})
        {
            // 2 x 2 pixels of 3 bytes each. The values don't matter, because the tests compare
            // texture identity and counts.
            std::vector<unsigned char> pixels(2 * 2 * 3, 7);
            PNGEncoder::writePlain(Bitmap(2, 2, 3, pixels.data()),
                                   dir.file(std::string("tex/") + name + ".png"));
        }
        dir.write("tex/bad.png", "not a PNG");
    }

    Vestra::Reference<Vestra::Material> materialUsing(const std::string& name)
    {
        Vestra::Reference<Vestra::DiffuseMaterial> material(new Vestra::DiffuseMaterial());
        Vestra::Reference<Vestra::TextureDisplacementParam> bump(
            new Vestra::TextureDisplacementParam());
        // The path is absolute, which is why an empty base folder can be passed to the server and
        // to preloadTextures().
        bump->texture.path = Vestra::String(dir.file(name));
        material->bump = bump;
        return material;
    }

    Vestra::Reference<Vestra::SceneNodeRoot> sceneUsing(const std::vector<std::string>& names)
    {
        Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
        for (const std::string& name : names)
        {
            Vestra::Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
            node->material = materialUsing(name);
            root->addNode(node);
        }
        return root;
    }

    void preload(const Vestra::SceneNodeRoot& root)
    {
        PreloadTextureTask::preloadTextures(root, task_manager, server, "");
    }

    // getTexForPath() decodes on a miss and throws TextureServerExcep when that fails, so it can't
    // show that a texture is absent; the tests ask isTextureLoadedForPath() for that.
    RefPtr<Map2D> cached(const std::string& name)
    {
        return server.getTexForPath("", dir.file(name));
    }

    // Members are destroyed in reverse order: the server goes first, then the task manager, then
    // the scratch folder.
    ExternalTool::ScratchDir dir;
    TaskManager task_manager;
    TextureServer server;
};

} // namespace

TEST_F(PreloadTextureTaskTest, LetterCaseVariantsOfOneFileAreDecodedOnce)
{
    const auto root = sceneUsing({"tex/a.png", "tex/A.PNG", "tex/b.png"});
    Vestra::PathCountMap paths;
    PreloadTextureTask::collectScenePaths(*root, paths);
    // Three spellings are still separate at this stage. They merge in planPreload(), where
    // tex/A.PNG and tex/a.png resolve to one canonical path.
    EXPECT_EQ(paths.size(), 3u);
    std::set<std::string> keep, load;
    PreloadTextureTask::planPreload(paths, server, keep, load);
    const std::string a = std::filesystem::canonical(dir.file("tex/a.png")).string();
    const std::string b = std::filesystem::canonical(dir.file("tex/b.png")).string();
    EXPECT_EQ(load, (std::set<std::string>{a, b}));
    // The server is still empty, so everything to keep also has to be loaded.
    EXPECT_EQ(keep, load);

    preload(*root);
    EXPECT_EQ(server.numTextures(), 2u);
    EXPECT_EQ(cached("tex/A.PNG").getPointer(), cached("tex/a.png").getPointer());
}

TEST_F(PreloadTextureTaskTest, TheBackgroundMaterialIsAskedToo)
{
    const auto root = sceneUsing({"tex/a.png"});
    Vestra::Reference<Vestra::SceneNodeBackgroundSettings> background(
        new Vestra::SceneNodeBackgroundSettings());
    background->background_material = materialUsing("tex/b.png");
    root->addNode(background);
    Vestra::Reference<Vestra::SceneNodeBackgroundSettings> none(
        new Vestra::SceneNodeBackgroundSettings());
    // A background without a material must be passed over, not dereferenced.
    none->background_material = Vestra::Reference<Vestra::Material>();
    root->addNode(none);
    preload(*root);
    EXPECT_EQ(server.numTextures(), 2u);
    EXPECT_TRUE(server.isTextureLoadedForPath(dir.file("tex/b.png")));
}

TEST_F(PreloadTextureTaskTest, TexturesTheNewSceneDropsAreReleasedAndKeptOnesNotDecodedAgain)
{
    preload(*sceneUsing({"tex/a.png", "tex/b.png", "tex/c.png"}));
    ASSERT_EQ(server.numTextures(), 3u);
    // A raw pointer adds no reference, so the texture survives the next preload because the new
    // scene names it and not because the test holds it.
    const Map2D* a_before = cached("tex/a.png").getPointer();
    const RefPtr<Map2D> held_c = cached("tex/c.png"); // a material of another scene holds it

    // The new scene names a, held_c holds c, and nothing but the server has b, so b is the one to
    // go.
    preload(*sceneUsing({"tex/a.png"}));
    EXPECT_EQ(cached("tex/a.png").getPointer(), a_before);
    EXPECT_FALSE(server.isTextureLoadedForPath(dir.file("tex/b.png")));
    EXPECT_TRUE(server.isTextureLoadedForPath(dir.file("tex/c.png")));

    // An empty scene releases everything only the server holds, and decodes nothing.
    preload(*sceneUsing({}));
    EXPECT_EQ(server.numTextures(), 1u);
    EXPECT_EQ(cached("tex/c.png").getPointer(), held_c.getPointer());
}

TEST_F(PreloadTextureTaskTest, FailedDecodeIsSilentUntilTheTextureIsAskedFor)
{
    const auto root = sceneUsing({"tex/bad.png", "tex/a.png", "tex/missing.png"});
    // One file is undecodable and one doesn't exist; neither may print anything during the
    // preload.
    testing::internal::CaptureStdout();
    preload(*root);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(server.numTextures(), 1u);
    EXPECT_FALSE(server.isTextureLoadedForPath(dir.file("tex/bad.png")));

    testing::internal::CaptureStdout();
    // Neither failure uses -1, so that value would show that no exception came. The undecodable
    // file is expected to give 0 and the missing one 1.
    int flag = -1;
    try
    {
        cached("tex/bad.png");
    }
    catch (const TextureServerExcep& e)
    {
        flag = e.getFlag();
    }
    // Read after the catch block, so the capture ends even though the call throws.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: failed to decode texture '" +
                  std::filesystem::canonical(dir.file("tex/bad.png")).string() + "'.\n");
    EXPECT_EQ(flag, 0);

    try
    {
        cached("tex/missing.png");
        flag = -1;
    }
    catch (const TextureServerExcep& e)
    {
        flag = e.getFlag();
    }
    EXPECT_EQ(flag, 1);
}

// Uses its own TaskManager with 0 workers, so loadTextures() has to get the decoding done without
// them. The missing y.png neither throws nor counts, and X.png finds the texture loaded as x.png.
TEST(PreloadTextureTaskSerial, WorksWithoutWorkers)
{
    ExternalTool::ScratchDir dir;
    std::vector<unsigned char> pixels(3, 1);
    PNGEncoder::writePlain(Bitmap(1, 1, 3, pixels.data()), dir.file("x.png"));
    TaskManager none(0);
    TextureServer server;
    PreloadTextureTask::loadTextures(none, server, "", {dir.file("x.png"), dir.file("y.png")});
    EXPECT_EQ(server.numTextures(), 1u);
    EXPECT_TRUE(server.isTextureLoadedForPath(dir.file("X.png")));
}
