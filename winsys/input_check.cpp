/*
 * Mends or refuses a host input record in place before it is turned into messages. Both text
 * functions walk the bytes with decode_one, which gives the length of a valid sequence or 0; on 0
 * they emit U+FFFD and step one byte, so decoding picks up again at the next possible lead. A
 * record refused by check_input_record may already be partly changed and must not be used.
 */
#include "winsys/input_check.h"

#include <algorithm>

#include "platform/utf8.h"

namespace tavrin {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Length of the valid sequence at `at`, 0 when invalid; its code point in `code`.
size_t decode_one(const std::string& text, size_t at, char32_t& code) {
  auto byte = [&](size_t i) { return uint8_t(text[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // Leads C0 and C1 could only begin over-long pairs and those above F4 lie past U+10FFFF, so they
  // get length 0 here.
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // Keeps the payload bits of the lead. For E2 82 AC the mask is 0x0F, and code goes 0x2, 0x82,
  // 0x20AC.
  code = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

int32_t clamp16(int32_t value) { return std::clamp(value, -32768, 32767); }

void cut_text(std::string& text) {
  if (text.size() <= input_text_limit) return;
  // text[end] is the first byte dropped. If a three-byte character starts at 4095, end steps back
  // from 4096 to 4095 and the whole character goes.
  size_t end = input_text_limit;
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

}  // namespace

std::string valid_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    size_t length = decode_one(text, at, code);
    append_utf8(out, length ? code : replacement);
    at += length ? length : 1;
  }
  return out;
}

std::u32string utf8_code_points(const std::string& text) {
  std::u32string out;
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    size_t length = decode_one(text, at, code);
    out += length ? code : replacement;
    at += length ? length : 1;
  }
  return out;
}

bool check_input_record(input_record& record) {
  // Tested for every kind of record, because translation uses the button as a shift count and an
  // array index.
  if (record.button > button_right) return false;
  if (record.kind == input_kind::drop_file) {
    // A path is never cut (a shorter path names another file): a path that
    // is too long or not UTF-8 is no drop.
    if (record.text.size() > input_text_limit || valid_utf8(record.text) != record.text) return false;
    // For a dropped file the count is a flag, 0 or 1, which is why 0 is not raised to 1 below.
    if (record.repeat_count > 1) record.repeat_count = 1;
  } else if (record.kind == input_kind::text) {
    record.text = valid_utf8(record.text);
    // The cut comes after the repair, since one bad byte grows to the three bytes of U+FFFD.
    cut_text(record.text);
  } else {
    record.text.clear();
  }
  if (record.repeat_count == 0 && record.kind != input_kind::drop_file) record.repeat_count = 1;
  if (record.repeat_count > 0x7FFF) record.repeat_count = 0x7FFF;
  // These kinds carry distances or sizes in x and y, not a position; the wheel's y is clamped
  // separately.
  if (record.kind != input_kind::relative_motion && record.kind != input_kind::resized &&
      record.kind != input_kind::wheel) {
    record.x = clamp16(record.x);
    record.y = clamp16(record.y);
  }
  if (record.kind == input_kind::wheel) record.y = clamp16(record.y);
  record.pointer_x = clamp16(record.pointer_x);
  record.pointer_y = clamp16(record.pointer_y);
  if (record.kind == input_kind::resized && (record.x <= 0 || record.y <= 0)) return false;
  return true;
}

}  // namespace tavrin
