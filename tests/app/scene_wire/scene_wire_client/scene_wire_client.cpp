// A full-client core process for the scene's checks over the real
// transport. It binds the scene as the program binds it (resources, the
// domain side, the objects in view, the view steps, the camera and the sky)
// and logs in to the tavrin:// link; the roles that draw run the client's
// engine callbacks on a surfaceless EGL render thread (320 x 180).
//
//   resources <link> <mesh> <texture> <animation>   (signatures in hex)
//     acquires the three (the mesh urgently, as the avatars do) on the
//     render thread and waits until they are GPU objects; prints
//       request <kind> <level> <priority> <signature>   each request made
//       mesh <vertices> <buffer 0|1>
//       texture <texture 0|1>
//       animation <loaded 0|1>
//       done
//   collision <link> <objects>
//     no renderer: frames of the domain side only. Once area (0, 0) holds
//     that many placed objects and is ready for walking it prints
//       placed <objects>
//       ready <0|1>
//       mesh <signature> <requests> <builds>   per collision mesh
//     then the own avatar is put 40 areas away; once the area left it prints
//       left <0|1>
//       registry <collision meshes left>
//       done
//   picture <link> <objects>
//     the avatar stands 3 m up at (37 m, 26 m) of area (0, 0), facing
//     north; once the objects' parts, meshes and textures are drawn, the
//     sky's blend is over and nothing is downloading, it writes "first.png"
//     and prints "first"; then waits for the file "changes" ("<moved id>
//     <north mm> <recoloured id> <part> <rgb hex>"), and 10 frames after the
//     cache holds both changes writes "second.png" and prints "second".
// Run in the client's folder (INVENTORY.DB with keys and a profile).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/camera_bindings.h"
#include "graphics/passes/avatar_source.h"
#include "app/own_avatar_sync_bindings.h"
#include "app/particle_bindings.h"
#include "app/scene_domain_bindings.h"
#include "app/scene_object_bindings.h"
#include "app/scene_start.h"
#include "app/sky_bindings.h"
#include "app/view_steps_bindings.h"
#include "audio/object_sound.h"
#include "client/core/area_loading.h"
#include "client/core/cache_database.h"
#include "client/core/cached_object_rows.h"
#include "client/core/client_channels.h"
#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/client_window_event.h"
#include "client/core/container_build_hook.h"
#include "client/core/container_download_queue.h"
#include "client/core/frame_driver.h"
#include "client/core/layout_cached_object.h"
#include "client/core/login_start.h"
#include "client/core/own_position.h"
#include "client/core/preferences.h"
#include "client/core/scene_step_hooks.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "graphics/front_end.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/passes/cloud_layers.h"
#include "images/image_writer.h"
#include "images/rgba_image.h"
#include "inventory/inventory_database.h"
#include "platform/gl/egl_context.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_meshes.h"
#include "scene/domain_queue.h"
#include "scene/objects_in_view.h"
#include "scene/resources/container_builders.h"
#include "scene/resources/resource_cache.h"
#include "scene/view/environment.h"
#include "scene/view/sky_clock.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

constexpr int32_t picture_width = 320, picture_height = 180;
constexpr uint16_t home_area = 0;  // (0, 0)

using signature_bytes = std::array<uint8_t, 16>;

std::string hex_of(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

bool signature_from_hex(const char* hex, signature_bytes& out) {
  if (std::strlen(hex) != 32) return false;
  for (size_t i = 0; i < 16; ++i) out[i] = uint8_t(std::strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16));
  return true;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool wait_until(const std::function<bool()>& done) {
  for (wait_deadline deadline; deadline.open();) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// ---- What the process notes of the real path -------------------------------

struct noted_request {
  uint8_t kind, level, priority;
  signature_bytes signature;
};

std::mutex notes_lock;
std::vector<noted_request> resource_requests;           // guarded by notes_lock
std::map<signature_bytes, int> collision_requests;      // guarded by notes_lock
std::map<signature_bytes, int> collision_builds;        // guarded by notes_lock

signature_bytes signature_of(const uint8_t signature[16]) {
  signature_bytes s;
  std::memcpy(s.data(), signature, 16);
  return s;
}

// The cache's requests go to the download queue as the program's; each is
// noted on the way.
void request_resource(uint8_t kind, uint8_t level, const uint8_t signature[16], uint8_t priority) {
  {
    std::lock_guard<std::mutex> hold(notes_lock);
    resource_requests.push_back({kind, level, priority, signature_of(signature)});
  }
  download_queue_request_hooks().request(kind, level, signature, priority);
}

void request_collision_mesh(uint8_t kind, uint8_t level, const uint8_t signature[16], uint8_t priority) {
  {
    std::lock_guard<std::mutex> hold(notes_lock);
    ++collision_requests[signature_of(signature)];
  }
  download_queue().queue_container_request_kind(priority, signature, level, kind);
}

void withdraw_collision_mesh(uint8_t kind, uint8_t level, const uint8_t signature[16]) {
  download_queue().queue_container_request(kind, level, signature);
}

// The download thread's builds, as the program's, with the collision
// meshes' builds counted.
void build_and_note(uint8_t kind, uint8_t level, const uint8_t signature[16], const uint8_t* content,
                    uint32_t length) {
  if (kind == mesh_container_kind && (level & collision_mesh_mask) != 0) {
    std::lock_guard<std::mutex> hold(notes_lock);
    ++collision_builds[signature_of(signature)];
  }
  resource_signature key;
  std::memcpy(key.data(), signature, key.size());
  build_resource_from_container(kind, level, key, content, length);
}

// The program's bindings of the scene (app/client_start.cpp), with the
// requests and builds noted.
void bind_scene_as_the_program() {
  set_container_build_hook(build_and_note);
  set_sound_decoder(decode_object_sound);
  resource_request_hooks noted;
  noted.request = request_resource;
  noted.cancel = download_queue_request_hooks().cancel;
  create_scene_resources(graphics_resource_hooks(), noted);
  make_particle_emitter_table();
  bind_view_steps();
  // The objects' pictures only: the avatar records' stand-in would stand
  // the own avatar's body around this client's camera, which no camera
  // window moves behind it here.
  set_avatar_source({});
  bind_scene_domain_side();
  collision_request_hooks collision;
  collision.request = request_collision_mesh;
  collision.withdraw = withdraw_collision_mesh;
  set_collision_request_hooks(collision);
  bind_scene_objects_in_view();
  bind_own_avatar_sync();
  bind_camera();
  bind_sky();
  // The sky of one fixed moment (2026-06-17 12:00 UTC), so that the
  // pictures do not follow the clock, and a clear one: the cloud layers,
  // made by workers in their own time and drifting with the clock, stay
  // unmade.
  sky_clock fixed;
  fixed.utc_now = [] { return calendar_time{2026, 6, 3, 17, 12, 0, 0, 0}; };
  fixed.tick_ms = frame_tick;
  set_sky_clock(fixed);
  refuse_cloud_workers(true);
}

// ---- The render thread -----------------------------------------------------

std::mutex work_lock;
std::function<void()> handed_work;  // guarded by work_lock
std::promise<void> work_done;       // guarded by work_lock

void run_handed_work() {
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> hold(work_lock);
    work.swap(handed_work);
  }
  if (!work) return;
  work();
  work_done.set_value();
}

// The program's update (renderer_start.cpp), then the work handed over.
void update_with_clock() {
  set_frame_tick(gfx_frame_clock());
  client_engine_callbacks().update();
  run_handed_work();
}

bool on_render_thread(std::function<void()> work) {
  std::future<void> done;
  {
    std::lock_guard<std::mutex> hold(work_lock);
    work_done = std::promise<void>();
    done = work_done.get_future();
    handed_work = std::move(work);
  }
  return done.wait_for(wait_ceiling) == std::future_status::ready;
}

std::unique_ptr<gl_context> context;

bool start_renderer() {
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  setenv("LP_NUM_THREADS", "4", 0);
  context = make_surfaceless_context(picture_width, picture_height);
  if (!context) return false;
  context->release();
  render_host host;
  host.context = context.get();
  host.width = picture_width;
  host.height = picture_height;
  gfx_set_render_host(host);
  const engine_callbacks& c = client_engine_callbacks();
  render_callbacks r;
  r.init = c.init;
  r.update = update_with_clock;
  r.shadow_draw = c.shadow_draw;
  r.draw = c.draw;
  r.aux = c.mouse_position;
  r.release = c.release;
  return gfx_start_engine(r, false, false, false, 1, false) == 0;
}

bool wait_frames(uint64_t count) {
  const uint64_t until = raster_counts().frames + count;
  return wait_until([&] { return raster_counts().frames >= until; });
}

bool write_picture(const char* name) {
  rgba_image picture;
  if (!on_render_thread([&] {
        int32_t w = 0, h = 0;
        picture.pixels = raster_read_colour(w, h);
        picture.width = uint32_t(w);
        picture.height = uint32_t(h);
      }))
    return false;
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  image_save_options options;
  options.format = image_format_png;
  options.transparency = 2;
  std::optional<std::vector<uint8_t>> bytes;
  if (save_image(picture, options, bytes) < 0 || !bytes) return false;
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
  return bool(out);
}

// ---- Log-in ----------------------------------------------------------------

// The program's first start: the default preferences (viewing distance,
// shadows, camera zoom).
void prepare_preferences_as_a_first_start() {
  load_preferences();
  if (preferences[preference::initialised] == 0) {
    preferences[preference::initialised] = 1;
    set_default_preferences();
  }
  apply_shadow_level();
  apply_camera_zoom_rollback();
}

int log_in(const std::string& link) {
  install_default_db_page_cipher();
  open_trace("tavrin.tra", trace_size_limit, false, false, false);
  process_role = role_full_client;
  if (open_inventory_database("INVENTORY.DB") != 0) return 2;
  if (open_cache_database("client-cache.db") != 0) return 3;
  prepare_preferences_as_a_first_start();
  bind_scene_as_the_program();
  foreground_flag = true;  // a shown window: the frames draw
  if (start_client_network_and_threads() != 0) return 4;
  set_command_line_link(link);
  client_state = OPEN_CONNECT_WINDOW;
  if (connect_from_command_line() != 0) return 5;
  return 0;
}

// What the main window does once in the world: the next frame is the
// first; the engine's update then runs the world.
bool enter_first_frame() {
  if (!wait_until([] { return client_state.load() == IN_WORLD; })) return false;
  move_client_state(IN_WORLD, GAME_INIT_FIRST_FRAME);
  return wait_until([] { return client_state.load() == WORLD_RUNNING; });
}

int finish(int rc) {
  std::fflush(stdout);
  process_trace().close();
  return rc;
}

// ---- resources ---------------------------------------------------------------

int run_resources(const signature_bytes& mesh_sig, const signature_bytes& texture_sig,
                  const signature_bytes& animation_sig) {
  if (!start_renderer()) return 10;
  if (!enter_first_frame()) return 6;
  resource_signature m, t, a;
  std::memcpy(m.data(), mesh_sig.data(), 16);
  std::memcpy(t.data(), texture_sig.data(), 16);
  std::memcpy(a.data(), animation_sig.data(), 16);
  mesh_resource* mesh = nullptr;
  texture_resource* texture = nullptr;
  resource_entry* animation = nullptr;
  if (!on_render_thread([&] {
        mesh = scene_resources().acquire_mesh(m, true);  // urgent, as the avatars ask
        texture = scene_resources().acquire_texture(t, 0);
        animation = scene_resources().acquire_resource(a, true);
      }))
    return 11;
  bool complete = false;
  wait_until([&] {
    on_render_thread([&] { complete = mesh->vertex_buffer != 0 && texture->texture != 0 && animation->loaded != 0; });
    return complete;
  });
  int32_t vertices = 0;
  bool buffer = false, picture = false, loaded = false;
  on_render_thread([&] {
    vertices = mesh->vertex_count;
    buffer = mesh->vertex_buffer != 0;
    picture = texture->texture != 0;
    loaded = animation->loaded != 0;
  });
  {
    std::lock_guard<std::mutex> hold(notes_lock);
    for (const noted_request& r : resource_requests)
      say("request " + std::to_string(r.kind) + " " + std::to_string(r.level) + " " + std::to_string(r.priority) +
          " " + hex_of(r.signature.data(), 16));
  }
  say("mesh " + std::to_string(vertices) + " " + std::to_string(buffer ? 1 : 0));
  say("texture " + std::to_string(picture ? 1 : 0));
  say("animation " + std::to_string(loaded ? 1 : 0));
  on_render_thread([&] {
    scene_resources().release_mesh(mesh);
    scene_resources().release_texture(texture);
    scene_resources().release_resource(animation);
  });
  say("done");
  return 0;
}

// ---- collision ---------------------------------------------------------------

// One frame of the domain side as the frame driver runs it.
void run_domain_frame() {
  set_frame_tick(client_io().tick_count());
  ++world_frame;
  run_update_domains_in_view();
  run_update_timed_entries(frame_tick());
  run_move_own_avatar();
  run_send_own_avatar_move();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Objects of the home area standing in the collision world.
uint32_t placed_objects() {
  const int32_t index = find_collision_area(home_area);
  if (index < 0) return 0;
  uint32_t placed = 0;
  for (const collision_slot& slot : collision_areas().at(index).slots) placed += slot.state >= slot_placed ? 1 : 0;
  return placed;
}

int run_collision(uint32_t objects) {
  if (!wait_until([] { return client_state.load() == IN_WORLD; })) return 6;
  client_state = WORLD_RUNNING;  // what the first frame does
  const bool ready = wait_until([&] {
    run_domain_frame();
    return placed_objects() == objects && area_ready_for_collision(home_area);
  });
  say("placed " + std::to_string(placed_objects()));
  say(std::string("ready ") + (ready ? "1" : "0"));
  {
    std::lock_guard<std::mutex> hold(notes_lock);
    for (const auto& [signature, requests] : collision_requests)
      say("mesh " + hex_of(signature.data(), 16) + " " + std::to_string(requests) + " " +
          std::to_string(collision_builds[signature]));
  }
  // Far away: the home area's data leaves.
  own_position_record far = copy_own_position().current;
  far.area_x = 40;
  far.area_z = 40;
  place_own_avatar(far);
  wait_until([] {
    run_domain_frame();
    return find_collision_area(home_area) < 0 && collision_mesh_count() == 0;
  });
  say("left " + std::to_string(find_collision_area(home_area) < 0 ? 1 : 0));
  say("registry " + std::to_string(collision_mesh_count()));
  say("done");
  return 0;
}

// ---- picture -----------------------------------------------------------------

// Every part of every object of the home area has its mesh and textures on
// the GPU (render thread).
bool home_area_complete(uint32_t objects) {
  const area_in_view* area = find_area_in_view(home_area);
  if (area == nullptr) return false;
  uint32_t with_parts = 0;
  for (const object_slot& slot : area->slots) {
    if (!slot.has_parts) continue;
    ++with_parts;
    for (const object_part& part : slot.parts) {
      if (part.mesh == nullptr || part.mesh->vertex_buffer == 0) return false;
      for (const mesh_draw_group& group : part.mesh->groups)
        for (const texture_resource* texture : group.textures)
          if (texture != nullptr && texture->texture == 0) return false;
    }
  }
  return with_parts == objects;
}

bool downloads_idle() {
  container_download_queue& q = download_queue();
  for (uint32_t i = 0; i < 3; ++i)
    if (q.pending_count(i) != 0 || !q.priority_queue_empty(i)) return false;
  return q.in_flight() == 0;
}

struct awaited_changes {
  uint32_t moved = 0, north = 0, recoloured = 0, part = 0, rgb = 0;
};

bool read_changes(awaited_changes& c) {
  std::FILE* f = std::fopen("changes", "r");
  if (f == nullptr) return false;
  const bool ok = std::fscanf(f, "%u %u %u %u %x", &c.moved, &c.north, &c.recoloured, &c.part, &c.rgb) == 5;
  std::fclose(f);
  return ok;
}

// The cached page 0 of an object of the home area, by id.
bool cached_object(uint32_t id, uint8_t row[cached_object_row_size]) {
  const uint32_t server = login_state().local_server_id;
  std::memset(row, 0, cached_object_row_size);
  put_u32le(row + cached_object_server_id, server);
  uint16_t mode = search_greater_or_equal;
  while (db_retrieve(cache_tables[cache_cached_object4], row, cached_object_row_size, mode, "nr") == 0 &&
         get_u32le(row + cached_object_server_id) == server && row[cached_object_x] == 0 &&
         row[cached_object_y] == 0) {
    mode = search_greater;
    if (row[cached_object_page] == 0 && get_u32le(row + cached_object_id) == id) return true;
  }
  return false;
}

bool changes_cached(const awaited_changes& c) {
  uint8_t row[cached_object_row_size];
  // The cached place: east, up and north millimetres.
  if (!cached_object(c.moved, row) || get_u16le(row + cached_object_position + 4) != c.north) return false;
  if (!cached_object(c.recoloured, row) || c.part >= cached_object_first_page_parts) return false;
  const uint8_t* colour =
      row + cached_object_first_part + cached_part_size * c.part + cached_part_options + material_at::colour;
  return colour[0] == uint8_t(c.rgb >> 16) && colour[1] == uint8_t(c.rgb >> 8) && colour[2] == uint8_t(c.rgb);
}

int run_picture(uint32_t objects) {
  if (!start_renderer()) return 10;
  if (!enter_first_frame()) return 6;
  // The avatar stands south of the objects, facing them (north).
  own_position_record place = copy_own_position().current;
  place.x = 37000;
  place.z = 26000;
  place.y = 3000;
  place_own_avatar(place);
  // Settled: both queues drained, everything drawn, the sky's blend over
  // and nothing downloading for 30 frames in a row.
  int calm = 0;
  const bool settled = wait_until([&] {
    bool complete = false;
    on_render_thread([&] {
      complete = home_area_complete(objects) && domain_records_waiting() == 0 && object_records_waiting() == 0 &&
                 !environment().transition_running;
    });
    calm = complete && downloads_idle() ? calm + 1 : 0;
    return calm >= 30;
  });
  if (!settled) return 12;
  wait_frames(3);
  if (!write_picture("first.png")) return 13;
  say("first");

  awaited_changes changes;
  if (!wait_until([&] { return read_changes(changes); })) return 14;
  if (!wait_until([&] { return changes_cached(changes); })) return 15;
  wait_frames(10);
  if (!write_picture("second.png")) return 13;
  say("second");
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  using namespace tavrin;
  if (argc < 3) return 1;
  const std::string role = argv[1];
  if (role == "resources" && argc == 6) {
    signature_bytes mesh{}, texture{}, animation{};
    if (!signature_from_hex(argv[3], mesh) || !signature_from_hex(argv[4], texture) ||
        !signature_from_hex(argv[5], animation))
      return 1;
    int rc = log_in(argv[2]);
    ::_exit(finish(rc != 0 ? rc : run_resources(mesh, texture, animation)));
  }
  if ((role == "collision" || role == "picture") && argc == 4) {
    const uint32_t objects = uint32_t(std::strtoul(argv[3], nullptr, 10));
    int rc = log_in(argv[2]);
    if (rc == 0) rc = role == "collision" ? run_collision(objects) : run_picture(objects);
    ::_exit(finish(rc));
  }
  return 1;
}
