/*
 * Implements the item lists behind listboxes, trees and combo drop-downs: creation, item access,
 * sorting, selection, and the reaction to keys, presses, drags and the wheel. An item is one
 * UTF-16 string with its attributes packed in front of the text, read and written through the
 * small item functions. Calls made by id look up the control and work on its list_record, while
 * input functions take the control itself. Item indexes start at 1, and 0 in cursor_item or
 * chosen_item means none. Choices and tree requests are reported through send_list_event.
 */
#include "gui/list_control.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/program_error.h"
#include "gui/combo_control.h"
#include "gui/control_paint.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/gui_hooks.h"
#include "gui/gui_scale.h"
#include "gui/scroll_control.h"
#include "platform/window/window_host.h"
#include "winsys/key_code.h"

namespace tavrin {

namespace {

constexpr uint32_t vk_return = 0x0D, vk_prior = 0x21, vk_next = 0x22, vk_end = 0x23, vk_home = 0x24, vk_up = 0x26,
                   vk_down = 0x28, vk_insert = 0x2D, vk_delete = 0x2E;
constexpr uint32_t key_of(uint32_t vk) { return key_bit_key + vk; }

control_record& item_control(int32_t id) { return find_control_of_kind(id, kind_listbox, kind_tree, kind_combo); }

bool is_tree(const control_record& control) { return checked_kind(control) == kind_tree; }
bool is_combo(const control_record& control) { return checked_kind(control) == kind_combo; }

void redraw(control_record& control) { invalidate_control(control.kind, control); }

// Item text ends at the first zero, so nothing behind one is stored or counted against the length
// limit.
std::u16string_view cut_at_zero(std::u16string_view text) {
  const size_t zero = text.find(u'\0');
  return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

void check_index(const list_record& list, int32_t index) {
  if (index < 1 || index > list.items.count()) gui_fatal_error("index is out of range");
}

void check_text(const list_record& list, std::u16string_view text) {
  if (int32_t(text.size()) > list.max_text_length) gui_fatal_error("text is too long");
}

// A button of 0 stands for a key press, and the position fields then keep their initial values;
// for a mouse press x and y go out in dialog units.
void send_list_event(control_record& control, int32_t code, int32_t item, const list_press_info& press) {
  dialog_event event;
  event.data[2] = item;
  if (press.button) {
    event.data[0] = press.button;
    event.data[3] = gui_unscale(press.x);
    event.data[4] = gui_unscale(press.y);
  }
  send_control_event(code, event, control.kind, control);
}

void set_all_marks(list_record& list, uint8_t mark) {
  for (text_line_node* n = list.items.first(); n; n = n->next) set_item_mark(n->text, mark);
}

// The tree's expand (19) or collapse (20) request for the item.
void expander_event(control_record& control, int32_t item, const list_press_info& press) {
  list_record& list = list_of(control);
  const int32_t level = item_level(list.items.at(item));
  const bool expanded = item < list.items.count() && item_level(list.items.at(item + 1)) > level;
  send_list_event(control, expanded ? dialog_event_tree_collapse : dialog_event_tree_expand, item, press);
}

void begin_item_drag() {
  if (gui_hooks().set_item_drag) gui_hooks().set_item_drag(true, false);
  if (window_system* system = dialog_window_system()) system->release_capture();
  if (gui_hooks().update_cursor) gui_hooks().update_cursor();
}

void cursor_up(list_record& list, int32_t n) {
  if (list.cursor_item < 2) return;
  list.cursor_item = std::max(list.cursor_item - n, 1);
  if (list.cursor_item < list.first_visible) list.first_visible = list.cursor_item;
}

// With 20 items, 5 rows, the view at 1 and the cursor at 4, a step of 5 puts the cursor on 9 and
// the view at 9 - 5 + 1 = 5, so the cursor lands in the bottom row.
void cursor_down(list_record& list, int32_t n) {
  const int32_t count = list.items.count();
  if (list.cursor_item == 0 || list.cursor_item >= count) return;
  list.cursor_item = std::min(list.cursor_item + n, count);
  if (list.cursor_item > list.first_visible + list.visible_lines - 1)
    list.first_visible = std::max(list.cursor_item - list.visible_lines + 1, 1);
}

void view_up(list_record& list, int32_t n) {
  list.first_visible = std::max(list.first_visible - n, 1);
  const int32_t last_row = list.first_visible + list.visible_lines - 1;
  if (list.cursor_item > last_row) list.cursor_item = last_row;
}

// The highest first_visible that still fills the view: 16 for 20 items and 5 rows, and 1 when the
// items fit.
int32_t last_first_visible(const list_record& list) {
  return std::max(list.items.count() - list.visible_lines + 1, 1);
}

void view_down(list_record& list, int32_t n) {
  list.first_visible = std::max(std::min(list.first_visible + n, last_first_visible(list)), 1);
  if (list.cursor_item != 0 && list.cursor_item < list.first_visible) list.cursor_item = list.first_visible;
}

// Checks the sizes in dialog units, as the caller gave them, before a control is made, then builds
// the record in pixels. Shared by create_listbox and create_tree, which differ only in the kind.
void create_list(int32_t kind, int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                 int32_t arrow_box_height, int32_t length, int32_t id) {
  dialog_record& dialog = require_current_dialog();
  const int32_t font_height = gui_unscale(dialog.default_font.height);
  if (y_size < 4 + font_height) gui_fatal_error("y_size (=%d) must >= 4 + font.height (=%d)", y_size, 4 + font_height);
  if (arrow_box_width < 4 || arrow_box_width >= x_size - 4)
    gui_fatal_error("arrow_box_width (=%d) must be in range %d .. %d", arrow_box_width, 4, x_size - 5);
  if (arrow_box_height < 4 || arrow_box_height >= y_size - 4)
    gui_fatal_error("arrow_box_height (=%d) must be in range %d .. %d", arrow_box_height, 4, y_size - 5);
  if (length < 1 || length > 512) gui_fatal_error("length (=%d) must be in range 1 .. 512", length);
  auto control = new_control_record(kind, x, y, x_size, y_size, id);
  auto list = std::make_unique<list_record>();
  const int32_t s = gui_scale_factor;
  // A height of at least 1 keeps the row divisions here and in list_press from dividing by zero.
  list->line_height = std::max(control->font.height, 1);
  // The frame takes 2 * s pixels at the top and at the bottom. At least one row is kept, so paging
  // moves by at least one item.
  list->visible_lines = std::max((control->y_size - 4 * s) / list->line_height, 1);
  list->max_text_length = length;
  list->arrow_box_width = gui_scale(arrow_box_width);
  list->arrow_box_height = gui_scale(arrow_box_height);
  // Read before the move below, after which `list` is empty.
  const int32_t min_x = list->arrow_box_width + 4 * s, min_y = 4 * s + control->font.height;
  control->kind_data = std::move(list);
  add_new_control(std::move(control), min_x, min_y);
}

void copy_out(const list_record& list, int32_t index, char16_t* buffer, int32_t buffer_count,
              item_attributes* attributes) {
  // The buffer has to hold the longest text the list permits, not just this item's. Unused places
  // become zeros; a text as long as the buffer is copied without a zero after it.
  if (buffer_count < list.max_text_length) gui_fatal_error("text buffer is too small");
  check_index(list, index);
  const std::u16string& item = list.items.at(index);
  std::u16string_view text = text_of_item(item);
  std::fill(buffer, buffer + buffer_count, u'\0');
  std::copy(text.begin(), text.end(), buffer);
  if (attributes) *attributes = attributes_of_item(item);
}

void copy_out_8bit(const list_record& list, int32_t index, char* buffer, int32_t buffer_count,
                   item_attributes* attributes) {
  std::u16string wide(size_t(std::max(buffer_count, 0)), u'\0');
  copy_out(list, index, wide.data(), buffer_count, attributes);
  for (int32_t i = 0; i < buffer_count; ++i) buffer[i] = wide[size_t(i)] > 0xFF ? '?' : char(wide[size_t(i)]);
}

// One item during a sort, 24 bytes: the fields of its comparator view and
// its place in the list before the sort. A sort fills a fresh array of
// these, and fresh pages cost more than the sort's compares: the smaller
// the better.
struct sort_entry {
  uint64_t data;
  const char16_t* text;
  uint32_t place;
  uint16_t length;  // at most 512
  uint8_t mark;
};
static_assert(sizeof(sort_entry) == 24);

int32_t compare_entries(const sort_entry& a, const sort_entry& b, item_comparator comparator, void* context) {
  const sort_item_view first{a.data, a.mark, {a.text, a.length}}, second{b.data, b.mark, {b.text, b.length}};
  return comparator(first, second, context);
}

// Floyd's sift: the hole goes down along the larger children to a leaf,
// then the item climbs back up, about one comparison a level.
void sift_down(std::vector<sort_entry>& heap, size_t root, size_t end, item_comparator comparator, void* context) {
  // The item is held aside, as its slot is the first hole. The loop fills each hole from the
  // larger child, and the climb stops at `root`, so entries above the subtree are not touched.
  const sort_entry moving = heap[root];
  size_t hole = root;
  for (size_t child = 2 * hole + 1; child < end; child = 2 * hole + 1) {
    if (child + 1 < end && compare_entries(heap[child], heap[child + 1], comparator, context) < 0) ++child;
    heap[hole] = heap[child];
    hole = child;
  }
  while (hole > root) {
    const size_t parent = (hole - 1) / 2;
    if (compare_entries(heap[parent], moving, comparator, context) >= 0) break;
    heap[hole] = heap[parent];
    hole = parent;
  }
  heap[hole] = moving;
}

// The items' strings in list order and an entry for each.
std::vector<sort_entry> sort_entries(text_line_list& items, std::vector<std::u16string*>& strings) {
  const size_t n = size_t(items.count());
  strings.reserve(n);
  std::vector<sort_entry> entries;
  entries.reserve(n);
  // Entries point into the strings of the nodes, so no string may change or move while they are
  // compared. `place` is the index from 0 before the sort.
  for (text_line_node* node = items.first(); node; node = node->next) {
    const std::u16string& item = node->text;
    const std::u16string_view text = text_of_item(item);
    entries.push_back({attributes_of_item(item).data, text.data(), uint32_t(strings.size()), uint16_t(text.size()),
                       item_mark(item)});
    strings.push_back(&node->text);
  }
  return entries;
}

// Moves the strings so that place k holds the one that was at
// `sorted[k].place`, a cycle at a time, with no second copy of the list.
void permute_strings(std::vector<sort_entry>& sorted, const std::vector<std::u16string*>& strings) {
  // Marks a place whose string is already right. For places {2, 0, 1}, string 0 is held, slot 0
  // takes string 2, slot 2 takes string 1, and slot 1 gets the held one.
  constexpr uint32_t done = 0xFFFFFFFF;
  for (size_t start = 0; start < sorted.size(); ++start) {
    if (sorted[start].place == done || sorted[start].place == start) continue;
    std::u16string held = std::move(*strings[start]);
    size_t at = start;
    for (;;) {
      const uint32_t from = sorted[at].place;
      sorted[at].place = done;
      if (from == start) {
        *strings[at] = std::move(held);
        break;
      }
      *strings[at] = std::move(*strings[from]);
      at = from;
    }
  }
}

bool same_level_run(const list_record& list, int32_t low, int32_t high) {
  const int32_t level = item_level(list.items.at(low));
  for (int32_t i = low + 1; i <= high; ++i)
    if (item_level(list.items.at(i)) != level) return false;
  return true;
}

}  // namespace

list_record& list_of(control_record& control) {
  const int32_t kind = checked_kind(control);
  if (!control.kind_data) program_error("list record of a control without kind data");
  // A combo carries its list inside its own record, so this cast is valid only for the other two
  // kinds.
  if (kind == kind_listbox || kind == kind_tree) return static_cast<list_record&>(*control.kind_data);
  if (kind == kind_combo) return combo_of(control).list;
  program_error("list record of a control of another kind");
}

const list_record& list_of(const control_record& control) { return list_of(const_cast<control_record&>(control)); }

// Units 0 to 3 hold the data, lowest 16 bits first; unit 4 has the child flag in its high byte and
// the mark in its low byte; units 5 and 6 are level and tag. make_item writes the same layout, so
// both must change together.
item_attributes attributes_of_item(std::u16string_view item) {
  item_attributes a;
  for (int i = 0; i < 4; ++i) a.data |= uint64_t(item[size_t(i)]) << (16 * i);
  a.has_children = uint8_t(item[4] >> 8);
  a.level = item[5];
  a.tag = item[6];
  return a;
}

std::u16string_view text_of_item(std::u16string_view item) { return item.substr(item_attribute_chars); }
uint8_t item_mark(std::u16string_view item) { return uint8_t(item[4] & 0xFF); }
// Only the low byte changes, so the child flag beside it survives.
void set_item_mark(std::u16string& item, uint8_t mark) { item[4] = char16_t((item[4] & 0xFF00) | mark); }
uint8_t item_has_children(std::u16string_view item) { return uint8_t(item[4] >> 8); }
// Uses the low five bits, a level of 0 to 31, while attributes_of_item returns the whole unit.
int32_t item_level(std::u16string_view item) { return item[5] & 0x1F; }

std::u16string make_item(std::u16string_view text, const item_attributes& a) {
  std::u16string item;
  item.reserve(size_t(item_attribute_chars) + text.size());
  item.resize(size_t(item_attribute_chars), u'\0');
  for (int i = 0; i < 4; ++i) item[size_t(i)] = char16_t(a.data >> (16 * i));
  item[4] = char16_t(uint16_t(a.has_children) << 8);
  item[5] = char16_t(a.level);
  item[6] = char16_t(a.tag);
  item += text;
  return item;
}

void create_listbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                    int32_t arrow_box_height, int32_t length, int32_t id) {
  create_list(kind_listbox, x, y, x_size, y_size, arrow_box_width, arrow_box_height, length, id);
}

void create_tree(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                 int32_t arrow_box_height, int32_t length, int32_t id) {
  create_list(kind_tree, x, y, x_size, y_size, arrow_box_width, arrow_box_height, length, id);
}

void set_multiselection(int32_t id) {
  control_record& control = find_control_of_kind(id, kind_listbox, kind_tree);
  list_record& list = list_of(control);
  if (list.multiselection) gui_fatal_error("listbox is already in multiselection mode");
  list.multiselection = 1;
  // From here on chosen_item serves as the anchor for ranges, and the marks in the items tell what
  // is selected.
  list.chosen_item = 0;
  redraw(control);
}

void insert_item_w(int32_t index, std::u16string_view text, int32_t id, const item_attributes& attributes) {
  control_record& control = item_control(id);
  list_record& list = list_of(control);
  text = cut_at_zero(text);
  if (index == 0) index = list.items.count() + 1;
  if (index < 1 || index > list.items.count() + 1) gui_fatal_error("index is out of range");
  check_text(list, text);
  list.items.insert_owned(index, make_item(text, attributes));
  // An item inserted at or above the cursor pushes it down, so it stays on the same item. The
  // shift comes before the test for 0; in the other order the first item of an empty list would
  // move the fresh cursor to 2.
  if (index <= list.cursor_item) ++list.cursor_item;
  if (list.cursor_item == 0) list.cursor_item = 1;
  if (list.chosen_item != 0 && index <= list.chosen_item) ++list.chosen_item;
  redraw(control);
}

void insert_item(int32_t index, std::string_view text, int32_t id, const item_attributes& attributes) {
  insert_item_w(index, widen_8bit(text), id, attributes);
}

void delete_item(int32_t index, int32_t id) {
  control_record& control = item_control(id);
  list_record& list = list_of(control);
  check_index(list, index);
  list.items.remove(index);
  const int32_t count = list.items.count();
  // `count` is the number after removal. Deleting the cursor's item leaves the cursor on its
  // successor, or on the new last item if it was last; deleting the only item brings it to 0.
  if (list.cursor_item > index || list.cursor_item > count) --list.cursor_item;
  if (list.first_visible > 1 && list.first_visible + list.visible_lines > index) --list.first_visible;
  if (list.chosen_item == index)
    list.chosen_item = 0;
  else if (list.chosen_item > index)
    --list.chosen_item;
  redraw(control);
}

int32_t get_item_count(int32_t id) { return list_of(item_control(id)).items.count(); }

void get_item_w(int32_t index, char16_t* buffer, int32_t buffer_count, item_attributes* attributes, int32_t id) {
  copy_out(list_of(item_control(id)), index, buffer, buffer_count, attributes);
}

void get_item_text(int32_t index, char16_t* buffer, int32_t buffer_count, int32_t id) {
  copy_out(list_of(item_control(id)), index, buffer, buffer_count, nullptr);
}

void get_item_8bit(int32_t index, char* buffer, int32_t buffer_count, item_attributes* attributes, int32_t id) {
  copy_out_8bit(list_of(item_control(id)), index, buffer, buffer_count, attributes);
}

void get_item_text_8bit(int32_t index, char* buffer, int32_t buffer_count, int32_t id) {
  copy_out_8bit(list_of(item_control(id)), index, buffer, buffer_count, nullptr);
}

void set_item_text_with_data(int32_t index, std::u16string_view text, bool keep_data, uint64_t data, int32_t id) {
  control_record& control = item_control(id);
  list_record& list = list_of(control);
  text = cut_at_zero(text);
  check_index(list, index);
  check_text(list, text);
  std::u16string& item = list.items.at(index);
  // Copies the attributes as they are, so mark, child flag, level and tag outlast the new text;
  // only the four data units can be replaced.
  std::u16string fresh = item.substr(0, item_attribute_chars) + std::u16string(text);
  if (!keep_data)
    for (int i = 0; i < 4; ++i) fresh[size_t(i)] = char16_t(data >> (16 * i));
  item = std::move(fresh);
  redraw(control);
}

void set_item_text_and_data(int32_t index, std::u16string_view text, uint64_t data, int32_t id) {
  set_item_text_with_data(index, text, false, data, id);
}

void set_item_text_and_data_8bit(int32_t index, std::string_view text, uint64_t data, int32_t id) {
  set_item_text_with_data(index, widen_8bit(text), false, data, id);
}

// Heap sort in ascending comparator order; items comparing equal may change places. Marks travel
// inside the strings, while cursor_item stays at its index and so may rest on another item
// afterwards.
void sort_items(int32_t id, item_comparator comparator, void* context) {
  control_record& control = item_control(id);
  list_record& list = list_of(control);
  // A single choice is an index, which the sort would leave behind, so the item carries a
  // temporary mark through it. The mark is set before the entries are made, so the comparator sees
  // it.
  const bool follow = !list.multiselection && list.chosen_item != 0;
  if (follow) set_item_mark(list.items.at(list.chosen_item), 1);
  // The heap holds views of the item texts; the strings move into their
  // places once, at the end.
  std::vector<std::u16string*> strings;
  std::vector<sort_entry> heap = sort_entries(list.items, strings);
  const size_t n = heap.size();
  // Starts at the last entry that has a child and goes back to the root, which makes a heap with
  // the largest entry first.
  for (size_t i = n / 2; i-- > 0;) sift_down(heap, i, n, comparator, context);
  for (size_t end = n; end > 1; --end) {
    std::swap(heap[0], heap[end - 1]);
    sift_down(heap, 0, end - 1, comparator, context);
  }
  // Comes after the last comparison, since the entries' text pointers can no longer be relied on
  // once strings move.
  permute_strings(heap, strings);
  if (follow) {
    int32_t index = 1;
    for (text_line_node* node = list.items.first(); node; node = node->next, ++index) {
      if (item_mark(node->text)) {
        set_item_mark(node->text, 0);
        list.chosen_item = index;
        break;
      }
    }
  }
  redraw(control);
}

void select_item(int32_t index, uint8_t flag, int32_t id) {
  control_record& control = item_control(id);
  list_record& list = list_of(control);
  check_index(list, index);
  if (list.multiselection)
    set_item_mark(list.items.at(index), flag);
  else if (flag)
    list.chosen_item = index;
  else if (list.chosen_item == index)
    list.chosen_item = 0;
  redraw(control);
}

int32_t get_selected_index(int32_t id) {
  const list_record& list = list_of(item_control(id));
  if (list.multiselection) gui_fatal_error("this function is not allowed in multiselection mode");
  return list.chosen_item;
}

bool is_item_selected(int32_t index, int32_t id) {
  const list_record& list = list_of(item_control(id));
  check_index(list, index);
  return list.multiselection ? item_mark(list.items.at(index)) != 0 : index == list.chosen_item;
}

void set_cursor_item(int32_t index, int32_t id) {
  control_record& control = item_control(id);
  list_record& list = list_of(control);
  check_index(list, index);
  list.cursor_item = index;
  // Scrolls no further than needed: with 5 rows from item 1, index 8 gives a view from 4, while an
  // index already visible leaves the view alone.
  if (index < list.first_visible)
    list.first_visible = index;
  else if (index > list.first_visible + list.visible_lines - 1)
    list.first_visible = std::max(index - list.visible_lines + 1, 1);
  redraw(control);
}

// Chooses the cursor's item, for a press or for Enter. In single mode choosing the chosen item
// again takes the choice back, with its own event. In multiselection the marks change first and
// one choice event follows.
void activate_item(control_record& control, const list_press_info& press) {
  list_record& list = list_of(control);
  if (list.cursor_item == 0) return;
  const int32_t cursor = list.cursor_item;
  if (!list.multiselection) {
    if (cursor == list.chosen_item) {
      list.chosen_item = 0;
      send_list_event(control, dialog_event_list_deselect, cursor, press);
    } else {
      list.chosen_item = cursor;
      send_list_event(control, dialog_event_list_choice, cursor, press);
    }
  } else {
    const bool shift = press.modifiers & modifier_shift, ctrl = press.modifiers & modifier_ctrl;
    const int32_t low = std::min(cursor, list.chosen_item), high = std::max(cursor, list.chosen_item);
    // chosen_item is the anchor. With anchor 3 and cursor 6, Shift marks 3 to 6 and leaves the
    // anchor, so a later Shift press on 2 marks 2 and 3; Ctrl flips one mark and moves the anchor.
    // Without an anchor, or with another level in between, the press counts as a plain one.
    if ((shift || ctrl) && list.chosen_item != 0 && same_level_run(list, low, high)) {
      if (shift) {
        set_all_marks(list, 0);
        for (int32_t i = low; i <= high; ++i) set_item_mark(list.items.at(i), 1);
      } else {
        std::u16string& item = list.items.at(cursor);
        set_item_mark(item, item_mark(item) ? 0 : 1);
        list.chosen_item = cursor;
      }
    } else {
      // A plain press on a marked item keeps the other marks, so the drag started below can
      // concern the whole marked group.
      if (!item_mark(list.items.at(cursor))) {
        set_all_marks(list, 0);
        set_item_mark(list.items.at(cursor), 1);
      }
      list.chosen_item = cursor;
    }
    send_list_event(control, dialog_event_list_choice, cursor, press);
  }
  if (press.button == 1) {
    send_list_event(control, dialog_event_list_drag_start, list.cursor_item, press);
    begin_item_drag();
  }
  redraw(control);
}

// Handles a press below the last item. Single mode reports the item that was dropped, and no
// deselection if there was none; multiselection reports item 0 even if no mark was set.
void clear_choice(control_record& control, const list_press_info& press) {
  list_record& list = list_of(control);
  if (!list.multiselection) {
    if (list.chosen_item > 0) {
      const int32_t item = list.chosen_item;
      list.chosen_item = 0;
      send_list_event(control, dialog_event_list_deselect, item, press);
    }
  } else {
    set_all_marks(list, 0);
    list.chosen_item = 0;
    send_list_event(control, dialog_event_list_choice, 0, press);
  }
  if (press.button == 1) {
    send_list_event(control, dialog_event_list_drag_start, 0, press);
    begin_item_drag();
  }
  redraw(control);
}

// Moves the cursor to an item that continues the characters typed so far; typed_count of them
// already match the cursor's item. The search relies on items sorted by their upper-cased text.
// With Beta, Bravo and Delta, b finds Beta, then r finds Bravo.
void find_typed_item(control_record& control, char16_t typed) {
  list_record& list = list_of(control);
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  list.keyboard_cursor_shown = 1;
  if (list.typed_count > list.max_text_length) list.typed_count = 0;
  // A new prefix searches from the top; a longer one continues from the cursor, where the earlier
  // characters matched.
  const int32_t start = list.typed_count == 0 ? 1 : list.cursor_item;
  const int32_t count = list.items.count();
  if (start < 1 || count < start) return;
  const int32_t k = list.typed_count;
  const char16_t c = upper(typed);
  // Item texts padded with spaces up to the list's length.
  auto char_of = [&](int32_t index, int32_t i) {
    std::u16string_view text = text_of_item(list.items.at(index));
    return i < int32_t(text.size()) ? upper(text[size_t(i)]) : u' ';
  };
  int32_t match = 0, nearest = 0;
  for (int32_t index = start; index <= count; ++index) {
    bool same_prefix = true;
    for (int32_t i = 0; i < k && same_prefix; ++i) same_prefix = char_of(index, i) == char_of(start, i);
    if (!same_prefix) break;
    const char16_t at = k < list.max_text_length ? char_of(index, k) : u' ';
    if (at == c) {
      match = index;
      break;
    }
    // Past the place where the character would sort, no later item can match; `nearest` keeps the
    // last one before it.
    if (c < at) break;
    nearest = index;
  }
  int32_t target;
  if (match) {
    ++list.typed_count;
    target = match;
  } else {
    list.typed_count = 0;
    target = nearest ? nearest : start;
  }
  if (target != list.cursor_item) {
    list.cursor_item = target;
    if (target < list.first_visible || target > list.first_visible + list.visible_lines - 1)
      list.first_visible = std::max(std::min(target, count - list.visible_lines + 1), 1);
  }
  redraw(control);
}

// Returns true if the key was consumed. Values below key_bit_key are characters, the others
// virtual keys with modifier bits added, so a key with an unlisted modifier falls to the default
// and is left to the caller.
bool list_key(control_record& control, uint32_t key, uint8_t modifiers) {
  list_record& list = list_of(control);
  if (key < key_bit_key) {
    if (is_tree(control) && (key == u'+' || key == u'-')) {
      if (list.cursor_item != 0 && item_has_children(list.items.at(list.cursor_item)))
        expander_event(control, list.cursor_item, {});
      return true;
    }
    if (key >= 0x20 && key <= 0xFFFF) {
      find_typed_item(control, char16_t(key));
      return true;
    }
  }
  // A command key ends the typed prefix, but a key that is not handled must leave it as it was, so
  // the default case puts it back.
  const int32_t saved_typed = list.typed_count;
  list.typed_count = 0;
  const int32_t count = list.items.count();
  bool moved = false;
  switch (key) {
    case key_of(vk_return):
      if (is_combo(control))
        combo_take_item(control);
      else
        activate_item(control, {0, 0, 0, modifiers});
      return true;
    case key_of(vk_prior):
      cursor_up(list, list.visible_lines);
      moved = true;
      break;
    case key_of(vk_next):
      cursor_down(list, list.visible_lines);
      moved = true;
      break;
    case key_of(vk_up):
      cursor_up(list, 1);
      moved = true;
      break;
    case key_of(vk_down):
      cursor_down(list, 1);
      moved = true;
      break;
    case key_of(vk_home):
    case key_of(vk_home) + key_bit_ctrl:
    case key_of(vk_prior) + key_bit_ctrl:
      if (list.cursor_item >= 2) {
        list.cursor_item = 1;
        list.first_visible = 1;
      }
      moved = true;
      break;
    case key_of(vk_end):
    case key_of(vk_end) + key_bit_ctrl:
    case key_of(vk_next) + key_bit_ctrl:
      if (count > 0) {
        list.cursor_item = count;
        if (count > list.first_visible + list.visible_lines - 1)
          list.first_visible = std::max(count - list.visible_lines + 1, 1);
      }
      moved = true;
      break;
    case key_of(vk_insert):
      if (list.multiselection && list.cursor_item != 0) {
        set_all_marks(list, 1);
        redraw(control);
        send_list_event(control, dialog_event_list_choice, list.cursor_item, {});
      }
      return true;
    case key_of(vk_delete):
      // On a tree this only sends a request with the item's index; the item stays in the list. In
      // another list with multiselection it clears the marks.
      if (is_tree(control) && list.cursor_item != 0) {
        send_list_event(control, dialog_event_tree_delete, list.cursor_item, {});
      } else if (list.multiselection && list.cursor_item != 0) {
        set_all_marks(list, 0);
        redraw(control);
        send_list_event(control, dialog_event_list_choice, list.cursor_item, {});
      }
      return true;
    case key_of('A') + key_bit_ctrl:
      if (list.multiselection && list.cursor_item != 0) {
        set_all_marks(list, 0);
        const int32_t level = item_level(list.items.at(list.cursor_item));
        // Marks from the cursor down to the first item of another level; items above the cursor
        // end up unmarked.
        for (int32_t i = list.cursor_item; i <= count && item_level(list.items.at(i)) == level; ++i)
          set_item_mark(list.items.at(i), 1);
        redraw(control);
        send_list_event(control, dialog_event_list_choice, list.cursor_item, {});
      }
      return true;
    default:
      list.typed_count = saved_typed;
      return false;
  }
  if (moved) {
    // A combo shows its keyboard position as the chosen row, so the choice follows the cursor; the
    // other kinds turn on the focus rectangle that paint_rows draws.
    if (is_combo(control))
      list.chosen_item = list.cursor_item;
    else
      list.keyboard_cursor_shown = 1;
    redraw(control);
  }
  return true;
}

// The bar's length inside the frame, taken from the drop-down for a combo. Presses and drags both
// use it, so their thumb geometry agrees.
int32_t list_bar_length(const control_record& control) {
  if (is_combo(control)) return combo_of(control).drop_height - 4 * gui_scale_factor;
  return control.y_size - 4 * gui_scale_factor;
}

bool list_shows_scroll_bar(const control_record& control) {
  if (!is_combo(control)) return true;
  const list_record& list = list_of(control);
  return list.items.count() > list.visible_lines;
}

// Sorts a press into bar, empty space, combo row, tree marker or plain item, in that order. On the
// bar only button 1 counts: the view moves by one row at an arrow and by a page beside the thumb.
void list_press(control_record& control, const list_press_info& press) {
  list_record& list = list_of(control);
  list.keyboard_cursor_shown = 0;
  const int32_t s = gui_scale_factor;
  const int32_t bar_left = control.x_size - 2 * s - list.arrow_box_width;
  if (list_shows_scroll_bar(control) && press.x >= bar_left) {
    if (press.button != 1) return;
    const int32_t length = list_bar_length(control);
    const int32_t y = press.y - 2 * s;
    if (y < list.arrow_box_height + 2) {
      view_up(list, 1);
    } else if (y >= length - list.arrow_box_height) {
      view_down(list, 1);
    } else {
      const thumb_geometry g = scroll_thumb_geometry(list.visible_lines, list.items.count(), list.first_visible,
                                                     list.arrow_box_height, length);
      const int32_t thumb_top = list.arrow_box_height + g.offset;
      if (y < thumb_top) {
        view_up(list, list.visible_lines);
      } else if (y >= thumb_top + g.length) {
        view_down(list, list.visible_lines);
      } else {
        // 0 in drag_start_y means no drag, so a start is stored as at least 1. The first item is
        // kept with it, since list_drag measures from the start and not from the last move.
        list.drag_start_y = std::max(y, 1);
        list.drag_start_first = list.first_visible;
      }
    }
    redraw(control);
    return;
  }
  // With rows of 16 pixels and the view at 5, y = 40 gives 38 / 16 = 2 and so item 7.
  const int32_t row = (press.y - 2) / list.line_height + list.first_visible;
  if (row > list.items.count()) {
    clear_choice(control, press);
    return;
  }
  if (is_combo(control)) {
    list.cursor_item = row;
    combo_take_item(control);
    return;
  }
  const std::u16string& item = list.items.at(row);
  if (is_tree(control) && item_has_children(item) && press.button == 1) {
    const int32_t w = text_width(get_gdi_font(control.font), u" ");
    const int32_t l = item_level(item);
    const int32_t dx = press.x - 2;
    // The marker of tree_row_text begins after three columns a level and fills three more, plus
    // the space behind it. At level 2 and 4 pixels a space, dx from 24 to 39 hits it; elsewhere in
    // the row the press selects the item.
    if (dx >= 3 * l * w && dx < (3 * l + 4) * w) {
      expander_event(control, row, press);
      return;
    }
  }
  list.cursor_item = row;
  activate_item(control, press);
}

void list_drag(control_record& control, int32_t y) {
  list_record& list = list_of(control);
  if (list.drag_start_y == 0) return;
  const int32_t length = list_bar_length(control);
  const int32_t along = std::clamp(y - 2 * gui_scale_factor, list.arrow_box_height, length - list.arrow_box_height);
  const thumb_geometry g = scroll_thumb_geometry(list.visible_lines, list.items.count(), list.first_visible,
                                                 list.arrow_box_height, length);
  // Scales the distance moved by the hidden items over the free track, multiplied in 64 bits
  // before the division. With 100 items, 10 rows and 180 free pixels, 20 pixels move 90 * 20 / 180
  // = 10 items from the start. A free track of 0 is divided as 1.
  int32_t first = int32_t(int64_t(list.items.count() - list.visible_lines) * (along - list.drag_start_y) /
                          std::max(g.free, 1)) +
                  list.drag_start_first;
  first = std::clamp(first, 1, last_first_visible(list));
  if (first == list.first_visible) return;
  list.first_visible = first;
  const int32_t last_row = first + list.visible_lines - 1;
  if (list.cursor_item != 0) list.cursor_item = std::clamp(list.cursor_item, first, last_row);
  redraw(control);
}

void list_release(control_record& control) { list_of(control).drag_start_y = 0; }

// Moves the cursor one item a step and the view with it, up for positive steps. Steps left over at
// either end of the list are dropped; an empty list takes none.
void list_wheel(control_record& control, int32_t steps) {
  list_record& list = list_of(control);
  const int32_t count = list.items.count();
  for (; steps > 0 && list.cursor_item > 1; --steps) {
    --list.cursor_item;
    if (list.first_visible > 1) --list.first_visible;
  }
  for (; steps < 0 && list.cursor_item < count; ++steps) {
    ++list.cursor_item;
    list.first_visible = std::max(std::min(list.first_visible + 1, last_first_visible(list)), 1);
  }
  redraw(control);
}

}  // namespace tavrin
