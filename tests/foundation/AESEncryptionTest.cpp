/*
 * Checks that AESEncryption decrypts what independent tools encrypted, and that it refuses bad
 * salts and damaged input with fixed messages. For each plaintext, encrypt() writes the inputs to
 * the test's scratch directory, has a Python script derive key and IV, runs the openssl command
 * with them and reads the ciphertext back. The tests then decrypt that result and compare bytes,
 * or compare the exception text through decryptMessage(). Where the tools are not installed, the
 * fixture skips its tests.
 */
#include "foundation/AESEncryption.h"
#include "foundation/Exception.h"

#include "ExternalTool.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// Test fixtures only: the engine takes its pass phrase and salt from its settings.
const std::string PASS_PHRASE =
    "kq7v2m0x9a'[fj3w8zt1bh5ncu4r6ypl0eiqdgs2kx9wm7va3t'[r8uz1nh4oj6bfc";
// Exactly eight bytes, the number the derivation uses, so the tests can lengthen or shorten it
// from the limit.
const std::string SALT = "s4lt&x9!";

bool haveTools()
{
    return ExternalTool::run("command -v openssl >/dev/null && test -x /usr/bin/python3")
               .exit_status == 0;
}

// Encrypts with the openssl command under a key and IV that python derives by its own
// EVP_BytesToKey (SHA-1, 5 iterations), so neither the derivation nor the cipher is ours.
Bytes encrypt(const ExternalTool::ScratchDir& dir, const Bytes& plain,
              const std::string& pass_phrase, const std::string& salt)
{
    // The inputs travel in files because the pass phrase contains single quotes, which would end
    // the shell quoting of a command line argument.
    dir.write("pass", pass_phrase);
    dir.write("salt", salt);
    dir.write("plain", plain.data(), plain.size());
    // SHA-1 yields 20 bytes a round, so three rounds give 60 for the 48 needed: 32 for the key, 16
    // for the IV, and the last 12 unused. Each round hashes the previous digest, the pass phrase
    // and the salt, then rehashes four times, which makes the five iterations.
    const std::string derive = "import hashlib, sys\n"
                               "data = open(sys.argv[1], 'rb').read()\n"
                               "salt = open(sys.argv[2], 'rb').read()[:8]\n"
                               "out, d = b'', b''\n"
                               "while len(out) < 48:\n"
                               "    d = hashlib.sha1(d + data + salt).digest()\n"
                               "    for _ in range(4):\n"
                               "        d = hashlib.sha1(d).digest()\n"
                               "    out += d\n"
                               "print(out[:32].hex(), out[32:48].hex())\n";
    dir.write("derive.py", derive);
    const ExternalTool::Result keys =
        ExternalTool::run("/usr/bin/python3 '" + dir.file("derive.py") + "' '" + dir.file("pass") +
                          "' '" + dir.file("salt") + "'");
    // The script prints 64 hex digits, a space and 32 more. Anything shorter would make the substr
    // calls below cut out a wrong key or IV.
    if (keys.exit_status != 0 || keys.output.size() < 64 + 1 + 32)
        throw std::runtime_error("key derivation failed");
    const std::string key = keys.output.substr(0, 64);
    const std::string iv = keys.output.substr(65, 32);
    // With -K and -iv openssl derives nothing itself and writes no salt header, so the file holds
    // only the padded cipher blocks.
    const ExternalTool::Result r =
        ExternalTool::run("openssl enc -aes-256-cbc -K " + key + " -iv " + iv + " -in '" +
                          dir.file("plain") + "' -out '" + dir.file("cipher") + "'");
    if (r.exit_status != 0)
        throw std::runtime_error("openssl enc failed");
    return ExternalTool::readBytes(dir.file("cipher"));
}

// Returns a fixed text when nothing is thrown, so a decryption that wrongly succeeds shows up as a
// mismatch. Exceptions of other types pass through and fail the test.
std::string decryptMessage(AESEncryption& aes, const Bytes& cipher)
{
    try
    {
        aes.decrypt(cipher);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no exception";
}

class AESEncryptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs the openssl command and /usr/bin/python3";
    }
    ExternalTool::ScratchDir dir;
};

TEST_F(AESEncryptionTest, DecryptsWhatOpensslEncrypted)
{
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(9);
    Bytes binary(1000);
    for (unsigned char& b : binary)
        b = static_cast<unsigned char>(rng());
    const std::string text = "<material><name>secret</name></material>";
    const Bytes plains[] = {
        Bytes(), // 16 bytes of pure padding
        Bytes{'a'}, Bytes(15, 'x'), Bytes(16, 'y'), Bytes(17, 'z'), Bytes(text.begin(), text.end()),
        binary,
    };
    AESEncryption aes(PASS_PHRASE, SALT);
    for (const Bytes& plain : plains)
    {
        const Bytes cipher = encrypt(dir, plain, PASS_PHRASE, SALT);
        // Padding adds 1 to 16 bytes and is never left out: 15 bytes become 16, but 16 become 32,
        // and 1000 become 1008.
        EXPECT_EQ(cipher.size(), (plain.size() / 16 + 1) * 16);
        EXPECT_EQ(aes.decrypt(cipher), plain) << plain.size();
        // A fresh object agrees with the reused one.
        AESEncryption fresh(PASS_PHRASE, SALT);
        EXPECT_EQ(fresh.decrypt(cipher), plain) << plain.size();
    }
}

TEST_F(AESEncryptionTest, OnlyTheFirstEightSaltBytesCount)
{
    const Bytes plain{'h', 'i'};
    const Bytes cipher = encrypt(dir, plain, PASS_PHRASE, SALT);
    AESEncryption longer(PASS_PHRASE, SALT + "extra");
    EXPECT_EQ(longer.decrypt(cipher), plain);
    AESEncryption nine(PASS_PHRASE, SALT + "!");
    EXPECT_EQ(nine.decrypt(cipher), plain);
}

TEST_F(AESEncryptionTest, ShortSaltIsRefused)
{
    // The empty salt, and seven bytes as the longest that is still too short.
    for (const std::string& salt : {std::string(), std::string("1234567")})
    {
        std::string message = "no exception";
        try
        {
            AESEncryption aes(PASS_PHRASE, salt);
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, "Invalid salt size") << salt.size();
    }
}

TEST_F(AESEncryptionTest, BadCiphertexts)
{
    const std::string text = "some private data of a medium, forty-odd bytes";
    const Bytes plain(text.begin(), text.end());
    const Bytes cipher = encrypt(dir, plain, PASS_PHRASE, SALT);
    AESEncryption aes(PASS_PHRASE, SALT);

    EXPECT_EQ(decryptMessage(aes, Bytes()), "ciphertext cannot be empty.");
    // 15 bytes never complete a block, so the fault only appears at the final step. Cutting one
    // byte off a good ciphertext ends the same way.
    EXPECT_EQ(decryptMessage(aes, Bytes(15, 0x42)), "EVP_DecryptFinal_ex failed.");
    EXPECT_EQ(decryptMessage(aes, Bytes(cipher.begin(), cipher.end() - 1)),
              "EVP_DecryptFinal_ex failed.");

    // Under another pass phrase the padding of this fixture does not check out.
    AESEncryption other(PASS_PHRASE.substr(1) + "q", SALT);
    // A wrong key is noticed only through the padding, which comes out valid by chance about once
    // in 256 times. Changing the text, pass phrase or salt can therefore make this check or the
    // next one fail although the code is right.
    EXPECT_EQ(decryptMessage(other, cipher), "EVP_DecryptFinal_ex failed.");
    // Nor does it with another salt.
    AESEncryption other_salt(PASS_PHRASE, "s4lt&x9?");
    EXPECT_EQ(decryptMessage(other_salt, cipher), "EVP_DecryptFinal_ex failed.");

    // A failure leaves the object usable.
    EXPECT_EQ(aes.decrypt(cipher), plain);
}

} // namespace
