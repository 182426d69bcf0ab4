// foundation/crypto/adler32.h: the RFC 1950 Adler-32 checksum.
// Every caller starts from the value 1. The transport's frame checksum and the
// database's block checksum are built on it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr uint32_t adler32_start = 1;

// value = (b << 16) | a, updated over the bytes.
void adler32_update(uint32_t& value, const void* data, size_t length);

}  // namespace tavrin
