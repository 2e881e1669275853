/*
 * Turns protected hexadecimal text back into a document by undoing its layers in a fixed order:
 * hex digits to bytes, bytes to words, unscrambling, then decryption. Each step consumes the whole
 * output of the one before, and a final text check decides whether the result is returned or
 * refused.
 */
#include "renderer/materials/MaterialPrivateData.h"

#include "foundation/AESEncryption.h"
#include "foundation/Exception.h"
#include "foundation/StringScrambler.h"
#include "foundation/StringUtils.h"

#include <cstdint>
#include <vector>

namespace
{
// Whether the bytes are well-formed UTF-8 text (shortest forms, no surrogates) without control
// characters besides tab, line feed and carriage return: what an XML document may contain.
bool isDocumentText(const std::vector<unsigned char>& bytes)
{
    const size_t n = bytes.size();
    size_t i = 0;
    // At the top of each pass i stands on the first byte of a character. Empty input never enters
    // the loop and counts as text.
    while (i < n)
    {
        const unsigned char c = bytes[i];
        if (c < 0x80)
        {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
                return false;
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xbf; // range of the second byte
        // 0xc0 and 0xc1 are left out because they could only start overlong forms; stray
        // continuation bytes and leads above 0xf4 also end in the final else.
        if (c >= 0xc2 && c <= 0xdf)
            len = 2;
        else if (c >= 0xe0 && c <= 0xef)
        {
            len = 3;
            // E0 A0 80 is U+0800, the first character that needs three bytes, and ED 9F BF is
            // U+D7FF, the last before the surrogates.
            if (c == 0xe0)
                lo = 0xa0;
            else if (c == 0xed)
                hi = 0x9f;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            len = 4;
            if (c == 0xf0)
                lo = 0x90;
            else if (c == 0xf4)
                hi = 0x8f;
        }
        else
            return false;
        // The length test comes first so that a sequence cut off at the end, such as a lone 0xc3,
        // is refused before bytes[i + 1] is read.
        if (n - i < len || bytes[i + 1] < lo || bytes[i + 1] > hi)
            return false;
        for (size_t k = 2; k < len; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
                return false;
        i += len;
    }
    return true;
}
} // namespace

std::string decodeMaterialPrivateData(const std::string& text, const MaterialPrivateDataKey& key)
{
    std::string cipher_text;
    try
    {
        const std::vector<unsigned char> bytes =
            StringUtils::convertHexToBinary(StringUtils::removeWhitespace(text));
        if (bytes.size() % 4 != 0)
            throw Vestra::Exception("Invalid material data.");
        std::vector<uint32_t> words(bytes.size() / 4);
        // The bytes 01 02 03 04 become 0x04030201. Widening to uint32_t before the shift keeps a
        // high top byte out of a signed int's sign bit.
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = uint32_t{bytes[4 * i]} | (uint32_t{bytes[4 * i + 1]} << 8) |
                       (uint32_t{bytes[4 * i + 2]} << 16) | (uint32_t{bytes[4 * i + 3]} << 24);
        cipher_text = StringScrambler::unscramble(words);
    }
    catch (const StringUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }

    AESEncryption aes(key.pass_phrase, key.salt);
    const std::vector<unsigned char> plain =
        aes.decrypt(std::vector<unsigned char>(cipher_text.begin(), cipher_text.end()));
    if (!isDocumentText(plain))
        throw Vestra::Exception("Invalid material data.");
    return std::string(plain.begin(), plain.end());
}
