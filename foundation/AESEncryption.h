#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct evp_cipher_ctx_st;

// Decrypts the private data blocks of materials and media: AES-256-CBC with PKCS#7 padding, key
// and IV derived from a pass phrase and salt by EVP_BytesToKey (SHA-1, 5 iterations). The pass
// phrase and salt are settings of the engine, handed in by the caller; nothing is built in.
// One object per thread; it may decrypt several independent ciphertexts in turn.
class AESEncryption
{
public:
    // Only the first 8 bytes of the salt are used. Throws Vestra::Exception "Invalid salt size"
    // for a salt shorter than 8 bytes, "Invalid key size" when the derivation fails.
    AESEncryption(const std::string& pass_phrase, const std::string& salt);
    ~AESEncryption();
    AESEncryption(const AESEncryption&) = delete;
    AESEncryption& operator=(const AESEncryption&) = delete;

    // Throws Vestra::Exception ("ciphertext cannot be empty.", "EVP_DecryptInit_ex failed.",
    // "EVP_DecryptUpdate failed." or "EVP_DecryptFinal_ex failed.") and returns nothing partial.
    std::vector<unsigned char> decrypt(const std::vector<unsigned char>& ciphertext);

private:
    evp_cipher_ctx_st* ctx;
    unsigned char key[32];
    unsigned char iv[16];
};
