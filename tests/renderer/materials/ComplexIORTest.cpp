#include "renderer/materials/ComplexIOR.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "tests/renderer/materials/GlossyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

class ComplexIORTest : public ::testing::Test
{
protected:
    void SetUp() override { FileUtils::createDir(temp.path + "/nkdata"); }

    std::string write(const std::string& name, const std::string& text)
    {
        return temp.write(name, text);
    }

    static std::string error(ComplexIOR& cache, const std::string& name)
    {
        try
        {
            cache.getData(name);
        }
        catch (const Vestra::Exception& e)
        {
            return e.what();
        }
        return "(no exception)";
    }

    static SpectralVector wavelengths(float w)
    {
        SpectralVector v;
        for (int i = 0; i < 8; ++i)
            v[i] = w;
        return v;
    }

    glossytest::TempDir temp;
    const std::string& dir = temp.path;
};

// Constant n, k over the whole range (two rows at 1 and 4 eV).
std::string constantFile(float n, float k)
{
    const std::string row = std::to_string(n) + " " + std::to_string(k) + "\n";
    return "1 1.0 4.0 1\n" + row + row;
}

// n falls linearly with energy from 3 to 1 over 1.5 ... 3.5 eV; k rises from 0.5 to 4.5.
const char* const slopedFile = "1 1.5 3.5 2\n3 0.5\n2 2.5\n1 4.5\n";

} // namespace

TEST_F(ComplexIORTest, NamesDifferingInCaseShareOneDataSetReadOnce)
{
    write("nkdata/Gold.nk", constantFile(0.2f, 3.0f));
    ComplexIOR cache(dir);
    const ComplexIORData* first = cache.getData("nkdata/Gold.nk");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->samples.size(), 100u);
    EXPECT_FLOAT_EQ(first->samples[50].first, 0.2f);
    EXPECT_FLOAT_EQ(first->samples[50].second, 3.0f);

    // Changed on disk after the first read: the cache must not read it again.
    write("nkdata/Gold.nk", constantFile(1.0f, 1.0f));
    for (const char* name : {"nkdata/gold.nk", "nkdata/GOLD.NK", "nkdata/Gold.nk"})
    {
        EXPECT_EQ(cache.getData(name), first) << name;
        EXPECT_FLOAT_EQ(first->samples[50].first, 0.2f) << name;
    }
    EXPECT_EQ(cache.size(), 1u);

    // A second cache reads the file afresh.
    ComplexIOR other(dir);
    EXPECT_FLOAT_EQ(other.getData("nkdata/gold.nk")->samples[50].first, 1.0f);
}

TEST_F(ComplexIORTest, AbsolutePathIgnoresTheBaseDirectory)
{
    const std::string path = write("nkdata/abs.nk", constantFile(1.5f, 0.0f));
    ComplexIOR cache(dir + "/does/not/exist");
    const ComplexIORData* data = cache.getData(path);
    EXPECT_FLOAT_EQ(data->samples[0].first, 1.5f);
    // The same file named relative to another base is the same entry.
    ComplexIOR relative(dir + "/nkdata");
    EXPECT_EQ(relative.getData("abs.nk")->samples.size(), 100u);
    EXPECT_EQ(cache.getData(path), data);
    // An empty base directory leaves the name as it is.
    ComplexIOR no_base("");
    EXPECT_FLOAT_EQ(no_base.getData(path)->samples[99].first, 1.5f);
}

TEST_F(ComplexIORTest, EvaluatesAtTheTableWavelengths)
{
    write("nkdata/sloped.nk", slopedFile);
    ComplexIOR cache(dir);
    const ComplexIORData* data = cache.getData("nkdata/sloped.nk");
    SpectralVector n, k;

    // 399 nm is the first pair exactly.
    data->evaluate(wavelengths(399.0f), n, k);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(n[i], data->samples[0].first);
        EXPECT_EQ(k[i], data->samples[0].second);
    }

    // 700 nm lies at x = 301 * 99 / 302, about 98.67: between the 99th and the 100th pair.
    data->evaluate(wavelengths(700.0f), n, k);
    const double x = 301.0 * 99.0 / 302.0;
    EXPECT_NEAR(x, 98.67, 0.005);
    const double t = x - 98.0;
    const double n_expected = data->samples[98].first * (1 - t) + data->samples[99].first * t;
    const double k_expected = data->samples[98].second * (1 - t) + data->samples[99].second * t;
    EXPECT_NEAR(n[0], n_expected, 1e-5);
    EXPECT_NEAR(k[0], k_expected, 1e-5);
    // The sloped data really varies there, so the interpolation is seen.
    EXPECT_GT(std::abs(data->samples[98].first - data->samples[99].first), 1e-3f);
}

TEST_F(ComplexIORTest, FailuresPassTheMessageAndCacheNothing)
{
    write("nkdata/bad.nk", "2 1.0 4.0 1\n1 1\n1 1\n");
    ComplexIOR cache(dir);
    EXPECT_EQ(error(cache, "nkdata/bad.nk"), "Only spectral units of eV supported right now.");
    EXPECT_EQ(cache.size(), 0u);

    write("nkdata/bad.nk", "1 1.0 4.0 1\n1 1\n");
    EXPECT_EQ(error(cache, "nkdata/bad.nk"), "parse failed.");
    EXPECT_EQ(cache.size(), 0u);

    // Mended on disk: the next request reads the file again and succeeds.
    write("nkdata/bad.nk", constantFile(2.0f, 0.5f));
    EXPECT_FLOAT_EQ(cache.getData("nkdata/bad.nk")->samples[10].second, 0.5f);
    EXPECT_EQ(cache.size(), 1u);

    // A missing file or directory: the file layer's message, unchanged.
    const std::string missing = dir + "/nkdata/missing.nk";
    EXPECT_EQ(error(cache, "nkdata/missing.nk"), "Could not find file '" + missing + "'");
    EXPECT_NE(error(cache, "nowhere/missing.nk").find("nowhere"), std::string::npos);
    EXPECT_EQ(cache.size(), 1u);
}
