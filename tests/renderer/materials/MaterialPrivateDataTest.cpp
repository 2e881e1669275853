/*
 * Checks that hex text decodes back to its plain document, under the default key or one passed in,
 * and that malformed text or the wrong key ends in an exception. The tables at the top pair each
 * hex string with the text expected from it, and the tests read both columns. Failing input goes
 * through decodeError, which turns the exception into a string that a single EXPECT can compare.
 */
#include "renderer/materials/MaterialPrivateData.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct Vector
{
    const char* plain;
    const char* hex;
};

// From private_data_vectors.py (python3-cryptography and its own key derivation and word
// format), under the stand-in key.
const Vector kStandInVectors[] = {
    {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<data><tabulated_external_reflection_coefficient>0.04 0.05 0.06</tabulated_external_reflection_coefficient></data>\n", "BB82E076B1C04BB422D47414053824FAC29C0ABE69019298AA2CF1EF7AEC0249E61E02A1AC25A480256CC28D69FFF66760D7660449649A6390610FC11A1EB06FE9B59382BA369D93C3FA477DABADCED94699F8F5C1F6266D02AE2EAB8D7651E3816B96BC6E4B5E396852489AADFE2005387DA5F4ECA5A772915691704AF2F8C5025313438C5521122990CFADA2F38CE1F6C8F3222DE38FBBEBF097E1FA0C9388EE6209FA"},
    {"<medium><ior_table>1.33 1.34</ior_table><absorption_coefficient_spectrum>0.1 0.2</absorption_coefficient_spectrum></medium>", "DBB7E442E8597AD02DB094201392057EA0D166CAF36AEBAADDC950A1074F65242C2379567F13DE3300ECAF681C7C2D66B23AEC38D7D12C62B9D8C4A1DFDE3CCE2EB757FFABE9E274E40B95E57D0D0D5240AB3FF12B8E927E24F7C0A75328386210820943ED2CD3094C0B3F84D9E9371E149BF81BEFBCD6DF3A943685215F21F0CE6209FA"},
    {"<a>\303\251t\303\251</a>", "9DE832ADD97F28C3066DFD0ABD18CDB53E6309FA"},
};

// Under another key, handed in as the installation would.
const Vector kOtherKeyVector = {"<x>other key</x>", "066D486774431B90EE54AD56BA97DCD4A3B22CA5E9C6DB8140D455152706269A6E6309FA"};

MaterialPrivateDataKey otherKey()
{
    MaterialPrivateDataKey key;
    key.pass_phrase = "another[pass'phrase[of[sixty[seven[characters[for[the[test[000000";
    key.salt = "0ther#s4";
    return key;
}

// Gives back the message of the Vestra::Exception the decoder throws, or "no error" when it
// returns normally. The decoded text is dropped, so tests of the result itself call the decoder
// directly.
std::string decodeError(const std::string& text,
                        const MaterialPrivateDataKey& key = MaterialPrivateDataKey())
{
    try
    {
        decodeMaterialPrivateData(text, key);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no error";
}

TEST(MaterialPrivateData, IndependentVectorsDecodeToTheirText)
{
    for (const Vector& v : kStandInVectors)
        EXPECT_EQ(decodeMaterialPrivateData(v.hex), v.plain);
    EXPECT_EQ(decodeMaterialPrivateData(kOtherKeyVector.hex, otherKey()), kOtherKeyVector.plain);
    // Lower-case digits are digits too.
    EXPECT_EQ(decodeMaterialPrivateData(StringUtils::toLowerCase(kStandInVectors[2].hex)),
              kStandInVectors[2].plain);
}

TEST(MaterialPrivateData, StandInKeyHasTheShapeOfTheRealOne)
{
    const MaterialPrivateDataKey key;
    EXPECT_EQ(key.pass_phrase.size(), 67u);
    for (char c : key.pass_phrase)
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c == '[')
            << c;
    EXPECT_EQ(key.salt.size(), 8u);
}

TEST(MaterialPrivateData, IndentedLinesDecodeLikeTheUnbrokenText)
{
    const std::string hex = kStandInVectors[0].hex;
    std::string broken = "\n\t\t";
    // Cuts the digits into pieces of 32 and alternates the line ends: the pieces at 0, 64 and so
    // on get a carriage return, line feed and spaces, those at 32, 96 and so on a line feed, tab
    // and spaces. substr shortens the last piece by itself.
    for (size_t i = 0; i < hex.size(); i += 32)
        broken += hex.substr(i, 32) + (i % 64 == 0 ? "\r\n    " : "\n\t  ");
    broken += " \n";
    EXPECT_EQ(decodeMaterialPrivateData(broken), kStandInVectors[0].plain);
}

TEST(MaterialPrivateData, MalformedTextIsRefused)
{
    EXPECT_EQ(decodeError("A1B2C3"), "Invalid material data.");
    // The expected text for an odd number of digits (seven here) is taken from the converter
    // itself, so the test demands that the decoder reports that same message without fixing its
    // wording.
    std::string odd_message;
    try
    {
        StringUtils::convertHexToBinary("A1B2C3D");
    }
    catch (const StringUtilsExcep& e)
    {
        odd_message = e.what();
    }
    // An empty message means the converter did not throw, and the comparison below would then have
    // nothing to compare with.
    ASSERT_FALSE(odd_message.empty());
    EXPECT_EQ(decodeError("A1B2C3D"), odd_message);
    EXPECT_EQ(decodeError(" \t\n"), "String decode error");
    EXPECT_EQ(decodeError(""), "String decode error");
    // A length word claiming more bytes than the data words hold.
    EXPECT_EQ(decodeError("00000000FFFFFFFF"), "String decode error");
}

// Decoding with the wrong key never returns garbage as a document: the padding check fails, or
// (as with this cipher text, whose decryption happens to end in valid padding) the bytes are not
// text.
TEST(MaterialPrivateData, WrongKeyEndsInAnException)
{
    // Both directions are tried: the default-key vectors under the other key, then the other key's
    // vector under the default one.
    for (const Vector& v : kStandInVectors)
        EXPECT_NE(decodeError(v.hex, otherKey()), "no error");
    EXPECT_NE(decodeError(kOtherKeyVector.hex), "no error");
    EXPECT_EQ(decodeError("EA4124FA321F9106818AAB89E7DE136D0D691868E732E8C3C577718D761F189E6E6309FA"), "Invalid material data.");

    MaterialPrivateDataKey wrong;
    // Only the first character is replaced, and the salt keeps its default, so a single differing
    // character has to be enough.
    wrong.pass_phrase[0] = 'w';
    EXPECT_NE(decodeError(kStandInVectors[0].hex, wrong), "no error");
}
} // namespace
