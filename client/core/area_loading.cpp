/*
 * Decides how far around the camera and the avatar areas are wanted. update_area_loading_radius
 * runs one step: a move shrinks the radius and sets the targets, quiet frames widen it, then come
 * the refresh request, the cleanup count and one pin request. The steps share one state object,
 * and update_areas_in_range reads the radius, the last areas and the pin from it, so these must be
 * stored before that call. A move or a growth stamps last_change, which restarts the waits of
 * growth and cleanup.
 */
#include "client/core/area_loading.h"

#include <algorithm>

#include "client/core/area_table.h"
#include "client/core/camera_inputs.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_download_queue.h"
#include "client/core/scene_queues.h"
#include "foundation/role.h"

namespace tavrin {

std::atomic<uint32_t> world_frame{0};
std::atomic<int32_t> view_range{0};
std::atomic<uint8_t> radius_jump{0};

namespace {

area_loading_state state;
refresh_request refresh;
std::function<download_idle_view()> idle_source;

// Holds across the counter's wrap: since 4294967290 and a counter of 2 give a difference of 8.
bool frames_passed(uint32_t since, uint32_t frames) { return world_frame.load() - since >= frames; }

cache_area area_of(const own_position_record& record) { return cache_area{record.area_x, record.area_z}; }

void follow_moves() {
  area_loading_state& s = state;
  cache_area camera = area_of(camera_position_record());
  cache_area avatar = area_of(own_avatar_position_record());
  int32_t range = view_range.load();
  if (camera == s.last_camera_area && avatar == s.last_avatar_area && range == s.last_view_range) return;
  // The larger of the two moves counts: at radius 7, moves of 2 and 3 leave 4, and a move of 9
  // leaves 1.
  int32_t moved = int32_t(std::max(area_distance(camera, s.last_camera_area), area_distance(avatar, s.last_avatar_area)));
  if (moved > 0) s.radius = std::max(1, s.radius - moved);
  s.last_camera_area = camera;
  s.last_avatar_area = avatar;
  s.last_view_range = range;
  // A range of 4 gives 6 for both targets, a range of 10 gives 11.
  s.minimum_target = std::max(6, range + 1);
  s.target = std::max(range, s.minimum_target);
  s.radius = std::min(s.radius, s.target);
  s.last_change = world_frame.load();
  update_areas_in_range();
}

void grow() {
  area_loading_state& s = state;
  // While requested areas are outstanding the radius stays, so rings are not piled up on a slow
  // connection.
  if (s.radius >= s.target || s.busy != 0 || !frames_passed(s.last_change, radius_growth_delay)) return;
  if (!read_download_idle_view().idle_for_growth && !frames_passed(s.last_change, radius_forced_growth_frames))
    return;
  s.radius = radius_jump.load() ? s.target : s.radius + 1;
  s.last_change = world_frame.load();
  update_areas_in_range();
}

void ask_refresh() {
  area_loading_state& s = state;
  uint32_t frame = world_frame.load();
  // One attempt per frame: the mark is set even when the checks below turn the attempt down.
  if (frame == s.mark) return;
  s.mark = frame;
  if (s.radius < 4 || read_download_idle_view().outstanding_kind2 == 0) return;
  refresh.area_x = s.last_camera_area.x;
  refresh.area_y = s.last_camera_area.y;
  refresh.width = s.radius > 5 ? 1 : 0;
  // Stored after the coordinates and the width, so a thread that sees 1 here also sees them.
  refresh.requested = 1;
}

void count_towards_cleanup() {
  area_loading_state& s = state;
  if (s.radius != s.target || s.busy != 0 || !frames_passed(s.last_change, radius_growth_delay)) return;
  if (!read_download_idle_view().idle_for_cleanup && !frames_passed(s.last_change, cleanup_forced_frames)) return;
  // Counts quiet steps to 27000, then tries the cleanup on each further quiet step until it
  // returns true. A step that fails the checks above leaves the count as it is.
  if (s.cleanup_ticks < cleanup_step_count)
    ++s.cleanup_ticks;
  else if (periodic_cleanup_cache())
    s.cleanup_ticks = 0;
}

void take_area_pin_request() {
  std::optional<area_pin_record> pin = take_one_area_pin();
  if (!pin) return;
  // The update consumes the pin within this same call, so the single slot is free again for the
  // next step.
  state.pin = area_pin_request{true, pin->pin, cache_area{pin->area_x, pin->area_y}};
  update_areas_in_range();
}

}  // namespace

area_loading_state& area_loading() { return state; }
refresh_request& render_refresh_request() { return refresh; }

bool is_world_loading() { return state.active != 0; }
bool is_loading_radius_growing() { return state.active != 0 && state.radius < state.target; }

void set_download_idle_source(std::function<download_idle_view()> source) { idle_source = std::move(source); }

download_idle_view read_download_idle_view() {
  if (idle_source) return idle_source();
  container_download_queue& q = download_queue();
  download_idle_view view;
  view.outstanding_kind2 = q.pending_count(2);
  view.idle_for_growth = q.priority_queue_empty(0) && q.priority_queue_empty(1) && q.priority_queue_empty(2) &&
                         q.pending_count(0) == 0 && q.pending_count(1) == 0;
  view.idle_for_cleanup = q.priority_queue_empty(2) && view.outstanding_kind2 == 0;
  return view;
}

void reset_area_loading() {
  area_loading_state& s = state;
  s.busy = s.radius = s.target = s.minimum_target = 0;
  s.last_view_range = -1;  // unknown: the first step sets the targets even when nothing moved
  s.last_change = world_frame.load() + 63;
  s.mark = world_frame.load();
  s.pin = {};
  s.active = process_role == role_chat ? 0 : 1;
}

void stop_area_loading() { state.active = 0; }

void update_area_loading_radius() {
  if (!state.active) return;
  follow_moves();
  grow();
  ask_refresh();
  count_towards_cleanup();
  take_area_pin_request();
}

}  // namespace tavrin
