// foundation/crypto/crc32.h: the reflected CRC-32 with the polynomial
// 0xEDB88320 (ISO 3309, ITU-T V.42), the checksum of PNG chunks.
//
// A new CRC starts from 0; the value is inverted before and after each update,
// so a running value can be continued over several pieces. The tables are
// built by the first caller and shared by every thread for the life of the
// process (a second caller arriving during the building waits for it).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr uint32_t crc32_start = 0;

void crc32_update(uint32_t& value, const void* data, size_t length);

}  // namespace tavrin
