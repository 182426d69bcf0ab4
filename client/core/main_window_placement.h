// client/core/main_window_placement.h: where the main window goes. Every
// position or size change is offered to the main event handler as events 1
// (moved) and 2 (resized) and applied only as far as the handler writes it
// back with move_main_window and resize_main_window; what it leaves stays at
// the stored rectangle, and a refused change is put back on the OS window.
//
// Rectangles here are the outer window (frame and title included) in desktop
// coordinates. The frame metrics come from the host once at start: Fx the
// side frame, Fy the bottom frame, Hc the title (top frame less Fy); the
// client area is the outer rectangle less Fx on both sides, Fy at the
// bottom and Fy + Hc at the top. Dialogs live inside the client area: the
// ones placed against an inside edge follow that edge, a resizable one
// touching two opposite inside edges stretches.
//
// Window thread only, except pass_client_size_to_renderer's request, which
// the renderer reads from its own thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/window/window_host.h"
#include "winsys/messages.h"

namespace tavrin {

struct frame_metrics {
  int32_t caption = 0;  // Hc
  int32_t frame_x = 0;  // Fx
  int32_t frame_y = 0;  // Fy
};

// A change being offered: the outer rectangle and placement_flags
// (placement_no_move, placement_no_size). x = minimised_x is a minimisation.
struct main_window_offer {
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t flags = 0;
};
constexpr int32_t minimised_x = -32000;

// What the placement works on; set by the main window at start (tests set
// their own).
struct placement_context {
  window_host* host = nullptr;
  frame_metrics frames;
  void (*send_event)(uint32_t kind, int32_t a, int32_t b) = nullptr;  // events 1, 2, 3
  // The dialogs to move along and their resizable flag; the move itself.
  std::vector<uint64_t> (*dialogs)() = nullptr;
  window_rect (*dialog_rect)(uint64_t dialog) = nullptr;  // main client coordinates
  bool (*dialog_resizable)(uint64_t dialog) = nullptr;
  void (*move_dialog)(uint64_t dialog, const window_rect& rect) = nullptr;  // main client coordinates
  // Puts the decided client size on the window manager's main window.
  void (*apply_client_size)(int32_t width, int32_t height) = nullptr;
};

void set_placement_context(const placement_context& context);
placement_context& current_placement_context();

frame_metrics read_frame_metrics(const window_host& host);

// The stored (last accepted) outer rectangle.
window_rect stored_main_window_rect();
void set_stored_main_window_rect(const window_rect& rect);
// The outer rectangle of the host's window as it is now.
window_rect host_outer_rect();

// The placement protocol: offers `offer` to the handler, leaves the decided
// rectangle in it and stores it. The caller applies it.
void offer_main_window_placement(main_window_offer& offer);
// A change asked outside an offer (a "set window position"): offered, then
// applied to the host.
void place_main_window(const main_window_offer& offer);
// Puts an outer rectangle on the host window and the main window.
void apply_main_window_rect(const window_rect& rect);
bool placement_in_progress();

void move_main_window(int32_t x, int32_t y);
void resize_main_window(int32_t width, int32_t height);
void set_maximise_pending();

void store_main_window_rect(const window_rect& rect);
window_rect monitor_work_area(const window_rect& rect);
void fit_rect_to_monitor(int32_t& x, int32_t& y, int32_t& width, int32_t& height);
// The new rectangle of a dialog D (desktop coordinates) when the main window
// goes from M to N; U bounds where it may be pushed.
window_rect dialog_rect_after_main_move(const window_rect& dialog, bool resizable, const window_rect& old_main,
                                        const window_rect& new_main, const window_rect& bounds,
                                        const frame_metrics& frames);
void move_dialogs_with_main_window(const window_rect& new_main, const window_rect& bounds);

void maximise_to_work_area(int32_t client_width, int32_t client_height, bool chat_edition);
void get_main_client_size(int32_t& width, int32_t& height, bool unscaled);
// The frame margins: left = right = Fx, top = Hc + Fy, bottom = Fy.
void get_window_frame_size(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);

// The size the renderer is asked for: at least 1 x 1, with a change flag;
// the second copy changes (and raises its own flag) only on a new size.
struct renderer_size_request {
  std::atomic<int32_t> width{1}, height{1};
  std::atomic<bool> changed{false};
  std::atomic<int32_t> second_width{1}, second_height{1};
  std::atomic<bool> second_changed{false};
};
extern renderer_size_request renderer_size;
void pass_client_size_to_renderer(int32_t width, int32_t height);

// The camera pauses (zero time steps) for ever while off, else for 3 frames.
void set_camera_pause(bool off);

}  // namespace tavrin
