/*
 * Turns the spectra and the wavelength and angle tables of a scene description into the renderer's
 * own spectrum and table objects. A spectrum is dispatched on its type code to a direct conversion
 * or, for a regular table, to a helper that pads the samples until the graph covers the path band.
 * Tabulated input is checked before a graph or table is built from it, and a Vestra::Exception
 * raised while converting leaves as a SceneLoaderExcep with the same text. Both kinds of table
 * take wavelengths in metres and hand them on in nanometres.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "foundation/Exception.h"
#include "graphics/Array2D.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/SpectrumGraph.h"

#include <cmath>
#include <vector>

namespace Vestra
{

namespace
{

// Path wavelengths lie in [400, 700) nm. A graph evaluated at them must reach below the first
// and beyond the last, so its samples are padded out to this band and a little past it.
const double PATH_BAND_START_NM = 400.0;
const double PATH_BAND_END_NM = 700.0;
const double PAD_MARGIN_NM = 1.0;
// More samples than this for one tabulated spectrum means a step too fine for its range.
const double MAX_GRAPH_SAMPLES = 1 << 20;

// Twenty-one values from 450 to 650 nm have a step of 10 nm. One step beyond the start is 440,
// still above 400, so pad_low is 1 + ceil(41 / 10) = 6; pad_high is 6 likewise, and the graph
// holds 33 samples from 390 to 710 nm.
RefPtr<::Spectrum> buildRegularGraph(const RegularSpectrum& regular)
{
    const size_t n = regular.values.size();
    if (n < 2)
        throw SceneLoaderExcep("A regular tabulated spectrum needs at least two values; it has " +
                               std::to_string(n) + ".");
    const double start = regular.start_wavelength, end = regular.end_wavelength;
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start))
        throw SceneLoaderExcep(
            "The end wavelength of a regular tabulated spectrum must lie above its start.");
    // n values span n - 1 steps, so a single value would divide by zero here.
    const double step = (end - start) / (double)(n - 1);

    // The first and the last value repeated one step beyond either end, and further where the
    // table stops short of the path band, so every path wavelength falls between two samples.
    double pad_low = 1, pad_high = 1;
    const double start_nm = (start - step) * 1e9, end_nm = (end + step) * 1e9, step_nm = step * 1e9;
    if (start_nm > PATH_BAND_START_NM)
        pad_low = 1 + std::ceil((start_nm - (PATH_BAND_START_NM - PAD_MARGIN_NM)) / step_nm);
    if (end_nm < PATH_BAND_END_NM)
        pad_high = 1 + std::ceil(((PATH_BAND_END_NM + PAD_MARGIN_NM) - end_nm) / step_nm);
    // Tested on doubles, before the casts to size_t: a vanishing step makes the pads infinite, and
    // a double too large for size_t has no defined conversion. The negated form refuses NaN as
    // well.
    if (!((double)n + pad_low + pad_high <= MAX_GRAPH_SAMPLES))
        throw SceneLoaderExcep("A regular tabulated spectrum from " + std::to_string(start * 1e9) +
                               " to " + std::to_string(end * 1e9) +
                               " nm is sampled too finely to cover 400 to 700 nm.");

    const size_t lo = (size_t)pad_low, hi = (size_t)pad_high;
    std::vector<float> values(lo + n + hi);
    for (size_t i = 0; i < lo; ++i)
        values[i] = (float)regular.values[0];
    for (size_t i = 0; i < n; ++i)
        values[lo + i] = (float)regular.values[i];
    for (size_t i = 0; i < hi; ++i)
        values[lo + n + i] = (float)regular.values[n - 1];

    const float graph_start = (float)((start - (double)lo * step) * 1e9);
    const float graph_end = (float)((end + (double)hi * step) * 1e9);
    // Narrowing to float can overflow to infinity or round two close ends to the same value, so
    // the range is checked again in the form in which it is handed over.
    if (!std::isfinite(graph_start) || !std::isfinite(graph_end) || !(graph_end > graph_start))
        throw SceneLoaderExcep("A regular tabulated spectrum from " + std::to_string(start * 1e9) +
                               " to " + std::to_string(end * 1e9) +
                               " nm lies outside the wavelengths the renderer can hold.");
    return RefPtr<::Spectrum>(
        new SpectrumGraph((int32_t)values.size(), values.data(), graph_start, graph_end, 1.0));
}

} // namespace

RefPtr<::Spectrum> SceneLoader::buildSpectrum(const Reference<Spectrum>& source)
{
    if (source.isNull())
        throw SceneLoaderExcep("Internal error: no spectrum to convert.");
    try
    {
        // The type code alone selects the static_cast, so a code must belong to the class named in
        // its case.
        switch (source->getType())
        {
        case 0:
        {
            // The plain name is the API's class in Vestra; the leading :: picks the renderer's
            // class of the same name.
            const BlackBodySpectrum& bb = static_cast<const BlackBodySpectrum&>(*source);
            const ::BlackBodySpectrum emitter((float)bb.temperature, (float)bb.gain);
            // Sample i at 399 + i x 302 / 31 nm.
            return RefPtr<::Spectrum>(new SpectrumGraph(emitter, 32, 399.f, 701.f));
        }
        case 1:
        {
            const PeakSpectrum& peak = static_cast<const PeakSpectrum&>(*source);
            // The API gives a lower edge and a width, the renderer takes two edges: 500 and 50
            // become 500 and 550.
            return RefPtr<::Spectrum>(
                new ::PeakSpectrum((float)peak.peak_min, (float)(peak.peak_min + peak.peak_width),
                                   (float)peak.peak_value, (float)peak.base_value));
        }
        case 2:
        {
            const RGBSpectrum& rgb = static_cast<const RGBSpectrum&>(*source);
            const float gamma = (float)rgb.gamma;
            float c[3];
            for (int i = 0; i < 3; ++i)
            {
                const float v = (float)rgb.rgb[i];
                // pow of a negative base with a fractional gamma is NaN, hence the clamp before
                // it. A component of 0.5 with gamma 2 becomes 0.25.
                c[i] = std::pow(v >= 0.f ? v : 0.f, gamma); // NaN counts as 0 too
            }
            return RefPtr<::Spectrum>(new ::RGBSpectrum(Colour3f(c[0], c[1], c[2])));
        }
        case 3:
            return buildRegularGraph(static_cast<const RegularSpectrum&>(*source));
        case 4:
            return RefPtr<::Spectrum>(
                new ::UniformSpectrum((float)static_cast<const UniformSpectrum&>(*source).value));
        default:
            throw SceneLoaderExcep("convert spectrum Error.");
        }
    }
    catch (Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

// Null data is accepted and gives a null table, unlike buildSpectrum, which throws on a null
// source.
std::unique_ptr<::InterpolatedTable2D> SceneLoader::buildAngleWavelengthTable(
    const Reference<TabulatedSpectralData>& data)
{
    if (data.isNull())
        return std::unique_ptr<::InterpolatedTable2D>();

    const int64_t rows = data->num_rows, columns = data->num_columns;
    if (rows < 2 || columns < 2)
        throw SceneLoaderExcep("A wavelength and angle table needs at least two rows and two "
                               "columns; it has " +
                               std::to_string(rows) + " x " + std::to_string(columns) + ".");
    // The copy below reads values up to index rows x columns - 1 without another check, so the
    // count must match exactly.
    if ((int64_t)data->values.size() != rows * columns)
        throw SceneLoaderExcep("A wavelength and angle table of " + std::to_string(rows) + " x " +
                               std::to_string(columns) + " holds " +
                               std::to_string(data->values.size()) + " values.");
    const float x0 = (float)data->start_wavelength * 1e9f;
    const float x1 = (float)data->end_wavelength * 1e9f;
    // Two distinct ends can round to the same float, so the order is tested on the converted
    // values.
    if (!std::isfinite(x0) || !std::isfinite(x1) || !(x1 > x0))
        throw SceneLoaderExcep(
            "The end wavelength of a wavelength and angle table must lie above its start.");

    try
    {
        // x runs over the rows (wavelength), y over the columns (angle of incidence).
        Array2D<float> grid((size_t)rows, (size_t)columns);
        // The source is row-major: in a 3 x 4 table, row 1 and column 2 is value 1 x 4 + 2 = 6.
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = 0; j < columns; ++j)
                grid.elem((size_t)i, (size_t)j) = (float)data->values[(size_t)(i * columns + j)];
        return std::unique_ptr<::InterpolatedTable2D>(
            new ::InterpolatedTable2D(grid, x0, x1, 0.f, 1.5707964f));
    }
    catch (Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

} // namespace Vestra
