/*
 * Derives one AES-256 key and IV from the pass phrase and salt at construction, then uses them for
 * each decrypt call. The calls share a single OpenSSL context, which decrypt resets first, so no
 * state carries over from one ciphertext to the next, even after a failed call.
 */
#include "foundation/AESEncryption.h"

#include "foundation/Exception.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <limits>
#include <new>

AESEncryption::AESEncryption(const std::string& pass_phrase, const std::string& salt) : ctx(nullptr)
{
    // EVP_BytesToKey reads exactly 8 salt bytes through a bare pointer, so a shorter string would
    // be read past its end.
    if (salt.size() < 8)
        throw Vestra::Exception("Invalid salt size");
    if (pass_phrase.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw Vestra::Exception("Invalid key size");

    ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        throw std::bad_alloc();

    const int key_len = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(),
                                       reinterpret_cast<const unsigned char*>(salt.data()),
                                       reinterpret_cast<const unsigned char*>(pass_phrase.data()),
                                       static_cast<int>(pass_phrase.size()), 5, key, iv);
    // The destructor does not run when a constructor throws, so the context is freed and the key
    // material wiped here.
    if (key_len != 32)
    {
        EVP_CIPHER_CTX_free(ctx);
        OPENSSL_cleanse(key, sizeof(key));
        OPENSSL_cleanse(iv, sizeof(iv));
        throw Vestra::Exception("Invalid key size");
    }
}

AESEncryption::~AESEncryption()
{
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
}

std::vector<unsigned char> AESEncryption::decrypt(const std::vector<unsigned char>& ciphertext)
{
    if (ciphertext.empty())
        throw Vestra::Exception("ciphertext cannot be empty.");
    // One update call takes an int length, and the output holds up to one block more.
    if (ciphertext.size() > static_cast<size_t>(std::numeric_limits<int>::max() - 16))
        throw Vestra::Exception("EVP_DecryptUpdate failed.");

    std::vector<unsigned char> plaintext(ciphertext.size() + 16, 0);
    if (EVP_CIPHER_CTX_reset(ctx) != 1 ||
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) != 1)
        throw Vestra::Exception("EVP_DecryptInit_ex failed.");

    int update_len = 0;
    if (EVP_DecryptUpdate(ctx, plaintext.data(), &update_len, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1)
    {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw Vestra::Exception("EVP_DecryptUpdate failed.");
    }
    int final_len = 0;
    // Update holds back the last block until its padding can be checked here. For 20 plaintext
    // bytes the ciphertext is 32: update writes 16, this call adds 4, and the resize below cuts
    // the 48-byte buffer to 20.
    if (EVP_DecryptFinal_ex(ctx, plaintext.data() + update_len, &final_len) != 1)
    {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw Vestra::Exception("EVP_DecryptFinal_ex failed.");
    }
    plaintext.resize(static_cast<size_t>(update_len) + static_cast<size_t>(final_len));
    return plaintext;
}
