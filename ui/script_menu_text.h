// ui/script_menu_text.h: the menu text that a script shows an avatar, read
// into popup menu entries of up to three levels.
//
// The text is UTF-16; it ends at its first zero unit or at its length.
//   menu   = entry, then up to 19 more entries, each after one ","
//   entry  = label ":" blanks (value | "[" menu "]"), then blanks
//   label  = every unit from the entry's start up to the first ":" (blanks,
//            commas and brackets included; at least one unit)
//   value  = an optional "-", an optional "0x" (lower-case x), then one or
//            more digits 0-9 A-F a-f: the letters count 10..15 in both
//            bases, so "1A" reads 20; a magnitude of 2,147,483,648 is kept
//            as the 32-bit value -2,147,483,648, a larger one is an error
//   blanks = any number of U+0020
// A value entry shows its label and carries the command
// (value as 32 bits) x 2^32 + 1; a sub-menu entry shows its label followed
// by " >" and carries the command 0. Every entry calls the given callback
// (send_menu_selection of ui/script_menu.h when the menu is shown). A label
// longer than menu_label_limit units is cut.
//
// An error only stops the parse: the entries read before it stay, also a
// sub-menu entry whose sub-menu failed, with what was read of it. A
// bracket inside a third-level menu is an error (no fourth level); the
// 21st entry of a level and anything after it are left out without error.
//
// Threads: any (no shared state).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gui/popup_menu.h"

namespace tavrin {

constexpr int32_t script_menu_levels = 3;
constexpr int32_t script_menu_entries = 20;
constexpr size_t menu_label_limit = 80;

// The command of a value entry.
constexpr int64_t menu_value_command(int32_t value) { return int64_t((uint64_t(uint32_t(value)) << 32) + 1); }

// Parses one menu of the given level (1..3) from position onward; position
// is left after it; error is set when the parse stopped on bad text. Every
// entry gets `chosen` as its callback.
menu_items parse_script_menu(bool& error, size_t& position, std::u16string_view text, int32_t level,
                             menu_callback chosen);

}  // namespace tavrin
