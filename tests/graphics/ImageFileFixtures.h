#pragma once

// The image files made once per test run by make_exr_tiff_fixtures.py (PIL,
// tiffcp and byte-level writers of the published formats), in a scratch folder
// removed when the test program ends.

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>

inline const ExternalTool::ScratchDir& imageFileFixtures()
{
    static ExternalTool::ScratchDir dir;
    static const bool made = []
    {
        const ExternalTool::Result r = ExternalTool::run(
            "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/graphics/make_exr_tiff_fixtures.py " +
            dir.path());
        return r.exit_status == 0;
    }();
    EXPECT_TRUE(made) << "make_exr_tiff_fixtures.py failed";
    return dir;
}

inline std::string fixture(const std::string& name)
{
    return imageFileFixtures().file(name);
}

// The message of the ImFormatExcep that f raises, or a note that it raised none.
template <class F> std::string formatErrorOf(F f)
{
    try
    {
        f();
    }
    catch (const ImFormatExcep& e)
    {
        return e.what();
    }
    return "(no ImFormatExcep)";
}
