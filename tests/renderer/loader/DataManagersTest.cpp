#include "renderer/loader/DataManagers.h"

#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TextureServer.h"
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
