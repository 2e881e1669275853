#!/usr/bin/python3
"""Test vectors of MaterialPrivateDataTest.cpp, made without the engine's code.

AES-256-CBC with PKCS#7 padding from python3-cryptography; key and IV by OpenSSL's
EVP_BytesToKey with SHA-1 and 5 rounds (D_i = SHA1^5(D_{i-1} || pass || salt), key and IV the
first 48 bytes of D_1 || D_2 || D_3); the cipher text turned into 32-bit words in the
StringScrambler format (data words, then a length word), written as little-endian bytes in
hexadecimal. Prints the C++ initialisers.
"""
import hashlib
import os
import struct

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

STAND_IN_PASS = b"vestra's[stand[in[pass[phrase[for[private[material[data[not[secret0"
STAND_IN_SALT = b"st4nd-1n"
OTHER_PASS = b"another[pass'phrase[of[sixty[seven[characters[for[the[test[000000"
OTHER_SALT = b"0ther#s4"


def bytes_to_key(passphrase, salt, rounds=5):
    out, prev = b"", b""
    while len(out) < 48:
        d = prev + passphrase + salt
        for _ in range(rounds):
            d = hashlib.sha1(d).digest()
        out += d
        prev = d
    return out[:32], out[32:48]


MASK, ADDEND = 0x5BD1E995, 0x9E3779B9
LANE_OFFSETS = [0x3B, 0xA7, 0x51, 0xC6]
LANE_OF_POSITION = [2, 0, 3, 1]


def encode_word(w):
    return ((w ^ MASK) + ADDEND) & 0xFFFFFFFF


def scramble(data):
    n = len(data)
    words = []
    for i in range((n + 3) // 4):
        w = 0
        for p in range(4):
            pos = 4 * i + p
            byte = data[pos] if pos < n else data[pos % n]
            w |= ((byte - LANE_OFFSETS[p]) & 0xFF) << (8 * LANE_OF_POSITION[p])
        words.append(encode_word(w))
    words.append(encode_word(n))
    return words


def encrypt(plain, passphrase, salt):
    key, iv = bytes_to_key(passphrase, salt)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(padded) + enc.finalize()


def decrypt_raw(cipher, passphrase, salt):
    key, iv = bytes_to_key(passphrase, salt)
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    return dec.update(cipher) + dec.finalize()


def to_hex(cipher):
    return b"".join(struct.pack("<I", w) for w in scramble(cipher)).hex().upper()


def c_string(b):
    def esc(c):
        if c == 34:
            return '\\"'
        if c == 10:
            return "\\n"
        return chr(c) if 32 <= c < 127 and c != 92 else "\\%03o" % c
    return '"' + "".join(esc(c) for c in b) + '"'


texts = [
    b"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<data><tabulated_external_reflection_coefficient>"
    b"0.04 0.05 0.06</tabulated_external_reflection_coefficient></data>\n",
    b"<medium><ior_table>1.33 1.34</ior_table>"
    b"<absorption_coefficient_spectrum>0.1 0.2</absorption_coefficient_spectrum></medium>",
    b"<a>\xc3\xa9t\xc3\xa9</a>",
]
print("// plain text, hex under the stand-in key")
for t in texts:
    print("{%s, \"%s\"}," % (c_string(t), to_hex(encrypt(t, STAND_IN_PASS, STAND_IN_SALT))))
print("// under another key")
t = b"<x>other key</x>"
print("{%s, \"%s\"}," % (c_string(t), to_hex(encrypt(t, OTHER_PASS, OTHER_SALT))))

# A cipher text whose decryption under the stand-in key ends in valid padding but is not text:
# what a wrong key gives about once in 256 tries.
rng = 1
for seed in range(100000):
    c = hashlib.sha256(b"garbage%d" % seed).digest()
    p = decrypt_raw(c, STAND_IN_PASS, STAND_IN_SALT)
    if p[-1] == 1:
        print("// 32-byte cipher text with valid padding and binary content (seed %d)" % seed)
        print('"%s"' % to_hex(c))
        break
