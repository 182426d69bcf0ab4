/*
 * Turns a block's raw bytes into text and passes it to the crash report; formatting is separate
 * from writing, so the text can be had without touching the report.
 */
#include "database/corrupted_block_report.h"

#include "database/crash_report_text.h"
#include "foundation/format.h"

namespace tavrin {

std::string format_corrupted_block_report(int64_t block_number, const uint8_t raw[512]) {
  static const char digits[] = "0123456789abcdef";
  std::string text = format_string("corrupted db block %d\n", block_number);
  for (int line = 0; line < 8; ++line) {
    std::string hex;
    hex.reserve(128);
    for (int i = 0; i < 64; ++i) {
      uint8_t b = raw[line * 64 + i];
      // High half first: byte 0x3a becomes "3a", and 64 bytes fill the 128 reserved characters.
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    text += format_string("%s\n", hex);
  }
  text += "------\n";
  return text;
}

void report_corrupted_block(int64_t block_number, const uint8_t raw[512]) {
  append_crash_report_text(format_corrupted_block_report(block_number, raw));
}

}  // namespace tavrin
