#pragma once

#include <cstdint>
#include <cstring>

// The 32-bit MT19937 generator of Matsumoto and Nishimura, giving exactly the sequence of their
// reference implementation (init_genrand seeding, genrand_int32 draws). A plain value: each user
// owns one and no locking is done.
class MersenneTwister
{
public:
    explicit MersenneTwister(uint32_t seed_value) { seed(seed_value); }
    // A generator seeded by seed64.
    static MersenneTwister fromSeed64(uint64_t seed_value)
    {
        MersenneTwister m(0);
        m.seed64(seed_value);
        return m;
    }

    // Restarts the sequence of seed_value.
    void seed(uint32_t seed_value);
    // Restarts from a 64-bit seed: one below 2^32 seeds as seed() does, so the streams of the
    // 32-bit seeds stay as they were; a larger one goes through the reference's init_by_array
    // with its two 32-bit halves, low half first.
    void seed64(uint64_t seed_value);
    // The reference's init_by_array over length key words.
    void seedByArray(const uint32_t* key, int length);

    uint32_t genrandInt32()
    {
        if (index >= N)
            regenerate();

        uint64_t y = state[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return static_cast<uint32_t>(y);
    }

    // Maps a draw to [0, 1): the scale is the largest float below 2^-32, so even 4294967295
    // (which rounds to 2^32 as a float) gives a product below 1.
    static float unitFloat(uint32_t x)
    {
        const uint32_t scale_bits = 0x2F7FFFFFu;
        float scale;
        std::memcpy(&scale, &scale_bits, sizeof(scale));
        return static_cast<float>(x) * scale;
    }

private:
    static constexpr int N = 624;

    void regenerate();

    // 32-bit values in 64-bit words; the upper halves are always 0.
    uint64_t state[N];
    // Next word to hand out; N means regenerate first, N + 1 means never seeded.
    int index = N + 1;
};
