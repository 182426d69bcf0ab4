// ui/webcams_window.h: the Webcams window (dialog 38), a mosaic of webcam
// views captioned with the avatars' full names, fed by the view records of
// ui/webcam_view_queue.h.
//
// The mosaic cell is 161 x 111 units; a view of magnification f (1, 2, 4 or
// 8) covers f x f cells. A left press on a view doubles f (up to 8), a right
// release halves it (down to 1); a view that fits nowhere is hidden and
// halved for the next layout. The mosaic's limits follow the window's place
// beside the main window, the people window and the conversation window
// (layout_webcam_views). Pictures are drawn at most every 33 ms (timer), and
// only views that changed.
//
// The webcam module (a higher floor) plugs in through webcams_window_hooks:
// the own-picture thread's start and wake-up, the capture's stop when the
// window closes, the asked resolution and quality of a viewed peer, and
// whether pictures show above the avatars instead.
//
// Preferences: the window position at 118 (x) and 122 (y), i32 each.
// Threads: the window thread; own_webcam_magnification from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/dialog_record.h"
#include "images/rgba_image.h"

namespace tavrin {

constexpr int32_t webcam_cell_width = 161, webcam_cell_height = 111;
constexpr int32_t webcam_title_height = 20;
constexpr int32_t webcam_views_control = 1000;
constexpr uint32_t webcam_background = 0x3E3E3E;

struct webcams_window_hooks {
  void (*start_own_picture)() = nullptr;   // when the capture runs and the thread does not
  void (*wake_own_picture)() = nullptr;
  void (*stop_capture)() = nullptr;        // the webcam module's reset
  void (*set_view_params)(int32_t connection, int32_t scale, int32_t quality) = nullptr;
  bool (*above_avatars)() = nullptr;       // webcams shown above the avatars
};
void set_webcams_window_hooks(const webcams_window_hooks& hooks);

struct webcam_view {
  uint16_t session = 0;
  std::u16string name;
  int32_t x = -1, y = 0, width = 0, height = 0;  // x = -1: hidden
  int32_t f = 1;
  rgba_image picture;
  bool changed = false;
  bool own = false;
  uint32_t change_number = 0;
};

struct webcam_mosaic_limits {
  int32_t columns = 9, rows = 9;
  bool by_rows = true;
};

void webcams_window_handler(dialog_event* event);

// The limits for the window at (x, y) from the preferences' window sizes.
webcam_mosaic_limits webcam_mosaic_limits_at(int32_t x, int32_t y);
void layout_webcam_views();
void place_webcam_views(const webcam_mosaic_limits& limits);
void draw_webcam_views();
// direction +1 (left press) or -1 (right release); x, y in the control.
void resize_webcam_view(int32_t direction, int32_t x, int32_t y);
int32_t count_webcam_views();

// The views in display order (window thread; tests).
const std::vector<webcam_view>& current_webcam_views();
// The own view's magnification (1 until the own view is enlarged).
int32_t own_webcam_magnification();

}  // namespace tavrin
