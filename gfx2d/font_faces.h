// gfx2d/font_faces.h: the one table that knows face names. Each face name
// the windows use maps to one family of the pinned fonts; any other name
// falls back to the sans family. Names compare without regard to case.
#pragma once
#include <cstdint>
#include <string_view>

namespace tavrin {

enum class font_family : int32_t { sans = 0, serif = 1, mono = 2 };

struct face_name_entry {
  const char* name;
  font_family family;
};

constexpr int32_t face_name_count = 18;
extern const face_name_entry face_names[face_name_count];

font_family family_of_face(std::string_view name);

}  // namespace tavrin
