// graphics/passes/frame_end.h: the steps that close every frame of the draw
// callback, and the engine's release steps.
//
//   render_flush_pending     hands queued chat lines to the conversation
//                            window; a line said by an object the scene can
//                            no longer place is dropped (full edition only)
//   keep_frame_statistics    last-frame copies of the draw counters, then
//   count_frames_per_second  the frames of each whole second into
//                            `frame_rate_ring`; a stall of 4 s or more
//                            restarts the second instead of catching up
//   run_frame_end_steps      the three above plus the conversation timer
//   release steps            sky and land, area objects, globe, gizmos,
//                            built-in bodies, in that order
//
// The chat queue, the object look-up, the conversation timer and the
// windows belong to higher layers: app/ binds them in `frame_end_hooks`.
//
// Threads: the render thread (or the chat edition's timer) only.
#pragma once

#include <cstdint>

namespace tavrin {

struct frame_statistics;

// The fields of a pending chat item this layer reads.
struct pending_chat_line {
  uint32_t kind = 0;              // 0: a line of text
  uint32_t conversation = 0;      // only 0 exists
  uint32_t said_by_object = 0;    // 1: said by an object
  int32_t object_id = -1;         // -1: none
  void* item = nullptr;           // the queue's own item, handed back
};

struct frame_end_hooks {
  bool chat_edition = false;
  // Clears the pending byte; answers whether it was set.
  bool (*take_pending_flag)() = nullptr;
  // Takes the next pending item; false when the queue is empty.
  bool (*next_pending_line)(pending_chat_line& line) = nullptr;
  void (*deliver_line)(const pending_chat_line& line) = nullptr;  // into its conversation queue
  void (*drop_line)(const pending_chat_line& line) = nullptr;     // releases its text
  // The object's place in the scene, below 0 when it is not located.
  int32_t (*find_object_location)(int32_t object_id) = nullptr;
  void (*timed_notify)(uint32_t now_ms) = nullptr;
  bool (*statistics_window_open)() = nullptr;
  // A whole second was counted into `frame_rate_ring`.
  void (*second_counted)(const frame_statistics& statistics) = nullptr;
  void (*notify_dialog)(int32_t dialog, int32_t value) = nullptr;
  // Releases the objects of every area and empties the area table.
  void (*free_area_lists)() = nullptr;
};

void set_frame_end_hooks(const frame_end_hooks& hooks);

struct frame_statistics {
  uint32_t draw_calls = 0, translucent_draws = 0, vertices = 0;  // last frame
  uint32_t frame_count = 0;   // frames of the running second
  uint32_t second_start = 0;  // ms, 0 at start
  uint32_t ring_index = 0;    // counts up, used modulo 4
  uint32_t frame_rate_ring[4]{};
};

const frame_statistics& kept_frame_statistics();
void reset_frame_statistics();

void render_flush_pending();
void count_frames_per_second(uint32_t now_ms);
void keep_frame_statistics();
void run_frame_end_steps();

void release_sky_and_land();
void render_free_lists();
void release_globe();
void release_move_gizmo();
void release_rotate_gizmo();
void release_builtin_bodies();
void run_release_steps();

}  // namespace tavrin
