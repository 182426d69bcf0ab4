// gui/clipboard.h: the toolkit's clipboard, held by the window host (the
// system clipboard under the SDL host, an in-process one on the null host).
// The host keeps UTF-8 text; the toolkit speaks in clipboard formats:
// 13 is UTF-16 text, 1 and 7 are 8-bit texts (one byte a character). The
// conversion happens here, at the host boundary. Window thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

constexpr int32_t clipboard_format_text = 1;
constexpr int32_t clipboard_format_oem_text = 7;
constexpr int32_t clipboard_format_unicode_text = 13;

// Puts `byte_count` bytes of `data` on the clipboard in `format`, cut at
// the first zero character: 0, or -1 when the clipboard cannot be opened,
// the format is not a text format, or there is no window host.
int32_t copy_to_clipboard(const void* data, size_t byte_count, int32_t format);
// The clipboard's data in `format` with its terminator (two zero bytes for
// 13, one for 1 and 7); none when the clipboard cannot be opened or holds
// no text. 8-bit formats give "?" for characters above 0xFF.
std::optional<std::vector<uint8_t>> read_clipboard(int32_t format);

// UTF-16 text copied as format 13, and format 13 read back as text (cut at
// its first zero unit); the edit controls use these.
int32_t copy_text_to_clipboard(std::u16string_view text);
std::optional<std::u16string> read_clipboard_text();

}  // namespace tavrin
