/*
 * Closes a frame by draining queued chat lines, firing the conversation timer and keeping the draw
 * counters, and separately frees the engine's built-in meshes at release. The hooks supply the
 * queue, the timer and the windows; an unset hook leaves its part out. Frame rates build up across
 * calls in one shared statistics record, so count_frames_per_second needs exactly one call per
 * frame. The release steps read their handles from the shared built-in mesh and land records.
 */
#include "graphics/passes/frame_end.h"

#include <cstdlib>

#include "graphics/passes/builtin_bodies.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/land.h"
#include "graphics/passes/pass_calls.h"

namespace tavrin {

namespace {

frame_end_hooks hooks;
frame_statistics statistics;

constexpr int32_t chat_dialog = 1000, statistics_dialog = 16;
constexpr int32_t lines_arrived = 100;

// Only a text line said by a known object can be dropped, and only when the look-up hook is set
// and answers below 0. With no look-up bound, the line is kept.
bool line_dropped(const pending_chat_line& line) {
  if (line.kind != 0 || line.said_by_object != 1 || line.object_id == -1 || hooks.chat_edition) return false;
  return hooks.find_object_location && hooks.find_object_location(line.object_id) < 0;
}

void notify(int32_t dialog, int32_t value) {
  if (hooks.notify_dialog) hooks.notify_dialog(dialog, value);
}

void release_buffer(gpu_handle handle) {
  if (handle != 0 && gpu().release_buffer) gpu().release_buffer(handle);
}

void release_texture(gpu_handle handle) {
  if (handle != 0 && gpu().release_texture) gpu().release_texture(handle);
}

void release_body_part(const body_part_entry& part) {
  release_buffer(part.vertices);
  release_buffer(part.indices);
}

void release_builtin_body(const builtin_body& body) {
  for (const body_part_entry& part : body.parts) release_body_part(part);
}

}  // namespace

void set_frame_end_hooks(const frame_end_hooks& h) { hooks = h; }

const frame_statistics& kept_frame_statistics() { return statistics; }
void reset_frame_statistics() { statistics = frame_statistics{}; }

void render_flush_pending() {
  // Taking the flag clears it before the queue is drained, so a flag raised during the loop is
  // still there for the next frame.
  if (!hooks.take_pending_flag || !hooks.take_pending_flag()) return;
  pending_chat_line line;
  while (hooks.next_pending_line && hooks.next_pending_line(line)) {
    if (line_dropped(line)) {
      if (hooks.drop_line) hooks.drop_line(line);
      continue;
    }
    if (line.conversation != 0) std::abort();  // only conversation 0 exists
    if (hooks.deliver_line) hooks.deliver_line(line);
  }
  // Sent once per drained batch, not per line, and also when every line was dropped.
  notify(chat_dialog, lines_arrived);
}

void count_frames_per_second(uint32_t now) {
  ++statistics.frame_count;
  // Unsigned subtraction keeps the elapsed time right when the millisecond clock wraps past zero.
  if (now - statistics.second_start < 1000) return;
  // Normally the start moves by exactly 1000, so a remainder carries over: start 10000 and now
  // 11016 give 11000. A gap of 3500 ms is caught up one second per call. With now 15000 the gap is
  // 5000, so the start becomes 14000 and then 15000, leaving nothing to catch up.
  if (statistics.second_start == 0 || now - statistics.second_start >= 4000) statistics.second_start = now - 1000;
  statistics.second_start += 1000;
  statistics.frame_rate_ring[statistics.ring_index & 3] = statistics.frame_count;
  ++statistics.ring_index;
  statistics.frame_count = 0;
  // The hook sees the record after the step: `frame_count` is 0 again and the newest rate lies at
  // `(ring_index - 1) & 3`.
  if (hooks.second_counted) hooks.second_counted(statistics);
  if (hooks.statistics_window_open && hooks.statistics_window_open()) notify(statistics_dialog, lines_arrived);
}

void keep_frame_statistics() {
  const draw_statistics& frame = frame_draw_statistics();
  statistics.draw_calls = frame.draw_calls;
  statistics.translucent_draws = frame.translucent_draws;
  statistics.vertices = frame.vertices;
  count_frames_per_second(gpu().frame_clock ? gpu().frame_clock() : 0);
}

void run_frame_end_steps() {
  render_flush_pending();
  if (hooks.timed_notify) hooks.timed_notify(gpu().frame_clock ? gpu().frame_clock() : 0);
  keep_frame_statistics();
}

// The land handles are freed through the shared land state, so that state may be reset only after
// both releases have read it.
void release_sky_and_land() {
  builtin_meshes& b = builtin();
  release_buffer(b.sky_dome.vertices);
  release_buffer(land().buffer_b);
  release_buffer(land().buffer_a);
  release_buffer(b.sky_dome.indices);
  release_texture(b.ground_texture);
  // A later start of the engine builds the land anew instead of drawing
  // with the freed handles.
  forget_land_buffers();
}

void render_free_lists() {
  if (hooks.free_area_lists) hooks.free_area_lists();
}

void release_globe() {
  builtin_meshes& b = builtin();
  release_buffer(b.globe.vertices);
  release_buffer(b.globe.indices);
  release_texture(b.globe.textures.base);
  release_texture(b.globe.textures.bump);
}

void release_move_gizmo() {
  builtin_meshes& b = builtin();
  for (const gizmo_slot& slot : b.move_gizmo.slots) release_buffer(slot.vertices);
  release_buffer(b.move_gizmo.indices);
}

void release_rotate_gizmo() {
  builtin_meshes& b = builtin();
  release_buffer(b.rotate_gizmo.vertices);
  release_buffer(b.rotate_gizmo.indices);
}

// Each record is emptied after its buffers are freed, so a second call finds zero handles and
// releases nothing.
void release_builtin_bodies() {
  for (int32_t i = 0; i < 2; ++i) {
    release_builtin_body(builtin_body_record(i));
    builtin_body_record(i) = builtin_body{};
  }
}

void run_release_steps() {
  release_sky_and_land();
  render_free_lists();
  release_globe();
  release_move_gizmo();
  release_rotate_gizmo();
  release_builtin_bodies();
}

}  // namespace tavrin
