/*
 * Brings the client modules back to their state between two connections and says goodbye to the
 * server. reset_client_modules runs the once-per-run setups on its first call and then a fixed
 * sequence of resets; one of them, prepare_own_shape, turns the worn shape into a cached container
 * and publishes its signature and scale for other callers. send_client_disconnects_now sends the
 * leaving job, stops area loading, waits and then cuts the session. The shape values and the
 * replaceable sleep function each have a lock of their own, held only while they are copied.
 */
#include "client/core/module_reset.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "client/core/animation_requests.h"
#include "client/core/area_events.h"
#include "client/core/area_info_table.h"
#include "client/core/area_loading.h"
#include "client/core/area_table.h"
#include "client/core/avatar_info_cache.h"
#include "client/core/avatar_step_hooks.h"
#include "client/core/cache_database.h"
#include "client/core/camera_inputs.h"
#include "client/core/container_uploads.h"
#include "client/core/editing_events.h"
#include "client/core/request_senders.h"
#include "client/core/setting_events.h"
#include "client/core/cached_containers.h"
#include "client/core/channel2_events.h"
#include "client/core/channel3_events.h"
#include "client/core/client_stand_ins.h"
#include "client/core/inventory_hooks.h"
#include "client/core/scene_step_hooks.h"
#include "client/core/container_waiting_lists.h"
#include "client/core/domain_table.h"
#include "client/core/information_records.h"
#include "client/core/main_commands.h"
#include "client/core/movement_keys.h"
#include "client/core/my_domains.h"
#include "client/core/object_request_marker.h"
#include "client/core/object_loader.h"
#include "client/core/own_moves.h"
#include "client/core/own_position.h"
#include "client/core/picture_drops.h"
#include "client/core/preferences.h"
#include "client/core/render_worker_hooks.h"
#include "client/core/server_connection.h"
#include "client/core/skin_texture_loader.h"
#include "client/core/webcam_hooks.h"
#include "client/core/worn_appearance.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/role.h"
#include "platform/clock.h"
#include "protocol/jobs_moves.h"

namespace tavrin {

namespace {

constexpr uint8_t shape_kind = 9;
constexpr uint32_t shape_flag_wait_ms = 100;
constexpr size_t shape_scale_offset = 4;  // the float after the record's first word

struct reset_state {
  bool once_done = false;
  // Filled in by bring_graphics_preferences_into_range; until that has run, renderer_values
  // returns the defaults.
  renderer_start_values renderer;
};

reset_state reset;

struct shape_state {
  std::mutex lock;
  std::array<uint8_t, 16> signature{};
  std::array<uint8_t, 16> previous_signature{};
  float scale = 1.0f;
};

shape_state shape;
// Taken for the whole of a shape preparation, database work included, whereas shape.lock covers
// only the short accesses to the fields.
std::atomic<bool> shape_sending{false};

std::mutex sleep_lock;
std::function<void(uint32_t)> disconnect_sleep;

bool chat_edition() { return process_role == role_chat; }

void clamp_u32(size_t offset, uint32_t low, uint32_t high) {
  set_preference_u32(offset, std::clamp(preference_u32(offset), low, high));
}

// A value above the limit gets the replacement, which need not be the limit: a particle count of
// 1000000 becomes 256000, not 999999.
void replace_u32_above(size_t offset, uint32_t high, uint32_t replacement) {
  if (preference_u32(offset) > high) set_preference_u32(offset, replacement);
}

float preference_f32(size_t offset) { return get_f32le(&preferences[offset]); }

// Once per run, step 2: the graphics window's ranges.
void bring_graphics_preferences_into_range() {
  clamp_u32(preference::viewing_distance, 64, 1024);
  replace_u32_above(preference::light_count, 512, 512);
  replace_u32_above(preference::particle_count, 999999, 256000);
  clamp_u32(preference::particle_distance, 0, 1024);
  replace_u32_above(preference::texture_resolution, 12, 12);
  float hdr = preference_f32(preference::hdr_brightness);
  // Written as a negated range so that a NaN, which fails every comparison, is replaced by 2.5 as
  // well.
  if (!(hdr >= 1.0f && hdr <= 9.9f)) put_f32le(&preferences[preference::hdr_brightness], 2.5f);
  // Read again after the clamp, so it lies in 64 to 1024 and far_areas in 1 to 16. A distance of
  // 200 gives far_mm 200000 and, by whole division, far_areas 3.
  uint32_t distance = preference_u32(preference::viewing_distance);
  reset.renderer.far_mm = float(distance) * 1000.0f;
  reset.renderer.far_mm_squared = reset.renderer.far_mm * reset.renderer.far_mm;
  reset.renderer.far_areas = distance / 64;
  reset.renderer.vertical_sync = true;
}

void run_once_per_run_setups() {
  if (reset.once_done) return;
  // Set before the setups run, so later calls return at once until forget_once_per_run_setups
  // clears it.
  reset.once_done = true;
  load_emoticon_sheet_step();
  bring_graphics_preferences_into_range();
  allocate_renderer_lists();
  reset_wear_state();
  copy_window_options();
  allocate_object_views();
  create_blocked_people_table();
  allocate_movement_physics();
  if (chat_edition()) clear_above_avatars_preference();
}

// Between two connections nothing is loaded: world loading stays off until
// the next login lets the user in (a world request sent before that would
// reach a server that does not know the session yet, and it would drop the
// connection).
void reset_area_loading_state() {
  clear_area_table();
  reset_area_loading();
  stop_area_loading();
}

void reset_channel_records() {
  clear_info_caches();
  reset_information_records();
  reset_channel2_records();
  reset_earthquake();
}

// Copies the function under the lock and calls it after letting go, so a call to
// set_disconnect_sleep does not have to wait for the whole pause.
void sleep_before_disconnect() {
  std::function<void(uint32_t)> sleep;
  {
    std::lock_guard<std::mutex> hold(sleep_lock);
    sleep = disconnect_sleep;
  }
  if (sleep)
    sleep(disconnect_pause_ms);
  else
    sleep_ms(disconnect_pause_ms);
}

// The exchange returns the old value, so only the caller that finds false gets through; others try
// again every 100 ms. The holder has to clear the flag itself, and a thread that takes it twice
// waits for ever.
void take_shape_flag() {
  while (shape_sending.exchange(true)) sleep_ms(shape_flag_wait_ms);
}

// The signature must have been computed over exactly these record bytes, since the container is
// stored under it. A failing begin or end is reported through program_error.
void store_shape_container(const std::vector<uint8_t>& record, const signature& s) {
  if (cache_tables.database < 0) return;  // no client cache open: nothing to keep it in
  if (db_begin_transaction(cache_tables.database) != 0) program_error("prepare_own_shape() : begin");
  cache_container_blob(shape_kind, s.bytes, record.data(), uint32_t(record.size()));
  if (db_end_transaction(cache_tables.database) != 0) program_error("prepare_own_shape() : end");
}

}  // namespace

void reset_client_modules() {
  // Comes first, so that on the first connection the steps below already find the preferences in
  // range and the lists allocated.
  run_once_per_run_setups();
  if (chat_edition()) request_area_short_info();                        // 1
  reset_sky_state();                                                    // 2
  run_reset_camera();
  drain_inventory_item_events();                                        // 3
  reset_webcam_viewer_wakeup();                                         // 4
  reload_inventory_presets();                                           // 5
  clear_animation_authorisations();                                     // 6
  reset_area_loading_state();                                           // 7
  set_my_domains(std::nullopt);                                         // 8
  reset_channel0_state();                                               // 9 to 12
  reset_people_list();                                                  // 13
  reset_skin_texture_loader();                                          // 14
  run_clear_avatar_table();
  end_inventory_session();                                              // 15
  reset_container_waiting_lists();                                      // 16
  empty_rezz_upload_queue();                                            // 17
  empty_item_upload_queue();                                            // 18
  empty_attach_upload_queue();                                          // 19
  clear_object_request_marker();                                        // 20
  close_object_editor_state();
  clear_payment_questions();
  clear_pending_image_drops();
  reset_setting_events();
  reset_channel_records();                                              // 21
  clear_land_window_flags();                                            // 22
  reset_own_avatar_movement();                                          // 23
  reset_movement_keys();
  clear_driven_vehicle();                                               // 24
  reset_own_position();                                                 // 25
  clear_own_vehicle_move_record();                                      // 26
  reset_timed_entries();                                                // 27
  reset_3d_sound();                                                     // 28
  release_held_resource();                                              // 29
  free_land_geometry();                                                 // 30
  run_render_worker_join();
  reset_object_loader_tables();
  reload_cached_scene_containers();                                     // 31
  clear_domain_table();                                                 // 32
  run_reset_areas_in_view();                                            // 33
  reset_chat_area_domain();                                             // 34
  clear_area_short_info();                                              // 35
  drain_animation_requests();                                           // 36
  // Can block here while another thread holds the shape flag. The returned signature is not
  // needed, because own_shape_signature gives it later.
  prepare_own_shape();                                                  // 37
  run_reset_object_map();                                               // 38
  init_webcam_module_step();                                            // 39
  disconnect_webcam_broadcasts();                                       // 40
  clear_purchase_slots();                                               // 41
  reset_picture_drops();
  reset_main_commands();
  recreate_voice_encoder();                                             // 42
  clear_voice_flag();                                                   // 43
  // Run a second time so that, whatever the steps since 7 did, the sequence ends with an empty
  // area table and loading stopped.
  reset_area_loading_state();                                           // 44
}

void send_client_disconnects_now(int32_t flag) {
  // Taken before the pause, so the session cut at the end is the one that was current when the
  // call began.
  std::optional<connection_number> connection = server_connection();
  uint8_t job[request_client_disconnects_now::size] = {};
  put_u32le(job, REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
  // Only the low byte of flag is sent.
  job[request_client_disconnects_now::reason] = uint8_t(flag);
  pack_move_record(copy_own_position().current, job + request_client_disconnects_now::place);
  put_server_job(0, job, sizeof job);
  stop_area_loading();
  // Blocks the caller between handing over the job and cutting the session, which leaves the job
  // time to go out.
  sleep_before_disconnect();
  // Without a connection only this step is skipped; the job is still handed over and the pause
  // still happens.
  if (connection) client_io().disconnect_session(*connection, true);
}

// Clears the signature, prepares the record, and publishes signature and scale together at the
// end. In between own_shape_signature returns zeros, while own_avatar_scale still returns the
// earlier scale.
std::array<uint8_t, 16> prepare_own_shape() {
  {
    std::lock_guard<std::mutex> hold(shape.lock);
    shape.signature = {};
    shape.previous_signature = {};
  }
  take_shape_flag();
  std::vector<uint8_t> record = read_worn_shape();
  float scale = 1.0f;
  // The scale occupies bytes 4 to 7, so the record needs at least 8 bytes; a shorter or empty one
  // keeps 1.0.
  if (record.size() >= shape_scale_offset + 4) {
    // Written into the record before the signature is computed, so the signature covers the chat
    // edition's scale too.
    if (chat_edition()) put_f32le(record.data() + shape_scale_offset, chat_edition_shape_scale);
    scale = get_f32le(record.data() + shape_scale_offset);
  }
  signature s{};
  compute_signature(record.data(), record.size(), s);
  // Stored before the signature is published, so with a cache open, whoever reads the signature
  // can find its container there.
  store_shape_container(record, s);
  std::array<uint8_t, 16> result{};
  std::memcpy(result.data(), s.bytes, 16);
  {
    std::lock_guard<std::mutex> hold(shape.lock);
    shape.signature = result;
    shape.scale = scale;
  }
  // Every return has to pass this line, or the next preparation waits without end.
  shape_sending = false;
  return result;
}

std::array<uint8_t, 16> own_shape_signature() {
  std::lock_guard<std::mutex> hold(shape.lock);
  return shape.signature;
}

float own_avatar_scale() {
  std::lock_guard<std::mutex> hold(shape.lock);
  return shape.scale;
}

renderer_start_values renderer_values() { return reset.renderer; }

// An empty function restores the plain sleep_ms pause.
void set_disconnect_sleep(std::function<void(uint32_t)> sleep) {
  std::lock_guard<std::mutex> hold(sleep_lock);
  disconnect_sleep = std::move(sleep);
}

// The next reset_client_modules then runs all the setups again, allocations included; the renderer
// values stay as they are until then.
void forget_once_per_run_setups() { reset.once_done = false; }

}  // namespace tavrin
