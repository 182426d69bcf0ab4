/*
 * Converts between the host's UTF-8 text and the toolkit's clipboard bytes, with a UTF-16 string
 * as the middle step in both directions. The two text functions at the end are built on the format
 * 13 calls, so the cut at the first zero unit holds for them too. No state is kept here: the host
 * is looked up again on each call.
 */
#include "gui/clipboard.h"

#include "gui/dialogs.h"
#include "platform/file.h"
#include "winsys/window_system.h"

namespace tavrin {

namespace {

window_host* clipboard_host() {
  window_system* system = dialog_window_system();
  return system ? &system->host() : nullptr;
}

bool is_8bit_format(int32_t format) {
  return format == clipboard_format_text || format == clipboard_format_oem_text;
}

// UTF-16 units from little-endian bytes, up to the first zero unit.
std::u16string units_of(const uint8_t* bytes, size_t byte_count) {
  std::u16string text;
  // Testing `i + 1` drops an odd last byte: 5 bytes give at most two units.
  for (size_t i = 0; i + 1 < byte_count; i += 2) {
    const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Each byte becomes the unit of the same value, 0xE9 giving U+00E9, for format 7 as well as format
// 1.
std::u16string latin1_of(const uint8_t* bytes, size_t byte_count) {
  std::u16string text;
  for (size_t i = 0; i < byte_count && bytes[i] != 0; ++i) text.push_back(char16_t(bytes[i]));
  return text;
}

}  // namespace

int32_t copy_to_clipboard(const void* data, size_t byte_count, int32_t format) {
  window_host* host = clipboard_host();
  if (!host) return -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::u16string text;
  if (format == clipboard_format_unicode_text)
    text = units_of(bytes, byte_count);
  else if (is_8bit_format(format))
    text = latin1_of(bytes, byte_count);
  else
    return -1;
  return host->set_clipboard_text(utf16_to_utf8(text)) ? 0 : -1;
}

std::optional<std::vector<uint8_t>> read_clipboard(int32_t format) {
  window_host* host = clipboard_host();
  if (!host || (format != clipboard_format_unicode_text && !is_8bit_format(format))) return std::nullopt;
  std::string utf8;
  if (!host->clipboard_text(utf8)) return std::nullopt;
  const std::u16string text = utf8_to_utf16(utf8);
  std::vector<uint8_t> out;
  if (format == clipboard_format_unicode_text) {
    for (char16_t unit : text) {
      out.push_back(uint8_t(unit));
      out.push_back(uint8_t(unit >> 8));
    }
    // Added to an empty text too, so a successful read is never an empty vector.
    out.push_back(0);
    out.push_back(0);
  } else {
    for (char16_t unit : text) out.push_back(unit > 0xFF ? uint8_t('?') : uint8_t(unit));
    out.push_back(0);
  }
  return out;
}

int32_t copy_text_to_clipboard(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  // No terminator is needed, as units_of also stops at the byte count: "ab" goes as 4 bytes.
  return copy_to_clipboard(bytes.data(), bytes.size(), clipboard_format_unicode_text);
}

std::optional<std::u16string> read_clipboard_text() {
  auto bytes = read_clipboard(clipboard_format_unicode_text);
  if (!bytes) return std::nullopt;
  return units_of(bytes->data(), bytes->size());
}

}  // namespace tavrin
