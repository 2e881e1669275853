/*
 * Turns the text of a refraction file into a table evenly spaced in wavelength. The header is
 * parsed and checked first, then the rows fill two graphs over energy, one per column, and these
 * are read at 100 wavelengths. Members are written only after the last step that can throw, which
 * is what keeps the old data on failure.
 */
#include "renderer/spectra/ComplexIORData.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/TextScanner.h"
#include "renderer/spectra/SpectrumGraph.h"

#include <cmath>
#include <limits>

namespace
{

void skipWhitespace(TextScanner& scanner)
{
    while (scanner.position < scanner.size)
    {
        const char c = scanner.text[scanner.position];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++scanner.position;
    }
}

// Whether at least `needed` whitespace-separated tokens follow the position,
// counted without moving it. Stops as soon as it has seen enough.
bool hasTokens(const TextScanner& scanner, int64_t needed)
{
    // A token counts at its first character, whatever it holds: "1.5 abc" gives 2, and the bad one
    // is left for parseFloat to reject. The whitespace set must match skipWhitespace.
    int64_t count = 0;
    bool in_token = false;
    for (uint32_t i = scanner.position; i < scanner.size && count < needed; ++i)
    {
        const char c = scanner.text[i];
        const bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!ws && !in_token)
            ++count;
        in_token = !ws;
    }
    return count >= needed;
}

[[noreturn]] void parseFailed()
{
    throw Vestra::Exception("parse failed.");
}

} // namespace

void ComplexIORData::load(const std::string& path)
{
    std::string text;
    FileUtils::readEntireFileTextMode(path, text);
    loadFromText(text);
}

void ComplexIORData::loadFromText(const std::string& text)
{
    // The scanner takes a 32-bit size; without this check the cast below would drop the high bits
    // and cut the text short.
    if (text.size() > std::numeric_limits<uint32_t>::max())
        throw Vestra::Exception("Spectral data file too large.");
    TextScanner scanner(text.data(), (uint32_t)text.size());

    skipWhitespace(scanner);
    int32_t unit = 0;
    if (!scanner.parseInt(unit))
        parseFailed();
    if (unit != 1)
        throw Vestra::Exception("Only spectral units of eV supported right now.");

    float start = 0, end = 0;
    int32_t n = 0;
    skipWhitespace(scanner);
    if (!scanner.parseFloat(start))
        parseFailed();
    skipWhitespace(scanner);
    if (!scanner.parseFloat(end))
        parseFailed();
    skipWhitespace(scanner);
    if (!scanner.parseInt(n))
        parseFailed();
    skipWhitespace(scanner);

    // start may lie above end; only equal energies are refused.
    if (!std::isfinite(start) || !std::isfinite(end) || start == end)
        throw Vestra::Exception("Invalid energy range " + StringUtils::floatToString(start) +
                                " to " + StringUtils::floatToString(end) +
                                " eV: the energies must be finite and differ.");
    if (n < 1)
        throw Vestra::Exception("Invalid row count " + StringUtils::toString(n) +
                                ": the file must give at least 1.");
    // N + 1 rows of two numbers must be in the file before anything is
    // allocated for them; a short file fails as a short row would.
    const int64_t rows = (int64_t)n + 1;
    if (!hasTokens(scanner, 2 * rows))
        parseFailed();

    // The casts to int cannot overflow: n = 2147483647 would need 4294967296 tokens, more than the
    // bytes the size check lets through.
    SpectrumGraph a_graph((int)rows, start, end);
    SpectrumGraph b_graph((int)rows, start, end);
    for (int64_t t = 0; t < rows; ++t)
    {
        float a, b;
        if (!scanner.parseFloat(a))
            parseFailed();
        skipWhitespace(scanner);
        if (!scanner.parseFloat(b))
            parseFailed();
        skipWhitespace(scanner);
        a_graph.setValue((int)t, a);
        b_graph.setValue((int)t, b);
    }

    std::vector<std::pair<float, float>> resampled(100);
    for (int u = 0; u < 100; ++u)
    {
        // Even steps of about 3.05 nm are uneven in energy, which falls from about 3.108 eV at u =
        // 0 to 1.769 eV at u = 99.
        const float lambda = (float)(u / 99.0 * 302.0 + 399.0);
        // 1239.9967 eV nm: the program's value of hc.
        const float energy = 1239.9967f / lambda;
        resampled[u] = {a_graph.evaluate(energy), b_graph.evaluate(energy)};
    }

    samples.swap(resampled);
    num_samples = 100;
    start_wavelength = 399.0f;
    end_wavelength = 701.0f;
    // Samples per nm, so (wavelength - 399) times this is the sample position: 550 nm gives 49.5,
    // halfway between samples 49 and 50. It must change together with the range and the count.
    recip_spacing = 99.0f / 302.0f;
}
