#include "renderer/loader/DataManagers.h"

#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TextureServer.h"
#include "renderer/lights/IESDataCache.h"
#include "renderer/materials/ComplexIOR.h"
#include "foundation/RefPtr.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace
{

void writePNG(const std::string& path, size_t w, size_t h)
{
    std::vector<unsigned char> pixels(w * h * 3, 100);
    PNGEncoder::writePlain(Bitmap(w, h, 3, pixels.data()), path);
}

} // namespace

// Two renders sharing one DataManagers decode a texture once: the second finds the first's
// decode even after the file on disk has changed.
TEST(DataManagersTest, TwoLoadsSharingTheManagersDecodeATextureOnce)
{
    ExternalTool::ScratchDir dir;
    const std::string tex = dir.file("a.png");
    writePNG(tex, 4, 2);

    RefPtr<DataManagers> host(new DataManagers(dir.path()));
    EXPECT_EQ(host->getBasePath(), dir.path());
    RefPtr<DataManagers> first_render = host;
    RefPtr<DataManagers> second_render = host;

    const RefPtr<Map2D> a = first_render->getTextureServer().getTexForPath("", tex);
    ASSERT_EQ(a->width(), 4u);

    // A different image under the same name: a second decode would see it.
    writePNG(tex, 1, 1);
    const RefPtr<Map2D> b = second_render->getTextureServer().getTexForPath("", tex);
    EXPECT_EQ(b.getPointer(), a.getPointer());
    EXPECT_EQ(b->width(), 4u);
    EXPECT_EQ(host->getTextureServer().numTextures(), 1u);

    // Managers made apart from these decode the file afresh.
    RefPtr<DataManagers> other(new DataManagers(dir.path()));
    EXPECT_EQ(other->getTextureServer().getTexForPath("", tex)->width(), 1u);
}

// The host letting go while a render still holds the managers keeps every cache alive.
TEST(DataManagersTest, TheLastHolderKeepsTheCaches)
{
    ExternalTool::ScratchDir dir;
    const std::string tex = dir.file("a.png");
    writePNG(tex, 2, 2);

    RefPtr<DataManagers> host(new DataManagers(dir.path()));
    RefPtr<DataManagers> render = host;
    const Map2D* decoded = host->getTextureServer().getTexForPath("", tex).getPointer();
    host = RefPtr<DataManagers>();
    EXPECT_EQ(render->getRefCount(), 1);
    EXPECT_TRUE(render->getTextureServer().isTextureLoadedForPath(tex));
    EXPECT_EQ(render->getTextureServer().getTexForPath("", tex).getPointer(), decoded);
}

// The complex-index store reads names relative to the base path, and renders sharing the
// managers share its data sets: a file changed after the first read is not read again.
TEST(DataManagersTest, RendersSharingTheManagersShareTheComplexIndexData)
{
    ExternalTool::ScratchDir dir;
    const std::string nk = dir.file("metal.nk");
    auto writeConstant = [&](const char* row) {
        FILE* f = fopen(nk.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "1 1.0 4.0 1\n%s\n%s\n", row, row);
        fclose(f);
    };
    writeConstant("0.5 2");

    RefPtr<DataManagers> host(new DataManagers(dir.path()));
    RefPtr<DataManagers> render = host;
    const ComplexIORData* first = host->getComplexIOR().getData("metal.nk");
    ASSERT_FALSE(first->samples.empty());
    EXPECT_FLOAT_EQ(first->samples[0].first, 0.5f);

    writeConstant("1.5 3");
    EXPECT_EQ(render->getComplexIOR().getData("metal.nk"), first);
    EXPECT_EQ(render->getComplexIOR().size(), 1u);
    // Managers of their own read the file afresh.
    RefPtr<DataManagers> other(new DataManagers(dir.path()));
    EXPECT_FLOAT_EQ(other->getComplexIOR().getData("metal.nk")->samples[0].first, 1.5f);
}

// Renders sharing the managers read an IES profile once; a profile that fails to load leaves no
// entry, so the next build tries again and succeeds once the file is good.
TEST(DataManagersTest, RendersSharingTheManagersLoadAnIESProfileOnce)
{
    ExternalTool::ScratchDir dir;
    const std::string ies = dir.file("lamp.ies");
    auto writeText = [&](const std::string& text) {
        FILE* f = fopen(ies.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    };
    const std::string good = "IESNA:LM-63-2002\n[TEST] iso\nTILT=NONE\n"
                             "1 1000 1 3 1 1 2 0.5 0.6 0.1\n1.0 1.0 60\n0 45 90\n0\n100 80 0\n";

    RefPtr<DataManagers> host(new DataManagers(dir.path()));
    RefPtr<DataManagers> render = host;

    writeText("IESNA:LM-63-2002\n[TEST] broken\n");
    EXPECT_THROW(host->getIESProfiles().getOrLoad(ies), IESDataExcep);
    EXPECT_EQ(host->getIESProfiles().size(), 0u);

    writeText(good);
    const IESData* first = render->getIESProfiles().getOrLoad(ies);
    ASSERT_NE(first, nullptr);
    // Even a file removed since is not read again.
    ASSERT_EQ(std::remove(ies.c_str()), 0);
    EXPECT_EQ(host->getIESProfiles().getOrLoad(ies), first);
    EXPECT_EQ(host->getIESProfiles().size(), 1u);
}
