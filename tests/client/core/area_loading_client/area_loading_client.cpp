// A client-core process for the area-loading check over the real transport:
// it logs in with the role given (full or chat) to the tavrin:// link, then
// advances the in-world frame counter itself (there is no renderer) and
// reports on standard output what it asked for:
//   enter <areas> <areas with a stamp>   one line per ENTER_MULTIPLE_AREAS put
//   rows <n>                             AREA_CHANGES rows of the server
//   loading <0|1>                        whether the world loads
// With the role "objects <count> <parts>" it logs in as the full client and
// goes on until the cache holds that many objects with that many mesh parts
// in all, then lists them:
//   object <id> <nr> <parts> <x> <area x> <area y>   one line per cached object
//   meshes <id> <signature>...           the mesh signature of each part, hex
//   references <signature> <count>       the reference count of each cached mesh
//   handed <n>                           objects handed to the scene's queues
//   loaded
// then waits for the file "changes" (see read_changes) and for the changes
// it names to reach the cache and the queues, and lists again:
//   object ... lines, then changed <id>  one line per object handed since
//   done
// With the role "pictures <link> <signature>..." (hex) it logs in as the full
// client and asks for the pictures at priorities 0, 1, 2, .. in turn; once
// the cache holds every level of each, from its full level down to 0, it
// prints one line per picture and ends:
//   picture <signature> <full level> <levels cached> <top level as sent 0|1>
//   done
// The file "sent" holds the pictures' uploads, one hex line each.
// Run in the client's folder (INVENTORY.DB with keys and a profile).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/area_loading.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/container_download_queue.h"
#include "client/core/client_channels.h"
#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/layout_area_changes.h"
#include "client/core/cached_object_rows.h"
#include "client/core/layout_cached_container.h"
#include "client/core/layout_cached_object.h"
#include "client/core/login_start.h"
#include "client/core/object_loader_queues.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "images/container_blob.h"
#include "inventory/inventory_database.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The process's transport, with every ENTER_MULTIPLE_AREAS put noted.
class recording_io final : public transport_io {
 public:
  get_job_result get_job(channel_number channel, connection_number& connection, std::vector<uint8_t>& job,
                         uint32_t timeout_ms) override {
    return real().get_job(channel, connection, job, timeout_ms);
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job, uint32_t size) override {
    if (size >= 8 && get_u32le(job) == REQUEST_TYPE_ENTER_MULTIPLE_AREAS) note_enter(job, size);
    real().put_job(channel, connection, job, size);
  }
  void disconnect_session(connection_number connection, bool immediate) override {
    real().disconnect_session(connection, immediate);
  }
  void request_output_room(channel_number channel, connection_number connection) override {
    real().request_output_room(channel, connection);
  }
  void close_connection_after_output(connection_number connection, uint32_t delay_ms) override {
    real().close_connection_after_output(connection, delay_ms);
  }
  void begin_job_batch(channel_number channel) override { real().begin_job_batch(channel); }
  void end_job_batch(channel_number channel) override { real().end_job_batch(channel); }
  bool is_connection_active(connection_number connection) override { return real().is_connection_active(connection); }
  uint32_t used_connection_count() override { return real().used_connection_count(); }
  uint32_t tick_count() override { return real().tick_count(); }
  void set_connection_keys(connection_number connection, const uint8_t keys[connection_keys_size]) override {
    real().set_connection_keys(connection, keys);
  }
  void set_connection_no_encryption(connection_number connection) override {
    real().set_connection_no_encryption(connection);
  }
  void mark_connection_established(connection_number connection) override {
    real().mark_connection_established(connection);
  }
  bool is_connection_proven(connection_number connection) override { return real().is_connection_proven(connection); }
  void get_connection_address(connection_number connection, net_address& address, uint16_t& port) override {
    real().get_connection_address(connection, address, port);
  }
  int32_t net_connect(const net_address& address, uint16_t port) override { return real().net_connect(address, port); }
  uint32_t get_output_space(channel_number channel, connection_number connection) override {
    return real().get_output_space(channel, connection);
  }

  std::vector<std::string> enters() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  static transport_io& real() { return process_transport_io(); }
  void note_enter(const uint8_t* job, uint32_t size) {
    uint32_t n = get_u32le(job + 4), stamped = 0;
    for (uint32_t i = 0; i < n && 8 + 10 * (i + 1) <= size; ++i)
      if (get_i64le(job + 8 + 10 * i + 2) != 0) ++stamped;
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back("enter " + std::to_string(n) + " " + std::to_string(stamped));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

uint32_t area_rows() {
  uint8_t row[area_changes_row_size] = {};
  uint32_t server = login_state().local_server_id, count = 0;
  put_u32le(row, server);
  uint16_t mode = search_greater_or_equal;
  while (db_retrieve(cache_tables[cache_area_changes], row, sizeof row, mode, "PRIMARY") == 0 &&
         get_u32le(row) == server) {
    ++count;
    mode = search_greater;
  }
  return count;
}

// The objects of the current server in the cache, from their page 0, with
// the mesh signatures of their parts.
struct cached_object_entry {
  uint32_t id = 0;
  uint16_t nr = 0;
  uint8_t area_x = 0, area_y = 0;
  uint32_t parts = 0, x = 0;
  std::vector<std::string> meshes;  // hex, one per part
};

std::string hex_of(const uint8_t* bytes, uint32_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Reads of the cache are made inside a cache transaction, as the channel
// threads that write it do.
struct cache_read {
  cache_read() { db_begin_transaction(cache_tables.database); }
  ~cache_read() { db_end_transaction(cache_tables.database); }
};

std::vector<cached_object_entry> cached_objects() {
  cache_read transaction;
  std::vector<cached_object_entry> found;
  uint8_t row[cached_object_row_size] = {};
  uint32_t server = login_state().local_server_id;
  put_u32le(row + cached_object_server_id, server);
  uint16_t mode = search_greater_or_equal;
  while (db_retrieve(cache_tables[cache_cached_object4], row, sizeof row, mode, "nr") == 0 &&
         get_u32le(row + cached_object_server_id) == server) {
    mode = search_greater;
    if (row[cached_object_page] != 0) continue;
    cached_object_entry entry{get_u32le(row + cached_object_id), get_u16le(row + cached_object_nr),
                              row[cached_object_x], row[cached_object_y],
                              row[cached_object_part_count], get_u16le(row + cached_object_position), {}};
    const mesh_parts parts = read_cached_object_parts(row);
    for (uint32_t p = 0; p < entry.parts && p < cached_object_max_parts; ++p)
      entry.meshes.push_back(hex_of(parts.data() + p * cached_part_size + cached_part_mesh_sign, 16));
    found.push_back(std::move(entry));
  }
  return found;
}

// The reference counts of the meshes (kind 0) the cache knows, placeholders
// included.
std::vector<std::pair<std::string, uint32_t>> mesh_references() {
  cache_read transaction;
  std::vector<std::pair<std::string, uint32_t>> found;
  uint8_t row[cached_container2_row_size] = {};
  uint16_t mode = search_greater_or_equal;
  while (db_retrieve(cache_tables[cache_cached_container2], row, sizeof row, mode, "PRIMARY") == 0 &&
         row[cached_container_typ] == 0) {
    mode = search_greater;
    if (row[cached_container_lod] != 0 || get_u16le(row + cached_container_page_number) != 0) continue;
    found.emplace_back(hex_of(row + cached_container_sign, 16), get_u32le(row + cached_container_reference_count));
  }
  return found;
}

uint32_t part_sum(const std::vector<cached_object_entry>& objects) {
  uint32_t sum = 0;
  for (const cached_object_entry& o : objects) sum += o.parts;
  return sum;
}

const cached_object_entry* find_object(const std::vector<cached_object_entry>& objects, uint32_t id) {
  for (const cached_object_entry& o : objects)
    if (o.id == id) return &o;
  return nullptr;
}

bool wait_for_world() {
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (client_state.load() != IN_WORLD) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  client_state = WORLD_RUNNING;  // what the first frame does
  return true;
}

// Frames go on until `done` or the ceiling.
template <typename condition>
void run_frames(condition done) {
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (!done() && std::chrono::steady_clock::now() < end) {
    ++world_frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The ids of the objects handed to the scene's queues since the last call
// (nothing drains them in this process but this).
std::set<uint32_t> take_handed_objects() {
  std::set<uint32_t> ids;
  for (const loader_record& r : take_domain_queue())
    if (r.size() >= 4 + loader_page0_size && get_u32le(r.data()) == domain_one_object)
      ids.insert(get_u32le(r.data() + 4 + cached_object_id));
  for (const loader_record& r : take_object_queue())
    if (r.size() >= 4 + loader_page0_size && get_u32le(r.data()) == object_one_object)
      ids.insert(get_u32le(r.data() + 4 + cached_object_id));
  return ids;
}

// The changes the test names in the file "changes": one "<id> <area x>
// <area y> <x> <part count>" per changed object, as the object must stand in
// the cache afterwards; false while the file is not there.
struct awaited_object {
  uint32_t id = 0, area_x = 0, area_y = 0, x = 0, parts = 0;
};
bool read_changes(std::vector<awaited_object>& changes) {
  std::FILE* f = std::fopen("changes", "r");
  if (f == nullptr) return false;
  changes.clear();
  awaited_object o;
  while (std::fscanf(f, "%u %u %u %u %u", &o.id, &o.area_x, &o.area_y, &o.x, &o.parts) == 5) changes.push_back(o);
  std::fclose(f);
  return !changes.empty();
}

bool changes_arrived(const std::vector<awaited_object>& changes, const std::set<uint32_t>& handed) {
  std::vector<cached_object_entry> now = cached_objects();
  for (const awaited_object& c : changes) {
    const cached_object_entry* o = find_object(now, c.id);
    if (o == nullptr || o->area_x != c.area_x || o->area_y != c.area_y || o->x != c.x || o->parts != c.parts ||
        handed.count(c.id) == 0)
      return false;
  }
  return true;
}

void print_objects() {
  for (const cached_object_entry& o : cached_objects()) {
    std::printf("object %u %u %u %u %u %u\n", o.id, unsigned(o.nr), o.parts, o.x, unsigned(o.area_x),
                unsigned(o.area_y));
    std::printf("meshes %u", o.id);
    for (const std::string& m : o.meshes) std::printf(" %s", m.c_str());
    std::printf("\n");
  }
  for (const auto& [mesh, count] : mesh_references()) std::printf("references %s %u\n", mesh.c_str(), count);
}

// The full client until the cache holds `count` objects with `parts` parts
// and all were handed to the queues; then, once the test names its changes,
// until they are cached and handed to the queues.
int list_objects(uint32_t count, uint32_t parts) {
  uint32_t frames = 0;
  std::set<uint32_t> handed;
  run_frames([&] {
    handed.merge(take_handed_objects());
    if (++frames % 64 != 0) return false;
    std::vector<cached_object_entry> now = cached_objects();
    return now.size() == count && part_sum(now) == parts && handed.size() == count;
  });
  handed.merge(take_handed_objects());
  print_objects();
  std::printf("handed %zu\nloaded\n", handed.size());
  std::fflush(stdout);

  std::vector<awaited_object> changes;
  handed.clear();
  run_frames([&] {
    handed.merge(take_handed_objects());
    return ++frames % 64 == 0 && read_changes(changes) && changes_arrived(changes, handed);
  });
  print_objects();
  for (uint32_t id : handed) std::printf("changed %u\n", id);
  std::printf("done\n");
  return 0;
}

bool bytes_from_hex(const std::string& hex, std::vector<uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    out.push_back(uint8_t(std::strtoul(pair.c_str(), &end, 16)));
    if (*end != 0) return false;
  }
  return true;
}

// What the cache holds of a picture: its full level (-1 while its top level
// is missing), how many of the levels full..0 are stored, and the top level.
struct cached_picture {
  int full = -1;
  int levels = 0;
  std::vector<uint8_t> top;
};

cached_picture cached_picture_levels(const std::vector<uint8_t>& signature) {
  cache_read transaction;
  cached_picture found;
  auto top = lookup_cached_container(cached_picture_kind, signature.data(), best_picture_level);
  if (!top || top->size() < container_blob_header_size) return found;
  found.full = (*top)[blob_full_level];
  for (int level = 0; level <= found.full; ++level)
    if (is_level_cached(cached_picture_kind, signature.data(), uint8_t(level))) ++found.levels;
  found.top = *top;
  return found;
}

int fetch_pictures(const std::vector<std::vector<uint8_t>>& signatures) {
  for (size_t i = 0; i < signatures.size(); ++i)
    download_queue().queue_container_request_kind(uint8_t(i), signatures[i].data(), best_picture_level,
                                                  cached_picture_kind);
  uint32_t frames = 0;
  run_frames([&] {
    if (++frames % 64 != 0) return false;
    for (const std::vector<uint8_t>& s : signatures) {
      cached_picture p = cached_picture_levels(s);
      if (p.full < 0 || p.levels != p.full + 1) return false;
    }
    return true;
  });
  std::ifstream sent("sent");
  for (const std::vector<uint8_t>& s : signatures) {
    std::string line;
    std::vector<uint8_t> upload;
    const bool known = bool(std::getline(sent, line)) && bytes_from_hex(line, upload);
    cached_picture p = cached_picture_levels(s);
    std::printf("picture %s %d %d %d\n", hex_of(s.data(), 16).c_str(), p.full, p.levels,
                known && p.top == upload ? 1 : 0);
  }
  std::printf("done\n");
  return 0;
}

struct objects_wanted {
  uint32_t count = 0, parts = 0;
};

int run(bool full, const std::string& link, const objects_wanted* wanted,
        const std::vector<std::vector<uint8_t>>* pictures = nullptr) {
  install_default_db_page_cipher();
  open_trace("tavrin.tra", trace_size_limit, false, false, false);
  process_role = full ? role_full_client : role_chat;
  if (open_inventory_database("INVENTORY.DB") != 0) return 2;
  if (open_cache_database("client-cache.db") != 0) return 3;
  static recording_io recorder;
  set_client_io(&recorder);
  if (start_client_network_and_threads() != 0) return 4;
  set_command_line_link(link);
  client_state = OPEN_CONNECT_WINDOW;
  if (connect_from_command_line() != 0) return 5;
  if (!wait_for_world()) return 6;
  if (wanted != nullptr || pictures != nullptr) {
    int rc = wanted != nullptr ? list_objects(wanted->count, wanted->parts) : fetch_pictures(*pictures);
    std::fflush(stdout);
    process_trace().close();
    return rc;
  }
  uint32_t frames = 0;
  if (full)
    run_frames([&] { return ++frames % 64 == 0 && area_rows() >= 25; });
  else
    run_frames([&] { return ++frames > 300; });
  for (const std::string& line : recorder.enters()) std::printf("%s\n", line.c_str());
  std::printf("rows %u\nloading %d\n", area_rows(), is_world_loading() ? 1 : 0);
  std::fflush(stdout);
  process_trace().close();
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "objects") == 0) {
    tavrin::objects_wanted wanted{uint32_t(std::strtoul(argv[3], nullptr, 10)),
                                  uint32_t(std::strtoul(argv[4], nullptr, 10))};
    ::_exit(tavrin::run(true, argv[2], &wanted));
  }
  if (argc >= 4 && std::strcmp(argv[1], "pictures") == 0) {
    std::vector<std::vector<uint8_t>> pictures(size_t(argc - 3));
    for (int i = 3; i < argc; ++i)
      if (!tavrin::bytes_from_hex(argv[i], pictures[size_t(i - 3)]) || pictures[size_t(i - 3)].size() != 16) return 1;
    ::_exit(tavrin::run(true, argv[2], nullptr, &pictures));
  }
  if (argc != 3) return 1;
  ::_exit(tavrin::run(std::strcmp(argv[1], "full") == 0, argv[2], nullptr));
}
