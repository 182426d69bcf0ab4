/*
 * Runs the periodic upkeep of the channel-6 thread: editor time limits, avatar animations, the
 * info-message delay and the tutorial's progress. A step with nothing due returns at once, and one
 * that cannot finish keeps its state in the variables below and goes on in a later pass. Results
 * leave as client events, dialog notes or channel-6 jobs. The plain variables have no lock, so the
 * steps must stay on one thread.
 */
#include "client/core/channel6_steps.h"

#include <deque>

#include "client/core/area_loading.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/channel2_events.h"
#include "client/core/client_events.h"
#include "client/core/dialog_notes.h"
#include "client/core/preferences.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"

namespace tavrin {

std::atomic<bool> object_editor_open{false};
std::atomic<bool> mesh_editor_open{false};
std::atomic<int32_t> info_message_countdown{0};
std::atomic<bool> tutorial_clicked_to_walk{false}, tutorial_walked_with_keys{false}, tutorial_searched_land{false},
    tutorial_flew{false};
std::atomic<bool> help_page_opened{false};
std::atomic<bool> tutorial_window_open{false};

namespace {

constexpr uint8_t animation_kind = 7;
constexpr uint8_t animation_request_tag = 4;
constexpr int32_t client_event_start_stop_animation = 4;
constexpr int32_t client_event_stop_animations = 5;
constexpr int32_t object_editing_window = 7;
constexpr int32_t mesh_editing_window = 8;
constexpr int32_t info_message_window = 28;
constexpr int32_t tutorial_window = 29;
constexpr uint32_t default_chat_colour = 0xC0C0C0;

// Tick at which the current phase began; 0 means that no editor session is being timed.
uint32_t editor_start = 0;
// 0 until the long limit has passed, 1 until the last warning, then 2, where nothing more is sent
// until the editor is closed and opened again.
uint32_t editor_phase = 0;
uint32_t tutorial_countdown = tutorial_period_steps;
// Outlives a pass, because a container that is not cached ends the pass with other requests still
// queued.
std::deque<animation_request> waiting_requests;

bool is_zero(const std::array<uint8_t, 16>& signature) {
  for (uint8_t b : signature)
    if (b) return false;
  return true;
}

// Lookup and touch share one transaction, and a container that is not found is not touched.
bool animation_cached(const std::array<uint8_t, 16>& signature) {
  if (db_begin_transaction(cache_tables.database) != 0) program_error("treat_animation_requests() : begin");
  bool cached = is_container_cached(animation_kind, signature.data(), false);
  if (cached) touch_cached_container(animation_kind, signature.data());
  if (db_end_transaction(cache_tables.database) != 0) program_error("treat_animation_requests() : end");
  return cached;
}

// The 23 bytes are the job number at 0 to 3, the tag at 4, the kind at 5, a zero at 6 and the
// signature at 7 to 22.
void request_animation_container(const std::array<uint8_t, 16>& signature) {
  uint8_t job[23] = {};
  put_u32le(job, 6002100);
  job[4] = animation_request_tag;
  job[5] = animation_kind;
  job[6] = 0;
  std::memcpy(job + 7, signature.data(), 16);
  put_server_job(6, job, sizeof job);
}

bool tutorial_condition(uint32_t step) {
  switch (step) {
    case 0: return tutorial_clicked_to_walk.load();
    case 1: return tutorial_walked_with_keys.load();
    case 2: return tutorial_searched_land.load();
    case 3: return tutorial_flew.load();
    // The top 8 bits are masked off, so changing only those does not count as choosing another
    // colour.
    case 4: return (preference_u32(preference::chat_colour) & 0xFFFFFF) != default_chat_colour;
    case 5: return help_page_opened.load();
    default: return false;
  }
}

}  // namespace

void run_channel6_steps() {
  update_area_loading_radius();
  check_editor_time_limit();
  treat_animation_requests();
  count_down_info_message();
  follow_tutorial();
}

void check_editor_time_limit() {
  if (!object_editor_open) {
    editor_start = 0;
    return;
  }
  uint32_t now = client_io().tick_count();
  if (editor_start == 0) {
    // A clock reading of exactly 0 is stored as 1, since 0 would read as "not timing" and restart
    // the limit.
    editor_start = now == 0 ? 1 : now;
    editor_phase = 0;
    return;
  }
  // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFF00 to 0x100 gives
  // 512 ms.
  if (editor_phase == 0 && now - editor_start > editor_time_limit_ms) {
    if (mesh_editor_open) note_dialog(mesh_editing_window, 9999);
    editor_phase = 1;
    editor_start = now;
  } else if (editor_phase == 1 && now - editor_start > editor_last_warning_ms) {
    if (object_editor_open) note_dialog(object_editing_window, 9999);
    editor_phase = 2;
  }
}

void animation_request_step() { animation_requests_waiting = true; }

void treat_animation_requests() {
  // Cleared before the requests are taken, so that a wake-up during the pass leads to another pass
  // instead of being lost.
  if (!animation_requests_waiting.exchange(false)) return;
  for (const animation_request& r : take_animation_requests()) waiting_requests.push_back(r);
  while (!waiting_requests.empty()) {
    animation_request r = waiting_requests.front();
    waiting_requests.pop_front();
    if (is_zero(r.signature)) {
      push_client_event({client_event_stop_animations, r.session, {}});
      continue;
    }
    if (animation_cached(r.signature)) {
      // Mode 0 sends no event; its only effect is to have a container fetched that is not cached.
      if (r.mode == 0) continue;
      client_event event{client_event_start_stop_animation, r.session, {}};
      event.data.assign(r.signature.begin(), r.signature.end());
      event.data.push_back(r.mode == 1 ? 1 : 0);
      push_client_event(std::move(event));
      continue;
    }
    // The request goes to the back: with A not cached and B behind it, the queue becomes B, A, and
    // the next pass begins with B. Mode 0 is not queued again, as nothing is left to do once its
    // container is there.
    if (r.mode != 0) waiting_requests.push_back(r);
    request_animation_container(r.signature);
    return;
  }
}

void count_down_info_message() {
  int32_t count = info_message_countdown.load();
  if (count == 0) return;
  info_message_countdown = count - 1;
  // A count of 3 thus sends the note on the third call; at 0 the step rests.
  if (count - 1 == 0) note_dialog(info_message_window, 200);
}

void follow_tutorial() {
  uint32_t step = preference_u32(preference::tutorial_step);
  if (step >= tutorial_last_step) return;
  if (--tutorial_countdown != 0) return;
  tutorial_countdown = tutorial_period_steps;
  // One check can pass several steps: from step 0 with conditions 0 and 1 true and 2 false,
  // reached becomes 2.
  uint32_t reached = step;
  while (reached < tutorial_last_step && tutorial_condition(reached)) ++reached;
  if (reached == step) return;
  // Stored before the window is looked at, so progress is kept while the window is closed.
  set_preference_u32(preference::tutorial_step, reached);
  save_preferences();
  if (!tutorial_window_open) return;
  if (reached == tutorial_last_step)
    close_client_dialog(tutorial_window);
  else
    note_dialog(tutorial_window, 100);
}

}  // namespace tavrin
