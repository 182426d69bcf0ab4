/*
 * Dispatches the command numbers and key events that reach the main window. A command goes through
 * one switch to a window, menu, cursor or drop function. A key in the full edition passes through
 * several handlers in turn, each looking at the same code, so one key can act in more than one of
 * them. The item window's record is shared between the key path, which can discard an edited name,
 * and close_item_window, which saves it in a database transaction.
 */
#include "client/core/main_commands.h"

#include <cstring>

#include "client/core/backup_download.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/client_window_event.h"
#include "client/core/main_window.h"
#include "client/core/main_window_title.h"
#include "client/core/mouse_input.h"
#include "client/core/movement_keys.h"
#include "client/core/picture_drops.h"
#include "client/core/preferences.h"
#include "client/core/talk_key.h"
#include "client/core/window_hooks.h"
#include "database/database.h"
#include "database/search_mode.h"
#include "foundation/program_error.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_notices.h"
#include "inventory/layout_inventory_item.h"

namespace tavrin {

namespace {

constexpr int32_t conversation_window = 1000, tutorial_window = 29, graphics_window = 16, item_window_id = 43,
                  inventory_window = 15, expiring_lands_window = 47;
constexpr int32_t chat_character_base = 2000000;

constexpr uint32_t key_f1 = 0x80070, key_f2 = 0x80071, key_f3 = 0x80072, key_f4 = 0x80073, key_f5 = 0x80074,
                   key_f6 = 0x80075, key_f10 = 0x80079;
constexpr uint32_t key_space = 32, key_escape = 27;
constexpr uint32_t control_fire = 0x80060, control_fire_released = 0x180060;
constexpr uint32_t space_release = 0x100020, space_release_bits = 0x10FFFF;

item_window_state item_window_record;

bool chat_edition() { return process_role == role_chat; }

// Menus are given the mouse position after gui_unscale, while drop_picture takes the raw position.
int32_t unscaled_mouse_x() { return gui_unscale(last_mouse_x); }
int32_t unscaled_mouse_y() { return gui_unscale(last_mouse_y); }

void open_window(int32_t id) { open_dialog(id, window_handler_for(id)); }

void toggle_window(int32_t id) {
  if (get_dialog_window(id))
    close_dialog(id);
  else
    open_window(id);
}

void show_script_menu() {
  if (client_windows().show_script_menu) client_windows().show_script_menu(unscaled_mouse_x(), unscaled_mouse_y());
}

// The kind of the drag decides what is dropped, not the command number; a kind other than 1 or 2
// does nothing.
void complete_item_drop() {
  switch (item_drag_kind.load()) {
    case 2: drop_object_container(); return;
    case 1: drop_picture(last_mouse_x, last_mouse_y); return;
    default: return;
  }
}

// Function keys and letter shortcuts of the world (steps 3 to 8).
bool is_letter(uint32_t code, char upper) { return code == uint32_t(upper) || code == uint32_t(upper - 'A' + 'a'); }

void treat_world_shortcuts(uint32_t code, bool letters) {
  if (code == key_f2) {
    set_preference_u32(preference::tutorial_step, 0);
    // Unlike the toggled windows, an open tutorial stays open and is notified, after its step has
    // gone back to 0.
    if (get_dialog_window(tutorial_window))
      notify_dialog(tutorial_window, 100);
    else
      open_window(tutorial_window);
  }
  if (code == key_f3 || (letters && is_letter(code, 'G'))) toggle_window(graphics_window);
  if (code == key_f4 || (letters && is_letter(code, 'I'))) toggle_inventory_window();
  if (code == key_f5 || (letters && is_letter(code, 'L'))) toggle_land_search_window();
  if (preferences[preference::combat_key] != 0 && (code == key_f6 || is_letter(code, 'C'))) {
    set_raw_mouse(1);
    combat_mode = true;
    request_camera_realign();
  }
  if (code == key_f10) backup_state().start_requested = true;
}

void treat_space(uint32_t code) {
  if (code == key_space) {
    if (combat_mode)
      send_control_keys(control_fire);
    else
      report_talk_key(1);
  }
  // Code 0 also counts as a release, which ends fire and talk when main_window_procedure sends a
  // key event without a code on deactivation. The mask drops bits 16 to 19, so 0x120020 is still
  // recognised as 0x100020.
  if (code == 0 || (code & space_release_bits) == space_release) {
    send_control_keys(control_fire_released);
    report_talk_key(0);
  }
}

void treat_escape() {
  request_camera_realign();
  // Cleared before the close, because close_item_window would otherwise save the edited name.
  // Escape thus discards it.
  item_window_record.name_changed = false;
  close_item_window();
  activate_dialog(0);
  set_raw_mouse(0);
  combat_mode = false;
}

void treat_full_edition_key(const window_event& event) {
  uint32_t code = event.a;
  if (code == key_f1) open_help_page(1);
  if (client_state != WORLD_RUNNING) return;
  bool letters = preferences[preference::letter_keys_off] == 0;
  // The shortcuts and the space bar see the code as it came. Only the movement keys below use the
  // code mapped by scan code.
  treat_world_shortcuts(code, letters);
  feed_mesh_editor_keys(code);
  treat_space(code);
  uint32_t mapped = map_movement_scan_code(code, event.b, letters);
  send_control_keys(mapped);
  update_key_state(mapped);
  if (code == key_escape) treat_escape();
  last_key_modifiers = code & (key_code_shift | key_code_ctrl | key_code_alt);
}

// The item's new name into its row; false when the row is gone.
bool write_item_name(const item_window_state& window) {
  // The row is looked up by key and read whole, then only the name is replaced, so the update
  // writes the other columns back unchanged. The caller holds the transaction around both steps.
  table_handle items = inventory_tables.tables[inventory_items];
  uint8_t row[item_field::size] = {};
  std::memcpy(row + item_field::key, &window.item_key, sizeof window.item_key);
  if (db_retrieve(items, row, sizeof row, search_equal, "key") != 0) return false;
  std::memcpy(row + item_field::name, window.name, item_field::name_size);
  return db_update(items, row, sizeof row, "key") == 0;
}

}  // namespace

uint32_t map_movement_scan_code(uint32_t code, uint32_t scan_code, bool letters_on) {
  if (!letters_on) return code;
  uint32_t key = 0;
  switch (scan_code) {
    case 0x10: key = 0x21; break;  // Page Up
    case 0x11: key = 0x26; break;  // Up
    case 0x1E: key = 0x25; break;  // Left
    case 0x1F: key = 0x28; break;  // Down
    case 0x20: key = 0x27; break;  // Right
    case 0x2C: key = 0x22; break;  // Page Down
    default: return code;
  }
  // Only the low 16 bits change, so the flags above them survive: with scan code 0x11, 0x80057
  // becomes 0x80026 and 0x180057 becomes 0x180026.
  return (code & 0xFFFF0000u) | key;
}

void treat_command(uint16_t code) {
  switch (code) {
    case 200: update_main_window_title(); return;
    case 201: show_expiring_land_notice(); return;
    // The mode numbers are read by update_cursor: 1 shows the wait cursor, 2 hides the cursor and
    // 0 returns to the normal choice.
    case 202: set_cursor_mode(2); return;
    case 203: set_cursor_mode(0); return;
    case 204: set_cursor_mode(1); return;
    case 210:
      if (!chat_edition()) open_window(expiring_lands_window);
      return;
    case 211:
      if (client_windows().show_wallpaper) client_windows().show_wallpaper();
      return;
    case 30000: show_script_menu(); return;
    // Posted by the defer_menu_call hook of the main window after it has stored the call to run.
    case 30050: run_deferred_call(); return;
    case 31001:
    case 31002:
    case 31003: complete_item_drop(); return;
    case 31504: open_click_menu(unscaled_mouse_x(), unscaled_mouse_y()); return;
    case 32000:
    case 32001:
    case 32002:
    case 32003: open_world_popup_menu(unscaled_mouse_x(), unscaled_mouse_y()); return;
    case 32004:
    case 32005: open_own_avatar_popup_menu(unscaled_mouse_x(), unscaled_mouse_y()); return;
    default: return;
  }
}

void treat_key_event(const window_event& event) {
  if (!chat_edition()) {
    treat_full_edition_key(event);
    return;
  }
  // The character travels inside the notification number: "A", code 65, arrives as 2000065. Codes
  // outside 32 to 126 are ignored.
  if (event.a >= 32 && event.a <= 126) notify_dialog(conversation_window, chat_character_base + int32_t(event.a));
}

item_window_state& item_window() { return item_window_record; }

void close_item_window() {
  // A second call finds the window closed and does nothing, so callers need not check first.
  if (!item_window_record.open) return;
  close_dialog(item_window_id);
  item_window_record.open = false;
  if (!item_window_record.name_changed) return;
  // Cleared before the save is tried, so a failed save is not repeated at the next close.
  item_window_record.name_changed = false;
  // A row deleted while the window was open, or a transaction that fails,
  // leaves the inventory as it was: the window only closes.
  db_handle db = inventory_tables.database;
  if (db_begin_transaction(db) != 0) {
    write_trace("warning: close_item_window() : no transaction, the name is not saved\n");
    return;
  }
  bool written = write_item_name(item_window_record);
  if (!written) {
    cancel_transaction(db);
    return;
  }
  if (db_end_transaction(db) != 0) {
    write_trace("warning: close_item_window() : the name is not saved\n");
    return;
  }
  // The notice and the window refresh follow only after the transaction has ended well, so the
  // inventory is not told of a name that was not stored.
  push_inventory_notice({notice_refresh, item_window_record.item_key, -1});
  notify_dialog(inventory_window, 100);
}

void feed_mesh_editor_keys(uint32_t code) {
  // The codes below are compared whole, flags included: 0x90010 sets multi-select, but 0x80010
  // does not.
  if (!is_mesh_editor_open()) return;
  if (code == 0x8002E) push_mesh_editor_command(4);
  if (code == 0x90010) set_mesh_editor_multi_select(true);
  if (code == 0x180010) set_mesh_editor_multi_select(false);
}

void reset_main_commands() {
  // Forgets an unsaved name without writing it, and does not close the dialog.
  item_window_record = item_window_state{};
}

}  // namespace tavrin
