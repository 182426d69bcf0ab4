// foundation/crypto/sha256_hardware.h: the SHA-256 block compression with
// the processor's SHA instructions, for sha256.cpp only (callers use
// sha256.h, which picks between this and the portable code).
//
// transform() has the contract of sha256_transform and needs available() to
// be true (off x86-64 it is a program error). No state is kept: any thread
// may call either function.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin::sha256_hardware {

// SHA extensions, SSSE3 and SSE4.1 are present (always false off x86-64).
bool available();

// Compresses `blocks` whole 64-byte blocks into state; k: the 64 round constants.
void transform(uint32_t state[8], const uint8_t* data, size_t blocks, const uint32_t k[64]);

}  // namespace tavrin::sha256_hardware
