/*
 * Sets up what media have in common and tracks which of them a path is inside. Construction
 * settles the index of refraction from a table, from a Cauchy term or as a constant, and the base
 * class answers optional queries with neutral defaults. The stack keeps media sorted by
 * precedence, with the strongest last. Ask whether a crossing counts before applying it, because
 * the answer for an exit assumes that the medium being left is still on the stack.
 */
#include "renderer/media/Medium.h"

#include <cfloat>

namespace
{

const IORTable& checkedTable(const std::string& name, const IORTable& table)
{
    // Two values are the least that span an interval; the spacing is later computed from count -
    // 1.
    if (table.values.size() < 2 || table.count != static_cast<int32_t>(table.values.size()))
        throw MediumExcep("Medium '" + name +
                          "': an index of refraction table needs at least 2 values (and its count "
                          "must match them).");
    // The negated comparison also turns away NaN bounds.
    if (!(table.end > table.start))
        throw MediumExcep("Medium '" + name +
                          "': the index of refraction table must end above the wavelength it "
                          "starts at.");
    return table;
}

} // namespace

Medium::Medium(const std::string& name_, int32_t precedence_, bool hero_lane_,
               PhaseFunction* phase_function_, bool fast_sss_, float ior_, float cauchy_b,
               const IORTable* table)
    : ior(ior_), phase_function(phase_function_), name(name_), precedence(precedence_),
      hero_lane(hero_lane_), dispersive(false), fast_sss(fast_sss_)
{
    // A table takes priority: cauchy_b is ignored when one is given.
    if (table)
    {
        // Validation comes first because the spacing below divides by the table's range.
        ior_table = checkedTable(name, *table);
        // The spacing follows from the range; a caller's rounding of it is not kept.
        ior_table.inverse_spacing =
            static_cast<float>(ior_table.count - 1) / (ior_table.end - ior_table.start);
        // A table of equal values leaves the medium non-dispersive, and comparing with the first
        // value is enough to find out.
        const float first = ior_table.values[0];
        for (float v : ior_table.values)
            if (!(v == first)) // a NaN counts as different
                dispersive = true;
        // The table's value at 550 nm replaces the constructor's ior.
        ior = ior_table.lookup(550.0f);
    }
    else if (cauchy_b != 0.0f)
    {
        const int32_t n = 64;
        std::vector<float> values(n);
        for (int32_t i = 0; i < n; ++i)
        {
            // 64 samples in 63 equal steps, from 399 nm at i = 0 to 701 nm at i = 63.
            const float wavelength_nm = 399.0f + static_cast<float>(i) * 302.0f / 63.0f;
            const float um = wavelength_nm * 0.001f;
            // Cauchy's formula with the wavelength in micrometres: ior 1.5 and coefficient 0.004
            // give 1.516 at 0.5 um.
            const float v = ior + cauchy_b / (um * um);
            // Keeps the index at 1 or above when a negative coefficient pulls it down; NaN also
            // becomes 1.
            values[static_cast<size_t>(i)] = v > 1.0f ? v : 1.0f;
        }
        ior_table = IORTable::regular(std::move(values), 399.0f, 701.0f);
        dispersive = true;
    }
}

Medium::~Medium() {}

float Medium::scatteringCoefficient(ThreadContext&, const Vec4f&, float) const
{
    return 0.0f;
}

float Medium::maxExtinction(const Vec4f&, const Vec4f&, const SpectralVector&) const
{
    return 0.0f;
}

// Writes nothing, so the output keeps whatever the caller put there.
void Medium::fastSSSTransmittance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&,
                                  bool, float, SampleSource&, SpectralVector&) const
{
}

void Medium::evaluateEmission(ThreadContext&, const Vec4f&, const SpectralVector&,
                              SpectralVector& out) const
{
    out = SpectralVector(0.0f);
}

VoidMedium::VoidMedium() : Medium("void_medium", 1, false, nullptr, false, 1.0f, 0.0f) {}

float VoidMedium::sampleScatterDistance(ThreadContext&, const Vec4f&, const Vec4f&,
                                        const SpectralVector&, SampleSource&, float,
                                        SpectralVector&, bool, float&, float&) const
{
    // Reads as a pass for any shorter segment. The weight and both densities are left as the
    // caller set them.
    return FLT_MAX;
}

void VoidMedium::evaluateTransmittance(ThreadContext&, const Vec4f&, const Vec4f&,
                                       const SpectralVector&, bool, float, SampleSource&,
                                       SpectralVector& transmittance_out, bool, bool,
                                       float& fwd_out, float& rev_out) const
{
    transmittance_out = SpectralVector(1.0f);
    fwd_out = 1.0f;
    rev_out = 1.0f;
}

float VoidMedium::scatteringAlbedo(ThreadContext&, const Vec4f&, const SpectralVector&) const
{
    return 1.0f;
}

bool MediumStack::insert(const Medium* medium)
{
    // A null medium or a full stack is refused and leaves the stack unchanged.
    if (!medium || count >= MAX_MEDIA)
        return false;
    size_t at = 0;
    // Equal precedences go after those already present: inserting 2 into 1, 3, 3 lands at index 1,
    // inserting 3 lands at the end.
    while (at < count && media[at]->precedence <= medium->precedence)
        ++at;
    // Shifting from the back keeps entries from being overwritten before they are moved.
    for (size_t i = count; i > at; --i)
        media[i] = media[i - 1];
    media[at] = medium;
    ++count;
    return true;
}

bool MediumStack::remove(const Medium* medium)
{
    // Matches by identity, not precedence, and takes out one entry only, so a medium entered twice
    // must be left twice.
    for (size_t i = 0; i < count; ++i)
        if (media[i] == medium)
        {
            for (size_t j = i + 1; j < count; ++j)
                media[j - 1] = media[j];
            --count;
            return true;
        }
    return false;
}

size_t MediumStack::countWithPrecedence(int32_t p) const
{
    size_t n = 0;
    for (size_t i = 0; i < count; ++i)
        if (media[i]->precedence == p)
            ++n;
    return n;
}

bool MediumStack::crossingCounts(const Medium* m, bool entering) const
{
    // With no medium, or nothing on the stack to outrank it, the boundary counts.
    if (!m || count == 0)
        return true;
    const int32_t p = m->precedence;
    // The last entry has the highest precedence because insertion keeps the order.
    const int32_t q = media[count - 1]->precedence;
    if (p != q)
        return p > q;
    // Media of equal precedence act as one: entering a second does not count, nor does leaving
    // while two remain (count 2), but leaving the last one (count 1) does.
    return !entering && countWithPrecedence(p) == 1;
}

bool MediumStack::applyCrossing(bool entering, const Medium* m)
{
    if (!m)
        return true;
    // False means that the stack was full on entry or that the medium was not on it on exit.
    return entering ? insert(m) : remove(m);
}
