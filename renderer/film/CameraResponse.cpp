#include "renderer/film/ToneMapper.h"

#include "foundation/FileUtils.h"
#include "foundation/TextScanner.h"
#include "renderer/spectra/IrregularSpectrum.h"

#include <cmath>
#include <limits>

namespace
{

const int kSamplesPerList = 1024;

[[noreturn]] void readError()
{
    throw ToneMapperExcep("Error while reading file.");
}

// Moves past the end of the current line: LF, CR LF or a lone CR, or the end of the text.
void skipLine(TextScanner& in)
{
    while (in.position < in.size)
    {
        const char c = in.text[in.position++];
        if (c == '\n')
            return;
        if (c == '\r')
        {
            if (in.position < in.size && in.text[in.position] == '\n')
                ++in.position;
            return;
        }
    }
}

void skipBlanks(TextScanner& in)
{
    while (in.position < in.size)
    {
        const char c = in.text[in.position];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return;
        ++in.position;
    }
}

// One list of kSamplesPerList finite numbers, each followed by any blanks.
void readList(TextScanner& in, double* out)
{
    for (int i = 0; i < kSamplesPerList; ++i)
    {
        if (!in.parseDouble(out[i]) || !std::isfinite(out[i]))
            readError();
        skipBlanks(in);
    }
}

} // namespace

void parseCameraResponseCurves(const char* text, size_t size, CameraResponseCurves& curves_out)
{
    // The scanner's positions are 32-bit; a real response file is some tens of kilobytes.
    if (size > std::numeric_limits<uint32_t>::max())
        readError();
    TextScanner in(text, (uint32_t)size);
    CameraResponseCurves curves;
    double abscissae[kSamplesPerList], responses[kSamplesPerList];
    for (int c = 0; c < 3; ++c)
    {
        for (int k = 0; k < 3; ++k)
            skipLine(in);
        readList(in, abscissae);
        // Interpolation needs strictly increasing positions, also once they are floats.
        for (int i = 0; i < kSamplesPerList; ++i)
            if (!std::isfinite((float)abscissae[i]) ||
                (i > 0 && !((float)abscissae[i] > (float)abscissae[i - 1])))
                readError();
        skipLine(in);
        readList(in, responses);

        const IrregularSpectrum response(abscissae, responses, kSamplesPerList);
        for (int j = 0; j < CameraResponseCurves::kNumValues; ++j)
        {
            const float value =
                response.evaluate((float)j / (float)(CameraResponseCurves::kNumValues - 1));
            // Finite doubles can still overflow float.
            if (!std::isfinite(value))
                readError();
            curves.curve[c][j] = value;
        }
    }
    curves_out = curves;
}

void loadCameraResponseCurves(const std::string& path, CameraResponseCurves& curves_out)
{
    std::string text;
    try
    {
        FileUtils::readEntireFile(FileUtils::findActualPath(path), text);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw ToneMapperExcep("Failed to load camera response function from file \"" + path +
                              "\": " + e.what());
    }
    parseCameraResponseCurves(text.data(), text.size(), curves_out);
}
