#include "foundation/MersenneTwister.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::vector<uint32_t> draws(MersenneTwister& mt, size_t n)
{
    std::vector<uint32_t> out(n);
    for (uint32_t& x : out)
        x = mt.genrandInt32();
    return out;
}

// numpy's RandomState draws for each word of seed_list (separated by spaces): n raw 32-bit draws
// a line, from the state that the Python expression make_state builds of the word s.
std::string numpyDraws(const std::string& make_state, size_t n, const std::string& seed_list)
{
    ExternalTool::ScratchDir dir;
    dir.write("numpy_mt.py", "import sys, numpy as np\n"
                             "for s in sys.argv[2:]:\n"
                             "    r = np.random.RandomState(" +
                                 make_state +
                                 ")\n"
                                 "    v = r.randint(0, 2**32, size=int(sys.argv[1]), "
                                 "dtype=np.uint64)\n"
                                 "    print(' '.join(map(str, v)))\n");
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 '" + dir.file("numpy_mt.py") + "' " +
                          std::to_string(n) + " " + seed_list);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    return r.output;
}

// The next n numbers of the reader in are the generator's next n draws.
void expectNextDraws(std::istream& in, MersenneTwister& mt, size_t n, const std::string& seed)
{
    const std::vector<uint32_t> ours = draws(mt, n);
    for (size_t i = 0; i < n; ++i)
    {
        uint64_t expected = 0;
        ASSERT_TRUE(in >> expected) << "seed " << seed;
        ASSERT_EQ(ours[i], expected) << "seed " << seed << " draw " << i;
    }
}

// The reference's published values: the first outputs for its default seed, and the 10000th
// output that the C++ standard gives for mt19937 with that seed.
TEST(MersenneTwisterTest, ReferenceValuesForSeed5489)
{
    MersenneTwister mt(5489);
    const std::vector<uint32_t> v = draws(mt, 10000);
    EXPECT_EQ(v[0], 3499211612u);
    EXPECT_EQ(v[1], 581869302u);
    EXPECT_EQ(v[2], 3890346734u);
    EXPECT_EQ(v[3], 3586334585u);
    EXPECT_EQ(v[9999], 4123659995u);
}

// numpy's RandomState seeds an integer with init_genrand and hands out raw 32-bit draws for the
// full uint32 range: an independent implementation of the same reference. 2000 draws cross three
// regenerations of the state.
TEST(MersenneTwisterTest, MatchesNumpyForSeveralSeeds)
{
    const uint32_t seeds[] = {0, 1, 5489, 19650218, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const size_t n = 2000;

    std::string seed_list;
    for (const uint32_t s : seeds)
        seed_list += std::to_string(s) + " ";
    std::istringstream in(numpyDraws("int(s)", n, seed_list));
    for (const uint32_t s : seeds)
    {
        MersenneTwister mt(s);
        expectNextDraws(in, mt, n, std::to_string(s));
    }
}

// The reference's array seeding: its published first outputs for the key {0x123, 0x234, 0x345,
// 0x456}, and numpy's RandomState, which seeds a list of words with init_by_array, for 64-bit
// seeds given to seed64 as their low and high halves. A seed below 2^32 keeps init_genrand.
TEST(MersenneTwisterTest, ArraySeedsMatchTheReferenceAndNumpy)
{
    const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
    MersenneTwister reference(0);
    reference.seedByArray(key, 4);
    EXPECT_EQ(draws(reference, 5), (std::vector<uint32_t>{1067595299u, 955945823u, 477289528u,
                                                          4107218783u, 4228976476u}));

    const uint64_t seeds[] = {uint64_t(1) << 32, 0x0123456789ABCDEFull, 0xFFFFFFFFFFFFFFFFull,
                              0x9E3779B97F4A7C15ull};
    const size_t n = 1500;
    std::string seed_list;
    for (const uint64_t s : seeds)
        seed_list += std::to_string(uint32_t(s)) + "," + std::to_string(uint32_t(s >> 32)) + " ";
    std::istringstream in(numpyDraws("[int(w) for w in s.split(',')]", n, seed_list));
    for (const uint64_t s : seeds)
    {
        MersenneTwister mt(0);
        mt.seed64(s);
        expectNextDraws(in, mt, n, std::to_string(s));
    }

    MersenneTwister small(0), plain(77);
    small.seed64(77);
    EXPECT_EQ(draws(small, 700), draws(plain, 700));
}

// libstdc++'s mt19937 over a long run and seeds across the whole 32-bit range.
TEST(MersenneTwisterTest, MatchesStdMt19937)
{
    std::mt19937 seeder(12345);
    for (int k = 0; k < 20; ++k)
    {
        const uint32_t s = static_cast<uint32_t>(seeder());
        MersenneTwister mt(s);
        std::mt19937 ref(s);
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(mt.genrandInt32(), static_cast<uint32_t>(ref())) << s << " " << i;
    }
}

TEST(MersenneTwisterTest, ReseedingRestartsTheSequence)
{
    MersenneTwister mt(42);
    const std::vector<uint32_t> first = draws(mt, 1500);

    // Re-seeding in the middle of a state block and right at its end.
    for (const size_t consumed : {size_t(1), size_t(300), size_t(624), size_t(625)})
    {
        MersenneTwister other(7);
        draws(other, consumed);
        other.seed(42);
        EXPECT_EQ(draws(other, 1500), first) << consumed;
    }
    mt.seed(42);
    EXPECT_EQ(draws(mt, 1500), first);
}

// Copies carry the whole state: a copied generator continues the same sequence.
TEST(MersenneTwisterTest, CopyContinuesTheSequence)
{
    MersenneTwister a(99);
    draws(a, 700);
    MersenneTwister b = a;
    EXPECT_EQ(draws(a, 1000), draws(b, 1000));
}

TEST(MersenneTwisterTest, UnitFloatStaysBelowOne)
{
    EXPECT_LT(MersenneTwister::unitFloat(4294967295u), 1.0f);
    EXPECT_EQ(MersenneTwister::unitFloat(4294967295u), 1.0f - 1.0f / 16777216.0f);
    EXPECT_EQ(MersenneTwister::unitFloat(0), 0.0f);
    EXPECT_GT(MersenneTwister::unitFloat(1), 0.0f);
    EXPECT_NEAR(MersenneTwister::unitFloat(2147483648u), 0.5f, 1e-7f);

    MersenneTwister mt(3);
    for (int i = 0; i < 100000; ++i)
    {
        const float u = MersenneTwister::unitFloat(mt.genrandInt32());
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

} // namespace
