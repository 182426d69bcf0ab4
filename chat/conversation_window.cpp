/*
 * Runs the conversation window: dialog events and notifications come in through one handler, which
 * changes the shared window state and draws the lines again. Line heights and control places
 * depend on the layout, so a change of size or of lines is measured before it is drawn. Typed text
 * leaves through the edit, while markers, emoticon codes and forwarded characters are put into it
 * at the cursor. Selected text goes to the clipboard, and a dropped picture goes through the cache
 * before it is sent.
 */
#include "chat/conversation_window.h"

#include <algorithm>
#include <atomic>

#include "chat/animated_pictures.h"
#include "chat/chat_menu.h"
#include "chat/chat_preferences.h"
#include "chat/chat_queue.h"
#include "chat/chat_render.h"
#include "chat/chat_selection.h"
#include "chat/chat_sending.h"
#include "chat/conversation_layout.h"
#include "chat/conversation_timer.h"
#include "chat/text/emoticon_table.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_window_event.h"
#include "client/core/item_world_drag.h"
#include "client/core/picture_drops.h"
#include "client/core/preferences.h"
#include "database/database.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "gui/dialog_events.h"
#include "inventory/inventory_database.h"
#include "client/core/talk_key.h"
#include "foundation/bytes.h"
#include "gfx2d/font_record.h"
#include "gui/clipboard.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/gui_hooks.h"
#include "gui/gui_scale.h"
#include "gui/scroll_control.h"
#include "gui/simple_controls.h"
#include "platform/clock.h"
#include "ui/open_link.h"
#include "ui/text_triple.h"
#include "ui/window_catalogue.h"
#include "winsys/key_code.h"

namespace tavrin {

namespace {

constexpr int32_t edit_id = 100, surface_id = chat_surface_id, scroll_id = 300;
constexpr uint32_t selection_color = 0xC0C0C0;

struct conversation_window_state {
  chat_store store;
  chat_selection copied;  // the selection the copy step placed last
  conversation_layout layout;
  int32_t x = 0, y = 0;
  // Atomic, unlike the place beside them. They hold the layout's widened sides, not the ones asked
  // for.
  std::atomic<int32_t> width{0}, height{0};
};

conversation_window_state window;
int32_t chat_size = 6;
std::atomic<bool> names_hidden{false};

std::function<chat_clock()> test_clock;
std::function<void(const chat_store&)> lines_observer;

void tell_lines_observer() {
  if (lines_observer) lines_observer(window.store);
}

chat_clock clock_now() {
  if (test_clock) return test_clock();
  calendar_time now = local_time();
  return {now.hour, now.minute, tick_count_ms()};
}

// The client height in dialog units. Without the hook it is 0, and the window then opens at the
// top.
int32_t main_client_height_units() {
  int32_t width = 0, height = 0;
  if (gui_hooks().main_client_size) gui_hooks().main_client_size(width, height);
  return height / std::max(1, gui_scale_factor);
}

void set_edit_style() {
  chat_style style = stored_chat_style();
  // The stored font number is capped to the last known font, and the colour is cut to its low 24
  // bits. The height comes from the current layout, so the layout has to be set first.
  font_record font = make_font_record(chat_font_name(std::min<size_t>(style.font, chat_font_count - 1)),
                                      window.layout.font_height, int32_t(style.flags & (font_italic | font_bold)),
                                      style.color & 0xFFFFFF);
  set_font(font, edit_id);
}

void redraw_chat() { draw_chat_lines(window.store, window.layout, clock_now().tick); }

void create_conversation_window() {
  int32_t width = stored_conversation_side(int32_t(get_u32le(&preferences[preference::conversation_width])));
  int32_t height = stored_conversation_side(int32_t(get_u32le(&preferences[preference::conversation_height])));
  // Read before the layout call below, which takes its measures from this size.
  chat_size = stored_chat_size();
  release_chat_store(window.store);
  window.copied = {};
  // Records queued before the window opened are dropped, so it starts with an empty store.
  drain_chat_queue();
  window.x = 0;
  window.y = std::max(0, main_client_height_units() - height);
  set_dialog_position(window.x, window.y);
  set_dialog_size(width, height);
  set_title_w(user_text({u" Conversation", u" Conversation", u" Gespräche"}));
  set_border_width(0);
  set_resize_border(4);
  set_title_color(0x4E4E4E);
  create_window(0, 0, 1, 1, surface_id);
  set_title_font(make_font_record("Tahoma", 8, 0, 0xA0A0A0));
  set_default_font(make_font_record("Tahoma", 8, 0, 0xA0A0A0));
  set_title_height(12);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x2E2E2E, 0x000000);
  create_scroll(8, 0, 4, 10, 4, scroll_id);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  create_edit(0, 2, 5, 12, int32_t(chat_edit_capacity), edit_id);
  set_focus(edit_id);
  set_background_color(chat_background);
  window.store.follow_end = true;
  // This replaces the provisional places and sizes given to the controls above, and must precede
  // the redraw, which reads the layout it stores.
  layout_conversation_window(width, height);
  redraw_chat();
  window_open_flag(conversation_window_id) = 1;
}

// Enter, Shift+Enter and Ctrl+Enter as the focus event reports them.
int32_t volume_of_focus_key(int32_t key) {
  // A bare 13 is Enter without modifiers. Otherwise the value must have the key bit set and 0x0D
  // in its low 16 bits, and the modifiers are read from its own bits. Anything else gives -1,
  // which send_from_edit takes as no wish to send.
  uint32_t code = uint32_t(key);
  if (code == 13) return volume_of_key(13, false, false, names_hidden);
  if ((code & key_bit_key) == 0 || (code & 0xFFFF) != 0x0D) return -1;
  return volume_of_key(13, (code & key_bit_shift) != 0, (code & key_bit_ctrl) != 0, names_hidden);
}

std::u16string edit_text_now() {
  // One place more than the edit's capacity, filled with zeros, leaves room for the terminator at
  // which the text is then cut.
  std::u16string buffer(chat_edit_capacity + 1, u'\0');
  get_edit_text(buffer.data(), int32_t(buffer.size()), edit_id);
  buffer.resize(buffer.find(u'\0'));
  return buffer;
}

void send_from_edit(int32_t key) {
  int32_t volume = volume_of_focus_key(key);
  if (volume < 0) return;
  std::u16string text = edit_text_now();
  // An empty edit sends nothing, but the steps below still run, so the focus returns to the edit.
  if (!text.empty()) send_chat_line(text, volume);
  set_edit_text(u"", edit_id);
  report_talk_key(0);
  set_focus(edit_id);
}

void insert_at_cursor(std::u16string_view insertion) {
  std::optional<std::u16string> text = insert_into_edit(edit_text_now(), edit_get_cursor(edit_id), insertion);
  // Without a resulting text the edit, its cursor and the focus stay as they were.
  if (!text) return;
  // The edit's cursor calls count from 1.
  int32_t cursor = edit_get_cursor(edit_id) + int32_t(insertion.size());
  set_edit_text(*text, edit_id);
  // The cursor lands behind the insertion: from 3, two characters bring it to 5. The limit is one
  // past the length, since in a count from 1 a text of five characters ends at position 6.
  set_edit_cursor(std::min<int32_t>(cursor, int32_t(text->size()) + 1), edit_id);
  activate_dialog(conversation_window_id);
  set_focus(edit_id);
}

void take_new_lines() {
  size_t before = window.store.lines.size();
  bool changed = take_window_chat_records(window.store, clock_now());
  // The count alone would miss lines added to a full store, where the oldest goes for each new one
  // and the size stays at 1000, so the returned flag is tested as well.
  if (!changed && before == window.store.lines.size()) return;
  measure_all_chat_lines(window.store, window.layout);
  redraw_chat();
  tell_lines_observer();
}

// The value's range selects the action and its offset carries the argument: 1000007 refreshes
// session 7, and 2000065 types "A". Values outside the ranges are ignored.
void on_notification(int32_t value) {
  if (value == 100) return take_new_lines();
  if (value == 200) {
    // Laid out again at the present size, which also measures the lines again after Clear Text.
    layout_conversation_window(window.width, window.height);
    return redraw_chat();
  }
  if (value >= 300 && value <= 399) return insert_at_cursor(picture_marker_text(value - 300));
  if (value == 400) return advance_animated_pictures(clock_now().tick);
  if (value >= 500 && value <= 999) return insert_at_cursor(emoticon_code_of_cell(value - 500));
  if (value >= 1000000 && value <= 1999999) {
    // A session with no line to change costs neither a measuring nor a redraw.
    if (refresh_chat_lines(window.store, uint16_t(value - 1000000))) {
      measure_all_chat_lines(window.store, window.layout);
      redraw_chat();
      tell_lines_observer();
    }
    return;
  }
  if (value >= 2000032 && value <= 2000126) {
    char16_t character = char16_t(value - 2000000);
    insert_at_cursor(std::u16string_view(&character, 1));
  }
}

// The anchor is left out of the comparison, because it does not affect which text is selected.
bool same_selection(const chat_selection& a, const chat_selection& b) {
  return a.active == b.active && a.first_line == b.first_line && a.first_char == b.first_char &&
         a.last_line == b.last_line && a.last_char == b.last_char;
}

// The copy step: a selection is placed on the clipboard once, when it has
// changed since the last copy.
void copy_selection() {
  const chat_selection& selection = window.store.selection;
  // Press, release and deactivation all come here, so a release without a drag finds the selection
  // already copied and leaves the clipboard alone.
  if (!selection.active || same_selection(selection, window.copied)) return;
  window.copied = selection;
  copy_text_to_clipboard(selected_chat_text(window.store));
}

// A press starts a selection on the run under the pointer and opens the
// link it belongs to; a drag stretches the selection to the run under it.
void point_at_text(chat_render_mode mode, int32_t x, int32_t y) {
  chat_hit hit = hit_test_chat_lines(window.store, window.layout, mode, x, y);
  if (hit.found) {
    chat_select_step step = mode == chat_render_mode::select_start ? chat_select_step::press : chat_select_step::drag;
    select_chat_run(window.store.selection, step, hit.line, hit.start, hit.length);
  }
  // Drawn even when nothing was hit, since a press has just cleared the old selection and its
  // highlight must go.
  redraw_chat();
  if (mode == chat_render_mode::select_start && !hit.link.empty()) open_link(hit.link);
}

bool dragging_an_item_over(int32_t control) {
  return (control == edit_id || control == surface_id) && item_drag_state == 1;
}

// A picture item dropped on the window: its container goes into the client
// cache and into a chat picture slot, whose marker the edit then receives.
void drop_picture_into_chat() {
  // Leaving state 1 makes dragging_an_item_over refuse this drag from now on.
  item_drag_state = 2;
  std::vector<uint8_t> blob;
  if (db_begin_transaction(inventory_tables.database) != 0) program_error("conversation drop : begin");
  bool found = read_dragged_container(item_drag_picture, blob);
  // The inventory transaction ends before the cache one begins, and also when the container was
  // not found, because the result is tested only afterwards.
  if (db_end_transaction(inventory_tables.database) != 0) program_error("conversation drop : end");
  if (!found || blob.empty()) return;
  // The key is computed from the container's own bytes, and is all that send_chat_picture
  // receives. The blob is therefore put into the cache under that key first.
  signature key;
  compute_signature(blob.data(), blob.size(), key);
  if (db_begin_transaction(cache_tables.database) != 0) program_error("conversation drop : cache begin");
  cache_container_blob(cached_picture_kind, key.bytes, blob.data(), uint32_t(blob.size()));
  if (db_end_transaction(cache_tables.database) != 0) program_error("conversation drop : cache end");
  send_chat_picture(key.bytes);
}

void on_mouse_down(int32_t x, int32_t y) {
  // The whole selection is reset, its anchor included, so a press beside the text leaves nothing
  // selected and the copy below does nothing.
  window.store.selection = {};
  point_at_text(chat_render_mode::select_start, x, y);
  copy_selection();
}

}  // namespace

void set_conversation_clock(std::function<chat_clock()> clock) { test_clock = std::move(clock); }
void set_conversation_lines_observer(std::function<void(const chat_store&)> observer) {
  lines_observer = std::move(observer);
}

int32_t conversation_chat_size() { return chat_size; }
// Only the number changes here. Controls and line heights follow at the next layout.
void set_conversation_chat_size(int32_t size) { chat_size = clamp_chat_size(size); }
void set_names_hidden_around(bool hidden) { names_hidden = hidden; }
const chat_store& conversation_store() { return window.store; }

// Places every control from one set of measures. At size 6, 400 by 300 gives a scroll bar 27 wide,
// text 373 by 239, and the edit at 239 with height 31; with the title's 30 that fills the 300. The
// layout is stored first because set_edit_style reads its font height from there.
void layout_conversation_window(int32_t width, int32_t height) {
  conversation_layout layout = layout_for_chat_size(chat_size, width, height);
  window.layout = layout;
  window.width = layout.width;
  window.height = layout.height;
  set_dialog_size(layout.width, layout.height);
  set_scroll_step(layout.line_step, scroll_id);
  set_title_height(layout.title_height);
  set_title_font(make_font_record("Tahoma", layout.title_height - 4, 0, 0xA0A0A0));
  move_control(layout.text_width, 0, scroll_id);
  resize_control(layout.scroll_width, layout.text_height, scroll_id);
  set_scroll_arrow_box(layout.arrow_box, scroll_id);
  move_control(0, layout.text_height, edit_id);
  resize_control(layout.width, layout.edit_height, edit_id);
  resize_control(layout.text_width, layout.text_height, surface_id);
  set_edit_style();
  // A new text width or chat size can change how lines break, so the stored heights are renewed
  // before anyone draws.
  measure_all_chat_lines(window.store, layout);
}

void resize_conversation_window(int32_t width, int32_t height) {
  layout_conversation_window(width, height);
  // The store keeps the lower edge of the visible text while the bar holds the upper one. A
  // position of 500 with 239 of text puts the bar at 261, and a short text stays at 0.
  set_scroll_position(std::max(0, window.store.scroll_position - window.layout.text_height), scroll_id);
  // The layout's sides are saved, not the ones asked for, so a size below the minimum is stored
  // already widened.
  put_u32le(&preferences[preference::conversation_width], uint32_t(window.layout.width));
  put_u32le(&preferences[preference::conversation_height], uint32_t(window.layout.height));
  put_u32le(&preferences[chat_preference::chat_size], uint32_t(chat_size));
  save_preferences();
}

void clear_conversation_text() {
  clear_chat_text(window.store, clock_now().tick);
  tell_lines_observer();
  // The notice comes back to on_notification, which does the measuring and the redraw.
  notify_dialog(conversation_window_id, 200);
}

bool point_in_conversation_area(int32_t x, int32_t y) {
  // The last place and size outlive the window, so the open flag must be tested first.
  if (!window_open_flag(conversation_window_id)) return false;
  // The right and lower edges lie outside: a window 100 wide at 0 covers 0 to 99.
  return x >= window.x && x < window.x + window.width && y >= window.y && y < window.y + window.height;
}

// The main window moves this window along with its edges without a move
// event: its place is read back from its record before it is used.
void read_back_place() {
  const dialog_record* record = current_dialog();
  // Another dialog's record, or none, leaves the known place unchanged.
  if (!record || record->id != conversation_window_id) return;
  window.x = gui_unscale(record->rect.left);
  window.y = gui_unscale(record->rect.top);
}

void conversation_window_handler(dialog_event* event) {
  // Creation is left out because it sets the place itself.
  if (event->code != dialog_event_create) read_back_place();
  switch (event->code) {
    case dialog_event_create: return create_conversation_window();
    case dialog_event_resize:
      resize_conversation_window(event->data[5], event->data[6]);
      return redraw_chat();
    case dialog_event_move:
      window.x = event->data[3];
      window.y = event->data[4];
      return set_dialog_position(window.x, window.y);
    case dialog_event_focus:
      // Focus reaching the text surface carries the key that moved it. For Enter the edit's text
      // is sent and the focus handed back, while other keys do nothing here.
      if (event->control_id == surface_id) send_from_edit(event->data[0]);
      return;
    case dialog_event_scroll:
      window.store.scroll_position = event->data[3] + window.layout.text_height;
      // New lines are followed only while the lower edge is at the end: with a total of 500 and
      // 239 of text, a bar at 261 follows and one at 260 does not.
      window.store.follow_end = window.store.scroll_position >= total_chat_height(window.store);
      return redraw_chat();
    case dialog_event_window_left_down:
      if (event->control_id == surface_id) on_mouse_down(event->data[3], event->data[4]);
      return;
    case dialog_event_window_drag:
      if (event->control_id == surface_id) point_at_text(chat_render_mode::select_drag, event->data[3], event->data[4]);
      return;
    case dialog_event_window_left_up:
      copy_selection();
      set_focus(edit_id);
      return;
    case dialog_event_deactivated: return copy_selection();
    case dialog_event_drag_over:
      if (dragging_an_item_over(event->control_id)) set_drag_cursor_flag();
      return;
    case dialog_event_drop:
      if (dragging_an_item_over(event->control_id)) drop_picture_into_chat();
      return;
    case dialog_event_window_right_down:
      if (event->control_id == surface_id) open_chat_menu(window.x + event->data[3], window.y + event->data[4] + 33);
      return;
    case dialog_event_notify: return on_notification(event->data[1]);
    case dialog_event_close:
      forget_animated_pictures();
      disarm_conversation_timer();
      drain_chat_queue();
      release_chat_store(window.store);
      // Told after the release, so the observer sees the store as the close leaves it.
      tell_lines_observer();
      window.copied = {};
      window_open_flag(conversation_window_id) = 0;
      return;
    default: return;
  }
}

}  // namespace tavrin
