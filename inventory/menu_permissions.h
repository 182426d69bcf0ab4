// inventory/menu_permissions.h: which of the inventory menu's 14 commands a
// selection of lines allows.
//
// Each selected line, in line order, may allow and may forbid commands;
// a command is enabled when some line allowed it and none forbade it. The
// rules are one table (menu_permissions.cpp); a rule marked "once" is also
// forbidden by any line after one that allowed it, so that command needs a
// single line.
//
// Runs inside the caller's INVENTORY.DB transaction (rows are read).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "inventory/inventory_rows.h"

namespace tavrin {

enum inventory_command : int32_t {
  command_cut = 0,
  command_copy = 1,
  command_paste = 2,
  command_rename = 3,
  command_new_animation = 4,
  command_new_script = 5,
  command_new_folder = 6,
  command_delete = 7,
  command_properties = 8,
  command_wear = 9,
  command_unwear = 10,
  command_edit = 11,
  command_unused = 12,
  command_purge_trash = 13,
  inventory_command_count = 14,
};

using menu_permissions = std::array<bool, inventory_command_count>;

// What a rule knows of one selected line.
struct line_facts {
  bool user_item = false;  // key >= 1024
  bool temporary = false;
  bool folder = false;
  uint8_t type = 0;
  bool worn = false;
  bool locked = false;           // bit 0 or 30 of the attachment flags
  bool texture_wearable = false; // byte 1 of wear_data
  bool is_trash = false;
  bool inside_library = false;
  bool inside_trash = false;
  bool clipboard_has_keys = false;
  bool in_clipboard = false;     // a clipboard key, or inside one
  bool texture_wearing_blocked = false;  // restriction bit 2
  bool animation_editor_open = false;
};

// Facts of the row, given the clipboard's keys and the editor's state.
line_facts facts_of_row(const item_row& row, const std::vector<int64_t>& clipboard, bool animation_editor_open);

menu_permissions permissions_of_lines(const std::vector<line_facts>& lines);

// The rows of the keys (they must exist), in order.
menu_permissions compute_menu_permissions(const std::vector<int64_t>& selected_keys,
                                          const std::vector<int64_t>& clipboard, bool animation_editor_open);

}  // namespace tavrin
