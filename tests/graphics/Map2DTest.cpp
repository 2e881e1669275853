/*
 * Checks the answers a map inherits from Map2D when it leaves the alpha queries alone, and the
 * reference count a new object starts with. GreyAlphaMap supplies one pixel of fixed grey 0.25 and
 * alpha 0.5, so the expected results are known without any image data.
 */
#include "graphics/Map2D.h"

#include "graphics/Image.h"

#include <gtest/gtest.h>

namespace
{

// The smallest map: a 2-channel grey map that overrides only what it must, so the
// interface's own defaults show.
class GreyAlphaMap : public Map2D
{
public:
    Colour3f getPixelColour(unsigned int, unsigned int) const override { return Colour3f(grey); }
    float getPixelValue(unsigned int, unsigned int, unsigned int c) const override
    {
        return c == 0 ? grey : alpha;
    }
    Colour3f sampleColourBilinear(float, float) const override { return Colour3f(grey); }
    float sampleChannelBilinear(unsigned int c, float, float) const override
    {
        return c == 0 ? grey : alpha;
    }
    float sampleWithDerivatives(float, float, float& du, float& dv) const override
    {
        du = dv = 0;
        return grey;
    }
    uint32_t width() const override { return 1; }
    uint32_t height() const override { return 1; }
    uint32_t channelCount() const override { return 2; }
    bool hasOnlyUnitIntervalValues() const override { return false; }
    RefPtr<Map2D> copyFirstChannel() const override { return nullptr; }
    RefPtr<Map2D> copyFirstChannelLinear() const override { return nullptr; }
    RefPtr<Image> toImage() const override { return nullptr; }
    RefPtr<Map2D> makeBlurredGreyMap(TaskManager&) const override { return nullptr; }
    RefPtr<Map2D> downsizeToFloatMap(int, bool& is_linear) const override
    {
        // Set even though no map is returned, so the caller's flag is not left unwritten.
        is_linear = true;
        return nullptr;
    }
    RefPtr<Map2D> resizeFiltered(int, int, TaskManager&) const override { return nullptr; }
    // Two channels of 4-byte floats.
    unsigned int bytesPerPixel() const override { return 8; }
    float gamma() const override { return 1.f; }

    float grey = 0.25f;
    float alpha = 0.5f;
};

TEST(Map2D, DefaultsHaveNoAlpha)
{
    RefPtr<Map2D> map(new GreyAlphaMap());
    // The one RefPtr accounts for the whole count.
    EXPECT_EQ(map->getRefCount(), 1);
    // The map has two channels, yet the default does not infer alpha from channelCount(): a map
    // with alpha has to override this.
    EXPECT_FALSE(map->hasAlpha());
    EXPECT_TRUE(map->copyAlphaChannel().isNull());
    // Without alpha the answer is false, not true.
    EXPECT_FALSE(map->isAlphaAllOne());
    // The alpha channel does not enter the colour.
    EXPECT_EQ(map->getPixelColour(0, 0), Colour3f(0.25f, 0.25f, 0.25f));
}

TEST(Map2D, NewMapStartsUncounted)
{
    GreyAlphaMap by_value; // maps may also live outside reference counting
    EXPECT_EQ(by_value.getRefCount(), 0);
}

} // namespace
