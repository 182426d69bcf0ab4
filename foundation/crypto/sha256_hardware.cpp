/*
 * Runs the SHA-256 compression on the processor's SHA instructions when built for x86-64;
 * elsewhere it reports them as absent.
 */
#include "foundation/crypto/sha256_hardware.h"

#include "foundation/crypto/sha256_hardware_rounds.h"
#include "foundation/program_error.h"

namespace tavrin::sha256_hardware {

#if defined(__x86_64__)

#define SHA_TARGET __attribute__((target("sha,sse4.1")))

bool available() {
  // GCC requires this before __builtin_cpu_supports when the call may come from code that runs
  // ahead of static constructors.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("ssse3") &&
         __builtin_cpu_supports("sse4.1");
}

SHA_TARGET void transform(uint32_t state[8], const uint8_t* data, size_t blocks, const uint32_t k[64]) {
  // The state is rearranged once per call, not per block, and stays in vector form between blocks.
  sha256_lanes lanes = load_lanes(state);
  for (; blocks > 0; --blocks, data += 64) compress_block(lanes, data, k);
  store_lanes(lanes, state);
}

#undef SHA_TARGET

#else  // not x86-64: the portable code is the only path

bool available() { return false; }

void transform(uint32_t*, const uint8_t*, size_t, const uint32_t*) {
  program_error("sha256: no SHA instructions");
}

#endif

}  // namespace tavrin::sha256_hardware
