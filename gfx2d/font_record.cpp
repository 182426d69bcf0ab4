/*
 * Packs a face name, height, flags and colour into a font_record.
 */
#include "gfx2d/font_record.h"

#include <cstring>

namespace tavrin {

font_record make_font_record(const char* name, int32_t height, int32_t flags, uint32_t color) {
  font_record record;
  // Copies at most 31 bytes; the last keeps its initial zero, so the name stays terminated.
  std::strncpy(record.name, name, sizeof(record.name) - 1);
  record.height = height;
  record.flags = flags;
  record.color = color;
  return record;
}

}  // namespace tavrin
