// ui/inventory_window.h: the inventory window (dialog 15): the tree of the
// user's folders and items as indented lines, the search field, the Search,
// Worn and Import buttons, dragging lines between folders and the popup
// menu of ui/inventory_menu.h.
//
//   50  edit, 32 characters   search text, and the name of new items
//   45  Search                the lines whose text matches "*text*"
//   46  Worn                  the worn items
//   55  Import                a file as a new item (inventory/item_import.h)
//   100 tree, multiple selection
//
// Each line keeps its row's key (item data), whether it is a folder (the
// has-children flag) and its depth (level). The tree operations of other
// threads queue notices (inventory/inventory_notices.h) and notify the
// window with 100; it then changes its lines. Notifications 300..313 run a
// menu command, 1000 ends an import, 2000 ends the waiting cursor of
// dropped items.
//
// While the import's file chooser is shown or an import runs the window is
// not ready: a toggle then only asks for the close, which happens when the
// import ends. The process's current folder is never changed: the folder
// of the last import is handed to the chooser.
//
// Threads: the window thread; toggle_inventory_dialog (what the client
// core's toggle_inventory_window reaches, keys I and F4) from any thread
// that holds no lock the window thread takes.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/dialog_record.h"
#include "ui/inventory_drag.h"

namespace tavrin {

constexpr int32_t inventory_dialog = 15;

namespace inventory_control {
constexpr int32_t search_field = 50;
constexpr int32_t search_button = 45;
constexpr int32_t worn_button = 46;
constexpr int32_t import_button = 55;
constexpr int32_t tree = 100;
}  // namespace inventory_control

enum : int32_t {
  inventory_notices_value = 100,
  first_menu_value = 300,
  last_menu_value = 313,
  import_ended_note = 1000,
  downloads_done_note = 2000,
};


void toggle_inventory_dialog();
void inventory_window_handler(dialog_event* event);

// The file chooser of the Import button: false when cancelled, else the
// path (UTF-16, as the toolkit's chooser gives it) and its bytes; ended_in
// is the folder the chooser ended in. Unset: the toolkit's chooser.
using inventory_file_chooser =
    std::function<bool(const std::string& folder, std::u16string& path, std::string& path_bytes, std::string& ended_in)>;
void set_inventory_file_chooser(inventory_file_chooser chooser);

// The window's state for its menu and tests.
struct inventory_window_view {
  bool open = false;
  bool ready = true;
  bool close_pending = false;
  int32_t x = 0, y = 0;
  std::string import_folder;
};
inventory_window_view inventory_window_state();

// On the window thread, dialog 15 current:
void fill_inventory_root();
void process_inventory_notices();
void remove_all_lines();
// The keys of the selected lines in line order, and their line indexes.
std::vector<int64_t> selected_line_keys();
std::vector<int32_t> selected_line_indexes();
int64_t line_key(int32_t index);
int32_t line_depth(int32_t index);
bool line_is_folder(int32_t index);
// The search field's text, 8-bit, at most 32 characters.
std::string search_field_text();

}  // namespace tavrin
