#include "foundation/StringScrambler.h"

#include "foundation/Exception.h"

#include <cstring>

namespace
{

// Fixed for good: files and tables written by the program must read back with the same values.
const uint32_t MASK = 0x5bd1e995u;
const uint32_t ADDEND = 0x9e3779b9u;
const uint8_t LANE_OFFSETS[4] = {0x3b, 0xa7, 0x51, 0xc6};
// Byte position p of a group of four goes to byte lane LANE_OF_POSITION[p] of its word.
const unsigned LANE_OF_POSITION[4] = {2, 0, 3, 1};

uint32_t encodeWord(uint32_t w)
{
    return (w ^ MASK) + ADDEND;
}
uint32_t decodeWord(uint32_t w)
{
    return (w - ADDEND) ^ MASK;
}

} // namespace

namespace StringScrambler
{

std::vector<uint32_t> scramble(const std::string& text)
{
    if (text.size() > UINT32_MAX)
        throw Vestra::Exception("String too long to scramble");
    std::vector<uint32_t> words;
    scramble(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
             words);
    return words;
}

void scramble(const uint8_t* data, uint32_t len, std::vector<uint32_t>& words)
{
    const size_t num_data_words = (size_t{len} + 3) / 4;
    words.resize(num_data_words + 1);
    words[num_data_words] = encodeWord(len);

    for (size_t i = 0; i < num_data_words; ++i)
    {
        uint32_t w = 0;
        for (unsigned p = 0; p < 4; ++p)
        {
            const size_t pos = 4 * i + p;
            // Padding repeats bytes of the text, so the last word does not show the length.
            const uint8_t byte = pos < len ? data[pos] : data[pos % len];
            const uint8_t shifted = static_cast<uint8_t>(byte - LANE_OFFSETS[p]);
            w |= uint32_t{shifted} << (8 * LANE_OF_POSITION[p]);
        }
        words[i] = encodeWord(w);
    }
}

std::string unscramble(const std::vector<uint32_t>& words)
{
    if (words.size() > UINT32_MAX)
        throw Vestra::Exception("String decode error");
    std::string text;
    unscramble(words.data(), static_cast<uint32_t>(words.size()), text);
    return text;
}

void unscramble(const uint32_t* words, uint32_t num_words, std::string& text)
{
    if (num_words == 0)
        throw Vestra::Exception("String decode error");
    const uint32_t len = decodeWord(words[num_words - 1]);
    // In 64 bits: 4 (N - 1) overflows 32 bits for long lists and would wave bad lengths through.
    if (4 * (uint64_t{num_words} - 1) < len)
        throw Vestra::Exception("String decode error");

    std::string result(len, '\0');
    const size_t num_groups = (size_t{len} + 3) / 4;
    for (size_t i = 0; i < num_groups; ++i)
    {
        const uint32_t w = decodeWord(words[i]);
        for (unsigned p = 0; p < 4; ++p)
        {
            const size_t pos = 4 * i + p;
            if (pos >= len)
                break;
            const uint8_t lane = static_cast<uint8_t>(w >> (8 * LANE_OF_POSITION[p]));
            result[pos] = static_cast<char>(static_cast<uint8_t>(lane + LANE_OFFSETS[p]));
        }
    }
    text.swap(result);
}

} // namespace StringScrambler
