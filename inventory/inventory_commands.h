// inventory/inventory_commands.h: what the inventory menu's commands do to
// INVENTORY.DB: cut, copy and paste through the inventory clipboard, new
// folders, scripts and animations, delete, wear and unwear, rename, and
// emptying the Trash with the tree check around it.
//
// apply_inventory_command runs one command over the selected keys (in line
// order) in one transaction of its own; the window turns its result into
// line changes. A selected key whose row has gone meanwhile (another thread
// changed the tree) is skipped with a trace line and its line removed
// through a notice. Other database failures are program errors.
//
// Threads: the window thread (the clipboard is its own).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "inventory/menu_permissions.h"

namespace tavrin {

struct inventory_clipboard {
  std::vector<int64_t> keys;  // none when empty
  uint8_t mode = 0;           // 0 after Cut, 1 after Copy
};
enum : uint8_t { clipboard_cut = 0, clipboard_copy = 1 };

void clear_inventory_clipboard(inventory_clipboard& clipboard);

// Default names of new items when the search field is empty.
constexpr const char new_animation_name[] = "MyBVH";
constexpr const char new_script_name[] = "MyScript";
constexpr const char new_folder_name[] = "New Folder";

struct command_result {
  bool skin_changed = false;   // a texture was worn or taken off
  bool shape_changed = false;  // a shape was
  bool clear_selection = false;
  bool cancel_drag = false;
  bool refill_root = false;    // every line goes, the root level is shown again
};

// Commands 0, 1, 2, 4, 5, 6, 7, 9, 10 and 13 (the others open windows and
// are the window's). `typed_name` names new items ("" for the defaults).
// After the commit: the clipboard is cleared unless the command was Cut or
// Copy, and the skin or shape sender restarts when its items changed.
command_result apply_inventory_command(int32_t command, const std::vector<int64_t>& selected_keys,
                                       inventory_clipboard& clipboard, const std::string& typed_name);

// A copy of a non-folder item that is not temporary, as a new row in
// Objects with one more reference on its content; no_item otherwise.
// Inside the caller's transaction.
int64_t copy_inventory_item(int64_t key);

// Walks the whole tree from the root: every row on a chain must exist and
// carry the expected key, parent and previous sibling (a program error
// otherwise). Inside the caller's transaction.
void check_inventory_tree();

// Detaches the Trash's children and deletes them for good (worn items stay
// in the Trash). Inside the caller's transaction.
void purge_trash();

// Writes the name (cut to 32 bytes) into the row, in a transaction of its
// own, and queues the line's refresh. False when the row has gone.
bool rename_inventory_item(int64_t key, const std::string& name);

// The content and signature of New > SCRIPT (one blank, UTF-16) and of
// New > BVH (the packed new animation).
std::vector<uint8_t> new_script_content();
std::vector<uint8_t> new_animation_content();

}  // namespace tavrin
