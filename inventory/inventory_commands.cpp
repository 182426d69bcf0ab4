/*
 * Carries out the inventory window's commands on the selected lines. apply_inventory_command
 * prepares new content, opens one transaction, rereads the row of each selected key and hands it
 * to apply_to_line, which fills the clipboard, pastes, creates, deletes or changes what is worn.
 * Helpers record their effects on the window and the appearance in command_result and in notices.
 * The skin and shape senders start only after the commit. Copying, purging and the tree check work
 * inside the caller's transaction, while renaming opens its own.
 */
#include "inventory/inventory_commands.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "inventory/animation_packing.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_tree.h"
#include "inventory/worn_objects.h"

namespace tavrin {

namespace {

constexpr uint32_t locked_flags = (1u << 0) | (1u << 30);
constexpr uint8_t new_item_origin = 1;

bool user_item(int64_t key) { return key >= first_user_key; }
bool temporary(const item_row& row) { return row[item_field::temporary] != 0; }
// Either of the two flag bits is enough to lock a worn object; set_line_worn then refuses to take
// it off.
bool locked(const item_row& row) { return (get_u32le(&row[item_field::attachment_data]) & locked_flags) != 0; }

// The row of a selected line; a row gone meanwhile loses its line.
bool selected_row(int64_t key, item_row& row) {
  if (find_item(key, row)) return true;
  write_trace("warning: inventory command : the row of a selected line has gone\n");
  push_inventory_notice({notice_remove_line, key, no_item});
  notify_inventory_window();
  return false;
}

// Pastes nothing at all when the clipboard is empty or holds the target itself, which would
// otherwise be placed relative to itself. The result flags then stay unset.
void paste_onto(const item_row& line, inventory_clipboard& clipboard, command_result& result) {
  const int64_t target = item_key(line);
  if (clipboard.keys.empty() ||
      std::find(clipboard.keys.begin(), clipboard.keys.end(), target) != clipboard.keys.end())
    return;
  result.clear_selection = true;
  // Gives the key to place: a fresh copy in copy mode, the item itself after a cut. It gives
  // no_item, and the item is skipped, when the row has gone or copy_inventory_item refuses it.
  auto pasted = [&](int64_t key) {
    item_row row;
    if (!find_item(key, row)) return no_item;
    return clipboard.mode == clipboard_copy ? copy_inventory_item(key) : key;
  };
  // On an item that is no folder, the pasted items go in front of it in clipboard order: A and
  // then B before T leaves A, B, T.
  if (!is_folder(line)) {
    for (int64_t key : clipboard.keys) {
      const int64_t item = pasted(key);
      if (item != no_item) place_item_before(item, target);
    }
  } else {
    // Walks the clipboard backwards, unlike the branch above: A, B, C reach move_item as C, B, A.
    for (auto at = clipboard.keys.rbegin(); at != clipboard.keys.rend(); ++at) {
      const int64_t item = pasted(*at);
      if (item != no_item) move_item(item, target);
    }
  }
  result.cancel_drag = true;
}

// The content of a new item, made before the transaction: a new animation
// also goes to the client cache (its own transaction there).
struct new_content {
  uint8_t type = item_folder;
  std::vector<uint8_t> bytes;
  signature sign{};
};

// Other commands get the default result, a folder without content. command_new_folder uses it as
// it is, and the remaining commands never read it.
new_content prepare_new_item(int32_t command) {
  new_content made;
  if (command == command_new_animation) {
    made.type = item_animation;
    made.bytes = new_animation_content();
  } else if (command == command_new_script) {
    made.type = item_script;
    made.bytes = new_script_content();
  } else {
    return made;
  }
  compute_signature(made.bytes.data(), made.bytes.size(), made.sign);
  if (made.type == item_animation)
    client_cache_container(made.type, made.sign.bytes, made.bytes.data(), uint32_t(made.bytes.size()));
  return made;
}

// Runs once for each selected line, so several lines give several items that share the same
// content and signature. An empty typed name is replaced by the default for the type, and a long
// one is cut to the name field.
void add_new_item(const new_content& made, const item_row& line, const std::string& typed_name) {
  const uint8_t type = made.type;
  std::string name = typed_name.substr(0, item_field::name_size);
  if (name.empty())
    name = type == item_animation ? new_animation_name : type == item_script ? new_script_name : new_folder_name;
  const signature& sign = made.sign;
  if (type != item_folder) store_inventory_container(type, sign.bytes, made.bytes.data(), uint32_t(made.bytes.size()));
  const bool on_folder = is_folder(line);
  // A folder line takes the new item inside it; for another line the item goes into the same
  // parent and is then placed before that line.
  const int64_t parent = on_folder ? item_key(line) : item_link(line, item_field::parent);
  const int64_t key = add_inventory_item(type, sign.bytes, name, 0, parent, nullptr, new_item_origin, no_item, 0);
  if (!on_folder) place_item_before(key, item_key(line));
}

// Wear (1) or unwear (0) one line.
void set_line_worn(bool wear, item_row& row, command_result& result) {
  const int64_t key = item_key(row);
  // Fixed keys are never worn or taken off here. A temporary item can be taken off but not put on.
  if (!user_item(key) || (wear && temporary(row))) return;
  const uint8_t type = row[item_field::type];
  if (type == item_texture || type == item_shape) {
    row[item_field::wear_data] = wear ? 1 : 0;
    update_item(row, "run_inventory_command");
    push_inventory_notice({notice_refresh, key, no_item});
    (type == item_texture ? result.skin_changed : result.shape_changed) = true;
  } else if (type == item_object) {
    if (!wear && locked(row)) return;
    // A nonzero answer leaves the row untouched, so the worn mark changes only when the request
    // was accepted.
    if (set_object_worn(wear, key, &row[item_field::sign], 0) != 0) return;
    row[item_field::wear_data] = wear ? 1 : 0;
    std::memset(&row[item_field::attachment_data], 0, item_field::attachment_data_size);
    put_u32le(&row[item_field::extra], 0);
    update_item(row, "run_inventory_command");
    push_inventory_notice({notice_refresh, key, no_item});
  } else {
    return;
  }
  // Must come after update_item: row still holds the links read before the move, and writing it
  // later would put them back.
  if (!wear && temporary(row)) move_item(key, trash_folder);
}

void apply_to_line(int32_t command, item_row& row, inventory_clipboard& clipboard, const std::string& typed_name,
                   const new_content& made, command_result& result) {
  const int64_t key = item_key(row);
  switch (command) {
    case command_cut:
      // Items with fixed keys are left out of a cut, so cutting only such items leaves the
      // clipboard empty.
      if (user_item(key)) clipboard.keys.push_back(key);
      clipboard.mode = clipboard_cut;
      break;
    case command_copy:
      clipboard.keys.push_back(key);
      clipboard.mode = clipboard_copy;
      break;
    case command_paste:
      paste_onto(row, clipboard, result);
      break;
    case command_new_animation:
    case command_new_script:
    case command_new_folder:
      add_new_item(made, row, typed_name);
      result.clear_selection = true;
      break;
    case command_delete:
      move_item(key, trash_folder);
      break;
    case command_wear:
    case command_unwear:
      set_line_worn(command == command_wear, row, result);
      break;
    default:
      break;
  }
}

// Follows the sibling chain and descends into each folder, comparing every row with the parent and
// predecessor it was reached from. A loop among siblings is caught as well: in A, B, A the second
// visit expects B as A's predecessor but finds no_item. Rows that no link reaches are not noticed.
void check_chain(int64_t first, int64_t parent) {
  int64_t previous = no_item;
  for (int64_t key = first; key != no_item;) {
    item_row row;
    if (!find_item(key, row) || item_key(row) != key || item_link(row, item_field::parent) != parent ||
        item_link(row, item_field::prev) != previous)
      program_error("the inventory tree has a link that disagrees");
    if (is_folder(row)) check_chain(item_link(row, item_field::first_child), key);
    previous = key;
    key = item_link(row, item_field::next);
  }
}

}  // namespace

void clear_inventory_clipboard(inventory_clipboard& clipboard) {
  clipboard.keys.clear();
  clipboard.mode = clipboard_cut;
}

command_result apply_inventory_command(int32_t command, const std::vector<int64_t>& selected_keys,
                                       inventory_clipboard& clipboard, const std::string& typed_name) {
  command_result result;
  // apply_to_line appends one key per line, so the keys of an earlier cut or copy must go first.
  if (command == command_cut || command == command_copy) clear_inventory_clipboard(clipboard);
  const new_content made = prepare_new_item(command);
  {
    inventory_transaction transaction;
    if (command == command_purge_trash) {
      // The selection is ignored here. The whole tree is checked on both sides of the purge, so a
      // bad link is found before anything is removed.
      check_inventory_tree();
      purge_trash();
      check_inventory_tree();
      result.clear_selection = result.cancel_drag = result.refill_root = true;
    } else {
      std::vector<int64_t> keys = selected_keys;
      // The last selected line is moved first: A, B, C go to the Trash as C, B, A.
      if (command == command_delete) std::reverse(keys.begin(), keys.end());
      for (int64_t key : keys) {
        item_row row;
        if (selected_row(key, row)) apply_to_line(command, row, clipboard, typed_name, made, result);
      }
    }
    commit_or_fail(transaction, "run_inventory_command");
  }
  // Any other command empties the clipboard, even a paste that placed nothing, so one cut or copy
  // serves one paste command.
  if (command != command_cut && command != command_copy) clear_inventory_clipboard(clipboard);
  notify_inventory_window();
  if (result.skin_changed) {
    set_skin_send_delay(0);
    start_skin_sender(false);
  }
  if (result.shape_changed) start_shape_sender();
  return result;
}

// The copy shares the stored content: it adds references to the containers instead of duplicating
// them. It is created in Objects, and the caller then moves it to its place. Folders and temporary
// items give no_item before any reference is added.
int64_t copy_inventory_item(int64_t key) {
  item_row row = require_item(key, "copy_inventory_item");
  if (is_folder(row) || temporary(row)) return no_item;
  const uint8_t type = row[item_field::type];
  add_container_references(type, &row[item_field::sign]);
  uint8_t wear_data[item_field::wear_data_size];
  std::memcpy(wear_data, &row[item_field::wear_data], sizeof wear_data);
  // Clears the worn mark, so the copy of a worn item starts out not worn; the other wear bytes are
  // kept.
  wear_data[0] = 0;
  const char* name = reinterpret_cast<const char*>(&row[item_field::name]);
  // The name may fill its field without a terminating zero, so strnlen bounds the read.
  return add_inventory_item(type, &row[item_field::sign], std::string(name, strnlen(name, item_field::name_size)), 0,
                            objects_folder, wear_data, row[item_field::origin], no_item, 0);
}

void check_inventory_tree() { check_chain(root_folder, no_item); }

void purge_trash() {
  item_row trash = require_item(trash_folder, "purge_trash");
  const int64_t first = item_link(trash, item_field::first_child);
  // Unlinks the chain from the Trash row before the items are purged, so the folder itself stays
  // and no longer points at them.
  set_item_link(trash, item_field::first_child, no_item);
  update_item(trash, "purge_trash");
  if (first != no_item) purge_items(first);
}

bool rename_inventory_item(int64_t key, const std::string& name) {
  inventory_transaction transaction;
  item_row row;
  if (!find_item(key, row)) return false;
  // Clears the old name first; otherwise renaming "Textures" to "Hat" would leave "Hattures".
  std::memset(&row[item_field::name], 0, item_field::name_size);
  std::memcpy(&row[item_field::name], name.data(), std::min(name.size(), item_field::name_size));
  update_item(row, "finish_rename");
  commit_or_fail(transaction, "finish_rename");
  push_inventory_notice({notice_refresh, key, no_item});
  notify_inventory_window();
  return true;
}

std::vector<uint8_t> new_script_content() { return {0x20, 0x00}; }

std::vector<uint8_t> new_animation_content() {
  animation_record record = new_animation_record();
  std::vector<uint8_t> blob = pack_animation_record(record);
  // The blob is a vector with its own memory, so the record can be freed once it has been packed,
  // but not before.
  free_animation_record(record);
  return blob;
}

}  // namespace tavrin
