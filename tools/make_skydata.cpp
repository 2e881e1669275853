// Writes the tabulated sky's 100 sky data files "data/skydata/skydata_<i>.sky" below a resource
// directory: for sun polar angle i pi / 100 the analytic sky (turbidity 2) on 40 zenith angles
// x 40 relative azimuths x 16 wavelength bins, the attenuated sun's mean radiance over each bin,
// and the ground irradiance of the table. Deterministic: the same files on every run.
//
// The table holds the sky radiance before its cut at zero (negative in the violet where a low
// sun's warm sky lies far from the daylight locus); the tabulated sky's lookup cuts after
// interpolating, which keeps the edge of the cut where the analytic sky has it.
//
// Usage: vestra-make-skydata RESOURCE_DIR [FIRST LAST]  (reads RESOURCE_DIR/data/dirdata.bin)

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/StringUtils.h"
#include "renderer/lights/SkyDataFile.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
const uint32_t kRes = 40, kBins = 16;
const double kPi = 3.14159265358979323846;

SkyDataFile tabulate(int index)
{
    const double theta_s = index * kPi / 100.0;
    BufferedPrintOutput log;
    const SkyLight sky(std::sin(theta_s), 0.0, std::cos(theta_s), false, true, log, 0, 2.0, 0);
    SkyDataFile file;
    file.xres = file.yres = kRes;
    file.nw = kBins;
    file.sky.resize(size_t(kRes) * kRes * kBins);
    SpectralVector lo, hi;
    for (int i = 0; i < 8; ++i)
    {
        lo[i] = static_cast<float>(400.0 + 300.0 * (i + 0.5) / kBins);
        hi[i] = static_cast<float>(400.0 + 300.0 * (i + 8.5) / kBins);
    }
    for (uint32_t x = 0; x < kRes; ++x)
    {
        const double theta = x / double(kRes - 1) * kPi / 2.0;
        for (uint32_t y = 0; y < kRes; ++y)
        {
            const double psi = y / double(kRes - 1) * kPi;
            const Vec4f d(static_cast<float>(std::sin(theta) * std::cos(psi)),
                          static_cast<float>(std::sin(theta) * std::sin(psi)),
                          static_cast<float>(std::cos(theta)), 0.0f);
            const SpectralVector a = sky.unclampedSkyRadiance(d, lo),
                                    b = sky.unclampedSkyRadiance(d, hi);
            float* out = &file.sky[(size_t(x) * kRes + y) * kBins];
            for (int i = 0; i < 8; ++i)
            {
                out[i] = a[i];
                out[i + 8] = b[i];
            }
        }
    }
    // The sun's mean over each bin, from 8 points across it.
    file.sun_spectrum.assign(kBins, 0.0f);
    for (uint32_t k = 0; k < kBins; ++k)
    {
        SpectralVector w;
        for (int i = 0; i < 8; ++i)
            w[i] = static_cast<float>(400.0 + 300.0 * (k + (i + 0.5) / 8.0) / kBins);
        const SpectralVector s = sky.sunRadiance(w);
        double sum = 0.0;
        for (int i = 0; i < 8; ++i)
            sum += s[i];
        file.sun_spectrum[k] = static_cast<float>(sum / 8.0);
    }
    groundIrradiance(file.sky.data(), kRes, kRes, kBins, file.ground_irradiance);
    return file;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4)
    {
        std::fprintf(stderr, "Usage: vestra-make-skydata RESOURCE_DIR [FIRST LAST]\n");
        return 2;
    }
    const std::string resources = argv[1];
    const int first = argc == 4 ? std::atoi(argv[2]) : 0;
    const int last = argc == 4 ? std::atoi(argv[3]) : 99;
    try
    {
        loadSobolDirectionNumbers(resources);
        const std::string dir = FileUtils::join(resources, "data/skydata");
        FileUtils::createDirsForPath(FileUtils::join(dir, "x"));
        const unsigned hw = std::thread::hardware_concurrency();
        const int threads = static_cast<int>(hw > 0 ? (hw < 8 ? hw : 8) : 1);
        std::vector<std::thread> workers;
        std::vector<std::string> errors(static_cast<size_t>(threads));
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t]() {
                try
                {
                    for (int i = first + t; i <= last; i += threads)
                        writeSkyDataFile(tabulate(i),
                                         FileUtils::join(dir, "skydata_" +
                                                                  StringUtils::toString(int32_t(i)) + ".sky"));
                }
                catch (Vestra::Exception& e)
                {
                    errors[size_t(t)] = e.what();
                }
            });
        for (std::thread& w : workers)
            w.join();
        for (const std::string& e : errors)
            if (!e.empty())
                throw Vestra::Exception(e);
    }
    catch (Vestra::Exception& e)
    {
        std::fprintf(stderr, "vestra-make-skydata: %s\n", e.what().c_str());
        return 1;
    }
    catch (FileUtils::FileUtilsExcep& e)
    {
        std::fprintf(stderr, "vestra-make-skydata: %s\n", e.what().c_str());
        return 1;
    }
    return 0;
}
