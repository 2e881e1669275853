/*
 * Pins the three identity strings exactly, so a new version number must be entered here too.
 */
#include "driver/ProductIdentity.h"

#include <gtest/gtest.h>

TEST(ProductIdentityTest, NamesAndVersion)
{
    EXPECT_EQ(getProductName(), "Vestra Renderer");
    EXPECT_EQ(getProductNameAndVersion(), "Vestra Renderer v4.2.4");
    EXPECT_EQ(getVersionDescription(), "Vestra Renderer v4.2.4, Linux 64-bit build.");
}
