// gui/list_control.h: the list model shared by the listbox, the tree and
// the combo's drop-down: items of a text_line_list, each 7 attribute
// characters (the 14 bytes of item data, mark, has-children flag, level and
// a caller value) followed by its text; a keyboard cursor item, a chosen
// item or (multiselection) marked items, incremental search, the built-in
// scroll bar, and the events 14, 15, 16, 19, 20 and 21. Item indexes are
// 1-based, 0 meaning none. Window thread only; the calls act on the current
// dialog and accept a listbox, a tree or a combo unless said otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gui/controls.h"
#include "gui/dialog_record.h"
#include "gui/text_line_list.h"

namespace tavrin {

constexpr int32_t item_attribute_chars = 7;

struct item_attributes {
  uint64_t data = 0;
  uint16_t tag = 0;
  uint8_t has_children = 0;
  uint16_t level = 0;
};

struct list_record : control_kind_data {
  text_line_list items;
  int32_t first_visible = 1;
  int32_t cursor_item = 0;
  int32_t visible_lines = 1;
  int32_t max_text_length = 1;
  int32_t line_height = 1;      // pixels
  int32_t arrow_box_width = 0;  // pixels
  int32_t arrow_box_height = 0;
  int32_t typed_count = 0;
  uint8_t multiselection = 0;
  int32_t chosen_item = 0;
  int32_t drag_start_y = 0;  // 0: no thumb drag
  int32_t drag_start_first = 0;
  uint8_t keyboard_cursor_shown = 0;
};

// The list of a listbox, tree or combo (a program error for other kinds).
list_record& list_of(control_record& control);
const list_record& list_of(const control_record& control);

// An item's parts.
item_attributes attributes_of_item(std::u16string_view item);
std::u16string_view text_of_item(std::u16string_view item);
uint8_t item_mark(std::u16string_view item);
void set_item_mark(std::u16string& item, uint8_t mark);
uint8_t item_has_children(std::u16string_view item);
int32_t item_level(std::u16string_view item);  // the low 5 bits
std::u16string make_item(std::u16string_view text, const item_attributes& attributes);

void create_listbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                    int32_t arrow_box_height, int32_t length, int32_t id);
void create_tree(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                 int32_t arrow_box_height, int32_t length, int32_t id);
// Listbox or tree; there is no way back.
void set_multiselection(int32_t id);

void insert_item_w(int32_t index, std::u16string_view text, int32_t id, const item_attributes& attributes);
void insert_item(int32_t index, std::string_view text, int32_t id, const item_attributes& attributes);
void delete_item(int32_t index, int32_t id);
int32_t get_item_count(int32_t id);
// buffer: at least the list's length in characters; filled and zero-padded.
void get_item_w(int32_t index, char16_t* buffer, int32_t buffer_count, item_attributes* attributes, int32_t id);
void get_item_text(int32_t index, char16_t* buffer, int32_t buffer_count, int32_t id);
// 8-bit: characters above 0xFF become '?'.
void get_item_8bit(int32_t index, char* buffer, int32_t buffer_count, item_attributes* attributes, int32_t id);
void get_item_text_8bit(int32_t index, char* buffer, int32_t buffer_count, int32_t id);
void set_item_text_with_data(int32_t index, std::u16string_view text, bool keep_data, uint64_t data, int32_t id);
void set_item_text_and_data(int32_t index, std::u16string_view text, uint64_t data, int32_t id);
void set_item_text_and_data_8bit(int32_t index, std::string_view text, uint64_t data, int32_t id);

// -1, 0 or 1 for two items given by their data, mark and text.
struct sort_item_view {
  uint64_t data;
  uint8_t mark;
  std::u16string_view text;
};
using item_comparator = int32_t (*)(const sort_item_view& a, const sort_item_view& b, void* context);
// A heap sort; in single mode the chosen item is followed to its new place.
void sort_items(int32_t id, item_comparator comparator, void* context = nullptr);

void select_item(int32_t index, uint8_t flag, int32_t id);
int32_t get_selected_index(int32_t id);
bool is_item_selected(int32_t index, int32_t id);
void set_cursor_item(int32_t index, int32_t id);

// Input (pixels relative to the control; for a combo, y from the top of
// its drop-down). `modifiers` are the host's modifier bits.
struct list_press_info {
  int32_t button = 0;  // 1 left, 2 right; 0 for keys
  int32_t x = 0, y = 0;
  uint8_t modifiers = 0;
};
void activate_item(control_record& control, const list_press_info& press);
void clear_choice(control_record& control, const list_press_info& press);
bool list_key(control_record& control, uint32_t key, uint8_t modifiers);
void find_typed_item(control_record& control, char16_t typed);
void list_press(control_record& control, const list_press_info& press);
void list_drag(control_record& control, int32_t y);
void list_release(control_record& control);
void list_wheel(control_record& control, int32_t steps);
// The bar height of a list's scroll bar: the control height minus 4 x scale
// (a combo's: its drop-down's).
int32_t list_bar_length(const control_record& control);
bool list_shows_scroll_bar(const control_record& control);

}  // namespace tavrin
