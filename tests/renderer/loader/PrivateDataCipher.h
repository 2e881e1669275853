#pragma once

#include "foundation/StringScrambler.h"
#include "renderer/materials/MaterialPrivateData.h"

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Protects a text the way scene files carry private data, under a key of the test's choosing:
// AES-256-CBC with key and IV from EVP_BytesToKey (SHA-1, 5 rounds), the cipher text scrambled
// into 32-bit words, written as little-endian bytes in upper-case hexadecimal.
inline std::string protectPrivateData(const std::string& plain, const MaterialPrivateDataKey& key)
{
    unsigned char k[32], iv[16];
    if (EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(),
                       reinterpret_cast<const unsigned char*>(key.salt.data()),
                       reinterpret_cast<const unsigned char*>(key.pass_phrase.data()),
                       (int)key.pass_phrase.size(), 5, k, iv) != 32)
        throw std::runtime_error("key derivation failed");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(plain.size() + 32);
    int len = 0, tail = 0;
    const bool ok =
        ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, iv) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          (int)plain.size()) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("encryption failed");

    const std::string cipher(out.begin(), out.begin() + len + tail);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint32_t w : StringScrambler::scramble(cipher))
        for (int b = 0; b < 4; ++b)
        {
            const unsigned byte = (w >> (8 * b)) & 0xFF;
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
    return hex;
}

// The key the loader tests protect their fixtures with.
inline MaterialPrivateDataKey testPrivateDataKey()
{
    MaterialPrivateDataKey key;
    key.pass_phrase = "another[pass'phrase[of[sixty[seven[characters[for[the[test[000000";
    key.salt = "0ther#s4";
    return key;
}
