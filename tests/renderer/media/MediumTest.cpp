/*
 * Checks two things that work together when a path passes through nested media: the Medium base
 * class with its index of refraction data, and the MediumStack that tracks which media the path is
 * inside. The medium tests build objects from a constant index, a Cauchy coefficient or an
 * IORTable, then read back the resulting table, the dispersive flag and interpolated values. The
 * stack tests insert media by address, so the media must outlive the stack. They rely on entries
 * being sorted by rising precedence with the winning medium last, and crossing decisions and
 * updates are checked against that order.
 */
#include "renderer/media/Medium.h"

#include "renderer/base/SampleSource.h"
#include "renderer/base/ThreadContext.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// A medium with nothing but the interface's data: the operations are never called.
class PlainMedium : public Medium
{
public:
    // The defaults describe a non-dispersive medium of index 1, so the stack tests pass just a
    // precedence while the index tests fill in the rest.
    PlainMedium(int32_t precedence, float ior = 1.0f, float cauchy_b = 0.0f,
                const IORTable* table = nullptr)
        : Medium("plain", precedence, false, nullptr, false, ior, cauchy_b, table)
    {
    }
    float sampleScatterDistance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&,
                                SampleSource&, float, SpectralVector&, bool, float&,
                                float&) const override
    {
        return 0.0f;
    }
    void evaluateTransmittance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&,
                               bool, float, SampleSource&, SpectralVector&, bool, bool, float&,
                               float&) const override
    {
    }
    float scatteringAlbedo(ThreadContext&, const Vec4f&, const SpectralVector&) const override
    {
        return 0.0f;
    }
};

// Turns a constructor failure into text that can be compared. Just MediumExcep is caught, so an
// exception of an unrelated type escapes and fails the calling test instead of being taken for the
// expected refusal.
std::string constructionError(const IORTable& table)
{
    try
    {
        PlainMedium m(1, 1.0f, 0.0f, &table);
    }
    catch (const MediumExcep& e)
    {
        return e.what();
    }
    return "";
}
} // namespace

TEST(MediumTest, CauchyCoefficientMakesA64EntryTable)
{
    // The coefficient works on wavelengths in micrometres: at 399 nm the index is 1.5 + 0.01 /
    // 0.399^2 = 1.5628. An unconverted 399 would make the term vanish.
    const PlainMedium m(1, 1.5f, 0.01f);
    ASSERT_EQ(m.ior_table.count, 64);
    ASSERT_EQ(m.ior_table.values.size(), 64u);
    EXPECT_TRUE(m.dispersive);
    EXPECT_EQ(m.ior, 1.5f); // the given index stays
    EXPECT_EQ(m.ior_table.start, 399.0f);
    EXPECT_EQ(m.ior_table.end, 701.0f);
    // The 64 entries have 63 gaps between them over 302 nm, so the spacing is about 4.79 nm;
    // dividing by 64 would shift each entry after the first.
    EXPECT_FLOAT_EQ(m.ior_table.inverse_spacing, 63.0f / 302.0f);
    EXPECT_NEAR(m.ior_table.values[0], 1.5 + 0.01 / (0.399 * 0.399), 1e-5);
    EXPECT_NEAR(m.iorAt(399.0f), 1.5628, 1e-4);
    EXPECT_NEAR(m.ior_table.values[63], 1.5 + 0.01 / (0.701 * 0.701), 1e-5);
    // Entry 10 lies at 399 + 10 * 302 / 63 nm.
    const double w10 = (399.0 + 10.0 * 302.0 / 63.0) * 0.001;
    EXPECT_NEAR(m.iorAt(static_cast<float>(w10 * 1000.0)), 1.5 + 0.01 / (w10 * w10), 1e-5);
    // Between entries the lookup is linear.
    const float mid = 0.5f * (m.ior_table.values[3] + m.ior_table.values[4]);
    // Position 3.5 in the table weighs entries 3 and 4 equally, which is why the plain average is
    // the expected value rather than the Cauchy formula.
    EXPECT_NEAR(m.iorAt(399.0f + 3.5f * 302.0f / 63.0f), mid, 1e-6);
}

TEST(MediumTest, NegativeCauchyCoefficientClampsToOne)
{
    // The limit applies entry by entry: 1.05 - 0.1256 = 0.9244 at 399 nm is raised to 1, while the
    // far end keeps its computed value. The table therefore mixes clamped and unclamped entries.
    const PlainMedium m(1, 1.05f, -0.02f);
    ASSERT_EQ(m.ior_table.count, 64);
    for (float v : m.ior_table.values)
        EXPECT_GE(v, 1.0f);
    // 1.05 - 0.02 / 0.399^2 < 1: exactly 1.
    EXPECT_EQ(m.ior_table.values[0], 1.0f);
    // 1.05 - 0.02 / 0.701^2 = 1.0093 stays.
    EXPECT_NEAR(m.ior_table.values[63], 1.05 - 0.02 / (0.701 * 0.701), 1e-5);
}

TEST(MediumTest, WithoutTableOrCauchyTheIndexIsConstant)
{
    const PlainMedium m(1, 1.33f);
    // With no table to read, iorAt must fall back to the stored index, and the exact comparison
    // shows that it passes through unchanged.
    EXPECT_TRUE(m.ior_table.values.empty());
    EXPECT_FALSE(m.dispersive);
    EXPECT_EQ(m.iorAt(400.0f), 1.33f);
}

TEST(MediumTest, ConstantTableIsNotDispersive)
{
    // Dispersion is judged by the values, not by the presence of a table. The count of 3 shows
    // that the given table is kept even when constant, and that the coefficient 0.5 did not
    // produce its own 64 entries.
    const IORTable table = IORTable::regular({1.4f, 1.4f, 1.4f}, 400.0f, 700.0f);
    const PlainMedium m(1, 9.0f, 0.5f, &table); // the table overrides both
    EXPECT_FALSE(m.dispersive);
    EXPECT_EQ(m.ior, 1.4f);
    EXPECT_EQ(m.ior_table.count, 3);
}

TEST(MediumTest, NaNInTableCountsAsDispersive)
{
    // NaN compares unequal to everything, itself included, so a table holding one cannot be taken
    // for constant.
    const IORTable table =
        IORTable::regular({1.4f, std::numeric_limits<float>::quiet_NaN()}, 400.0f, 700.0f);
    const PlainMedium m(1, 1.0f, 0.0f, &table);
    EXPECT_TRUE(m.dispersive);
}

TEST(MediumTest, TableLookupAndExtrapolationBelowStart)
{
    struct Case
    {
        float start, end;
        std::vector<float> values;
        float expected_ior; // at 550 nm
    };
    // The lookup position is t = (550 - start) / spacing. In the first case t = 150 / 100 = 1.5,
    // giving 1.4 + 0.5 * 0.2 = 1.5. In the second, t = -0.5 gives 1.5 - 0.5 * (1.4 - 1.5) = 1.55.
    // Extrapolation stops one full spacing below the start, and t = -1 itself already takes the
    // first value; above the end there is none.
    const Case cases[] = {
        // Interpolated inside: 550 is halfway between 500 and 600.
        {400.0f, 700.0f, {1.3f, 1.4f, 1.6f, 1.9f}, 1.5f},
        // Starts 50 nm above 550 with 100 nm spacing: t = -0.5, extrapolated from the first two.
        {600.0f, 800.0f, {1.5f, 1.4f, 1.3f}, 1.55f},
        // Starts 150 nm above: t = -1.5, the first value.
        {700.0f, 900.0f, {1.5f, 1.4f, 1.3f}, 1.5f},
        // Exactly one spacing (64 nm, exact in float) above: t = -1, the first value.
        {614.0f, 870.0f, {1.5f, 1.4f, 1.3f, 1.2f, 1.1f}, 1.5f},
        // Ends below 550: the last value.
        {400.0f, 500.0f, {1.3f, 1.35f}, 1.35f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.start << "-" << c.end);
        const IORTable table = IORTable::regular(c.values, c.start, c.end);
        const PlainMedium m(1, 1.0f, 0.0f, &table);
        // Construction replaces the index passed in, 1.0, with the table's value at 550 nm, so
        // this compares the lookup through the medium's own field.
        EXPECT_NEAR(m.ior, c.expected_ior, 1e-6);
        EXPECT_TRUE(m.dispersive);
    }
    // Far outside and NaN wavelengths take an end value.
    const IORTable table = IORTable::regular({1.3f, 1.4f}, 400.0f, 700.0f);
    // Positions this large do not fit an integer, so the range has to be checked before t becomes
    // an index. NaN fails ordinary range comparisons and must still land on an entry, here the
    // first.
    EXPECT_EQ(table.lookup(-1e30f), 1.3f);
    EXPECT_EQ(table.lookup(1e30f), 1.4f);
    EXPECT_EQ(table.lookup(std::numeric_limits<float>::quiet_NaN()), 1.3f);
    // At exactly the end t = 1 is the last entry, which has no right neighbour to interpolate
    // with.
    EXPECT_EQ(table.lookup(700.0f), 1.4f);
}

TEST(MediumTest, BadTablesAreRefusedNamingTheMedium)
{
    const std::string short_msg = "Medium 'plain': an index of refraction table needs at least 2 "
                                  "values (and its count must match them).";
    const std::string range_msg = "Medium 'plain': the index of refraction table must end above "
                                  "the wavelength it starts at.";
    // One value leaves count - 1 = 0 gaps, so no spacing can be computed.
    EXPECT_EQ(constructionError(IORTable::regular({1.5f}, 400.0f, 700.0f)), short_msg);
    EXPECT_EQ(constructionError(IORTable::regular({}, 400.0f, 700.0f)), short_msg);
    IORTable miscounted = IORTable::regular({1.5f, 1.6f}, 400.0f, 700.0f);
    // The factory sets the count from the values, so the disagreement has to be made by hand. A
    // count of 5 over two values would let a lookup read past the end of the vector.
    miscounted.count = 5;
    EXPECT_EQ(constructionError(miscounted), short_msg);
    // Equal ends give a zero span, which has no finite inverse spacing; a falling range is refused
    // by the same rule.
    EXPECT_EQ(constructionError(IORTable::regular({1.5f, 1.6f}, 700.0f, 700.0f)), range_msg);
    EXPECT_EQ(constructionError(IORTable::regular({1.5f, 1.6f}, 700.0f, 400.0f)), range_msg);
    // Every ordered comparison with NaN is false, so the check must demand that end > start holds;
    // testing for end <= start would let this table through.
    EXPECT_EQ(constructionError(
                  IORTable::regular({1.5f, 1.6f}, std::numeric_limits<float>::quiet_NaN(), 700.0f)),
              range_msg);
}

TEST(MediumTest, VoidMediumPassesEverything)
{
    const VoidMedium v;
    EXPECT_EQ(v.name, "void_medium");
    EXPECT_EQ(v.precedence, 1);
    EXPECT_EQ(v.ior, 1.0f);
    EXPECT_TRUE(v.phase_function.isNull());
    EXPECT_FALSE(v.hero_lane || v.dispersive || v.fast_sss);
    EXPECT_EQ(v.mediumUID, -1);

    ThreadContext context;
    SampleSource samples;
    const Vec4f o(0, 0, 0, 1), d(0, 0, 1, 0);
    const SpectralVector wl(500.0f);
    // The outputs begin at negative values that a transmittance or density cannot have, so the
    // checks below can tell an untouched output from a written one.
    SpectralVector t(-5.0f);
    float fwd = -1.0f, rev = -1.0f;
    EXPECT_EQ(v.sampleScatterDistance(context, o, d, wl, samples, 3.0f, t, false, fwd, rev),
              FLT_MAX);
    EXPECT_EQ(t[0], -5.0f); // written nothing
    EXPECT_EQ(fwd, -1.0f);
    // Unlike the sampling call, this one must fill its outputs: distance 7 still gives a
    // transmittance of 1 in the eight lanes and a density of 1 both ways.
    v.evaluateTransmittance(context, o, d, wl, false, 7.0f, samples, t, false, false, fwd, rev);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(t[i], 1.0f);
    EXPECT_EQ(fwd, 1.0f);
    EXPECT_EQ(rev, 1.0f);
    EXPECT_EQ(v.scatteringAlbedo(context, o, wl), 1.0f);
    EXPECT_EQ(v.scatteringCoefficient(context, o, 500.0f), 0.0f);
    EXPECT_EQ(v.maxExtinction(o, d, wl), 0.0f);
    // t still holds the ones from the transmittance call, so reading zero proves that the emission
    // was written and not merely skipped.
    v.evaluateEmission(context, o, wl, t);
    EXPECT_TRUE(t.isZero());
}

TEST(MediumStackTest, EqualPrecedencesKeepInsertionOrder)
{
    // A new medium goes above those of equal precedence, so the stack grows as [a], [b, a], [b, a,
    // c], and the last one entered wins a tie for the top.
    const PlainMedium a(10), b(5), c(10);
    MediumStack s;
    EXPECT_EQ(s.top(), nullptr);
    ASSERT_TRUE(s.insert(&a));
    ASSERT_TRUE(s.insert(&b));
    ASSERT_TRUE(s.insert(&c));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], &b);
    EXPECT_EQ(s[1], &a);
    EXPECT_EQ(s[2], &c);
    EXPECT_EQ(s.top(), &c);
    EXPECT_EQ(s.countWithPrecedence(10), 2u);
    EXPECT_EQ(s.countWithPrecedence(5), 1u);
    EXPECT_EQ(s.countWithPrecedence(7), 0u);

    // A lower precedence goes below everything above it.
    const PlainMedium d(7);
    // Precedence 7 lands between 5 and 10, giving [b, d, a, c]; the top is unaffected by an
    // insertion beneath it.
    ASSERT_TRUE(s.insert(&d));
    EXPECT_EQ(s[1], &d);
    EXPECT_EQ(s.top(), &c);
}

// A copy holds the same media in the same order and lives apart from its source; assigning a
// shorter stack over a longer one leaves just the shorter one's entries.
TEST(MediumStackTest, CopiesAreIndependentAndTakeTheSourcesSize)
{
    const PlainMedium a(10), b(5), c(12);
    MediumStack s;
    s.insert(&a);
    s.insert(&b);
    s.insert(&c);
    MediumStack copy(s);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[0], &b);
    EXPECT_EQ(copy[1], &a);
    EXPECT_EQ(copy[2], &c);
    ASSERT_TRUE(copy.remove(&a));
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1], &a);

    MediumStack shorter;
    shorter.insert(&c);
    // The old stack had three entries. If its size or contents survived the assignment, the
    // removal of a below would still find something.
    s = shorter;
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.top(), &c);
    EXPECT_FALSE(s.remove(&a));
    const MediumStack& same = s;
    s = same; // assigning a stack to itself keeps it
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.top(), &c);
}

TEST(MediumStackTest, RemovalIsByIdentity)
{
    // a and c share precedence 10, so removal has to compare addresses; matching by precedence
    // could take the wrong one or make the second removal of a succeed.
    const PlainMedium a(10), b(5), c(10);
    MediumStack s;
    s.insert(&a);
    s.insert(&b);
    s.insert(&c);
    EXPECT_TRUE(s.remove(&a));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], &b);
    EXPECT_EQ(s[1], &c);
    EXPECT_FALSE(s.remove(&a)); // the second removal
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], &b);
    EXPECT_EQ(s[1], &c);

    // The same medium twice: one removal takes the first only.
    s.insert(&c);
    EXPECT_TRUE(s.remove(&c));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.top(), &c);
}

TEST(MediumStackTest, HoldsAtMost64Media)
{
    const PlainMedium m(3);
    MediumStack s;
    // Duplicates are allowed and each takes a slot, so a single medium is enough to fill the
    // stack.
    for (size_t i = 0; i < MediumStack::MAX_MEDIA; ++i)
        ASSERT_TRUE(s.insert(&m));
    EXPECT_FALSE(s.insert(&m));
    EXPECT_EQ(s.size(), 64u);
    MediumStack empty;
    // Null is refused even with room to spare, so entries can be dereferenced for their
    // precedence.
    EXPECT_FALSE(empty.insert(nullptr));
    EXPECT_TRUE(empty.empty());
}

TEST(MediumStackTest, CrossingRules)
{
    const PlainMedium low(2), mid_a(5), mid_b(5), high(9);
    struct Case
    {
        const char* what;
        std::vector<const Medium*> stack; // inserted in this order
        const Medium* crossed;
        bool entering;
        bool counts;
    };
    // A crossing counts if the medium outranks the top, is null, or the stack is empty; a lower
    // one is hidden by the top. A tie does not count on entering. On leaving, it counts when one
    // entry has that precedence: with mid_a and mid_b both inside, leaving mid_b still leaves the
    // path in a medium of precedence 5.
    const Case cases[] = {
        {"higher priority entering", {&low, &mid_a}, &high, true, true},
        {"higher priority leaving", {&low, &mid_a}, &high, false, true},
        {"lower priority entering", {&mid_a}, &low, true, false},
        {"lower priority leaving", {&low, &mid_a}, &low, false, false},
        {"equal priority entering", {&mid_a}, &mid_b, true, false},
        {"equal priority leaving, one of it", {&low, &mid_a}, &mid_a, false, true},
        {"equal priority leaving, two of it", {&mid_a, &mid_b}, &mid_b, false, false},
        {"null medium entering", {&mid_a}, nullptr, true, true},
        {"null medium leaving", {&mid_a}, nullptr, false, true},
        {"empty stack", {}, &mid_a, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MediumStack s;
        for (const Medium* m : c.stack)
            ASSERT_TRUE(s.insert(m));
        EXPECT_EQ(s.crossingCounts(c.crossed, c.entering), c.counts);
    }
}

TEST(MediumStackTest, ApplyingCrossings)
{
    // Entering inserts and leaving removes; false means the stack could not follow the path.
    // mediumBeyond(true) gives the top, and mediumBeyond(false) the entry below it, which becomes
    // the top once b is removed.
    const PlainMedium a(5), b(7), c(3);
    MediumStack s;
    // A null medium changes nothing.
    EXPECT_TRUE(s.applyCrossing(true, nullptr));
    EXPECT_TRUE(s.applyCrossing(false, nullptr));
    EXPECT_TRUE(s.empty());

    EXPECT_TRUE(s.applyCrossing(true, &a));
    EXPECT_EQ(s.mediumBeyond(true), &a);
    EXPECT_EQ(s.mediumBeyond(false), nullptr); // fewer than two
    EXPECT_TRUE(s.applyCrossing(true, &b));
    EXPECT_TRUE(s.applyCrossing(true, &c));
    ASSERT_EQ(s.size(), 3u); // c, a, b
    EXPECT_EQ(s.mediumBeyond(true), &b);
    EXPECT_EQ(s.mediumBeyond(false), &a);

    // Leaving a medium that is not in the stack gives the path up and changes nothing.
    const PlainMedium stranger(5);
    // The stranger has the same precedence as a, so a removal by precedence would wrongly succeed
    // here.
    EXPECT_FALSE(s.applyCrossing(false, &stranger));
    EXPECT_EQ(s.size(), 3u);
    EXPECT_TRUE(s.applyCrossing(false, &b));
    EXPECT_EQ(s.top(), &a);

    // The 65th medium is refused.
    MediumStack full;
    for (size_t i = 0; i < 64; ++i)
        ASSERT_TRUE(full.applyCrossing(true, &a));
    // b outranks the media in the full stack and would become the top, so finding a still there
    // shows that the refusal left the order alone.
    EXPECT_FALSE(full.applyCrossing(true, &b));
    EXPECT_EQ(full.size(), 64u);
    EXPECT_EQ(full.top(), &a);
}
