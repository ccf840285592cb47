// The library calls of the ciphers: AES-256-CBC with a zero vector, the digests and the random
// pool. The only file of this folder that includes the library.
// Private to config/ciphers/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ciphers {

// out receives at most length + 16 bytes; -1 on any library failure (a wrong padding too).
int aes256Cbc(bool encrypt, bool padding, const uint8_t key[32], const uint8_t* in, size_t length,
              uint8_t* out, int* outLength);
int sha256(const uint8_t* data, size_t length, uint8_t digest[32]);
int sha512(const uint8_t* data, size_t length, uint8_t digest[64]);
int randomBytes(uint8_t* out, size_t length);
// Mixes bytes into the pool without crediting them as entropy.
void randomMix(const uint8_t* data, size_t length);

}  // namespace ciphers
