/*
 * Runs one world tick for the chat client as a fixed sequence of steps, two of which are defined
 * here. The people window's step turns pending cleanups into at most one notice a second. The area
 * step tells the server where the user stands, and runs after the own avatar has been moved.
 */
#include "chat/chat_world_update.h"

#include <atomic>

#include "chat/chat_queue.h"
#include "chat/conversation_timer.h"
#include "chat/people_list.h"
#include "client/core/avatar_step_hooks.h"
#include "client/core/camera_inputs.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/own_position.h"
#include "client/core/scene_step_hooks.h"
#include "client/core/server_connection.h"
#include "client/core/sound_hooks.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "scene/timed_entries.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t world_channel = 6;
constexpr int32_t people_window = 5;

std::atomic<bool> area_info_requested{false};
// Two packed area bytes never give -1, so the first call sends.
int32_t last_area_sent = -1;
uint32_t last_people_tick = 0;
bool people_ticked = false;

}  // namespace

void request_area_short_info_again() { area_info_requested = true; }

void send_area_short_info() {
  own_position_record own = copy_own_position().current;
  int32_t area = int32_t(own.area_x) | (int32_t(own.area_z) << 8);
  // The exchange comes first, so a pending request is used up even when the area changed too, and
  // one message serves both.
  if (!area_info_requested.exchange(false) && area == last_area_sent) return;
  last_area_sent = area;
  uint8_t job[6];
  put_u32le(job, REQUEST_TYPE_AREA_SHORT_INFO_CHANGED);
  put_u16le(job + 4, uint16_t(area));
  put_server_job(world_channel, job, sizeof job);
}

void tick_people_window(uint32_t now_ms) {
  if (!people_cleanup_pending()) return;
  // A cleanup that comes too early stays pending for a later tick. The unsigned difference
  // survives the tick counter's wrap.
  if (people_ticked && now_ms - last_people_tick < 1000) return;
  people_ticked = true;
  last_people_tick = now_ms;
  clear_people_cleanup();
  note_dialog(people_window, 200);
}

void run_chat_world_update(uint32_t now_ms) {
  wake_webcam_viewer_step();
  frame_step("update_frame_time_average");
  tick_people_window(now_ms);
  flush_chat_intake();
  render_timed_notify(now_ms);
  run_update_3d_sounds(now_ms);
  frame_step("update_domains_in_view");
  update_timed_entries(now_ms);
  run_move_own_avatar();
  run_send_own_avatar_move();
  run_update_avatars();
  run_update_camera();
  send_area_short_info();
}

}  // namespace tavrin
