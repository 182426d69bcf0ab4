// foundation/crypto/random.h: cryptographic random bytes for keys, paddings
// and session secrets.
//
// The bytes come from the platform's random source (platform/system_info.h),
// called under one process-wide lock; any thread may call gen_random. A
// failure of the source is a program error: callers never see short output.
#pragma once
#include <cstddef>

namespace tavrin {

void gen_random(size_t count, void* buffer);

}  // namespace tavrin
