/*
 * Fills and refills the 624-word state that genrandInt32 draws from. The seeding functions write
 * every word and set index to N, so the next draw calls regenerate, which rebuilds all the words
 * in place and sets index back to 0. Each of them keeps the upper half of every 64-bit word zero.
 */
#include "foundation/MersenneTwister.h"

namespace
{

constexpr int M = 397;
constexpr uint64_t UPPER_MASK = 0x80000000u;
constexpr uint64_t LOWER_MASK = 0x7FFFFFFFu;
constexpr uint64_t MATRIX_A = 0x9908B0DFu;

// Joins the top bit of one word to the low 31 bits of the next, so y stays within 32 bits.
inline uint64_t twist(uint64_t upper_word, uint64_t lower_word, uint64_t far_word)
{
    const uint64_t y = (upper_word & UPPER_MASK) | (lower_word & LOWER_MASK);
    return far_word ^ (y >> 1) ^ ((y & 1) ? MATRIX_A : 0);
}

} // namespace

void MersenneTwister::seed(uint32_t seed_value)
{
    state[0] = seed_value;
    for (int i = 1; i < N; ++i)
    {
        const uint64_t prev = state[i - 1];
        // The product is formed in 64 bits; the mask reduces it modulo 2^32.
        state[i] = (1812433253u * (prev ^ (prev >> 30)) + static_cast<uint64_t>(i)) & 0xFFFFFFFFu;
    }
    index = N;
}

void MersenneTwister::seed64(uint64_t seed_value)
{
    if ((seed_value >> 32) == 0)
    {
        seed(static_cast<uint32_t>(seed_value));
        return;
    }
    const uint32_t key[2] = {static_cast<uint32_t>(seed_value),
                             static_cast<uint32_t>(seed_value >> 32)};
    seedByArray(key, 2);
}

void MersenneTwister::seedByArray(const uint32_t* key, int length)
{
    seed(19650218u);
    int i = 1;
    int j = 0;
    // Runs max(N, length) rounds so that every key word is used. length must be at least 1, since
    // key[0] is read before j can wrap.
    for (int k = N > length ? N : length; k > 0; --k)
    {
        const uint64_t prev = state[i - 1];
        state[i] =
            ((state[i] ^ ((prev ^ (prev >> 30)) * 1664525u)) + key[j] + static_cast<uint64_t>(j)) &
            0xFFFFFFFFu;
        ++i;
        ++j;
        if (i >= N)
        {
            state[0] = state[N - 1];
            i = 1;
        }
        if (j >= length)
            j = 0;
    }
    for (int k = N - 1; k > 0; --k)
    {
        const uint64_t prev = state[i - 1];
        state[i] = ((state[i] ^ ((prev ^ (prev >> 30)) * 1566083941u)) - static_cast<uint64_t>(i)) &
                   0xFFFFFFFFu;
        ++i;
        if (i >= N)
        {
            state[0] = state[N - 1];
            i = 1;
        }
    }
    // The set top bit rules out an all-zero state, from which twist would yield only zeros.
    state[0] = 0x80000000u;
    index = N;
}

void MersenneTwister::regenerate()
{
    // The reference draws from the default seed when it was never seeded.
    if (index == N + 1)
        seed(5489u);

    // Two straight loops in place of "(i + M) mod N": words whose far partner lies ahead, then
    // those whose far partner has already been regenerated.
    int i = 0;
    for (; i < N - M; ++i)
        state[i] = twist(state[i], state[i + 1], state[i + M]);
    for (; i < N - 1; ++i)
        state[i] = twist(state[i], state[i + 1], state[i + M - N]);
    // The last word pairs with the already regenerated state[0]; its far partner is 623 + 397 -
    // 624 = 396.
    state[N - 1] = twist(state[N - 1], state[0], state[M - 1]);

    index = 0;
}
