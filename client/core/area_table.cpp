/*
 * Holds the requested areas in a dense vector with a map from area key to index, and brings it in
 * line with the loading state. update_areas_in_range first walks the entries, handing areas to the
 * domain and object queues or taking them back and dropping those out of reach, then sends the
 * leave requests, appends what is missing and requests the appended tail. It shares busy,
 * last_change and the pin slot with the loading steps. Indexes and references into the vector hold
 * only until the next add or removal.
 */
#include "client/core/area_table.h"

#include <cstring>
#include <unordered_map>

#include "client/core/area_info_table.h"
#include "client/core/area_loading.h"
#include "client/core/cache_database.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/layout_area_changes.h"
#include "client/core/object_loader.h"
#include "client/core/object_loader_queues.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_areas.h"

namespace tavrin {

namespace {

std::vector<area_entry> entries;
std::unordered_map<uint16_t, int32_t> entry_of;

// Each default hook returns an empty optional, so is_exception_area can call all three without
// testing whether one is set.
area_exception_hooks default_exceptions() {
  area_exception_hooks hooks;
  hooks.object_list_area = [] { return std::optional<cache_area>(); };
  hooks.mesh_editor_area = [] { return std::optional<cache_area>(); };
  hooks.driven_vehicle_area = [] { return std::optional<cache_area>(); };
  return hooks;
}

area_exception_hooks& exceptions() {
  static area_exception_hooks installed = default_exceptions();
  return installed;
}

loader_area loader_of(cache_area a) { return loader_area{a.x, a.y}; }

bool is_exception_area(cache_area area) {
  for (const auto& hook : {exceptions().object_list_area, exceptions().mesh_editor_area,
                           exceptions().driven_vehicle_area})
    if (auto held = hook(); held && *held == area) return true;
  return false;
}

// Fills the hole with the last entry, so order is not kept: removing index 0 of A, B, C leaves C,
// B with C mapped to 0. A caller walking the vector must look at the same index again.
void remove_entry_at(int32_t index) {
  entry_of.erase(area_key(entries[size_t(index)].area));
  if (size_t(index) != entries.size() - 1) {
    entries[size_t(index)] = entries.back();
    entry_of[area_key(entries[size_t(index)].area)] = index;
  }
  entries.pop_back();
}

// A missing row counts as a normal answer and is left to the caller to tell from rc. Other results
// go to check_cache_db_result first, and what it lets return is traced and raised as a program
// error.
void check_db(int32_t rc, const char* what) {
  if (rc == 0 || rc == db_error_not_found) return;
  check_cache_db_result(rc);
  write_trace("error: %s : database result %d\n", what, rc);
  program_error(what);
}

// One job is a 4-byte type and two bytes per area. 5000 areas become a job of 4096 areas (8196
// bytes) and one of 904 (1812 bytes).
void send_leave_areas(const std::vector<uint16_t>& areas) {
  for (size_t from = 0; from < areas.size(); from += leave_areas_limit) {
    size_t n = std::min<size_t>(leave_areas_limit, areas.size() - from);
    std::vector<uint8_t> job(4 + 2 * n);
    put_u32le(job.data(), REQUEST_TYPE_LEAVE_AREAS);
    for (size_t i = 0; i < n; ++i) put_u16le(job.data() + 4 + 2 * i, areas[from + i]);
    put_server_job(6, job.data(), uint32_t(job.size()));
  }
}

// The change stamp of the area's AREA_CHANGES row of the current server (0
// when it is not cached). The caller holds the cache transaction.
// Reads the area's AREA_CHANGES row of the current server into `row` (its
// key filled in either way); 0 when it exists.
int32_t read_area_changes_row(cache_area area, uint8_t (&row)[area_changes_row_size], const char* caller) {
  std::memset(row, 0, sizeof row);
  put_u32le(row + area_changes_server_id, login_state().local_server_id);
  row[area_changes_x] = area.x;
  row[area_changes_y] = area.y;
  int32_t rc = db_retrieve(cache_tables[cache_area_changes], row, sizeof row, search_equal, "PRIMARY");
  check_db(rc, caller);
  return rc;
}

int64_t cached_area_stamp(cache_area area) {
  uint8_t row[area_changes_row_size];
  return read_area_changes_row(area, row, "update_areas_in_range() : AREA_CHANGES") == 0
             ? get_i64le(row + area_changes_change_stamp)
             : 0;
}

// Requests the entries from first_added to the end, which works because new entries are only ever
// appended between taking that index and this call. All stamps are read in one transaction, which
// is closed before any job is put. 6000 areas go out as 2500, 2500 and 1000.
void send_enter_areas(uint32_t first_added) {
  std::vector<uint8_t> entries_bytes;
  uint32_t added = uint32_t(entries.size()) - first_added;
  check_db(db_begin_transaction(cache_tables.database), "update_areas_in_range() : begin");
  for (uint32_t i = first_added; i < entries.size(); ++i) {
    uint8_t entry[area_enter_entry::size];
    put_u16le(entry + area_enter_entry::area, area_key(entries[i].area));
    put_i64le(entry + area_enter_entry::since, cached_area_stamp(entries[i].area));
    entries_bytes.insert(entries_bytes.end(), entry, entry + sizeof entry);
  }
  check_db(db_end_transaction(cache_tables.database), "update_areas_in_range() : end");
  // Counted over all jobs at once; growth and cleanup stand still until this is back at 0.
  area_loading().busy += int32_t(added);
  for (uint32_t from = 0; from < added; from += enter_areas_limit) {
    uint32_t n = std::min(enter_areas_limit, added - from);
    std::vector<uint8_t> job(request_enter_multiple_areas::head_size);
    put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
    put_u32le(job.data() + request_enter_multiple_areas::count, n);
    auto at = entries_bytes.begin() + ptrdiff_t(from * area_enter_entry::size);
    job.insert(job.end(), at, at + ptrdiff_t(n * area_enter_entry::size));
    put_server_job(6, job.data(), uint32_t(job.size()));
  }
}

// Steps 1.3 to 1.6 for one entry: false when the entry was removed.
bool keep_or_leave(int32_t index, std::vector<uint16_t>& leaving) {
  area_loading_state& s = area_loading();
  area_entry& e = entries[size_t(index)];
  bool far_avatar = area_distance(e.area, s.last_avatar_area) > avatar_keep_radius;
  bool far_camera = area_distance(e.area, s.last_camera_area) > camera_keep_radius && !is_exception_area(e.area);
  // A pin overrides both distances, so the entry neither leaves nor loses its parts, and missing
  // parts are handed over even far away.
  if (e.pin_count > 0) far_avatar = far_camera = false;
  if (far_avatar && (e.loaded & area_data_loaded)) {
    put_domain_area_leaves(loader_of(e.area));
    e.loaded &= uint8_t(~area_data_loaded);
  }
  if (far_camera && (e.loaded & area_objects_loaded)) {
    put_object_area_leaves(loader_of(e.area));
    e.loaded &= uint8_t(~area_objects_loaded);
  }
  if (far_avatar && far_camera) {
    if (e.loaded & area_opened) remove_area_short_info(area_key(e.area));
    // An area that leaves before it was entered is no longer waited for. If it was the last one
    // outstanding, the growth delay starts anew from this frame.
    if (!e.entered && s.busy > 0 && --s.busy == 0) s.last_change = world_frame.load();
    // The key is taken before the removal, after which e refers to another entry or to none.
    leaving.push_back(area_key(e.area));
    remove_entry_at(index);
    return false;
  }
  // A pending area is kept but gets nothing yet.
  if (!e.entered) return true;
  if (!(e.loaded & area_data_loaded) && !far_avatar) {
    put_domain_area_enters(loader_of(e.area), e.next_nr, e.short_info);
    load_area_objects_from_cache(e.area.x, e.area.y, area_data_loaded, false);
    // Looked up again by index instead of through e, which would dangle if the vector had been
    // moved during the calls above.
    entries[size_t(index)].loaded |= area_data_loaded;
  }
  area_entry& again = entries[size_t(index)];
  if (!(again.loaded & area_objects_loaded) && !far_camera) {
    put_object_area_enters(loader_of(again.area), again.next_nr, again.short_info);
    load_area_objects_from_cache(again.area.x, again.area.y, area_objects_loaded, false);
    entries[size_t(index)].loaded |= area_objects_loaded;
  }
  return true;
}

// Scans the whole square of side 2d + 1 and skips what is present: d = 2 visits 25 areas, 9 of
// them already covered by d = 1. Calling it with rising d therefore appends near areas before far
// ones. Coordinates wrap at 8 bits, so x 0 with dx -1 gives 255.
void add_missing_around(cache_area centre, int32_t d) {
  for (int32_t dx = -d; dx <= d; ++dx)
    for (int32_t dy = -d; dy <= d; ++dy) {
      cache_area a{uint8_t(centre.x + dx), uint8_t(centre.y + dy)};
      if (find_area_entry(a) < 0) add_area_entry(a);
    }
}

}  // namespace

// Only object_list_area decides between the given set and the defaults. A set that fills it must
// fill the other two as well, since calling an empty std::function throws.
void set_area_exception_hooks(area_exception_hooks hooks) {
  exceptions() = hooks.object_list_area ? std::move(hooks) : default_exceptions();
}

int32_t find_area_entry(cache_area area) {
  auto at = entry_of.find(area_key(area));
  return at == entry_of.end() ? -1 : at->second;
}

// Does not look for an existing entry; the callers here do so first, because a second entry would
// take over the map slot. The new entry starts pending, unpinned and with nothing loaded.
int32_t add_area_entry(cache_area area) {
  if (entries.size() == entries.capacity()) entries.reserve(entries.size() + area_table_growth);
  area_entry entry;
  entry.area = area;
  entries.push_back(entry);
  int32_t index = int32_t(entries.size() - 1);
  entry_of[area_key(area)] = index;
  return index;
}

area_entry& area_entry_at(int32_t index) { return entries[size_t(index)]; }
uint32_t area_entry_count() { return uint32_t(entries.size()); }
bool is_area_in_table(cache_area area) { return find_area_entry(area) >= 0; }

// Tests entered, not the area_opened bit: an area that has its short information but is not
// entered yet gives false.
bool is_area_open(cache_area area) {
  int32_t index = find_area_entry(area);
  return index >= 0 && entries[size_t(index)].entered != 0;
}

// Sends no leave requests and leaves the busy count, the pin slot and the short-information table
// alone.
void clear_area_table() {
  entries.clear();
  entry_of.clear();
}

void update_areas_in_range() {
  area_loading_state& s = area_loading();
  std::vector<uint16_t> leaving;
  for (int32_t i = 0; i < int32_t(entries.size());) {
    area_entry& e = entries[size_t(i)];
    // An unpin is applied before the distance test, so an area that loses its last pin can leave
    // in this same pass.
    if (s.pin.pending && !s.pin.pin && s.pin.area == e.area) {
      s.pin.pending = false;
      if (e.pin_count > 0)
        --e.pin_count;
      else
        write_trace("warning: update_areas_in_range() : area %u,%u unpinned more often than pinned\n",
                    uint32_t(e.area.x), uint32_t(e.area.y));
    }
    // After a removal the former last entry sits at i and has yet to be judged, so i stays.
    if (keep_or_leave(i, leaving)) ++i;
  }
  if (s.pin.pending && !s.pin.pin) {
    write_trace("warning: update_areas_in_range() : area %u,%u unpinned but not in the table\n",
                uint32_t(s.pin.area.x), uint32_t(s.pin.area.y));
    s.pin.pending = false;
  }
  if (!leaving.empty()) send_leave_areas(leaving);
  // Taken after the removals, so everything from this index on is new.
  uint32_t count_before = uint32_t(entries.size());
  // With view range 4, minimum target 6 and radius 6, the avatar gets rings 0 to 6 and the camera
  // 0 to 4; at radius 3 both stop at 3.
  for (int32_t d = 0; d <= s.radius; ++d) {
    if (d <= s.minimum_target) add_missing_around(s.last_avatar_area, d);
    if (d <= s.last_view_range) add_missing_around(s.last_camera_area, d);
  }
  if (s.pin.pending && s.pin.pin) {
    int32_t index = find_area_entry(s.pin.area);
    // A pinned area that is missing is appended behind count_before, so the request below includes
    // it.
    if (index < 0) index = add_area_entry(s.pin.area);
    ++entries[size_t(index)].pin_count;
    s.pin.pending = false;
  }
  if (entries.size() > count_before) send_enter_areas(count_before);
}

// Inserts a row only when none exists; an existing row keeps its stamps. The lookup has already
// filled in the key and zeroed the rest, so the same buffer serves for the insert.
void mark_area_cached(cache_area area) {
  uint8_t row[area_changes_row_size];
  if (read_area_changes_row(area, row, "mark_area_cached() : AREA_CHANGES") == 0) return;
  put_i64le(row + area_changes_dts_read, new_time_stamp());
  check_db(db_insert(cache_tables[cache_area_changes], row, sizeof row), "mark_area_cached() : insert");
  add_cached_area_count(1);
}

}  // namespace tavrin
