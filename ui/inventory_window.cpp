/*
 * Runs the inventory window: it turns dialog events into changes of the tree's lines and of the
 * stored items. The lines are a partial view of the rows, holding what has been expanded or found,
 * and each carries the key that leads back to its row. Changes to items arrive as queued notices,
 * and process_inventory_notices applies them on the window's side; searches use the same queue. A
 * drag is filled by start_inventory_drag and consumed by drop_on_line through the shared drag
 * object. The ready and close_pending flags put off closing while an import is under way.
 */
#include "ui/inventory_window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "client/core/cnet6_thread.h"
#include "client/core/item_world_drag.h"
#include "client/core/main_window.h"
#include "foundation/trace.h"
#include "gfx2d/font_record.h"
#include "gui/controls.h"
#include "gui/dialog_events.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/file_chooser.h"
#include "gui/gui_scale.h"
#include "gui/list_control.h"
#include "gui/popup_menu.h"
#include "gui/simple_controls.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/item_import.h"
#include "inventory/item_lines.h"
#include "inventory/item_search.h"
#include "inventory/pending_downloads.h"
#include "inventory/worn_objects.h"
#include "ui/inventory_menu.h"
#include "ui/text_triple.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace c = inventory_control;

namespace {

constexpr int32_t window_width = 280;
constexpr int32_t window_height = 384;
constexpr int32_t controls_height = 60;
// Lower limit for both sides on resize; it must stay above controls_height or the tree's height
// would drop to zero or less.
constexpr int32_t smallest_side = 80;
constexpr uint32_t inventory_activity_bit = 0x800;

constexpr text_triple search_text{u"Chercher", u"Search", u"Suchen"};
constexpr text_triple worn_text{u"Port\u00e9", u"Worn", u"Getragen"};
constexpr text_triple import_text{u"Importer", u"Import", u"Importieren"};
constexpr std::u16string_view import_filter = u"file=*.jpg;*.jpeg;*.gif;*.bmp;*.png;*.avm;*.bvh\n";

// The two flags are atomic because toggle_inventory_dialog may run on another thread. The other
// fields have no such protection and belong to the window thread.
struct window_state {
  std::atomic<uint8_t> ready{1};
  // Set by a toggle that came while the window was not ready, and taken back by import_ended.
  std::atomic<uint8_t> close_pending{0};
  int32_t x = 0, y = 0;
  std::string import_folder;
  // Number of the newest search; a queued search with another number is out of date.
  int32_t search_serial = 0;
  std::string search_pattern;  // of the newest search
  bool search_worn_only = false;
};

window_state state;
// A reference to the one shared drag, which may also hold incoming records that this window did
// not put there.
inventory_drag& drag = current_inventory_drag();
inventory_file_chooser chooser;

std::atomic<uint8_t>& window_open() { return window_open_flag(inventory_window); }

// Passes the listener's value on to the dialog instead of touching the lines, because notices can
// be raised on other threads.
void listen_to_notices(uint32_t value) { notify_dialog(inventory_dialog, int32_t(value)); }

void mark_activity() { client_activity_mask.fetch_or(inventory_activity_bit); }

// line_key, line_is_folder and line_depth read these three fields back, so both sides must keep
// the same meaning.
item_attributes line_attributes(const item_row& row, int32_t depth) {
  item_attributes attributes;
  attributes.data = uint64_t(item_key(row));
  attributes.has_children = is_folder(row) ? 1 : 0;
  attributes.level = uint16_t(depth);
  return attributes;
}

void insert_line(int32_t index, const item_row& row, int32_t depth) {
  insert_item(index, format_item_line(row), c::tree, line_attributes(row, depth));
}

int32_t line_count() { return get_item_count(c::tree); }

// Line numbers start at 1, which leaves 0 free to mean that no line shows this key.
int32_t find_line(int64_t key) {
  for (int32_t i = 1; i <= line_count(); ++i)
    if (line_key(i) == key) return i;
  return 0;
}

// A line whose row has gone is removed with a trace line.
bool line_row(int32_t index, item_row& row) {
  if (find_item(line_key(index), row)) return true;
  write_trace("warning: inventory window : the row of a line has gone\n");
  // Removal is queued, not done here, so callers that walk a list of indexes keep valid ones.
  push_inventory_notice({notice_remove_line, line_key(index), no_item});
  notify_inventory_window();
  return false;
}

// The lines of a folder's content are the ones right after it with a greater depth. With depths 1,
// 2, 3, 1 removing the first line deletes three and stops at the last. The index stays the same
// because following lines move up.
void remove_line_and_below(int32_t index) {
  const int32_t depth = line_depth(index);
  delete_item(index, c::tree);
  while (index <= line_count() && line_depth(index) > depth) delete_item(index, c::tree);
}

void carry_out_search(int32_t serial) {
  if (serial != state.search_serial) return;  // a newer search replaced it
  remove_all_lines();
  {
    inventory_transaction transaction;
    for (const search_line& line : list_search_matches(state.search_pattern, state.search_worn_only))
      insert_line(line_count() + 1, line.row, line.depth);
    commit_or_fail(transaction, "search");
  }
  // Scrolls to the first match; an empty result has no line to point at.
  if (line_count() > 0) list_of(find_control(c::tree)).first_visible = 1;
}

void start_search(std::string pattern, bool worn_only) {
  state.search_pattern = std::move(pattern);
  state.search_worn_only = worn_only;
  // The search runs when the notice is processed. Pattern and flag live in the state, not in the
  // notice, so of two queued searches numbered 4 and 5 the first is skipped and the second uses
  // the newest values.
  push_inventory_notice({notice_search, ++state.search_serial, no_item});
  notify_inventory_window();
}

// Adds lines for the direct children; a subfolder among them starts closed and is read when it is
// expanded itself.
void open_folder_line(int32_t index) {
  if (!line_is_folder(index)) return;
  const int32_t depth = line_depth(index) + 1;
  inventory_transaction transaction;
  item_row folder;
  if (!line_row(index, folder)) return;
  int32_t n = 0;
  for (int64_t key = item_link(folder, item_field::first_child); key != no_item; ++n) {
    const item_row child = require_item(key, "open_folder_line");
    insert_line(index + 1 + n, child, depth);
    key = item_link(child, item_field::next);
  }
  commit_or_fail(transaction, "open_folder_line");
}

// Deletes the lines under the folder but not the folder's own. They are not kept hidden: expanding
// again reads the rows afresh.
void collapse_line(int32_t index) {
  if (!line_is_folder(index)) return;
  const int32_t depth = line_depth(index);
  while (index + 1 <= line_count() && line_depth(index + 1) > depth) delete_item(index + 1, c::tree);
}

void fill_transfer_record(uint8_t* record, const item_row& row) {
  namespace t = item_transfer_record;
  // Cleared first so that bytes not filled below are zero and carry nothing over from earlier
  // memory.
  std::memset(record, 0, t::size);
  record[t::kind] = row[item_field::type];
  std::memcpy(record + t::sign, &row[item_field::sign], 16);
  std::memcpy(record + t::name, &row[item_field::name], 32);
  std::memcpy(record + t::wear_data, &row[item_field::wear_data], item_field::wear_data_size);
  // Must follow the copy of the wear data, whose first byte it overwrites with zero.
  record[t::wear_data] = 0;
  record[t::origin] = row[item_field::origin];
}

// The types that may be put into a transfer record; a selected line of another type rules out
// records for the whole drag.
bool transferable(uint8_t type) {
  return type == item_texture || type == item_object || type == item_script || type == item_sound ||
         type == item_animation || type == item_shape;
}

void start_inventory_drag() {
  cancel_drag();
  // Both start true and one unsuitable line turns them off, so a drag offers the entire selection
  // or nothing of that kind.
  drag.has_moved_keys = drag.has_item_records = true;
  const std::vector<int32_t> lines = selected_line_indexes();
  inventory_transaction transaction;
  for (int32_t index : lines) {
    item_row row;
    if (!line_row(index, row)) continue;
    const int64_t key = item_key(row);
    const bool temporary = row[item_field::temporary] != 0;
    // Moving within the tree needs a user key and an item that is not temporary; folders qualify
    // too.
    if (key >= first_user_key && !temporary)
      drag.moved_keys.push_back(key);
    else
      drag.has_moved_keys = false;
    const uint8_t type = row[item_field::type];
    if (!is_folder(row) && transferable(type) && !temporary) {
      drag.item_records.emplace_back();
      fill_transfer_record(drag.item_records.back().data(), row);
    } else {
      drag.has_item_records = false;
    }
    // The single-item forms are filled when exactly one line is dragged. A texture sets both the
    // one-item and the texture form, an object the first alone, an animation its own.
    if (lines.size() == 1 && !temporary && !is_folder(row)) {
      if (type == item_texture || type == item_object) {
        drag.has_one_item = true;
        drag.one_item_kind = type;
        std::memcpy(drag.one_item_sign.data(), &row[item_field::sign], 16);
        std::memcpy(drag.one_item_name.data(), &row[item_field::name], 32);
      }
      if (type == item_animation) {
        drag.has_animation = true;
        std::memcpy(drag.animation_sign.data(), &row[item_field::sign], 16);
        std::memcpy(drag.animation_name.data(), &row[item_field::name], 32);
      }
      if (type == item_texture) {
        drag.has_texture = true;
        std::memcpy(drag.texture_sign.data(), &row[item_field::sign], 16);
      }
    }
  }
  commit_or_fail(transaction, "start_inventory_drag");
  // If one of three lines was unsuitable, the two collected entries are thrown away here.
  if (!drag.has_moved_keys) drag.moved_keys.clear();
  if (!drag.has_item_records) drag.item_records.clear();
  // One texture or object can also be dropped onto the world.
  if (drag.has_one_item)
    start_world_item_drag(drag.one_item_kind, drag.one_item_sign.data(), drag.one_item_name.data());
  else
    start_world_item_drag(0, nullptr, nullptr);
}

void drop_on_line(int32_t index) {
  // Accepts a drop on an existing line, and then only for keys from this tree or incoming records.
  if (index < 1 || index > line_count() || !(drag.has_moved_keys || drag.has_incoming)) return;
  item_row target;
  {
    inventory_transaction transaction;
    const bool found = line_row(index, target);
    commit_or_fail(transaction, "drop");
    // Returned after the commit, so the transaction is closed even when the target has gone.
    if (!found) return cancel_drag();
  }
  deselect_all_lines();
  const int64_t target_key = item_key(target);
  const bool folder = is_folder(target);
  // Keys from this tree take precedence over incoming records.
  if (drag.has_moved_keys) {
    inventory_transaction transaction;
    if (!folder) {
      for (int64_t key : drag.moved_keys)
        if (item_exists(key)) place_item_before(key, target_key);
    } else {
      // A folder receives the keys from last to first, while an item target above takes them from
      // first to last. The incoming records below follow the same rule, so change both together.
      for (auto key = drag.moved_keys.rbegin(); key != drag.moved_keys.rend(); ++key)
        if (item_exists(*key)) move_item(*key, target_key);
    }
    commit_or_fail(transaction, "drop");
  } else {
    bool waiting = false;
    auto drop = [&](const std::array<uint8_t, item_transfer_record::size>& record) {
      // The call stands on the left of || so that it runs for every record; the other way round,
      // the first waiting record would stop the rest from being dropped.
      waiting = drop_transfer_record(record.data(), target_key) || waiting;
    };
    if (!folder)
      std::for_each(drag.incoming_records.begin(), drag.incoming_records.end(), drop);
    else
      std::for_each(drag.incoming_records.rbegin(), drag.incoming_records.rend(), drop);
    // The waiting cursor stays until downloads_done_note arrives or the window closes.
    if (waiting) set_cursor_mode(1);
  }
  // Comes after the loops, which still read the keys and records held by the drag.
  cancel_drag();
  process_inventory_notices();
}

bool toolkit_choose_file(const std::string& folder, std::u16string& path, std::string& bytes, std::string& ended_in) {
  char16_t chosen[chooser_path_capacity] = {};
  if (choose_file(u"Select File", import_filter, 0, chosen, u"", file_dialog_owner(inventory_dialog), folder) != 0)
    return false;
  // Takes the text up to the first zero, or the full buffer when the path leaves no room for one.
  path.assign(chosen, std::u16string_view(chosen).find(u'\0') == std::u16string_view::npos
                          ? chooser_path_capacity
                          : std::u16string_view(chosen).find(u'\0'));
  bytes = file_chooser_path_bytes(chosen);
  const size_t slash = bytes.find_last_of('/');
  // "/home/a/cat.png" gives "/home/a". Without a slash the result is empty, and press_import then
  // keeps the previous folder.
  ended_in = slash == std::string::npos ? std::string() : bytes.substr(0, slash);
  return true;
}

void become_ready() {
  set_close_box(1);
  state.ready = 1;
}

void press_import() {
  set_close_box(0);
  // Cleared before the chooser opens, so a toggle during it asks for a later close instead of
  // closing the window under the import.
  state.ready = 0;
  std::u16string path;
  std::string bytes, ended_in;
  const bool chosen = chooser ? chooser(state.import_folder, path, bytes, ended_in)
                              : toolkit_choose_file(state.import_folder, path, bytes, ended_in);
  // Done before the check for cancelling, so a chooser that reports a folder has it remembered
  // even when no file was picked.
  if (!ended_in.empty()) state.import_folder = ended_in;
  if (!chosen) return become_ready();
  // Once the thread has started, the window becomes ready again through import_ended; if it could
  // not start, no such note will come and it is done here.
  if (!start_import_thread(next_import_serial(), {path, bytes})) become_ready();
}

void import_ended() {
  become_ready();
  // The exchange reads and clears the request in one step, so a pending close is carried out once.
  if (state.close_pending.exchange(0) != 0) {
    window_open() = 0;
    close_this_dialog();
  }
}

void create_inventory_window() {
  set_title_w(user_text({u" Inventaire", u" Inventory", u" Inventar"}));
  set_border_width(0);
  set_resize_border(4);
  set_title_height(20);
  set_close_box(1);
  state.ready = 1;
  state.close_pending = 0;
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  set_title_color(0x4E4E4E);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_background_color(0x3E3E3E);
  set_default_font(make_font_record("Arial", 16, 0, 0xC0C0C0));
  set_dialog_size(window_width, window_height);
  int32_t main_width = 0, main_height = 0;
  get_main_window_size(main_width, main_height);
  // Puts the window at the right edge in unscaled units: a width of 1280 gives x = 1000.
  state.x = gui_unscale(main_width) - window_width;
  state.y = 0;
  set_dialog_position(state.x, state.y);
  create_edit(0, 0, 280, 20, 32, c::search_field);
  create_button_w(0, 20, 80, 20, user_text(search_text), c::search_button);
  create_button_w(90, 20, 80, 20, user_text(worn_text), c::worn_button);
  create_button_w(180, 20, 80, 20, user_text(import_text), c::import_button);
  create_tree(0, 40, 280, 324, 20, 20, 512, c::tree);
  set_multiselection(c::tree);
  set_inventory_notice_listener(nullptr);  // drops what was queued
  // Registered before the tree is filled, so changes made meanwhile are queued and reach the new
  // lines afterwards.
  set_inventory_notice_listener(listen_to_notices);
  reset_inventory_menu();
  fill_inventory_root();
}

void close_inventory_window() {
  set_cursor_mode(0);
  window_open() = 0;
  set_inventory_notice_listener(nullptr);
  // A rename popup does not outlive the window; the name typed so far is stored.
  finish_rename();
}

void resize_inventory_window(int32_t x_size, int32_t y_size) {
  // Clamped before anything is resized: a request for 50 by 50 becomes 80 by 80 and leaves the
  // tree 20 high.
  x_size = std::max(x_size, smallest_side);
  y_size = std::max(y_size, smallest_side);
  set_dialog_size(x_size, y_size);
  resize_control(x_size, 20, c::search_field);
  resize_control(x_size, y_size - controls_height, c::tree);
}

void press_button(int32_t id) {
  mark_activity();
  if (id == c::search_button) start_search(search_pattern_of(search_field_text()), false);
  // Worn ignores the search field: it passes an empty pattern and limits the result by the flag.
  if (id == c::worn_button) start_search(std::string(), true);
  if (id == c::import_button) press_import();
}

void notified(int32_t value) {
  if (value == inventory_notices_value) return process_inventory_notices();
  // The range must cover the commands the menu can send; 313 runs command 13, and 314 is ignored.
  if (value >= first_menu_value && value <= last_menu_value) return run_inventory_command(value - first_menu_value);
  if (value == import_ended_note) return import_ended();
  if (value == downloads_done_note) set_cursor_mode(0);
}

}  // namespace

void toggle_inventory_dialog() {
  if (window_open() != 0) {
    if (state.ready != 0) {
      // Cleared before the close is carried out, so a further toggle already sees the window as
      // closed.
      window_open() = 0;
      close_dialog(inventory_dialog);
    } else {
      state.close_pending = 1;
    }
    return;
  }
  // Tested after the closing branch, so a restriction prevents opening but still lets an open
  // window be closed.
  if ((worn_restrictions.load() & restriction_inventory_window) != 0) return;
  // Drops a request left from an earlier opening, which would otherwise close the new window at
  // the end of its first import.
  state.close_pending = 0;
  window_open() = 1;
  open_dialog(inventory_dialog, inventory_window_handler);
}

void inventory_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_inventory_window();
    case dialog_event_close: return close_inventory_window();
    case dialog_event_move:
      // Kept because the popup menu and the rename popup are placed relative to this position.
      state.x = event->data[3];
      state.y = event->data[4];
      return set_dialog_position(state.x, state.y);
    case dialog_event_resize: return resize_inventory_window(event->data[5], event->data[6]);
    case dialog_event_button: return press_button(event->control_id);
    case dialog_event_list_drag_start:
      mark_activity();
      // The third value is the line index; 0 means the drag did not begin on a line.
      if (event->control_id == c::tree && event->data[2] > 0) start_inventory_drag();
      return;
    case dialog_event_list_drag_over:
      // Shows the drop cursor under the same condition that drop_on_line requires.
      if (drag.has_moved_keys || drag.has_incoming) set_drag_cursor_flag();
      return;
    case dialog_event_list_drop:
      mark_activity();
      if (event->control_id == c::tree) drop_on_line(event->data[2]);
      return;
    case dialog_event_tree_expand: return open_folder_line(event->data[2]);
    case dialog_event_tree_collapse: return collapse_line(event->data[2]);
    case dialog_event_context:
      mark_activity();
      if (event->control_id == c::tree) menu_on_line(event->data[2], event->data[3], event->data[4]);
      return;
    case dialog_event_notify: return notified(event->data[1]);
    default: return;
  }
}

void set_inventory_file_chooser(inventory_file_chooser given) { chooser = std::move(given); }

inventory_window_view inventory_window_state() {
  inventory_window_view view;
  view.open = window_open() != 0;
  view.ready = state.ready != 0;
  view.close_pending = state.close_pending != 0;
  view.x = state.x;
  view.y = state.y;
  view.import_folder = state.import_folder;
  return view;
}

// Lists the top level: root_folder and the rows linked after it, at depth 0. Existing lines are
// not removed, so a refill must call remove_all_lines first.
void fill_inventory_root() {
  inventory_transaction transaction;
  for (int64_t key = root_folder; key != no_item;) {
    const item_row row = require_item(key, "fill_inventory_root");
    insert_line(0, row, 0);
    key = item_link(row, item_field::next);
  }
  commit_or_fail(transaction, "fill_inventory_root");
}

void process_inventory_notices() {
  for (const inventory_notice& notice : take_inventory_notices()) {
    if (notice.kind == notice_search) {
      // For a search the key field carries the serial number, not an item.
      carry_out_search(int32_t(notice.key));
      continue;
    }
    // An insertion looks for the line it goes in front of, the other kinds for the item's own
    // line.
    const int32_t index = find_line(notice.kind == notice_insert_line ? notice.before : notice.key);
    // An item inside a closed folder has no line, so nothing needs changing; its row is read when
    // the folder is expanded.
    if (index == 0) continue;
    // Handled before the row is looked up, because the row of a removed item may no longer exist.
    if (notice.kind == notice_remove_line) {
      remove_line_and_below(index);
      continue;
    }
    item_row row;
    {
      inventory_transaction transaction;
      const bool found = find_item(notice.key, row);
      commit_or_fail(transaction, "process_inventory_notices");
      if (!found) continue;
    }
    if (notice.kind == notice_insert_line) {
      // The new line takes the depth of the line it goes in front of and its index as well, which
      // is why the same index is selected next.
      insert_line(index, row, line_depth(index));
      select_item(index, 1, c::tree);
    } else if (notice.kind == notice_refresh) {
      // Replaces text and key in place, so the lines below an expanded folder stay.
      set_item_text_and_data_8bit(index, format_item_line(row), uint64_t(notice.key), c::tree);
    }
  }
}

void remove_all_lines() {
  while (line_count() > 0) delete_item(line_count(), c::tree);
}

// Ascending line order is part of the contract: start_rename takes the first entry, and a drag
// moves its keys in this order.
std::vector<int32_t> selected_line_indexes() {
  std::vector<int32_t> lines;
  for (int32_t i = 1; i <= line_count(); ++i)
    if (is_item_selected(i, c::tree)) lines.push_back(i);
  return lines;
}

std::vector<int64_t> selected_line_keys() {
  std::vector<int64_t> keys;
  for (int32_t index : selected_line_indexes()) keys.push_back(line_key(index));
  return keys;
}

int64_t line_key(int32_t index) {
  // Indexes count from 1, and at() throws for one past the end, so callers compare with line_count
  // first.
  return int64_t(attributes_of_item(list_of(find_control(c::tree)).items.at(index)).data);
}
int32_t line_depth(int32_t index) {
  return attributes_of_item(list_of(find_control(c::tree)).items.at(index)).level;
}
bool line_is_folder(int32_t index) {
  return attributes_of_item(list_of(find_control(c::tree)).items.at(index)).has_children != 0;
}

std::string search_field_text() {
  char16_t text[64] = {};
  get_edit_text(text, 64, c::search_field);
  std::string typed;
  // One byte per character, with '?' for units above 0xFF, and cut at search_text_length although
  // the buffer is longer.
  for (size_t i = 0; i < search_text_length && text[i] != 0; ++i) typed += text[i] > 0xFF ? '?' : char(text[i]);
  return typed;
}

}  // namespace tavrin
