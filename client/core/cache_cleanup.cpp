/*
 * Trims the client cache in short slices, working from the oldest index entry onwards.
 * periodic_cleanup_cache opens a transaction and sets one deadline for both passes:
 * evict_cached_areas removes areas above the limit together with their objects, and
 * delete_released_containers then removes containers whose grace period is over. Deleting an
 * object gives back its references to moves, sounds, animations, meshes, particles and pictures
 * through release_cached_object_references. The current server, the clock and the areas in use are
 * read through replaceable hooks.
 */
#include "client/core/cache_cleanup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/core/area_loading.h"
#include "client/core/area_table.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/layout_area_changes.h"
#include "client/core/layout_async_delete.h"
#include "client/core/layout_cache_oash.h"
#include "client/core/layout_cache_parameter.h"
#include "client/core/layout_cache_server.h"
#include "client/core/layout_cached_object.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

// This is 2^32 - 1001, so a count that falls below zero is caught as well: 0 - 1 wraps to
// 4294967295, which lies above the ceiling.
constexpr uint32_t area_count_ceiling = 4294966295u;
// Server id 4 bytes, x 1, y 1 and nr 2: the part of the key that an object shares with its OASh
// row.
constexpr uint32_t oash_key_size = 8;

cache_cleanup_hooks& hooks() {
  // A local static, so the defaults are made at the first use and do not depend on the order of
  // static initialisation.
  static cache_cleanup_hooks installed = default_cache_cleanup_hooks();
  return installed;
}

// Lets through only success and "not found", which callers must tell apart; any other result ends
// the process.
int32_t checked(int32_t rc, const char* what) {
  if (rc == 0 || rc == db_error_not_found) return rc;
  check_cache_db_result(rc);
  write_trace("error: %s : database result %d\n", what, rc);
  program_error(what);
}

void must_succeed(int32_t rc, const char* what) {
  if (checked(rc, what) == db_error_not_found) {
    write_trace("error: %s : the row does not exist\n", what);
    program_error(what);
  }
}

// The signed difference keeps the test right when the 32-bit tick count wraps: deadline 4294967290
// and tick 4 give 10, which is past. A tick equal to the deadline is not yet past.
bool tick_past(uint32_t deadline) { return int32_t(hooks().tick_count() - deadline) > 0; }

void release(uint8_t kind, const uint8_t* signature) { update_container_references(kind, signature, false); }

// The mesh parts of a cached object: page 0's three, then five a page.
void release_part_references(const uint8_t* page0_row) {
  // The count comes from the stored row; the cap bounds the loop whatever that byte says.
  const uint32_t parts = std::min<uint32_t>(page0_row[cached_object_part_count], cached_object_max_parts);
  std::vector<uint8_t> page(cached_object_row_size);
  for (uint32_t k = 0; k < parts; ++k) {
    const uint8_t* part;
    if (k < cached_object_first_page_parts) {
      part = page0_row + cached_object_first_part + cached_part_size * k;
    } else {
      const uint32_t later = k - cached_object_first_page_parts;
      // A later page is read only when its first part comes up and then serves the parts that
      // follow. Part 3 gives later = 0 and reads page 1, part 7 is the last on that page, and part
      // 8 gives later = 5 and reads page 2.
      if (later % cached_object_later_page_parts == 0) {
        std::memcpy(page.data(), page0_row, cached_object_key_size);
        page[cached_object_page] = uint8_t(1 + later / cached_object_later_page_parts);
        must_succeed(db_retrieve(cache_tables[cache_cached_object4], page.data(), page.size(), search_equal, "nr"),
                     "release_cached_object_references() : mesh part page");
      }
      part = page.data() + cached_object_later_first_part + cached_part_size * (later % cached_object_later_page_parts);
    }
    release(cached_mesh_kind, part + cached_part_mesh_sign);
    release(cached_particle_kind, part + cached_part_particle_sign);
    release(cached_picture_kind, part + cached_part_texture_sign);
  }
}

// The server whose area just went: its SERVER row goes with its last area.
void drop_server_without_areas(uint32_t server_id) {
  // With x and y zero, the search finds this server's first area or, if it has none, a row of a
  // higher server id or nothing. The area's own AREA_CHANGES row must be deleted before the call,
  // or it would be found here.
  uint8_t row[area_changes_row_size] = {};
  put_u32le(row + area_changes_server_id, server_id);
  int32_t rc = db_retrieve(cache_tables[cache_area_changes], row, sizeof row, search_greater_or_equal, "PRIMARY");
  if (checked(rc, "evict_cached_areas() : AREA_CHANGES") == 0 && get_u32le(row + area_changes_server_id) == server_id)
    return;
  uint8_t server[cache_server_row_size] = {};
  put_u32le(server + cache_server_id, server_id);
  must_succeed(db_retrieve(cache_tables[cache_server], server, sizeof server, search_equal, "server_id"),
               "evict_cached_areas() : SERVER row");
  must_succeed(db_delete(cache_tables[cache_server], server, sizeof server, "server_id"),
               "evict_cached_areas() : SERVER row");
}

}  // namespace

uint32_t area_distance(cache_area a, cache_area b) {
  auto axis = [](uint8_t p, uint8_t q) {
    // The byte difference read as signed gives the short way round the 256 areas of an axis: 250
    // and 5 differ by 245, read as -11, so the distance is 11.
    int32_t d = int8_t(uint8_t(p - q));
    return uint32_t(d < 0 ? -d : d);
  };
  return std::max(axis(a.x, b.x), axis(a.y, b.y));
}

cache_cleanup_hooks default_cache_cleanup_hooks() {
  cache_cleanup_hooks h;
  h.current_server_id = [] { return login_state().local_server_id; };
  h.tick_count = [] { return client_io().tick_count(); };
  h.object_list_area = [] { return std::optional<cache_area>(); };
  h.mesh_editor_area = [] { return std::optional<cache_area>(); };
  h.camera_area = [] { return area_loading().last_camera_area; };
  h.avatar_area = [] { return area_loading().last_avatar_area; };
  h.in_area_table = [](cache_area area) { return is_area_in_table(area); };
  return h;
}

void set_cache_cleanup_hooks(cache_cleanup_hooks replacement) {
  // Only tick_count decides whether the struct counts as empty. A replacement that sets it must
  // set the other hooks too, because they are called without a test.
  hooks() = replacement.tick_count ? std::move(replacement) : default_cache_cleanup_hooks();
}

// One reason is enough to keep an area. The coordinates carry no server id, so the answer is
// meaningful only for areas of the current server, which the caller has to check first.
bool is_area_in_use(cache_area area) {
  const cache_cleanup_hooks& h = hooks();
  if (auto shown = h.object_list_area(); shown && *shown == area) return true;
  if (auto edited = h.mesh_editor_area(); edited && *edited == area) return true;
  if (area_distance(area, h.camera_area()) <= camera_keep_radius) return true;
  if (area_distance(area, h.avatar_area()) <= avatar_keep_radius) return true;
  return h.in_area_table(area);
}

uint32_t get_cached_area_count() {
  uint8_t row[cache_parameter_row_size] = {};
  put_u32le(row + cache_parameter_kind, cache_parameter_area_count_kind);
  int32_t rc = db_retrieve(cache_tables[cache_parameter], row, sizeof row, search_equal, "PRIMARY");
  // Without a PARAMETER row nothing has been counted yet, so the answer is zero.
  if (checked(rc, "get_cached_area_count()") != 0) return 0;
  return get_u32le(row + cache_parameter_cached_area_count);
}

void add_cached_area_count(int32_t delta) {
  uint8_t row[cache_parameter_row_size] = {};
  put_u32le(row + cache_parameter_kind, cache_parameter_area_count_kind);
  int32_t rc = db_retrieve(cache_tables[cache_parameter], row, sizeof row, search_equal, "PRIMARY");
  checked(rc, "add_cached_area_count()");
  // A negative delta is added modulo 2^32: 5 plus -1 gives 4.
  const uint32_t count = get_u32le(row + cache_parameter_cached_area_count) + uint32_t(delta);
  if (count >= area_count_ceiling) {
    write_trace("error: add_cached_area_count() : count out of range\n");
    program_error("add_cached_area_count() : count out of range");
  }
  put_u32le(row + cache_parameter_cached_area_count, count);
  rc = db_update(cache_tables[cache_parameter], row, sizeof row, "PRIMARY");
  // The first change ever made finds no row to update and creates it.
  if (rc == db_error_not_found) rc = db_insert(cache_tables[cache_parameter], row, sizeof row);
  must_succeed(rc, "add_cached_area_count()");
}

// Expects page 0, which holds the move and sound signatures, the OASh flag and the part count.
// Call it while the object's later pages still exist, since the mesh parts beyond the first page
// are read from them.
void release_cached_object_references(const uint8_t* page0_row) {
  release(cached_move_kind, page0_row + cached_object_move_sign);
  release(cached_sound_kind, page0_row + cached_object_sound_sign);
  if (page0_row[cached_object_has_oash]) {
    uint8_t oash[cache_oash_row_size] = {};
    std::memcpy(oash, page0_row, oash_key_size);  // server, x, y, nr as in the object's key
    must_succeed(db_retrieve(cache_tables[cache_oash], oash, sizeof oash, search_equal, "nr"),
                 "release_cached_object_references() : OASh row");
    for (uint32_t b = 0; b < cache_oash_block_count; ++b)
      release(cached_animation_kind,
              oash + cache_oash_animation_blocks + cache_oash_block_size * b + cache_oash_block_signature);
    // The OASh row belongs to this one object and goes with it, after its animation references
    // have been given back.
    must_succeed(db_delete(cache_tables[cache_oash], oash, sizeof oash, "nr"),
                 "release_cached_object_references() : OASh row");
  }
  release_part_references(page0_row);
}

void delete_cached_area_objects(uint32_t server_id, cache_area area) {
  std::vector<uint8_t> row(cached_object_row_size, 0);
  put_u32le(row.data() + cached_object_server_id, server_id);
  row[cached_object_x] = area.x;
  row[cached_object_y] = area.y;
  table_handle table = cache_tables[cache_cached_object4];
  // The row buffer is also the cursor: the first search starts at nr 0, page 0, and each later one
  // goes on from the key just deleted.
  for (uint16_t mode = search_greater_or_equal;; mode = search_greater) {
    int32_t rc = db_retrieve(table, row.data(), row.size(), mode, "nr");
    if (checked(rc, "delete_cached_area_objects()") != 0) return;
    if (get_u32le(row.data() + cached_object_server_id) != server_id || row[cached_object_x] != area.x ||
        row[cached_object_y] != area.y)
      return;
    // The index sorts by nr and then page, so page 0 comes up before the object's other pages, and
    // those are still there when its references are released.
    if (row[cached_object_page] == 0) release_cached_object_references(row.data());
    must_succeed(db_delete(table, row.data(), row.size(), "nr"), "delete_cached_area_objects()");
  }
}

bool evict_cached_areas(uint32_t deadline) {
  const time_stamp now = new_time_stamp();
  table_handle table = cache_tables[cache_area_changes];
  while (get_cached_area_count() > cached_area_limit) {
    uint8_t row[area_changes_row_size] = {};
    must_succeed(db_retrieve(table, row, sizeof row, search_first, "CLEANUP"), "evict_cached_areas() : AREA_CHANGES");
    const uint32_t server_id = get_u32le(row + area_changes_server_id);
    const cache_area area{row[area_changes_x], row[area_changes_y]};
    if (server_id == hooks().current_server_id() && is_area_in_use(area)) {
      // Areas in use get this pass's stamp and move behind the older ones. Meeting that stamp at
      // the head means no older area is left to try, so the pass ends although the count is still
      // above the limit; without this test it would restamp the same areas until the deadline.
      if (time_stamp(get_u64le(row + area_changes_dts_read)) == now) return true;
      put_u64le(row + area_changes_dts_read, uint64_t(now));
      // Updated through PRIMARY because the new stamp has changed the row's CLEANUP key.
      must_succeed(db_update(table, row, sizeof row, "PRIMARY"), "evict_cached_areas() : AREA_CHANGES");
    } else {
      write_trace("info: remove area %u,%u from cache\n", uint32_t(area.x), uint32_t(area.y));
      delete_cached_area_objects(server_id, area);
      must_succeed(db_delete(table, row, sizeof row, "PRIMARY"), "evict_cached_areas() : AREA_CHANGES");
      drop_server_without_areas(server_id);
      add_cached_area_count(-1);
    }
    // Tested after the work, so every slice that has something to evict treats at least one area
    // and the clean-up moves forward.
    if (tick_past(deadline)) return false;
  }
  return true;
}

bool delete_released_containers(uint32_t deadline) {
  const time_stamp now = new_time_stamp();
  table_handle table = cache_tables[cache_async_delete];
  for (;;) {
    uint8_t row[async_delete_row_size] = {};
    int32_t rc = db_retrieve(table, row, sizeof row, search_first, "DTS");
    if (checked(rc, "delete_released_containers()") != 0) return true;
    const time_stamp dts = time_stamp(get_u64le(row + async_delete_dts));
    // Rows come in order of their stamp, so the first one still within the grace period ends the
    // pass: one released 31 days ago is treated, one of 29 days stops it.
    if (now - container_grace_period < dts) return true;
    const uint8_t kind = row[async_delete_typ];
    const uint8_t* signature = row + async_delete_sign;
    cached_container_page head(kind, signature, 0, 0);
    if (!head.read()) must_succeed(db_error_not_found, "delete_released_containers() : page 0");
    // The container has been referenced again since it was queued, so only its queue row goes.
    if (head.reference_count() != 0) {
      must_succeed(db_delete(table, row, sizeof row, "PRIMARY"), "delete_released_containers()");
    } else if (head.release_stamp() != dts) {
      // The container's own release stamp differs from the queued one, so the row takes over that
      // stamp and the grace period is measured from it.
      put_u64le(row + async_delete_dts, uint64_t(head.release_stamp()));
      must_succeed(db_update(table, row, sizeof row, "PRIMARY"), "delete_released_containers()");
    } else {
      delete_cached_container(kind, signature);
      must_succeed(db_delete(table, row, sizeof row, "PRIMARY"), "delete_released_containers()");
    }
    if (tick_past(deadline)) return false;
  }
}

bool periodic_cleanup_cache() {
  write_trace("info: start periodic_cleanup_cache() ...\n");
  must_succeed(db_begin_transaction(cache_tables.database), "periodic_cleanup_cache() : begin");
  const uint32_t deadline = hooks().tick_count() + cleanup_slice_ms;
  // False means that the time ran out, and the containers then wait for a later slice. Both passes
  // share the one deadline, and the transaction is ended in either case, so finished work is kept.
  bool done = evict_cached_areas(deadline);
  if (done) done = delete_released_containers(deadline);
  must_succeed(db_end_transaction(cache_tables.database), "periodic_cleanup_cache() : end");
  write_trace("info: end periodic_cleanup_cache() ...\n");
  return done;
}

}  // namespace tavrin
