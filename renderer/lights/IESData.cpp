/*
 * Parses a photometric text into a table of candela values, normalises the table and prepares
 * sampling by it. read does the work for both constructors, in an order that matters: the integral
 * looks angles up through the guides, and the importance cells call getValue, which needs the
 * guides and the finished table. sampleDirection draws from the importance distribution, while
 * getIntensity reads the density of that same distribution from cell_density. Errors found in the
 * text are thrown as IESDatumExcep, so a constructed object holds a complete profile.
 */
#include "renderer/lights/IESData.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/TextScanner.h"
#include "renderer/base/FastTrig.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
const double kPiD = 3.141592653589793;
const float kPi = 3.14159265f;
const float kTwoPi = 6.28318531f;
const float kInvTwoPi = 0.15915494f;

// The cell of position x in [0, 1] among n as Distribution1D::density finds it: below 0 (or
// NaN) the first, at or above 1 the last.
inline int32_t densityCell(float x, int32_t n)
{
    // The upper end is tested before the cast, because converting a float beyond the integer's
    // range is undefined. With n = 64, x = 0.3 gives t = 19.2 and cell 19.
    const float t = x * static_cast<float>(n);
    if (t >= static_cast<float>(n))
        return n - 1;
    return t >= 0.0f ? std::min(static_cast<int32_t>(t), n - 1) : 0;
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skipWhitespace(TextScanner& s)
{
    while (s.position < s.size && isWhitespace(s.text[s.position]))
        ++s.position;
}

// Past the next line feed, or past a carriage return and a line feed right after it.
void skipLine(TextScanner& s)
{
    // The end of the text ends a line too. Anywhere before it at least one character is consumed,
    // which is what lets the search for TILT in read come to an end.
    while (s.position < s.size)
    {
        const char c = s.text[s.position++];
        if (c == '\n')
            return;
        if (c == '\r')
        {
            if (s.position < s.size && s.text[s.position] == '\n')
                ++s.position;
            return;
        }
    }
}

// Line breaks are skipped like blanks, so a run of numbers may spread over several lines. message
// tells which value failed.
void parseUnsigned(TextScanner& s, uint32_t& out, const char* message)
{
    skipWhitespace(s);
    if (!s.parseUnsignedInt(out))
        throw IESDatumExcep(message);
}

void parseDouble(TextScanner& s, double& out, const char* message)
{
    skipWhitespace(s);
    if (!s.parseDouble(out))
        throw IESDatumExcep(message);
}

void parseFloat(TextScanner& s, float& out, const char* message)
{
    skipWhitespace(s);
    if (!s.parseFloat(out))
        throw IESDatumExcep(message);
}

// The strict increase keeps the difference between neighbouring angles above 0, and
// verticalPosition and horizontalPosition divide by that difference. The vector is sized before
// anything is parsed, so the caller has to bound count first.
void readAngles(TextScanner& s, uint32_t count, std::vector<float>& angles, const char* message,
                const char* order_message)
{
    angles.resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        parseFloat(s, angles[i], message);
        if (!std::isfinite(angles[i]) || (i > 0 && !(angles[i] > angles[i - 1])))
            throw IESDatumExcep(order_message);
    }
}

// Compares each angle with i * last / (n - 1), to a relative 1e-5. The angles 0, 22.5, 45 pass; 0,
// 10, 45 fail, since 22.5 was expected in the middle.
bool anglesUniform(const std::vector<float>& a)
{
    const size_t n = a.size();
    if (n <= 1)
        return true;
    const float last = a[n - 1];
    for (size_t i = 0; i < n; ++i)
    {
        const float expected = static_cast<float>(i) * last / static_cast<float>(n - 1);
        // 0 against 0 would divide to NaN and fail. An expected 0 against another angle divides to
        // infinity and does fail, so angles that start elsewhere than 0 are not uniform.
        if (expected == 0.0f && a[i] == 0.0f)
            continue;
        if (!(std::fabs((expected - a[i]) / expected) <= 1e-5f))
            return false;
    }
    return true;
}
} // namespace

IESData::IESData(const std::string& path) : luminous_flux(0.0)
{
    std::string text;
    try
    {
        FileUtils::readEntireFile(path, text);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        // Rethrown as this class's own exception, so that a caller has one type to catch for both
        // unreadable and malformed files.
        throw IESDatumExcep("FileUtilsExcep: " + e.what());
    }
    read(text.data(), text.size());
}

IESData::IESData(const char* text, size_t size) : luminous_flux(0.0)
{
    read(text, size);
}

void IESData::read(const char* text, size_t size)
{
    // The scanner is given its size in 32 bits; a longer text would be cut short by the cast.
    if (size > std::numeric_limits<uint32_t>::max())
        throw IESDatumExcep("IES file too large.");
    TextScanner s(text, static_cast<uint32_t>(size));

    // Line breaks are not skipped here, so that an empty first line is noticed. The token found is
    // not compared with anything: whatever the first line names is accepted.
    while (s.position < s.size && (s.text[s.position] == ' ' || s.text[s.position] == '\t'))
        ++s.position;
    std::string_view token;
    if (!s.parseNonWSToken(token))
        throw IESDatumExcep("Parse error, first line empty");
    skipLine(s);

    // Each pass tries the token where a line starts and otherwise drops the rest of that line, so
    // keyword lines before TILT are passed over whatever they contain.
    for (;;)
    {
        if (s.position >= s.size)
            throw IESDatumExcep("Parse error, failed to find 'TILT'");
        s.parseAlphaToken(token);
        if (token == "TILT")
            break;
        skipLine(s);
    }
    if (!s.parseCString("="))
        throw IESDatumExcep("Parse error, expected '='");
    std::string_view tilt;
    s.parseAlphaToken(tilt);
    // Only INCLUDE puts tilt data into this text. After other values, such as NONE, the rest of
    // the line is dropped and the photometric numbers follow.
    const bool tilt_included = tilt == "INCLUDE";
    skipLine(s);
    skipWhitespace(s);
    if (tilt_included)
    {
        // Lamp-to-luminaire geometry, the number of angle and factor pairs, the angles, then
        // the factors: read past, so that the photometric numbers come from their own place.
        uint32_t geometry, pairs;
        parseUnsigned(s, geometry, "Error parsing tilt data");
        parseUnsigned(s, pairs, "Error parsing tilt data");
        // Counted in 64 bits because twice the number of pairs can exceed 32 bits. A count larger
        // than the data ends in a parse error at the end of the text.
        for (uint64_t i = 0; i < 2 * static_cast<uint64_t>(pairs); ++i)
        {
            double value;
            parseDouble(s, value, "Error parsing tilt data");
        }
    }

    uint32_t num_lamps, num_vertical, num_horizontal, photometric_type, units_type;
    double lumens_per_lamp, candela_multiplier, width, length, height, ballast_factor, future_use,
        input_watts;
    parseUnsigned(s, num_lamps, "Error parsing num_lamps");
    parseDouble(s, lumens_per_lamp, "Error parsing lumens_per_lamp");
    parseDouble(s, candela_multiplier, "Error parsing candela_multiplier");
    parseUnsigned(s, num_vertical, "Error parsing num_vertical_angles");
    parseUnsigned(s, num_horizontal, "Error parsing num_horizontal_angles");
    parseUnsigned(s, photometric_type, "Error parsing photometric_type");
    parseUnsigned(s, units_type, "Error parsing units_type");
    parseDouble(s, width, "Error parsing width");
    parseDouble(s, length, "Error parsing length");
    parseDouble(s, height, "Error parsing height");
    skipLine(s);
    skipWhitespace(s);
    parseDouble(s, ballast_factor, "Error parsing ballast_factor");
    parseDouble(s, future_use, "Error parsing future_use");
    parseDouble(s, input_watts, "Error parsing input_watts");
    skipLine(s);

    if (photometric_type != 1)
        throw IESDatumExcep("Error: only photometric files of type C supported.");

    // Each number takes at least one character and one separator, so the counts cannot ask
    // for more numbers than the rest of the text could hold; checked before anything is sized
    // by them.
    const uint64_t numbers = static_cast<uint64_t>(num_vertical) + num_horizontal +
                             static_cast<uint64_t>(num_vertical) * num_horizontal;
    // 19 vertical and 5 horizontal angles need 19 + 5 + 95 = 119 numbers, hence at least 237
    // characters. The 64-bit sum cannot overflow: with both counts at their 32-bit maximum it
    // comes to exactly 2^64 - 1.
    if (numbers > (static_cast<uint64_t>(s.size - s.position) + 1) / 2)
        throw IESDatumExcep("Angle and candela counts exceed the values in the file.");

    readAngles(s, num_vertical, vertical_angles, "Error parsing vertical angle",
               "Vertical angles must be finite and increase.");
    skipLine(s);
    if (vertical_angles.empty())
        throw IESDatumExcep("Vertical angles empty.");
    // verticalPosition depends on this: with a first angle of 0, an accepted theta has an angle at
    // or below it, so its index k - 1 exists.
    if (vertical_angles[0] != 0.0f)
        throw IESDatumExcep("Only IES files with vertical angles starting at 0 degrees supported.");

    readAngles(s, num_horizontal, horizontal_angles, "Error parsing horizontal angle",
               "Horizontal angles must be finite and increase.");
    skipLine(s);
    if (horizontal_angles.empty())
        throw IESDatumExcep("Horizontal angles empty.");

    try
    {
        // Columns are horizontal angles and rows vertical ones. The file lists all vertical values
        // for one horizontal angle after another, hence the order of the loops below.
        candela_values.resize(num_horizontal, num_vertical);
    }
    catch (const Vestra::Exception& e)
    {
        throw IESDatumExcep(e.what());
    }
    for (uint32_t h = 0; h < num_horizontal; ++h)
        for (uint32_t v = 0; v < num_vertical; ++v)
        {
            float& value = candela_values.elem(h, v);
            parseFloat(s, value, "Error parsing candela value.");
            if (!(value >= 0.0f && std::isfinite(value)))
                throw IESDatumExcep("Candela values must be finite and not negative.");
        }

    const float v_last = vertical_angles.back();
    // Entry k is the first angle that reaches k / 128 of the last one, from where verticalPosition
    // starts its walk. For the angles 0, 45, 90, entry 0 is 0, entries 1 to 64 are 1 and the rest
    // are 2.
    int32_t index = 0;
    for (int k = 0; k < kGuideSize; ++k)
    {
        const float a = static_cast<float>(k) * v_last / kGuideSize;
        while (vertical_angles[static_cast<size_t>(index)] < a &&
               index < static_cast<int32_t>(num_vertical) - 1)
            ++index;
        vertical_guide[k] = index;
    }
    // With a single vertical angle v_last is 0 and this is infinite, but max_theta is then 0 as
    // well, so the sum below stays 0 and the profile is refused.
    guide_scale = static_cast<float>(kGuideSize) / v_last;

    const float h_first = horizontal_angles.front(), h_last = horizontal_angles.back();
    // Starts at 1 because the entry is the upper end of an interval. Unlike the vertical guide it
    // moves on when an angle equals the step: for 0, 90, 180, entry 64 is already 2. A single
    // horizontal angle leaves 1 throughout, which horizontalPosition does not read.
    index = 1;
    for (int k = 0; k < kGuideSize; ++k)
    {
        const float a = h_first + static_cast<float>(k) * (h_last - h_first) / kGuideSize;
        while (index < static_cast<int32_t>(num_horizontal) - 1 &&
               !(horizontal_angles[static_cast<size_t>(index)] > a))
            ++index;
        horizontal_guide[k] = index;
    }
    horizontal_guide_scale =
        h_last > h_first ? static_cast<float>(kGuideSize) / (h_last - h_first) : 0.0f;
    max_theta = std::min(kPi, v_last * 0.017453292f);

    // The integral over every direction the profile lights: up to its last vertical angle,
    // which may lie above the horizon. The azimuth positions are found once for all rows.
    std::vector<Interval> azimuths;
    std::vector<char> lit;
    // Steps of 0.01 radians give 629 azimuths, and up to 315 polar angles in the loop below.
    for (double phi = 0.0; phi < 2.0 * kPiD; phi += 0.01)
    {
        Interval h;
        lit.push_back(horizontalPosition(static_cast<float>(phi), h));
        azimuths.push_back(h);
    }
    double sum = 0.0;
    for (double theta = 0.0; theta < max_theta; theta += 0.01)
    {
        Interval v;
        if (!verticalPosition(static_cast<float>(theta), v))
            continue;
        double row = 0.0;
        // An azimuth that is not lit left its interval unset, so lit has to be tested before
        // interpolating.
        for (size_t j = 0; j < azimuths.size(); ++j)
            if (lit[j])
                row += interpolate(v, azimuths[j]);
        // sin(theta) * 0.01 * 0.01 is the solid angle of one step in theta and phi.
        sum += row * std::sin(theta) * 0.01 * 0.01;
    }
    // Refuses a dark profile before the scale divides by sum; the negated test catches NaN as
    // well.
    if (!(sum > 0.0) || !std::isfinite(sum))
        throw IESDatumExcep("IES profile emits no light.");

    // A negative lumen value marks absolute photometry, where the candela values themselves give
    // the flux: a multiplier of 2 and a sum of 500 make 1000 lumens. Otherwise the lamps decide: 2
    // lamps of 1200 lumens make 2400.
    luminous_flux = lumens_per_lamp < 0.0 ? candela_multiplier * sum
                                          : lumens_per_lamp * static_cast<double>(num_lamps);
    // Tested as a float because getLuminousFlux returns one. A negative multiplier is caught here,
    // while a flux of 0 passes.
    if (!(luminous_flux >= 0.0 && std::isfinite(static_cast<float>(luminous_flux))))
        throw IESDatumExcep("IES luminous flux out of range.");

    // A constant 100 candela over a hemisphere sums to about 628, so the scale is about 0.01 and
    // the values become about 1.
    const float scale = static_cast<float>(2.0 * kPiD / sum);
    for (size_t i = 0; i < candela_values.numElements(); ++i)
        candela_values.getData()[i] *= scale;

    // The importance of each cell is the largest value at its centre and corners, so that
    // light between the centres is still reached, times the larger sine of its edges.
    const int n = kImportanceSize;
    // 65 x 65 corners for 64 x 64 cells, computed once because neighbouring cells share them.
    std::vector<float> corners(static_cast<size_t>((n + 1) * (n + 1)));
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
            corners[static_cast<size_t>(r * (n + 1) + c)] =
                getValue(static_cast<float>(r) / n * max_theta, static_cast<float>(c) / n * kTwoPi);
    Array2D<float> importance(n, n);
    for (int r = 0; r < n; ++r)
    {
        const float theta0 = static_cast<float>(r) / n * max_theta;
        const float theta1 = static_cast<float>(r + 1) / n * max_theta;
        // The top row begins at theta = 0, where the sine is 0. Taking the larger sine keeps that
        // row's weight above 0, so light around the axis can be drawn.
        const float weight = std::max(std::sin(theta0), std::sin(theta1));
        for (int c = 0; c < n; ++c)
        {
            // Two corners on the upper edge, and the two below them one row of 65 further on.
            const float* top = &corners[static_cast<size_t>(r * (n + 1) + c)];
            const float* bottom = top + (n + 1);
            const float centre = getValue((static_cast<float>(r) + 0.5f) / n * max_theta,
                                          (static_cast<float>(c) + 0.5f) / n * kTwoPi);
            const float v = std::max(std::max(centre, std::max(top[0], top[1])),
                                     std::max(bottom[0], bottom[1]));
            importance.elem(static_cast<size_t>(c), static_cast<size_t>(r)) = v * weight;
        }
    }
    distribution.build(importance);
    // A cell's centre lies inside it as the distribution indexes it, so its density there is
    // the cell's own.
    cell_density.resize(static_cast<size_t>(n * n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            cell_density[static_cast<size_t>(r * n + c)] = distribution.pdf(
                (static_cast<float>(c) + 0.5f) / n, (static_cast<float>(r) + 0.5f) / n);
}

// The distribution works on the unit square: x becomes phi over the full circle and y becomes
// theta up to max_theta.
Vec4f IESData::sampleDirection(float u1, float u2, float& density_out, float& intensity_out) const
{
    float x, y, p;
    distribution.sample(u1, u2, x, y, p);
    const float theta = y * max_theta, phi = x * kTwoPi;
    const float sin_theta = std::sin(theta);
    // The square covers 2 pi * max_theta in (phi, theta), and sin(theta) turns that into solid
    // angle. With p = 1 and max_theta = theta = pi / 2 the density is 1 / (6.283 * 1.571) = 0.101.
    density_out = sin_theta > 0.0f ? p / (kTwoPi * max_theta * sin_theta) : 0.0f;
    intensity_out = getValue(theta, phi);
    return Vec4f(std::cos(phi) * sin_theta, std::sin(phi) * sin_theta, std::cos(theta), 0.0f);
}

float IESData::getIntensity(const Vec4f& dir, float& density_out) const
{
    // acos(z) in effect, but accurate near the axis, where 1 / sin(theta) magnifies any error.
    const float r = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
    // fastAtan2(r, z) and fastAtan2(y, x) in lanes 0 and 1.
    const __m128 angles =
        fastAtan2x4(_mm_setr_ps(r, dir[1], 0.f, 0.f), _mm_setr_ps(dir[2], dir[0], 0.f, 0.f));
    // r is not negative, so theta lies between 0 and pi and is taken before the wrap, which only
    // phi needs.
    const float theta = _mm_cvtss_f32(angles);
    // phi + 2 pi where phi < 0, as a selection: the sign of phi is a coin toss.
    const __m128 wrapped = _mm_blendv_ps(angles, _mm_add_ps(angles, _mm_set1_ps(kTwoPi)),
                                         _mm_cmplt_ps(angles, _mm_setzero_ps()));
    const float phi = _mm_cvtss_f32(_mm_shuffle_ps(wrapped, wrapped, _MM_SHUFFLE(1, 1, 1, 1)));
    // Dividing by the actual length keeps the sine right for a direction that is slightly off unit
    // length.
    const float length = std::sqrt(r * r + dir[2] * dir[2]);
    const float sin_theta = length > 0.0f ? r / length : 0.0f;
    // Samples stop at max_theta, so the density beyond it is 0, as it is on the axis. For theta =
    // 0.5, phi = 1 and max_theta = pi / 2 the row is 20, the column 10 and the index 20 * 64 + 10
    // = 1290.
    if (theta <= max_theta && sin_theta > 0.0f)
        density_out = cell_density[static_cast<size_t>(
                          densityCell(theta / max_theta, kImportanceSize) * kImportanceSize +
                          densityCell(phi * kInvTwoPi, kImportanceSize))] /
                      (kTwoPi * max_theta * sin_theta);
    else
        density_out = 0.0f;
    return getValue(theta, phi);
}

// A single horizontal angle counts as uniform.
bool IESData::horizontalAnglesUniform() const
{
    return anglesUniform(horizontal_angles);
}

// The last angle, in degrees, is handed out even when the result is false.
bool IESData::verticalAnglesUniform(float& last_vertical_angle_out) const
{
    last_vertical_angle_out = vertical_angles.back();
    return anglesUniform(vertical_angles);
}
