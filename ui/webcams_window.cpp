/*
 * Shows webcam pictures as a mosaic in one dialog. Records taken from the queue add, remove or
 * update entries in window.views. A change in the set of views leads to a new layout: limits are
 * derived from the window's position, views are given cells in list order, then the control is
 * resized, cleared and redrawn. A new picture just sets flags, and the next timer tick draws it.
 * The views belong to the window thread; the own view's magnification is mirrored in an atomic for
 * other threads.
 */
#include "ui/webcams_window.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "client/core/avatar_info_cache.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "gfx2d/canvas_text.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/simple_controls.h"
#include "images/resample.h"
#include "server/core/avatar_name.h"
#include "ui/text_triple.h"
#include "ui/webcam_view_queue.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

// Window sizes kept in the preferences by the people window.
constexpr size_t people_width_preference = 25, people_height_preference = 29;
constexpr uint32_t repaint_ms = 33;
// The notice open_or_notify_window sends to a window that is already open; it is answered with a
// new layout.
constexpr int32_t redraw_notice = 100;
constexpr int32_t largest_f = 8;
constexpr int32_t caption_height = 20;

struct webcams_window_state {
  std::vector<webcam_view> views;
  int32_t x = 0, y = 0;
  bool ready = false;
  bool redraw_needed = false;
  uint32_t change_counter = 0;
  int32_t control_width = webcam_cell_width, control_height = webcam_cell_height;
};

webcams_window_state window;
webcams_window_hooks hooks;
// A copy of the own view's f, kept in step through set_own_f wherever that f changes, so other
// threads need not touch window.views.
std::atomic<int32_t> own_f{1};

// The offset counts bytes; the value is stored as four bytes, lowest first.
int32_t preference_i32(size_t offset) { return int32_t(get_u32le(&preferences[offset])); }

bool above_avatars() { return hooks.above_avatars && hooks.above_avatars(); }
void start_own_picture() {
  if (hooks.start_own_picture) hooks.start_own_picture();
}
void wake_own_picture() {
  if (hooks.wake_own_picture) hooks.wake_own_picture();
}

uint16_t own_avatar() { return own_session_id.load(); }

std::u16string full_name_of(uint16_t session) {
  // A peer without a cached record gets an empty name. The name is read when the view is added and
  // not refreshed afterwards.
  std::optional<avatar_info_record> record = find_avatar_info_record(session);
  if (!record) return {};
  const uint8_t* names = record->info.names.data();
  avatar_full_name pair{avatar_name_record::read(names), avatar_name_record::read(names + 52)};
  avatar_full_name_text text;
  format_avatar_full_name(pair, text);
  return std::u16string(text_of(text));
}

std::string caption_text(const std::u16string& name) {
  std::string out;
  // Gives one byte per UTF-16 unit: U+00E9 stays as byte 0xE9, U+0416 becomes '?', and a surrogate
  // pair becomes two question marks.
  for (char16_t unit : name) out.push_back(unit < 0x100 ? char(unit) : '?');
  return out;
}

// The pointer holds until window.views is next changed, since inserting or erasing moves the
// elements.
webcam_view* view_of(uint16_t session) {
  for (webcam_view& view : window.views)
    if (view.session == session) return &view;
  return nullptr;
}

void remove_view(uint16_t session) {
  auto at = std::find_if(window.views.begin(), window.views.end(),
                         [&](const webcam_view& view) { return view.session == session; });
  if (at != window.views.end()) window.views.erase(at);
}

void set_own_f(int32_t f) { own_f = f; }

// The saved position, beside the people window when it would lie over it.
void place_window_from_preferences() {
  int32_t x = preference_i32(preference::webcams_window_x), y = preference_i32(preference::webcams_window_y);
  int32_t people_width = preference_i32(people_width_preference);
  int32_t people_height = preference_i32(people_height_preference);
  // With a people window of 300 x 400, a saved (349, 399) moves to (300, 0), while (350, 399)
  // stays.
  if (x < people_width + 50 && y < people_height) {
    x = people_width;
    y = 0;
  }
  window.x = x;
  window.y = y;
  set_dialog_position(x, y);
}

void create_webcams_window() {
  // Drops what an earlier opening left. This must come before the placement, which writes window.x
  // and window.y.
  window = {};
  place_window_from_preferences();
  set_dialog_size(webcam_cell_width, webcam_cell_height + webcam_title_height);
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  set_title_height(webcam_title_height);
  set_title_w(user_text({u" Webcams", u" Webcams", u" Webcams"}));
  set_border_width(0);
  set_resize_border(0);
  set_title_color(0x4E4E4E);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_background_color(webcam_background);
  set_transparency(255, 255);
  set_forward_input(1);
  set_close_box(1);
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xA0A0A0));
  // The control has to exist before layout_webcam_views resizes and fills it.
  create_window(0, 0, webcam_cell_width, webcam_cell_height, webcam_views_control);
  window_open_flag(webcams_window_id) = 1;
  window.ready = true;
  set_own_f(1);
  start_own_picture();
  // No view exists yet, so this gives a window of one empty cell.
  layout_webcam_views();
  window.redraw_needed = false;
  set_timer(repaint_ms);
  // Records may have been queued before the window existed, and their notice may be gone. Without
  // this one they could wait until the posting count reaches the next multiple of 1024.
  notify_dialog(webcams_window_id, webcam_messages_notice);
}

void close_webcams_window() {
  wake_own_picture();
  window.views.clear();
  // While pictures show above the avatars, closing the window must not end the capture or the
  // viewing, so both are stopped only in the other case.
  if (!above_avatars()) {
    if (hooks.stop_capture) hooks.stop_capture();
    push_client_event({client_event_stop_seeing_webcams, own_avatar(), {}});
  }
  window.ready = false;
  window_open_flag(webcams_window_id) = 0;
}

void move_webcams_window(int32_t x, int32_t y) {
  // An unchanged position costs no layout and no write of the preferences.
  if (x == window.x && y == window.y) return;
  window.x = x;
  window.y = y;
  set_dialog_position(x, y);
  // The limits depend on the position, so a move can rearrange the mosaic. Before creation has
  // finished there is no control to lay out.
  if (window.ready) layout_webcam_views();
  put_u32le(&preferences[preference::webcams_window_x], uint32_t(x));
  put_u32le(&preferences[preference::webcams_window_y], uint32_t(y));
  save_preferences();
}

// Kind 0: a view for the peer, the own one first.
bool add_view(uint16_t peer) {
  // A second add for the same peer changes nothing and asks for no layout.
  if (view_of(peer)) return false;
  webcam_view view;
  view.session = peer;
  view.name = full_name_of(peer);
  if (peer == own_avatar()) {
    view.own = true;
    set_own_f(1);
    // First in the list also means first choice of cells in place_webcam_views.
    window.views.insert(window.views.begin(), std::move(view));
    start_own_picture();
  } else {
    window.views.push_back(std::move(view));
  }
  return true;
}

// Kind 1. False when the window closed itself.
bool drop_view(uint16_t peer, bool& layout_changed) {
  // Removing an unknown peer is no error: the window stays open and layout_changed keeps its
  // value.
  if (!view_of(peer)) return true;
  remove_view(peer);
  if (peer == own_avatar()) wake_own_picture();
  if (window.views.empty()) {
    close_this_dialog();
    return false;
  }
  layout_changed = true;
  return true;
}

// Kind 2.
void show_picture(webcam_view_event& message) {
  webcam_view* view = view_of(message.peer);
  if (!view) return;  // the picture goes with the message
  view->picture = std::move(message.picture);
  view->changed = true;
  // The sender is told the magnification in use with each picture received, so a resize reaches it
  // after its next picture. Quality is 70 at f = 1 and 80 for enlarged views.
  if (!view->own && hooks.set_view_params)
    hooks.set_view_params(message.connection, view->f, view->f == 1 ? 70 : 80);
  window.redraw_needed = true;
}

void take_queued_messages() {
  bool layout_changed = false;
  // The whole queue is taken at once, so the posting threads are not held up while the records are
  // handled.
  for (webcam_view_event& message : take_webcam_window_messages()) {
    switch (message.kind) {
      case webcam_view_add: layout_changed |= add_view(message.peer); break;
      case webcam_view_remove:
        // The window is closing: the rest of the batch is dropped and no layout may follow.
        if (!drop_view(message.peer, layout_changed)) return;
        break;
      case webcam_view_picture: show_picture(message); break;
      default: break;
    }
  }
  // One layout serves the whole batch, however many views came or went.
  if (layout_changed) layout_webcam_views();
}

bool cells_free(const std::vector<uint8_t>& used, const webcam_mosaic_limits& limits, int32_t column, int32_t row,
                int32_t f) {
  // The bounds are tested before the cells are read. In a grid of 9 columns an f = 2 view fits at
  // column 7 at the latest.
  if (column + f > limits.columns || row + f > limits.rows) return false;
  for (int32_t r = row; r < row + f; ++r)
    for (int32_t c = column; c < column + f; ++c)
      if (used[size_t(r * limits.columns + c)]) return false;
  return true;
}

// The first free place of an f x f view in filling order; false when none.
bool find_place(const std::vector<uint8_t>& used, const webcam_mosaic_limits& limits, int32_t f, int32_t& column,
                int32_t& row) {
  // By rows the places run left to right, then down; otherwise top to bottom, then right.
  int32_t outer = limits.by_rows ? limits.rows : limits.columns;
  int32_t inner = limits.by_rows ? limits.columns : limits.rows;
  for (int32_t a = 0; a < outer; ++a)
    for (int32_t b = 0; b < inner; ++b) {
      column = limits.by_rows ? b : a;
      row = limits.by_rows ? a : b;
      if (cells_free(used, limits, column, row, f)) return true;
    }
  return false;
}

void fill_views_background() {
  set_draw_color(webcam_background, webcam_views_control);
  fill_rectangle(0, 0, window.control_width, window.control_height, webcam_views_control);
}

}  // namespace

void set_webcams_window_hooks(const webcams_window_hooks& new_hooks) { hooks = new_hooks; }
const std::vector<webcam_view>& current_webcam_views() { return window.views; }
int32_t own_webcam_magnification() { return own_f; }
int32_t count_webcam_views() { return int32_t(window.views.size()); }

webcam_mosaic_limits webcam_mosaic_limits_at(int32_t x, int32_t y) {
  int32_t main_width = preference_i32(preference::window_width);
  int32_t main_height = preference_i32(preference::window_height);
  int32_t people_width = preference_i32(people_width_preference);
  int32_t people_height = preference_i32(people_height_preference);
  int32_t conversation_height = preference_i32(preference::conversation_height);
  webcam_mosaic_limits limits;
  // More than 50 units left of or above the main window, or past its far edges, nothing is in the
  // way and the default 9 x 9 grid filled by rows applies.
  if (x < -50 || y < -50 || x > main_width || y > main_height) return limits;
  // Beside the people window the width is the limit. With a main width of 1200 and a people width
  // of 300 this holds for x from 200 to 599, giving 900 / 161 = 5 columns.
  if (x >= 2 * (people_width / 3) && x < main_width / 2) {
    limits.columns = std::clamp((main_width - people_width) / webcam_cell_width, 2, 9);
    return limits;
  }
  // Elsewhere the height is the limit. In the left half the people and conversation windows take
  // their share: 900 - 200 - 400 leaves 300, and 300 / 111 gives 2 rows. In the right half the
  // full 900 gives 8.
  int32_t free_height = x < main_width / 2 ? main_height - conversation_height - people_height : main_height;
  limits.rows = std::clamp(free_height / webcam_cell_height, 2, 9);
  limits.by_rows = false;
  return limits;
}

void place_webcam_views(const webcam_mosaic_limits& limits) {
  std::vector<uint8_t> used(size_t(limits.columns * limits.rows), 0);
  // Cells only fill up during one pass, so a size that found no place once cannot find one later
  // and is not searched again.
  std::vector<int32_t> failed_sizes;
  for (webcam_view& view : window.views) {
    int32_t column = 0, row = 0;
    bool size_failed = std::find(failed_sizes.begin(), failed_sizes.end(), view.f) != failed_sizes.end();
    if (size_failed || !find_place(used, limits, view.f, column, row)) {
      if (!size_failed) failed_sizes.push_back(view.f);
      view.x = -1;
      // The view stays hidden in this pass; the halved size is tried at the next layout. At f = 1
      // it stays 1 and simply waits for a free cell.
      view.f = std::max(1, view.f / 2);
      if (view.own) set_own_f(view.f);
      continue;
    }
    // With 9 columns, an f = 2 view at column 0, row 0 marks cells 0, 1, 9 and 10 and measures 322
    // x 222.
    for (int32_t r = row; r < row + view.f; ++r)
      for (int32_t c = column; c < column + view.f; ++c) used[size_t(r * limits.columns + c)] = 1;
    view.x = column * webcam_cell_width;
    view.y = row * webcam_cell_height;
    view.width = webcam_cell_width * view.f;
    view.height = webcam_cell_height * view.f;
  }
}

void layout_webcam_views() {
  place_webcam_views(webcam_mosaic_limits_at(window.x, window.y));
  // Starting from one cell keeps the window at a usable size when all views are hidden or none
  // exist.
  int32_t used_width = webcam_cell_width, used_height = webcam_cell_height;
  for (webcam_view& view : window.views) {
    // The background fill below wipes the control, so each view has to be drawn again even if its
    // picture is the same.
    view.changed = true;
    if (view.x < 0) continue;
    used_width = std::max(used_width, view.x + view.width);
    used_height = std::max(used_height, view.y + view.height);
  }
  window.control_width = used_width;
  window.control_height = used_height;
  set_dialog_size(used_width, used_height + webcam_title_height);
  resize_control(used_width, used_height, webcam_views_control);
  fill_views_background();
  draw_webcam_views();
}

void draw_webcam_views() {
  for (webcam_view& view : window.views) {
    // Skipped views keep their changed flag and are looked at again in the next draw.
    if (!view.changed || view.x < 0 || view.picture.pixels.empty()) continue;
    rgba_image fitted;
    if (shrink_image_to_fit(view.picture, uint32_t(view.width), uint32_t(view.height), 0xFF3E3E3Eu, true, fitted,
                            false, true) < 0)
      continue;
    canvas target;
    init_canvas(target, fitted);
    // The caption goes into the fitted copy, so the kept picture can be drawn at another size
    // later without an old caption in it.
    canvas_draw_text(target, caption_text(view.name), "Microsoft Sans Serif", caption_height, 4, view.height - 4,
                     0xA0A0A0, 0);
    set_image(view.x, view.y, view.width, view.height, fitted.pixels.data(), fitted.pixels.size(),
              webcam_views_control, false, true);
    view.changed = false;
  }
}

void resize_webcam_view(int32_t direction, int32_t x, int32_t y) {
  for (webcam_view& view : window.views) {
    if (view.x < 0 || x < view.x || x >= view.x + view.width) continue;
    // Presses near the top and bottom edges are ignored. At f = 1 the rows 0 to 90 of the view
    // count; at f = 2 the margin is 10 and the rows 10 to 191 count.
    int32_t margin = 10 * (view.f - 1);
    if (y < view.y + margin || y > view.y + view.height - margin - 21) continue;
    int32_t f = direction > 0 ? std::min(largest_f, view.f * 2) : std::max(1, view.f / 2);
    // At 8 when enlarging or 1 when reducing there is nothing to lay out.
    if (f == view.f) return;
    view.f = f;
    if (view.own) set_own_f(f);
    view.changed = true;
    view.change_number = ++window.change_counter;
    layout_webcam_views();
    // One press changes one view, and the layout has just moved the others, so the search must not
    // go on with the old coordinates.
    return;
  }
}

void webcams_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_webcams_window();
    case dialog_event_close: return close_webcams_window();
    case dialog_event_move: return move_webcams_window(event->data[3], event->data[4]);
    case dialog_event_window_left_down:
      if (event->control_id == webcam_views_control) resize_webcam_view(+1, event->data[3], event->data[4]);
      return;
    case dialog_event_window_right_up:
      if (event->control_id == webcam_views_control) resize_webcam_view(-1, event->data[3], event->data[4]);
      return;
    case dialog_event_notify:
      if (event->data[1] == webcam_messages_notice) return take_queued_messages();
      if (event->data[1] == redraw_notice) return layout_webcam_views();
      return;
    case dialog_event_timer:
      if (window.redraw_needed) {
        window.redraw_needed = false;
        draw_webcam_views();
      }
      // The timer is set anew at each tick, drawn or not; the redraw cycle depends on it.
      set_timer(repaint_ms);
      return;
    default: return;
  }
}

}  // namespace tavrin
