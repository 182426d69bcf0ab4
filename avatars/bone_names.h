// avatars/bone_names.h: the joints of the avatar skeleton by number.
//
// A joint is known everywhere by its number 0..158 (one byte in stored
// data); joint 0, mPelvis, is the root. The importers map the joints of
// imported skins onto these numbers by name. Constant data: any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace tavrin {

inline constexpr int bone_count = 159;

extern const std::array<std::string_view, bone_count> bone_name_table;

// The number of the first joint whose name equals `name` without regard to
// the case of ASCII letters; -1 when none does.
int32_t find_bone_ignoring_case(std::u16string_view name);

}  // namespace tavrin
