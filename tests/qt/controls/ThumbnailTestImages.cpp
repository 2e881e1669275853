/*
 * Writes small image files whose pixels are known exactly, and reads and writes raw file bytes.
 * The flat PNG goes through the per-pixel PNG writer, while the grey-and-alpha PNG is made by a
 * separate Python process. The float EXR is filled in memory and handed over whole. Failures of
 * the Python process and of the raw byte writer are thrown as exceptions that name the path.
 */
#include "tests/qt/controls/ThumbnailTestImages.h"

#include "graphics/Bitmap.h"
#include "graphics/EXREncoder.h"
#include "graphics/PNGEncoder.h"
#include "tests/qt/support/RunProgram.h"

#include <QString>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace guitest
{

void writePng(const std::string& path, int width, int height, int channels,
              const PixelBytes& pixel)
{
    // No source pixels are passed, so the callback has to set every channel of each pixel.
    Bitmap bitmap(size_t(width), size_t(height), size_t(channels), nullptr);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixel(x, y, bitmap.getPixel(size_t(x), size_t(y)));
    PNGEncoder::writePlain(bitmap, path);
}

void writeFlatPng(const std::string& path, int width, int height, unsigned char r,
                  unsigned char g, unsigned char b)
{
    writePng(path, width, height, 3,
             [&](int, int, unsigned char* p)
             {
                 p[0] = r;
                 p[1] = g;
                 p[2] = b;
             });
}

void writeGreyAlphaPng(const std::string& path, int width, int height, int g, int a)
{
    // With -c, Python puts "-c" in sys.argv[0], so the path is argv[1], the size argv[2] and
    // argv[3], and grey and alpha argv[4] and argv[5].
    const ProgramResult r = runProgram(
        VESTRA_PYTHON,
        {"-c", "import sys\nfrom PIL import Image\n"
               "Image.new('LA', (int(sys.argv[2]), int(sys.argv[3])), "
               "(int(sys.argv[4]), int(sys.argv[5]))).save(sys.argv[1])",
         QString::fromStdString(path), QString::number(width), QString::number(height),
         QString::number(g), QString::number(a)});
    if (r.exit_status != 0)
        throw std::runtime_error("PIL could not write " + path + ": " + r.describe());
}

void writeFloatExr(const std::string& path, int width, int height, float r, float g, float b)
{
    std::vector<float> data(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < data.size(); i += 3)
    {
        data[i] = r;
        data[i + 1] = g;
        data[i + 2] = b;
    }
    EXRSaveOptions options;
    options.float_samples = 1;
    EXREncoder::write(data.data(), size_t(width), size_t(height), 3, false, path, options);
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    // A failed open is caught here too, because writing to an unopened stream sets its fail state.
    if (!f)
        throw std::runtime_error("could not write " + path);
}

// A file that cannot be opened gives an empty string, just as an empty file does; nothing is
// thrown.
std::string readBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace guitest
