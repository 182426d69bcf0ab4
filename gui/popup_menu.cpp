/*
 * Runs a cascading menu as up to three dialogs whose ids are a base plus the level, with one
 * shared popup_levels record per level. Opening stores the root list, lays out and places level 0,
 * then opens its dialog; the handler finds the level from the dialog id and passes events on to
 * drawing, hovering and clicking. Hovering fills the next level's record before opening its
 * dialog, because the create event takes position and size from there. The records only borrow
 * their item lists, which live as long as the root list does. A click, or the loss of activation
 * by the whole cascade, frees that list and resets the levels.
 */
#include "gui/popup_menu.h"

#include <algorithm>

#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "gui/simple_controls.h"

namespace tavrin {

popup_level popup_levels[3];

namespace {

// Owns the whole item tree: the nested lists hang from its items by shared_ptr, and the items
// pointers in popup_levels point into it.
std::unique_ptr<menu_items> popup_root_items;
int32_t popup_owner = 0;

constexpr uint32_t popup_background = 0x404040;
// Hovering swaps the normal background and text colours.
constexpr uint32_t popup_background_hovered = 0xBBBBBB;
constexpr uint32_t popup_text = 0xBBBBBB;
constexpr uint32_t popup_text_hovered = 0x404040;
constexpr uint32_t popup_text_checked = 0xFF8800;
constexpr uint32_t popup_text_disabled = 0x626262;
constexpr uint32_t popup_text_disabled_hovered = 0x999999;
constexpr int32_t popup_margin = 12;

bool has_items(const popup_level& level) { return level.items && !level.items->empty(); }

void close_deeper_levels(int32_t base, int32_t level) {
  for (int32_t deeper = level + 1; deeper < 3; ++deeper)
    if (has_items(popup_levels[deeper])) close_popup_level(base, deeper);
}

// A level without items or width has nothing to show, so its dialog closes itself while being
// created. The 4 added to each dimension is the border of 2 on both sides.
void create_level(int32_t level) {
  popup_level& l = popup_levels[level];
  if (!has_items(l) || l.width == 0) {
    close_this_dialog();
    return;
  }
  set_dialog_position(l.x, l.y);
  set_dialog_size(l.width + 4, l.height + 4);
  set_title_height(0);
  set_border_width(2);
  set_resize_border(0);
  create_window(0, 0, l.width, l.height, popup_control_id);
  set_font(popup_menu_font(), popup_control_id);
  draw_popup_level(level);
}

// When the activation moves to another level of the same menu, that level is marked active here at
// once, so the check below finds it and the menu stays open. Only when no level is left active is
// everything torn down.
void deactivate_level(int32_t base, int32_t level, int32_t gaining) {
  popup_levels[level].active = 0;
  if (gaining >= base && gaining <= base + 2) popup_levels[gaining - base].active = 1;
  for (const popup_level& l : popup_levels)
    if (l.active) return;
  init_popup_menu();
  reset_popup_menu(base);
}

// Places the new level beside the hovered item of level `from`.
void place_sub_level(const popup_level& from, popup_level& sub) {
  int32_t client_w = 0, client_h = 0;
  get_main_window_size(client_w, client_h);
  client_w = gui_unscale(client_w);
  client_h = gui_unscale(client_h);
  // The level goes to the right if it fits, otherwise to the left. With from.x 100, from.width 80,
  // sub.width 60 and a client width of 230, the right edge would be 242, so x becomes 100 - 60 - 2
  // = 38.
  sub.x = from.x + from.width + 2 + sub.width < client_w ? from.x + from.width + 2 : from.x - sub.width - 2;
  // Normally the top lines up with the hovered item. If that runs past the client's bottom, the
  // level's bottom lines up with the item's bottom instead: y 50, hover 44 and height 66 give 50 +
  // 44 - 66 + 22 = 50, ending at 116.
  sub.y = from.y + from.hover + sub.height < client_h ? from.y + from.hover
                                                     : from.y + from.hover - sub.height + popup_item_height;
  // The highlight starts on the first checked item, or on the top item when none is checked.
  sub.hover = 0;
  for (size_t i = 0; i < sub.items->size(); ++i) {
    if ((*sub.items)[i].checked) {
      sub.hover = popup_item_height * int32_t(i);
      break;
    }
  }
}

}  // namespace

font_record popup_menu_font() { return make_font_record("Arial", 16, 0, 0xBBBBBB); }

void init_popup_menu() { popup_root_items.reset(); }

void reset_popup_menu(int32_t base) {
  for (int32_t level = 0; level < 3; ++level) close_popup_level(base, level);
  for (popup_level& l : popup_levels) l = popup_level{};
}

// Needs items to be set first, and must run before placement, which depends on the width and
// height. An empty level gets width 0, which the create event takes as a reason to close.
void layout_popup_level(int32_t level) {
  popup_level& l = popup_levels[level];
  int32_t widest = 0;
  const font_record font = popup_menu_font();
  if (l.items)
    for (const menu_item& item : *l.items) widest = std::max(widest, measure_text(item.text, font));
  const int32_t count = l.items ? int32_t(l.items->size()) : 0;
  l.width = count ? widest + 2 * popup_margin : 0;
  l.height = popup_item_height * count;
}

// The hook, when installed, takes precedence over the window system. Without a main window both
// sizes stay 0.
void get_main_window_size(int32_t& width, int32_t& height) {
  width = height = 0;
  if (gui_hooks().main_client_size) {
    gui_hooks().main_client_size(width, height);
    return;
  }
  window_system* system = dialog_window_system();
  if (!system || !dialog_main_window()) return;
  const window_rect r = system->rect(dialog_main_window());
  width = r.width();
  height = r.height();
}

void close_popup_level(int32_t base, int32_t level) {
  close_dialog(base + level);
  popup_levels[level].items = nullptr;
}

void draw_popup_menu_item(int32_t level, int32_t index, int32_t y, bool hovered, bool checked) {
  const popup_level& l = popup_levels[level];
  if (!l.items || index < 0 || index >= int32_t(l.items->size())) return;
  const menu_item& item = (*l.items)[size_t(index)];
  const int32_t w = l.width;
  const uint32_t background = hovered ? popup_background_hovered : popup_background;
  uint32_t text = hovered ? popup_text_hovered : popup_text;
  // The later tests win: checked overrides the hover colour, and disabled overrides both.
  if (checked) text = popup_text_checked;
  if (!item.enabled) text = hovered ? popup_text_disabled_hovered : popup_text_disabled;
  set_draw_color(background, popup_control_id);
  // The four fills paint only the frame around the text box. Rows 0 to 2, 3 to 18 and 19 to 21
  // make up the 22 of an item, and draw_text covers the middle 16 with its own background.
  fill_rectangle(0, y, w - 1, y + 2, popup_control_id);
  fill_rectangle(0, y + 19, w - 1, y + 21, popup_control_id);
  fill_rectangle(0, y + 3, popup_margin - 1, y + 18, popup_control_id);
  fill_rectangle(w - popup_margin, y + 3, w - 1, y + 18, popup_control_id);
  set_draw_color(text, popup_control_id);
  draw_text(popup_margin, y + 3, w - 2 * popup_margin, 16, item.text, background, popup_control_id, 0, 0);
}

void draw_popup_level(int32_t level) {
  const popup_level& l = popup_levels[level];
  if (!l.items) return;
  for (size_t i = 0; i < l.items->size(); ++i) {
    const int32_t top = popup_item_height * int32_t(i);
    draw_popup_menu_item(level, int32_t(i), top, top == l.hover, (*l.items)[i].checked != 0);
  }
}

void popup_click(int32_t base, int32_t level, int32_t y) {
  const popup_level& l = popup_levels[level];
  // A negative y must be refused before the division, which truncates toward zero: -5 / 22 is 0
  // and would pick the first item.
  if (!l.items || y < 0) return;
  const size_t index = size_t(y / popup_item_height);
  if (index >= l.items->size()) return;
  const menu_item& item = (*l.items)[index];
  if (!item.enabled || item.submenu) return;
  // The callback, command and owner are copied out first because freeing the root list destroys
  // the item they come from.
  const menu_callback callback = item.callback;
  const int64_t command = item.command;
  const int32_t owner = popup_owner;
  init_popup_menu();
  reset_popup_menu(base);
  if (gui_hooks().defer_menu_call) gui_hooks().defer_menu_call(callback, command, owner);
}

// Moves the highlight and opens or closes deeper levels to match the item under y. When y is on no
// item, hover keeps its value and the deeper levels stay as they are.
void popup_hover(int32_t base, int32_t level, int32_t y) {
  popup_level& l = popup_levels[level];
  if (!has_items(l)) return;
  const int32_t before = l.hover;
  const menu_item* under = nullptr;
  for (size_t i = 0; i < l.items->size(); ++i) {
    const int32_t top = popup_item_height * int32_t(i);
    if (top <= y && y < top + popup_item_height) {
      l.hover = top;
      under = &(*l.items)[i];
    }
  }
  for (size_t i = 0; i < l.items->size(); ++i) {
    const int32_t top = popup_item_height * int32_t(i);
    const bool is_under = under == &(*l.items)[i];
    // Only items whose look can have changed are redrawn, plus the checked ones: the item under
    // the pointer and the one highlighted before.
    if (is_under || top == before || (*l.items)[i].checked)
      draw_popup_menu_item(level, int32_t(i), top, is_under, (*l.items)[i].checked != 0);
  }
  if (!under) return;
  // Level 2 is the last record, so a sub-menu there is not opened; level + 1 would index past
  // popup_levels.
  if (!under->submenu || !under->enabled || level >= 2) {
    activate_dialog(base + level);
    close_deeper_levels(base, level);
    return;
  }
  popup_level& sub = popup_levels[level + 1];
  // Mouse moves within the same item come here repeatedly; the sub-menu already shown must not be
  // closed and reopened each time.
  if (sub.items == under->submenu.get()) return;
  activate_dialog(base + level);
  close_deeper_levels(base, level);
  // Starts from a blank record so that no active flag, position or highlight of an earlier
  // sub-menu remains.
  sub = popup_level{};
  sub.items = under->submenu.get();
  layout_popup_level(level + 1);
  place_sub_level(l, sub);
  open_dialog(base + level + 1, popup_menu_handler);
}

void popup_menu_handler(dialog_event* event) {
  // Works because the base is a multiple of 16: 2002 % 16 is 2, which leaves 2000. Another base
  // must keep to that.
  const int32_t level = event->dialog_id % 16;
  const int32_t base = event->dialog_id - level;
  if (level < 0 || level > 2) return;
  switch (event->code) {
    case dialog_event_create:
      create_level(level);
      break;
    case dialog_event_activated:
      popup_levels[level].active = 1;
      break;
    case dialog_event_deactivated:
      deactivate_level(base, level, event->data[7]);
      break;
    case dialog_event_window_left_up:
      if (event->control_id == popup_control_id && event->data[3] != INT32_MIN) popup_click(base, level, event->data[4]);
      break;
    case dialog_event_window_move:
      if (event->control_id == popup_control_id) popup_hover(base, level, event->data[4]);
      break;
    default:
      break;
  }
}

void open_popup_menu(int32_t x, int32_t y, menu_items items, int32_t owner) {
  init_popup_menu();
  reset_popup_menu(popup_menu_base);
  // An empty list therefore just closes the menu that was open.
  if (items.empty()) return;
  popup_root_items = std::make_unique<menu_items>(std::move(items));
  popup_owner = owner;
  popup_level& root = popup_levels[0];
  root.items = popup_root_items.get();
  layout_popup_level(0);
  int32_t client_w = 0, client_h = 0;
  get_main_window_size(client_w, client_h);
  client_w = gui_unscale(client_w);
  client_h = gui_unscale(client_h);
  // With x 500, width 100 and a client width of 600, 604 reaches the edge, so x becomes 396 and
  // the dialog, 104 wide with its border, ends at 500.
  root.x = x + root.width + 4 >= client_w ? x - root.width - 4 : x;
  root.y = y + root.height + 4 >= client_h ? y - root.height - 4 : y;
  open_dialog(popup_menu_base, popup_menu_handler);
}

}  // namespace tavrin
