#pragma once

// The archives made once per test run by make_zip_fixtures.py (Python's zipfile plus byte
// edits for the hostile ones), in a scratch folder removed when the test program ends.

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>

inline const ExternalTool::ScratchDir& zipFixtures()
{
    static ExternalTool::ScratchDir dir;
    static const bool made = []
    {
        const ExternalTool::Result r = ExternalTool::run(
            "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/api/files/make_zip_fixtures.py " + dir.path());
        return r.exit_status == 0;
    }();
    EXPECT_TRUE(made) << "make_zip_fixtures.py failed";
    return dir;
}

inline std::string zipFixture(const std::string& name)
{
    return zipFixtures().file(name);
}

// The message of the exception of type E that f raises, or a note that it raised none.
template <class E, class F> std::string errorOf(F f)
{
    try
    {
        f();
    }
    catch (const E& e)
    {
        return e.what();
    }
    return "(no exception)";
}
