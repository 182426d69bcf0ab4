// A full-client core with its own avatar's movement step bound as the
// program binds it (no renderer), for the check of the own moves over the
// real transport. It logs in to the tavrin:// link and loads the areas
// around it as the program does: the area loading follows the in-world
// frame counter, the domain side takes the loader's records every frame,
// and the mesh containers the objects name are built into collision meshes
// on the download thread (the drawing half stays unbound). Once the 3x3
// areas around its place are ready for walking it prints
//   start <east> <north> <up>      the 24.8 world words of its first place
// then waits for the file "go", holds the Up key (the movement keys' own
// entry, send_control_keys) for `frames` frames of about 10 ms, releases
// it, and goes on until the avatar stands still and the server has
// acknowledged the last move; then prints
//   final <east> <north> <up>      the world words of the last move sent
//   walked <mm>                    how far the published place went
//   acknowledged <0|1>             no move left pending
// Before "start" it prints
//   areas <0|1>                    the areas around became ready
// When "go" names a mesh signature ("go <32 hex digits>"), the walk waits
// for that collision mesh to be built and placed and prints
//   wall <0|1>                     the mesh was built in time
// Run in the client's folder (INVENTORY.DB with keys and a profile).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/own_avatar_sync_bindings.h"
#include "app/scene_domain_bindings.h"
#include "app/scene_resource_bindings.h"
#include "client/core/area_loading.h"
#include "client/core/cache_database.h"
#include "client/core/client_channels.h"
#include "client/core/client_state.h"
#include "client/core/frame_driver.h"
#include "client/core/login_start.h"
#include "client/core/movement_keys.h"
#include "client/core/own_moves.h"
#include "client/core/scene_step_hooks.h"
#include "client/core/server_connection.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "scene/collision/collision_areas.h"
#include "scene/collision/collision_meshes.h"
#include "scene/movement/own_avatar_sync.h"
#include "scene/movement/own_movement_state.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

constexpr uint32_t key_up = 0x80026, key_release = 0x100000;

bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The areas the own avatar's admission looks at, all ready for walking.
bool areas_around_ready(const position_record& place) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const uint16_t area = uint16_t(uint8_t(place.area_x + dx) | (uint8_t(place.area_y + dy) << 8));
      if (!area_ready_for_collision(area)) return false;
    }
  return true;
}

// One frame of the world as the frame driver runs the movement steps.
void run_frame() {
  set_frame_tick(client_io().tick_count());  // what the renderer does
  ++world_frame;                             // what the frame driver does
  run_update_domains_in_view();
  run_update_timed_entries(frame_tick());
  run_move_own_avatar();
  run_send_own_avatar_move();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The mesh signature the file "go" names; false without one.
bool awaited_mesh(mesh_signature& signature) {
  std::FILE* f = std::fopen("go", "r");
  if (f == nullptr) return false;
  char word[8] = {}, hex[33] = {};
  const bool named = std::fscanf(f, "%7s %32s", word, hex) == 2 && std::strlen(hex) == 32;
  std::fclose(f);
  if (!named) return false;
  for (size_t i = 0; i < 16; ++i)
    signature[i] = uint8_t(std::strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16));
  return true;
}

bool mesh_built(const mesh_signature& signature) {
  const collision_mesh* mesh = find_collision_mesh(signature);
  return mesh != nullptr && mesh->built && mesh->has_geometry;
}

void print_words(const char* name, const avatar_move_record& record) {
  const move_pose pose = read_move_pose(&record[move_record::pose]);
  std::printf("%s %u %u %u\n", name, pose.world[0], pose.world[1], pose.world[2]);
  std::fflush(stdout);
}

float distance(const position_record& a, const position_record& b) {
  const float dx = (float(int8_t(b.area_x - a.area_x)) * 65536.0f) + b.position.x - a.position.x;
  const float dz = (float(int8_t(b.area_y - a.area_y)) * 65536.0f) + b.position.z - a.position.z;
  const float dy = b.position.y - a.position.y;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int run(const std::string& link, int walk_frames) {
  install_default_db_page_cipher();
  open_trace("tavrin.tra", trace_size_limit, false, false, false);
  process_role = role_full_client;
  if (open_inventory_database("INVENTORY.DB") != 0) return 2;
  if (open_cache_database("client-cache.db") != 0) return 3;
  bind_scene_resources();
  bind_scene_domain_side();
  bind_own_avatar_sync();
  if (start_client_network_and_threads() != 0) return 4;
  set_command_line_link(link);
  client_state = OPEN_CONNECT_WINDOW;
  if (connect_from_command_line() != 0) return 5;
  if (!wait_until([] { return client_state.load() == IN_WORLD; })) return 6;
  client_state = WORLD_RUNNING;  // what the first frame does

  // The first frames take the login's place and send it.
  for (int i = 0; i < 3; ++i) run_frame();
  position_record start;
  copy_own_avatar_position(start);
  const bool ready = wait_until([&] {
    run_frame();
    return areas_around_ready(start);
  });
  std::printf("areas %d\n", ready ? 1 : 0);
  if (!ready) return 8;
  for (int i = 0; i < 3; ++i) run_frame();
  print_words("start", last_built_move());

  if (!wait_until([] {
        run_frame();
        return std::filesystem::exists("go");
      }))
    return 7;
  mesh_signature wall{};
  if (awaited_mesh(wall)) {
    const bool built = wait_until([&] {
      run_frame();
      return mesh_built(wall) && areas_around_ready(start);
    });
    std::printf("wall %d\n", built ? 1 : 0);
    std::fflush(stdout);
  }
  send_control_keys(key_up);
  update_key_state(key_up);
  for (int i = 0; i < walk_frames; ++i) run_frame();
  send_control_keys(key_up | key_release);
  update_key_state(key_up | key_release);

  // Standing still once the place stays for 20 frames; acknowledged once
  // nothing is pending.
  position_record last;
  copy_own_avatar_position(last);
  int still = 0;
  const bool settled = wait_until([&] {
    run_frame();
    position_record now;
    copy_own_avatar_position(now);
    still = distance(now, last) < 0.5f ? still + 1 : 0;
    last = now;
    return still >= 20 && !own_avatar_move().pending;
  });
  print_words("final", last_built_move());
  std::printf("walked %d\nacknowledged %d\n", int(distance(start, last)), settled ? 1 : 0);
  std::fflush(stdout);
  process_trace().close();
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  ::_exit(tavrin::run(argv[1], std::atoi(argv[2])));
}
