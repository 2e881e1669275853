/*
 * Turns spectrum elements of the scene XML into spectrum objects and spectral tables. The child
 * found in a container picks the spectrum kind. Both tabulated forms run the same course: reject
 * unexpected children, read the header fields, check the counts and then the wavelengths, and only
 * then read the numbers. That order matters, because the checked counts are cast to unsigned and
 * decide how many numbers readNumbers asks for. A failed check or read throws SceneParserExcep
 * with the element's context attached, so no half-filled object reaches the caller.
 */
#include "api/materials/MaterialClasses.h"
#include "api/parser/SceneParser.h"
#include "api/materials/Spectrum.h"
#include "foundation/TextScanner.h"

#include <cstring>
#include <limits>
#include <string>

namespace Vestra
{

namespace
{

// Returns std::string so that callers can append it to a plain literal with +.
std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Keeps malformed text apart from text that ran out, so the table reader can report them
// differently.
enum class ListResult
{
    Complete,
    BadNumber,
    EndOfText
};

// Takes `count` numbers from the text, one at a time, so the vector only ever grows with
// numbers actually present: a declared count never drives an allocation by itself.
ListResult readNumbers(const char* text, uint64_t count, Vector<double>& out)
{
    // Needs a non-null, zero-terminated text, since strlen walks it to the end.
    const size_t length = std::strlen(text);
    // The scanner's positions are 32-bit; no values text near 4 GiB is a real table.
    if (length > std::numeric_limits<uint32_t>::max())
        return ListResult::BadNumber;
    TextScanner scanner(text, static_cast<uint32_t>(length));
    for (uint64_t i = 0; i < count; ++i)
    {
        // Blanks are skipped first, so trailing white space counts as the end of the text and not
        // as a bad number: for a count of 3, "1 2 " gives EndOfText while "1 2 x" gives BadNumber.
        while (scanner.position < scanner.size && isBlank(text[scanner.position]))
            ++scanner.position;
        if (scanner.position == scanner.size)
            return ListResult::EndOfText;
        double x;
        // x has no value until the parse succeeds, so it is stored only after this test.
        if (!scanner.parseDouble(x))
            return ListResult::BadNumber;
        out.push_back(x);
    }
    return ListResult::Complete;
}

// Both limits are inclusive: a range of exactly 0.4e-6 to 0.7e-6 m passes, while 0.41e-6 to 0.7e-6
// throws.
void checkWavelengths(pugi::xml_node element, double start, double end)
{
    if (start > 0.4e-6)
        throw SceneParserExcep("start_wavelength must be <= 0.4e-6 m (400 nm)." + context(element));
    if (end < 0.7e-6)
        throw SceneParserExcep("end_wavelength must be >= 0.7e-6 m (700 nm)." + context(element));
}

// Accepts 2 to 1000000 inclusive. Callers rely on the lower bound before casting the count to
// uint64_t, where -1 would become 18446744073709551615.
void checkCount(pugi::xml_node element, int32_t n, const char* name)
{
    if (n < 2)
        throw SceneParserExcep(std::string(name) + " must be >= 2." + context(element));
    if (n > 1000000)
        throw SceneParserExcep(std::string(name) + " must be <= 1e6." + context(element));
}

const char* valuesText(pugi::xml_node element)
{
    // The return value is dropped: the call is made for its own handling of the child, ahead of
    // fetching the text.
    SceneParser::getChildElement(element, "values");
    return SceneParseUtils::getElementText(element.child("values"));
}

} // namespace

Reference<Spectrum> SceneParser::parseSpectrum(pugi::xml_node container)
{
    static const char* const kinds[] = {"blackbody",         "peak", "rgb", "uniform",
                                        "regular_tabulated", nullptr};
    // The list ends in nullptr because no length is passed with it. Keep it in step with the tests
    // below: a kind listed here but not tested there would end at the final throw.
    checkChildElements(container, kinds);

    // A missing child gives an empty pugi node, which tests false, so control moves on to the next
    // kind; the first one present in this order wins.
    if (pugi::xml_node e = container.child("blackbody"))
    {
        static const char* const names[] = {"temperature", "gain", nullptr};
        checkForUnexpectedElements(e, names);
        const double temperature = getChildReal(e, "temperature");
        const double gain = getChildReal(e, "gain");
        return Reference<Spectrum>(new BlackBodySpectrum(temperature, gain));
    }
    // Rewraps the pointer to change the reference's type to the base class. The temporary lives
    // until the end of the statement, so the object stays held while the second reference is made.
    if (pugi::xml_node e = container.child("peak"))
        return Reference<Spectrum>(parsePeakSpectrum(e).getPointer());
    if (pugi::xml_node e = container.child("rgb"))
    {
        static const char* const names[] = {"rgb", "gamma", nullptr};
        checkForUnexpectedElements(e, names);
        const Vec3d rgb = getChildVec3(e, "rgb");
        // The default is the float nearest 2.2 widened to double, about 2.20000005, which is not
        // the same value as the double literal 2.2.
        const double gamma = getChildRealOrDefault(e, "gamma", static_cast<double>(2.2f));
        return Reference<Spectrum>(new RGBSpectrum(rgb.x, rgb.y, rgb.z, gamma));
    }
    if (pugi::xml_node e = container.child("uniform"))
    {
        static const char* const names[] = {"value", nullptr};
        checkForUnexpectedElements(e, names);
        return Reference<Spectrum>(new UniformSpectrum(getChildReal(e, "value")));
    }
    if (pugi::xml_node e = container.child("regular_tabulated"))
        return Reference<Spectrum>(parseRegularTabulatedSpectrum(e).getPointer());
    throw SceneParserExcep("Spectrum: invalid child: " + context(container));
}

Reference<PeakSpectrum> SceneParser::parsePeakSpectrum(pugi::xml_node element)
{
    static const char* const names[] = {"peak_min", "peak_width", "peak_value", "base_value",
                                        nullptr};
    checkForUnexpectedElements(element, names);
    const double peak_min = getChildReal(element, "peak_min");
    const double peak_width = getChildReal(element, "peak_width");
    const double peak_value = getChildReal(element, "peak_value");
    const double base_value = getChildReal(element, "base_value");
    return Reference<PeakSpectrum>(new PeakSpectrum(peak_min, peak_width, peak_value, base_value));
}

Reference<RegularSpectrum> SceneParser::parseRegularTabulatedSpectrum(pugi::xml_node element)
{
    static const char* const names[] = {"start_wavelength", "end_wavelength", "num_values",
                                        "values", nullptr};
    checkForUnexpectedElements(element, names);
    const double start = getChildReal(element, "start_wavelength");
    const double end = getChildReal(element, "end_wavelength");
    const int32_t num_values = getChildInt(element, "num_values");
    checkCount(element, num_values, "num_values");
    checkWavelengths(element, start, end);

    const char* text = valuesText(element);
    Vector<double> values;
    // Both kinds of failure share one message here. Past this test the vector holds exactly
    // num_values numbers.
    if (readNumbers(text, static_cast<uint64_t>(num_values), values) != ListResult::Complete)
        throw SceneParserExcep("Syntax error while parsing data." + context(element));
    return Reference<RegularSpectrum>(new RegularSpectrum(start, end, values));
}

Reference<TabulatedSpectralData> SceneParser::parseTabulatedSpectralData(pugi::xml_node element)
{
    static const char* const names[] = {"start_wavelength", "end_wavelength", "num_rows",
                                        "num_columns",      "values",         nullptr};
    checkForUnexpectedElements(element, names);
    const double start = getChildReal(element, "start_wavelength");
    const double end = getChildReal(element, "end_wavelength");
    const int32_t num_rows = getChildInt(element, "num_rows");
    checkCount(element, num_rows, "num_rows");
    const int32_t num_columns = getChildInt(element, "num_columns");
    checkCount(element, num_columns, "num_columns");
    checkWavelengths(element, start, end);

    const char* text = valuesText(element);
    Reference<TabulatedSpectralData> table(new TabulatedSpectralData());
    // Up to 10^12 values may be declared; they are read as they come, so a short text fails
    // after as many numbers as it holds.
    const uint64_t count = static_cast<uint64_t>(num_rows) * static_cast<uint64_t>(num_columns);
    // The factors were widened before multiplying, as 1000000 * 1000000 does not fit in 32 bits.
    // Numbers go straight into the table, whose reference frees it if a case below throws.
    switch (readNumbers(text, count, table->values))
    {
    case ListResult::Complete:
        break;
    case ListResult::BadNumber:
        throw SceneParserExcep("Syntax error while parsing data." + context(element));
    case ListResult::EndOfText:
        throw SceneParserExcep("Reached end of string while parsing data." + context(element));
    }
    // Reached only with a full table, so the stored sizes match the data: 2 rows and 3 columns
    // come with 6 values.
    table->start_wavelength = start;
    table->end_wavelength = end;
    table->num_rows = num_rows;
    table->num_columns = num_columns;
    return table;
}

} // namespace Vestra
