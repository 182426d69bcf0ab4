/*
 * Shows the people table as rows of 20 units and turns presses on them into selection, menu, block
 * and webcam actions. Notifications drive it: 100 replays the queued events, and draw_people_list
 * then works from a copy of the table and stores the number of listed rows in the shared window
 * state. Presses are matched against that stored number, so drawing has to come before hit
 * testing. The selection is held as session and key instead of a row number, because rows change
 * places when the table is sorted again.
 */
#include "chat/people_window.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "chat/anonymous_names.h"
#include "chat/block_list.h"
#include "chat/chat_facts.h"
#include "chat/chat_preferences.h"
#include "chat/chat_queue.h"
#include "chat/conversation_window.h"
#include "chat/people_list.h"
#include "chat/text/emoticon_sheet.h"
#include "client/core/client_events.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "gui/popup_menu.h"
#include "gui/scroll_control.h"
#include "gui/simple_controls.h"
#include "ui/display_profile_window.h"
#include "ui/profile_slots.h"
#include "ui/text_triple.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int32_t list_id = 200, scroll_id = 300;
constexpr int32_t line_height = 20, title_height = 20, scroll_width = 18;
// In centimetres, so 50 m. It decides both the grey text and whether a webcam mark is shown and
// can be pressed.
constexpr int32_t near_distance = 5000;
constexpr uint32_t text_color = 0xC0C0C0, far_color = 0x808080, background = 0x3E3E3E;
constexpr int32_t webcam_cell = 86;
constexpr int32_t show_webcam_event = 17;  // client event: show this avatar's webcam

// Sizes are in unscaled units and include the title and the scroll bar. scroll is an offset in the
// same units, not a row number, and visible is the row count of the last draw.
struct people_window_state {
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
  int32_t scroll = 0;
  int32_t visible = 0;
  bool selected = false;
  uint16_t selected_session = 0;
  std::array<uint8_t, 16> selected_key{};
};

people_window_state window;

int32_t list_width() { return window.width - scroll_width; }
int32_t list_height() { return window.height - title_height; }

int32_t visible_range() { return people_listing_range(current_chat_facts().people_range()); }

bool names_hidden_for_user() { return (current_chat_facts().rights_and_powers() & hide_names_bit) != 0; }

font_record name_font(uint32_t color) { return make_font_record("Tahoma", 16, 0, color); }

void draw_webcam_mark(int32_t top, int32_t left) {
  // Images are handed over in real pixels, unlike the text calls, so position and side are
  // multiplied here: at a factor of 2 the mark is 40 x 40.
  int32_t side = line_height * gui_scale_factor;
  std::vector<uint8_t> pixels = emoticon_cell_pixels_scaled(webcam_cell, side);
  if (pixels.empty()) return;
  set_image(left * gui_scale_factor, top * gui_scale_factor, side, side, pixels.data(), pixels.size(), list_id,
            false, false);
}

void draw_people_list() {
  std::vector<person_entry> entries = people_entries();
  window.visible = count_people_within(visible_range());
  int32_t visible = window.visible;
  // The scroll range covers all listed rows, 20 units apiece, against the height of the list
  // without the title.
  set_scroll_range(visible * line_height, list_height(), scroll_id);
  int32_t distance_width = 0;
  if (visible > 0) {
    // Entries are sorted by distance, so the last listed row is the farthest and its text sets the
    // column width. The column is dropped when it would take more than half of the list: at a list
    // width of 182, from 92 units on.
    distance_width = measure_text(distance_text(entries[size_t(visible - 1)].distance), name_font(text_color));
    if (2 * distance_width > list_width()) distance_width = 0;
  }
  // Looks at the listed rows off screen too, so the name column does not change its width while
  // scrolling.
  bool webcams = false;
  for (int32_t i = 0; i < visible; ++i)
    webcams |= entries[size_t(i)].webcam && entries[size_t(i)].distance <= near_distance;
  int32_t webcam_width = webcams ? line_height : 0;
  bool requested = false;
  bool hiding_domain = false;
  int32_t y = 0;
  // The first row is rounded down to a whole one: a scroll offset of 47 starts with row 2 at y 0.
  for (int32_t i = window.scroll / line_height; i < visible && y < list_height(); ++i, y += line_height) {
    person_entry& entry = entries[size_t(i)];
    if (entry.domain_state == 0) {
      // A known state is written back to the table as well, since entry is a copy; otherwise each
      // draw would look it up again. State 0 stays unsaved and is tried again at the next draw.
      entry.domain_state = current_chat_facts().domain_state_of_area(area_of_world_position(entry.position));
      if (entry.domain_state != 0) set_person_domain_state(entry.session, entry.domain_state);
    }
    // Gathers over the rows drawn here, not the whole table, and is reported once after the loop.
    hiding_domain |= entry.domain_state == 1;
    bool anonymous = names_hidden_for_user() || entry.domain_state == 1;
    bool selected = window.selected && entry.session == window.selected_session;
    uint32_t ink = entry.distance <= near_distance ? text_color : far_color;
    uint32_t paper = background;
    // A selected row is drawn inverted, so a far person's selection is grey and a near one's is
    // light.
    if (selected) std::swap(ink, paper);
    std::u16string name = person_line_name(entry.session, entry.name, anonymous, is_avatar_blocked(entry.key));
    int32_t name_width = list_width() - distance_width - webcam_width;
    set_font(name_font(ink), list_id);
    draw_text(0, y, name_width, line_height, name, paper, list_id, 0, 0);
    if (distance_width > 0) {
      std::u16string distance = distance_text(entry.distance);
      int32_t width = measure_text(distance, name_font(ink));
      // The last but one argument shifts the text to the right edge: a 38 unit text in a 50 unit
      // column starts at 12.
      draw_text(name_width, y, distance_width, line_height, distance, paper, list_id, distance_width - width, 0);
    }
    if (webcam_width > 0) {
      set_draw_color(background, list_id);
      // Cleared on each drawn row, so the mark of a webcam that was switched off or moved away
      // does not linger.
      fill_rectangle(list_width() - webcam_width, y, list_width(), y + line_height, list_id);
      if (entry.webcam && entry.distance <= near_distance) draw_webcam_mark(y, list_width() - webcam_width);
    }
    // At most one request goes out per draw. The names event that answers it counts as visible and
    // causes the next draw, which asks for the next unnamed row; the flag in the table keeps the
    // same entry from being asked about twice.
    if (!entry.has_name && !entry.name_requested && !requested) {
      current_chat_facts().request_avatar_info(entry.session, info_asker::people_list);
      mark_person_name_requested(entry.session);
      requested = true;
    }
  }
  set_draw_color(background, list_id);
  // Wipes the space below the last row, where rows of a longer list may still stand.
  if (y < list_height()) fill_rectangle(0, y, list_width(), list_height(), list_id);
  set_names_hidden_around(hiding_domain);
}

void create_people_window() {
  // A stored value above the int32 range turns negative in the cast and so also ends at 64.
  int32_t width = std::max(64, int32_t(get_u32le(&preferences[chat_preference::people_width])));
  int32_t height = std::max(64, int32_t(get_u32le(&preferences[chat_preference::people_height])));
  window = {};
  set_dialog_position(0, 0);
  set_dialog_size(std::min(width, 256), height);
  set_title_w(user_text({u" Personnes", u" People", u" Leute"}));
  set_border_width(0);
  set_resize_border(4);
  set_title_color(0x4E4E4E);
  set_forward_input(1);
  // The list and scroll controls are made at a token size; they must exist before
  // layout_people_window, which gives them their real place and size.
  create_window(0, 0, 1, 1, list_id);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_background_color(background);
  create_scroll(1, 0, 4, 10, 4, scroll_id);
  layout_people_window(width, height);
  window_open_flag(people_window_id) = 1;
  // Events queued before the window opened are applied through this first notification.
  notify_dialog(people_window_id, 100);
}

void on_people_notification(int32_t value) {
  if (value == 100) {
    // The listing range doubles as near_limit, so moves that begin and end outside the list cost
    // no redraw.
    if (apply_people_events(visible_range()).visible) draw_people_list();
    return;
  }
  if (value == 200) {
    // Setting the flag again asks for another tick while someone is still counting down. The
    // redraw is unconditional because the countdown may have removed entries.
    if (count_down_gone_people()) set_people_cleanup();
    return draw_people_list();
  }
  // The reset must come before the draw below, which looks up the states that are 0.
  if (value == 400) reset_people_domain_states();
  if (value == 250 || value == 300 || value == 400) draw_people_list();
}

}  // namespace

std::u16string distance_text(int32_t centimetres) {
  char text[32];
  // Expects a distance of 0 or more: 1234 gives " 12.34" and 5 gives " 0.05". The largest int32
  // value fits the buffer, and the ASCII result widens to UTF-16 one character at a time.
  std::snprintf(text, sizeof text, " %d.%02d", centimetres / 100, centimetres % 100);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string person_line_name(uint16_t session, const std::u16string& name, bool anonymous, bool blocked) {
  std::u16string out = anonymous ? std::u16string(anonymous_name(session)) : name;
  // The mark is added to an anonymous name as well.
  if (blocked) out += u" [blocked]";
  return out;
}

void layout_people_window(int32_t width, int32_t height) {
  // Width is held to 64 to 256 and height to at least 40. The clamped values are what is saved, so
  // a window dragged too small or too wide is stored within the limits.
  window.width = std::min(std::max(64, width), 256);
  window.height = std::max(40, height);
  set_dialog_size(window.width, window.height);
  put_u32le(&preferences[chat_preference::people_width], uint32_t(window.width));
  put_u32le(&preferences[chat_preference::people_height], uint32_t(window.height));
  save_preferences();
  set_scroll_step(line_height, scroll_id);
  set_title_height(title_height);
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  move_control(list_width(), 0, scroll_id);
  resize_control(scroll_width, list_height(), scroll_id);
  set_scroll_arrow_box(18, scroll_id);
  resize_control(list_width(), list_height(), list_id);
}

void select_person_at(int32_t y) {
  // With a scroll offset of 40, a press at y 25 gives 65 / 20, row 3.
  int32_t index = (y + window.scroll) / line_height;
  std::vector<person_entry> entries = people_entries();
  // Checked against the rows last drawn and against the fresh copy, which may have become shorter
  // since. A press below the last row clears the selection.
  window.selected = index >= 0 && index < window.visible && size_t(index) < entries.size();
  if (window.selected) {
    window.selected_session = entries[size_t(index)].session;
    window.selected_key = entries[size_t(index)].key;
  }
  draw_people_list();
}

namespace {

void run_person_menu_command(int64_t command, int32_t) { person_menu_command(int32_t(command)); }

menu_item person_item(const text_triple& text, int32_t command, bool enabled = true) {
  menu_item item;
  item.text = std::u16string(user_text(text));
  item.enabled = enabled ? 1 : 0;
  item.command = command;
  item.callback = run_person_menu_command;
  return item;
}

menu_items person_menu_items() {
  menu_items items;
  items.push_back(person_item({u"Profil", u"Profile", u"Profil"}, 200, !names_hidden_for_user()));
  // One of the two commands is offered, depending on the block list at the moment the menu opens.
  if (is_avatar_blocked(window.selected_key))
    items.push_back(person_item({u"D\u00e9bloquer", u"Unblock", u"Freigeben"}, 301));
  else
    items.push_back(person_item({u"Bloquer", u"Block", u"Blockieren"}, 300));
  return items;
}

bool selected_is_anonymous() {
  if (names_hidden_for_user()) return true;
  // Reads the state from the table by session, since the row may have moved. A session no longer
  // listed counts as not anonymous.
  for (const person_entry& entry : people_entries())
    if (entry.session == window.selected_session) return entry.domain_state == 1;
  return false;
}

}  // namespace

void open_person_menu(int32_t x, int32_t y) {
  // Selecting comes first, so an anonymous person is still highlighted although no menu follows.
  select_person_at(y);
  if (!window.selected || selected_is_anonymous()) return;
  // The press is relative to the list; adding the window position and 20, the height of the title,
  // gives the place for the menu.
  open_popup_menu(window.x + x, window.y + y + 20, person_menu_items(), people_window_id);
}

void press_on_list(int32_t x, int32_t y) {
  int32_t index = (y + window.scroll) / line_height;
  std::vector<person_entry> entries = people_entries();
  bool on_entry = x >= 0 && x < list_width() && index >= 0 && index < window.visible && size_t(index) < entries.size();
  // The rightmost 20 units are where the mark is drawn. The test below repeats the condition used
  // for drawing it, so a row without a mark opens the menu there too.
  if (on_entry && x >= list_width() - line_height) {
    const person_entry& entry = entries[size_t(index)];
    if (entry.webcam && entry.distance <= near_distance) {
      push_client_event({show_webcam_event, entry.session, {}});
      return;
    }
  }
  open_person_menu(x, y);
}

void person_menu_command(int32_t command) {
  // The menu calls back later, when closing the window or an earlier command may have cleared the
  // selection.
  if (!window.selected) return;
  if (command == 200) {
    open_profile_window(window.selected_key, display_profile_window_handler);
    return;
  }
  if (command != 300 && command != 301) return;
  if (command == 300) block_avatar(window.selected_key);
  if (command == 301) unblock_avatar(window.selected_key);
  // The record is queued before the conversation window is notified, so it is there when that
  // window looks.
  chat_event_record record;
  record.kind = 1;
  record.info_session = window.selected_session;
  push_window_chat_record(std::move(record));
  notify_dialog(conversation_window_id, 100);
  window.selected = false;
  notify_dialog(people_window_id, 300);
}

void people_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_people_window();
    case dialog_event_resize:
      // Layout sets the new list size that the draw uses; the scroll position is put back last,
      // after the draw has set the new scroll range.
      layout_people_window(event->data[5], event->data[6]);
      draw_people_list();
      return set_scroll_position(window.scroll, scroll_id);
    case dialog_event_move:
      // Kept because open_person_menu needs the window position to place the menu.
      window.x = event->data[3];
      window.y = event->data[4];
      return set_dialog_position(window.x, window.y);
    case dialog_event_scroll:
      window.scroll = event->data[3];
      return draw_people_list();
    case dialog_event_window_left_down:
      if (event->control_id == list_id) press_on_list(event->data[3], event->data[4]);
      return;
    case dialog_event_window_right_down:
      if (event->control_id == list_id) open_person_menu(event->data[3], event->data[4]);
      return;
    case dialog_event_notify: return on_people_notification(event->data[1]);
    case dialog_event_close:
      clear_people_list();
      window = {};
      window_open_flag(people_window_id) = 0;
      return;
    default: return;
  }
}

}  // namespace tavrin
