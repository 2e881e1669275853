#pragma once

#include <string>

// The key of the protected ("private") data blocks that specular materials and media may carry
// in scene files: a pass phrase and a salt from which AES-256-CBC's key and IV are derived.
//
// These are settings of the engine, not of a scene. The project keeps no real key: the defaults
// below are public stand-ins with the shape of the real values (a 67-character pass phrase of
// lower-case letters, digits, ' and [, and an 8-character salt), enough to decode data that was
// protected with them, such as the test vectors. An installation that has the key of existing
// protected scenes hands it in through this record, read from its own configuration; it is never
// committed to the sources. With any other key, decoding fails.
struct MaterialPrivateDataKey
{
    std::string pass_phrase = "vestra's[stand[in[pass[phrase[for[private[material[data[not[secret0";
    std::string salt = "st4nd-1n";
};

// Decodes a private-data text: the whitespace (tab, line feed, carriage return, space) is
// removed, the hexadecimal digits turned into bytes, the bytes read as little-endian 32-bit
// words and unscrambled (StringScrambler), and the result decrypted with AES-256-CBC under the
// key. Returns the decrypted document text.
//
// Throws Vestra::Exception on malformed input: the hexadecimal conversion's message for an odd
// number of digits, "Invalid material data." for a byte count that is not a multiple of 4, the
// unscrambler's and the decryption's messages, and "Invalid material data." when the decrypted
// bytes are not text (UTF-8 without control characters other than tab, line feed and carriage
// return), which is what a wrong key gives even when the cipher padding happens to check out.
std::string decodeMaterialPrivateData(const std::string& text,
                                      const MaterialPrivateDataKey& key = MaterialPrivateDataKey());
