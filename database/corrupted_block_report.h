// database/corrupted_block_report.h: the crash-report entry for a block that
// failed its checksum: "corrupted db block %d", the 512 stored (still
// enciphered) bytes as 8 lines of 64 bytes in lower-case hex, then "------".
// Any thread.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

std::string format_corrupted_block_report(int64_t block_number, const uint8_t raw[512]);
void report_corrupted_block(int64_t block_number, const uint8_t raw[512]);

}  // namespace tavrin
