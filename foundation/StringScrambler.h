#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Turns short byte strings into lists of 32-bit words and back, so that texts kept in the
// program's own files are not readable at a glance. Keyless and reversible with fixed constants:
// this hides text, it does not protect it. Never use it for passwords or tokens.
//
// The scrambled form of an L-byte text is ceil(L / 4) data words followed by one length word.
namespace StringScrambler
{

std::vector<uint32_t> scramble(const std::string& text);

// Fills words (reusing its storage) with the scrambled form of the len bytes at data.
void scramble(const uint8_t* data, uint32_t len, std::vector<uint32_t>& words);

// Throws Vestra::Exception "String decode error" when the list is empty or its length word claims
// more bytes than the data words hold.
std::string unscramble(const std::vector<uint32_t>& words);

// As above over num_words words; text is left untouched on failure.
void unscramble(const uint32_t* words, uint32_t num_words, std::string& text);

} // namespace StringScrambler
