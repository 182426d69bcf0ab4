// gfx2d/font_record.h: a font as dialogs and controls keep it: face name,
// height, style flags and colour.
#pragma once
#include <cstdint>

namespace tavrin {

enum font_flag : int32_t {
  font_underline = 1,
  font_italic = 2,
  font_bold = 4,
};

struct font_record {
  char name[32] = {};  // 8-bit face name, zero-padded; at most 31 characters used
  int32_t height = 0;  // > 0: cell height in pixels; < 0: character (em) height
  int32_t flags = 0;   // font_flag bits
  uint32_t color = 0;  // 0x00BBGGRR
};

// A record with `name` copied (cut to 31 characters).
font_record make_font_record(const char* name, int32_t height, int32_t flags = 0, uint32_t color = 0);

}  // namespace tavrin
