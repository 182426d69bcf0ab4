/*
 * Builds the popup menu for the selected inventory lines, runs the chosen command and handles
 * renaming in place. A right click computes the permissions and keeps them at file level; the menu
 * is built from them, and a chosen entry travels back as a dialog notification that ends in
 * run_inventory_command. Commands that open a window are handled here, while the rest go to
 * apply_inventory_command together with the clipboard and the search text. A rename spans two
 * dialogs through one shared state: start_rename fills it before the popup opens, the popup's
 * handler edits it, and finish_rename stores the name.
 */
#include "ui/inventory_menu.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "client/core/client_stand_ins.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "gfx2d/font_record.h"
#include "gui/controls.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/list_control.h"
#include "gui/popup_menu.h"
#include "gui/simple_controls.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/item_lines.h"
#include "ui/inventory_window.h"
#include "ui/menu_entries.h"
#include "ui/text_triple.h"

namespace tavrin {

namespace c = inventory_control;

namespace {

constexpr int32_t line_height = 16;
constexpr int32_t rename_width = 200;
constexpr int32_t rename_height = 20;

// The menu in its order: the entry, its command (-1 none) and whether it
// is left out when not enabled.
struct menu_entry {
  text_triple text;
  int32_t command;
  bool only_when_enabled;
};

constexpr menu_entry upper_entries[] = {
    {{u"Porter", u"Wear", u"Tragen"}, command_wear, true},
    {{u"Enlever", u"Unwear", u"Ausziehen"}, command_unwear, true},
    {{u"Editer", u"Edit", u"Bearbeiten"}, command_edit, true},
    {{u"Propri\u00e9t\u00e9s", u"Properties", u"Eigenschaften"}, command_properties, true},
};
constexpr text_triple separator_text{u"==========", u"==========", u"=========="};
constexpr text_triple new_text{u"Nouveau        >", u"New              >", u"Neuer            >"};
constexpr menu_entry new_entries[] = {
    {{u"Dossier", u"Folder", u"Ordner"}, command_new_folder, false},
    {{u"BVH", u"BVH", u"BVH"}, command_new_animation, false},
    {{u"SCRIPT", u"SCRIPT", u"SCRIPT"}, command_new_script, false},
};
constexpr menu_entry lower_entries[] = {
    {{u"Couper", u"Cut", u"Ausschneiden"}, command_cut, false},
    {{u"Copier", u"Copy", u"Kopieren"}, command_copy, false},
    {{u"Coller", u"Paste", u"Einf\u00fcgen"}, command_paste, false},
    {{u"Renommer", u"Rename", u"Umbenennen"}, command_rename, false},
    {{u"Effacer", u"Delete", u"L\u00f6schen"}, command_delete, false},
    {{u"Vider la Corbeille", u"Purge Trash", u"Papierkorb leeren"}, command_purge_trash, true},
};

// State handed from start_rename to the popup's handler. The key is kept instead of a line index
// because lines can move while the popup is open.
struct rename_state {
  bool in_progress = false;
  int64_t key = no_item;
  std::string name;
  // Set once the popup has built its edit; until then finish_rename closes the dialog without
  // storing a name.
  bool popup_created = false;
  int32_t x = 0, y = 0;  // offsets from the window
};

inventory_clipboard clipboard;
menu_permissions permissions{};
rename_state renaming;
std::array<script_editor_slot, script_editor_slots> script_slots;

void menu_chosen(int64_t command, int32_t) {
  // Values outside 300 to 399 are dropped. The window accepts a narrower range, so a value such as
  // 350 passes here but runs nothing there.
  if (command >= first_menu_value && command <= 399) notify_dialog(inventory_dialog, int32_t(command));
}

void append_entries(menu_items& items, const menu_entry* first, const menu_entry* last) {
  for (const menu_entry* e = first; e != last; ++e) {
    // The command itself is the index into the permissions, so a table passed here must not hold a
    // negative command.
    const bool enabled = permissions[size_t(e->command)];
    if (e->only_when_enabled && !enabled) continue;
    menu_item item;
    item.text = std::u16string(user_text(e->text));
    item.enabled = enabled ? 1 : 0;
    // Command 3 is sent as 303, and the window subtracts first_menu_value again before it runs the
    // command.
    item.command = first_menu_value + e->command;
    item.callback = menu_chosen;
    append_menu_entry(items, std::move(item));
  }
}

menu_items inventory_menu_items() {
  menu_items items;
  append_entries(items, std::begin(upper_entries), std::end(upper_entries));
  menu_item separator;
  separator.text = std::u16string(user_text(separator_text));
  // Disabled, with no command or callback of its own: the separator is an ordinary entry that just
  // shows text.
  separator.enabled = 0;
  append_menu_entry(items, std::move(separator));
  menu_item new_menu;
  new_menu.text = std::u16string(user_text(new_text));
  // This entry opens a submenu and so gets no command; its choices carry their own commands and
  // the same callback.
  new_menu.submenu = std::make_shared<menu_items>();
  append_entries(*new_menu.submenu, std::begin(new_entries), std::end(new_entries));
  append_menu_entry(items, std::move(new_menu));
  append_entries(items, std::begin(lower_entries), std::end(lower_entries));
  return items;
}

std::string row_name(const item_row& row) {
  // The name sits in a fixed-size field and may fill it without a terminating zero, so the length
  // is bounded by the field size.
  const char* name = reinterpret_cast<const char*>(&row[item_field::name]);
  return std::string(name, strnlen(name, item_field::name_size));
}

// Reads the rows of the selected lines for a command that opens a window.
std::vector<item_row> selected_rows() {
  // The rows are copied out inside one transaction and returned after its commit, so callers can
  // open editors or further transactions without nesting them in this one.
  std::vector<item_row> rows;
  inventory_transaction transaction;
  for (int64_t key : selected_line_keys()) {
    item_row row;
    if (find_item(key, row)) {
      rows.push_back(row);
    } else {
      write_trace("warning: inventory menu : the row of a selected line has gone\n");
      // The line is not deleted here, which would shift the indexes of the others. The queued
      // notice takes effect when run_inventory_command processes notices at its end.
      push_inventory_notice({notice_remove_line, key, no_item});
    }
  }
  commit_or_fail(transaction, "run_inventory_command");
  return rows;
}

std::vector<uint8_t> item_content(const item_row& row) {
  std::vector<uint8_t> content;
  inventory_transaction transaction;
  read_inventory_container(row[item_field::type], &row[item_field::sign], content);
  commit_or_fail(transaction, "run_inventory_command");
  return content;
}

void start_rename() {
  const std::vector<int32_t> lines = selected_line_indexes();
  if (lines.empty()) return;
  // With several lines selected, the topmost one is renamed.
  const int32_t index = lines.front();
  item_row row;
  {
    inventory_transaction transaction;
    const bool found = find_item(line_key(index), row);
    commit_or_fail(transaction, "rename");
    // Keys below first_user_key cannot be renamed. The commit comes first, so this return leaves
    // no open transaction behind.
    if (!found || item_key(row) < first_user_key) return;
  }
  // Stores and closes an earlier rename before its key and name are overwritten below.
  finish_rename();
  // Places the popup over the line's text. At depth 2 an item gets 2 * 12 + 44 = 68; a folder gets
  // 39, or 43 when no deeper line follows it.
  int32_t x = line_depth(index) * 12 + 44;
  if (line_is_folder(index)) {
    x -= 29;
    // The count is tested first so that line_depth is not asked for a line past the end.
    if (index + 1 > get_item_count(c::tree) || line_depth(index + 1) <= line_depth(index)) x += 4;
  }
  const int32_t first_visible = list_of(find_control(c::tree)).first_visible;
  renaming.x = x;
  renaming.y = (index - first_visible) * line_height + line_height;
  renaming.name = row_name(row);
  renaming.key = item_key(row);
  // Must be cleared before open_dialog, because the popup's create event sets it.
  renaming.popup_created = false;
  select_item(index, 0, c::tree);
  open_dialog(rename_dialog, rename_popup_handler);
  // Set after open_dialog, so a finish_rename reached from the handler while the dialog is being
  // opened does nothing.
  renaming.in_progress = true;
}

void edit_selected() {
  for (const item_row& row : selected_rows()) {
    const uint8_t type = row[item_field::type];
    // The content is read after these checks, so other types cost no container access. An open
    // animation editor is left as it is, whereas scripts can have several editors.
    if (type == item_animation && !animation_editor_open()) open_animation_editor(item_content(row), row_name(row));
    if (type == item_script) open_script_editor(item_content(row), row_name(row), item_key(row));
  }
}

void open_selected_properties() {
  for (const item_row& row : selected_rows()) {
    // Bits 0 and 30 of the little-endian word each lock the item: 0x00000001 or 0x40000000 is
    // enough to keep its properties closed.
    const bool locked = (get_u32le(&row[item_field::attachment_data]) & ((1u << 0) | (1u << 30))) != 0;
    if (item_key(row) >= first_user_key && !locked) open_item_properties(item_key(row));
  }
}

void create_rename_popup() {
  const inventory_window_view window = inventory_window_state();
  set_border_width(0);
  set_resize_border(0);
  set_title_height(0);
  set_title_color(0x4E4E4E);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_background_color(0x3E3E3E);
  set_default_font(make_font_record("Arial", 16, 0, 0xC0C0C0));
  // With the window at 1000, 0 and offsets 68, 48 the popup lands at 1068, 92.
  set_dialog_position(window.x + renaming.x, window.y + 44 + renaming.y);
  set_dialog_size(rename_width, rename_height);
  create_edit(0, 0, rename_width, rename_height, int32_t(item_field::name_size), rename_edit);
  set_edit_text_from_text(renaming.name, rename_edit);
  set_focus(rename_edit);
  renaming.popup_created = true;
}

void rename_text_changed() {
  char16_t text[64] = {};
  get_edit_text(text, 64, rename_edit);
  renaming.name.clear();
  // Names are stored with 8 bits per character: a unit above 0xFF becomes '?', so a surrogate pair
  // turns into two. The loop also stops at the field size.
  for (size_t i = 0; i < item_field::name_size && text[i] != 0; ++i)
    renaming.name += text[i] > 0xFF ? '?' : char(text[i]);
}

}  // namespace

void reset_inventory_menu() {
  clear_inventory_clipboard(clipboard);
  // Forgets a rename without storing it; finish_rename then finds nothing in progress.
  renaming = rename_state{};
}

void deselect_all_lines() {
  // The indexes are collected before the loop starts, so clearing selections does not disturb the
  // iteration.
  for (int32_t index : selected_line_indexes()) select_item(index, 0, c::tree);
}

void menu_on_line(int32_t index, int32_t x, int32_t y) {
  if (index < 1 || index > get_item_count(c::tree)) return deselect_all_lines();
  // A click on a line that is already selected keeps the whole selection, so a command can act on
  // several lines.
  if (!is_item_selected(index, c::tree)) {
    deselect_all_lines();
    select_item(index, 1, c::tree);
  }
  {
    inventory_transaction transaction;
    std::vector<int64_t> keys;
    for (int64_t key : selected_line_keys())
      if (item_exists(key)) keys.push_back(key);
    // Has to run before the menu is shown, since the entries are built from this stored result.
    // Keys whose rows have gone were left out above.
    permissions = compute_menu_permissions(keys, clipboard.keys, animation_editor_open());
    commit_or_fail(transaction, "compute_menu_permissions");
  }
  const inventory_window_view window = inventory_window_state();
  // Opens one line height below the pointer: a click at y 100 gives 116 plus the window's y.
  show_inventory_menu(window.x + x, window.y + y + line_height);
}

void show_inventory_menu(int32_t x, int32_t y) { open_popup_menu(x, y, inventory_menu_items(), inventory_dialog); }

void run_inventory_command(int32_t command) {
  switch (command) {
    case command_rename: start_rename(); break;
    case command_properties: open_selected_properties(); break;
    case command_edit: edit_selected(); break;
    case command_unused: break;
    default: {
      // Read before the field is cleared below, because the same text serves as the name of a new
      // folder, animation or script.
      const std::string typed = search_field_text();
      const bool names_new_item =
          command == command_new_animation || command == command_new_script || command == command_new_folder;
      const command_result result = apply_inventory_command(command, selected_line_keys(), clipboard, typed);
      if (names_new_item) set_edit_text(u"", c::search_field);
      // Selection and drag are cleared while the old lines still exist; the refill then replaces
      // them with the top level alone.
      if (result.clear_selection) deselect_all_lines();
      if (result.cancel_drag) cancel_drag();
      if (result.refill_root) {
        remove_all_lines();
        fill_inventory_root();
      }
      break;
    }
  }
  if (command == command_rename || command == command_properties || command == command_edit)
    clear_inventory_clipboard(clipboard);
  // Applies what the command queued straight away, including removals of lines whose rows were
  // found missing.
  process_inventory_notices();
}

void rename_popup_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_rename_popup();
    case dialog_event_edit_input: return rename_text_changed();
    case dialog_event_focus:
      // A focus event with 13 in its first value ends the rename just as deactivation does; other
      // values leave the popup open.
      if (event->data[0] == 13) finish_rename();
      return;
    case dialog_event_deactivated: return finish_rename();
    default: return;
  }
}

void finish_rename() {
  if (!renaming.in_progress) return;
  // Cleared before the dialog is closed, so a deactivation event caused by closing returns early
  // and the name is not stored twice.
  renaming.in_progress = false;
  close_dialog(rename_dialog);
  if (renaming.popup_created) rename_inventory_item(renaming.key, renaming.name);
}

inventory_clipboard& current_inventory_clipboard() { return clipboard; }
menu_permissions current_menu_permissions() { return permissions; }

void open_item_properties(int64_t key) { note_stand_in_call("open_item_properties(" + std::to_string(key) + ")"); }
void open_animation_editor(const std::vector<uint8_t>&, const std::string& name) {
  note_stand_in_call("open_animation_editor(" + name + ")");
}
void open_script_editor(const std::vector<uint8_t>& content, const std::string& name, int64_t key) {
  // A script that already has a slot is brought forward instead of being opened again. Otherwise
  // the first free slot is taken, slot 2 becoming dialog 4502; with no free slot nothing opens.
  for (size_t slot = 0; slot < script_slots.size(); ++slot)
    if (script_slots[slot].key == key) {
      note_stand_in_call("activate_script_editor(" + std::to_string(first_script_editor + int32_t(slot)) + ")");
      return;
    }
  for (size_t slot = 0; slot < script_slots.size(); ++slot)
    if (script_slots[slot].key == no_item) {
      script_slots[slot] = {key, name, content};
      note_stand_in_call("open_script_editor(" + std::to_string(first_script_editor + int32_t(slot)) + ")");
      return;
    }
}
bool animation_editor_open() { return false; }

// Returns the table itself, not a copy, so setting a slot's key to no_item through it frees that
// slot.
std::array<script_editor_slot, script_editor_slots>& script_editor_slot_table() { return script_slots; }

}  // namespace tavrin
