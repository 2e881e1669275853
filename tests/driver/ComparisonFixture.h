#pragma once

// A render driver over a tiny Cornell box (2 x 2 pixels, no supersampling, no dither) whose film
// the test fills by hand, run in a scratch folder of its own as the current directory (the
// comparison writes its history and graph there), with gnuplot found through a wrapper that
// keeps a copy of every plot script.

#include "driver/VestraDriver.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/VriIO.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace comparisontest
{

inline std::string tinySceneText(int width = 2, int height = 2)
{
    std::string text = driverrig::cornellBoxText();
    text = driverrig::replaced(text, "<width>256</width>", "<width>" + std::to_string(width) + "</width>");
    text = driverrig::replaced(text, "<height>256</height>",
                               "<height>" + std::to_string(height) + "</height>");
    text = driverrig::replaced(text, "<super_sample_factor>1</super_sample_factor>",
                               "<super_sample_factor>1</super_sample_factor>"
                               "<dithering>false</dithering>");
    return text;
}

class ComparisonFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        old_cwd = buf;
        ASSERT_EQ(chdir(work.path().c_str()), 0);

        // gnuplot through a wrapper that copies each script into the scratch folder first.
        const char* path = std::getenv("PATH");
        old_path = path ? path : "";
        const std::string bin = work.file("fakebin");
        FileUtils::createDir(bin);
        const std::string wrapper = bin + "/gnuplot";
        const std::string scripts = work.file("scripts");
        // With a file "hold" in the folder it first says "started" and waits for "go" (for at
        // most two minutes; then it fails), so that a test can act while gnuplot runs.
        const std::string w = work.path();
        FileUtils::writeEntireFile(wrapper, "#!/bin/sh\n"
                                            "if [ -e '" + w + "/hold' ]; then\n"
                                            "  touch '" + w + "/started'; i=0\n"
                                            "  while [ ! -e '" + w + "/go' ] && [ $i -lt 1200 ]; do\n"
                                            "    sleep 0.1; i=$((i + 1)); done\n"
                                            "  [ -e '" + w + "/go' ] || exit 3\n"
                                            "fi\n"
                                            "n=$(ls '" + scripts + "' | wc -l)\n"
                                            "mkdir '" + scripts + "'/plot_$n\n"
                                            "cp \"$(dirname \"$1\")\"/* '" + scripts + "'/plot_$n/\n"
                                            "exec /usr/bin/gnuplot \"$1\"\n");
        FileUtils::createDir(work.file("scripts"));
        ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);

        rig.reset(new driverrig::Rig(tinySceneText(), work.file("rig")));
        rig->initialise();
        rig->load();
    }

    void TearDown() override
    {
        rig.reset();
        setenv("PATH", old_path.c_str(), 1);
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }

    MasterBuffer& film() { return *rig->render_buffer->getFilm(); }

    // The film's centre (the 2 x 2 image inside its border) gets value v at output pixel i
    // (row-major), every other film pixel 0, and the sample total becomes n.
    void fill(const std::vector<float>& values, double n)
    {
        MasterBuffer& f = film();
        Image& image = f.getLayerBuffers().layers[0].image;
        image.zero();
        const uint32_t m = f.getMargin(), w = f.getFinalWidth();
        for (size_t i = 0; i < values.size(); ++i)
            image.getPixel(m + i % w, m + i / w) = Colour3f(values[i], values[i], values[i]);
        f.setSampleTotals(0, n);
    }

    // The film as it stands, as a raw image file.
    std::string saveFilm(const std::string& name)
    {
        MasterBuffer& f = film();
        const std::string path = work.file(name);
        VriIO::write(f.getLayerBuffers(), f.getFinalWidth(), f.getFinalHeight(),
                     f.getSupersampleFactor(), path, 1, f.getFullSampleTotal(), 1.0, "s.vrs", "");
        return path;
    }

    // Console output of one comparison.
    std::string compare(const std::string& reference, const std::string& dataset)
    {
        testing::internal::CaptureStdout();
        rig->driver->compareWithReference(reference, dataset);
        return testing::internal::GetCapturedStdout();
    }

    // A file of the i-th plot's private folder as gnuplot was given it.
    std::string plotFile(int i, const std::string& name) const
    {
        std::string text;
        FileUtils::readEntireFile(work.file("scripts/plot_" + std::to_string(i) + "/" + name), text);
        return text;
    }

    std::vector<std::string> plotScripts() const
    {
        std::vector<std::string> out;
        for (int i = 0; FileUtils::fileExists(work.file("scripts/plot_" + std::to_string(i))); ++i)
            out.push_back(plotFile(i, "plot.txt"));
        return out;
    }

    ExternalTool::ScratchDir work;
    std::string old_cwd, old_path;
    std::unique_ptr<driverrig::Rig> rig;
};

} // namespace comparisontest
