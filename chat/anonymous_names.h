// chat/anonymous_names.h: the eight fixed names shown instead of a person's
// own name where names are hidden (the chat lines and the people list), in
// English only, chosen by the session number modulo 8.
#pragma once
#include <cstdint>
#include <string_view>

namespace tavrin {

std::u16string_view anonymous_name(uint16_t session);

// Bit of the role rights and worn powers that hides the names of others.
constexpr uint32_t hide_names_bit = 0x10;

}  // namespace tavrin
