/*
 * Reads objects from the cache tables and turns them into records for the scene's domain and
 * object queues. The area pass and the hand-off of a single object both go through put_object,
 * which needs a page 0 and collects the other rows itself. The area pass keeps its place as a key
 * in the row buffer, so it can go on after a time slice has ended one transaction and begun
 * another.
 */
#include "client/core/object_loader.h"

#include <cstring>

#include "client/core/area_table.h"
#include "client/core/cache_database.h"
#include "client/core/cached_object_rows.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_download_queue.h"
#include "client/core/dialog_notes.h"
#include "client/core/event_cache.h"
#include "client/core/layout_cache_oash.h"
#include "client/core/object_loader_queues.h"
#include "client/core/object_windows.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"

namespace tavrin {

namespace {

// The highest value of the page byte, so a search for a greater key from here lands beyond every
// page of the object.
constexpr uint8_t skip_later_pages = 255;

// The loader's own time slice (its trace lines name it).
void loader_time_slice() {
  const event_cache_hooks& h = event_cache_transactions();
  int32_t waiting = h.lock_waiters();
  // A waiting channel 7 is not counted. With three waiters, channel 7 among them, 2 remain and the
  // slice is given; with two, 1 remains and the loader carries on.
  if (channel7_waiting_for_cache.load()) --waiting;
  if (waiting <= 1) return;
  write_trace("info: cobjloader : give time slice to other thread\n");
  // The transaction has to end before the sleep, or the waiting threads would still find the
  // database held.
  h.end_transaction();
  h.sleep_ms(10);
  h.begin_transaction();
  write_trace("info: cobjloader : continue with this thread\n");
}

// Puts one object whose page 0 is in `page0` on the queues `which` names.
void put_object(const uint8_t* page0, uint8_t which) {
  // The parts are read once and serve both queues.
  const mesh_parts parts = read_cached_object_parts(page0);
  if (which & loader_to_domain_queue) put_domain_one_object(page0, parts.data());
  if (!(which & loader_to_object_queue)) return;
  // Stays all zero for an object without an OASh row, so the object record has the same length
  // either way.
  uint8_t oash[cache_oash_row_size] = {};
  if (page0[cached_object_has_oash]) read_object_oash(page0, oash, "cobjloader : OASh row");
  put_object_one_object(page0, parts.data(), oash);
}

// Moves `row` (keyed on the object's last page) to the row after the
// object: the next row in key order, or, when pages beyond the part count
// were left behind, the first row after page 255. False at the end.
bool next_after_object(object_row& row) {
  // The search overwrites the buffer, so the old key is kept for the comparison and for the second
  // search.
  const object_row last = row;
  const char* what = "load_area_objects_from_cache()";
  table_handle table = cache_tables[cache_cached_object4];
  if (cache_row_result(db_retrieve(table, row.data(), row.size(), search_greater, "nr"), what) != 0) return false;
  // Compares the key up to the page byte. If object 7 should end at page 2 but a page 3 remains,
  // the first search finds that page; the second, from page 255, goes on to the next object.
  if (std::memcmp(row.data(), last.data(), cached_object_page) != 0) return true;
  row = last;
  row[cached_object_page] = skip_later_pages;
  return cache_row_result(db_retrieve(table, row.data(), row.size(), search_greater, "nr"), what) == 0;
}

bool in_area(const uint8_t* row, uint32_t server_id, cache_area area) {
  return get_u32le(row + cached_object_server_id) == server_id && object_row_area(row) == area;
}

}  // namespace

void load_area_objects_from_cache(uint8_t area_x, uint8_t area_y, uint8_t which, bool in_transaction) {
  const event_cache_hooks& h = event_cache_transactions();
  const cache_area area{area_x, area_y};
  const uint32_t server_id = login_state().local_server_id;
  if (!in_transaction) h.begin_transaction();
  object_row row{};
  fill_object_key(row.data(), area, 0, 0);
  bool found = cache_row_result(db_retrieve(cache_tables[cache_cached_object4], row.data(), row.size(),
                                            search_greater_or_equal, "nr"),
                                "load_area_objects_from_cache()") == 0;
  // The table holds other areas and servers too, so the pass ends at the first row that belongs to
  // another.
  while (found && in_area(row.data(), server_id, area)) {
    if (row[cached_object_page] != 0) cached_object_layout_broken("load_area_objects_from_cache() : not a page 0");
    put_object(row.data(), which);
    loader_time_slice();
    // Sets the key to the object's last page, so an object of 3 pages continues from page 2.
    row[cached_object_page] = uint8_t(cached_object_page_count(row.data()) - 1);
    found = next_after_object(row);
  }
  // Sent even when the area holds no objects.
  if (which & loader_to_domain_queue) put_domain_area_objects_put(loader_area{area_x, area_y});
  if (!in_transaction) h.end_transaction();
}

void hand_object_to_scene(cache_area area, uint16_t nr) {
  if (!is_area_open(area)) return;
  area_entry& entry = area_entry_at(find_area_entry(area));
  // Keeps next_nr above the numbers seen: with next_nr 10, object 12 raises it to 13, while object
  // 5 changes nothing.
  if (entry.next_nr <= nr) entry.next_nr = uint16_t(nr + 1);
  const uint8_t which = entry.loaded & (loader_to_domain_queue | loader_to_object_queue);
  if (which == 0) return;
  object_row page0{};
  // Callers store page 0 before they call, so its absence counts as a broken layout and not as an
  // ordinary miss.
  if (read_object_page(page0, area, nr, 0, "hand_object_to_scene()") != 0)
    cached_object_layout_broken("hand_object_to_scene() : page 0");
  put_object(page0.data(), which);
}

void object_deleted_notify(uint32_t object_id, cache_area area, uint16_t nr) {
  const object_window_view shown = object_windows();
  // The editors and the unlock concern only the object open in the mesh editor; the object list is
  // told in either case.
  if (shown.mesh_editor_open && shown.mesh_editor_object_id == object_id) {
    note_dialog(mesh_editor_dialog, object_gone_note);
    note_dialog(object_editor_dialog, object_gone_note);
    uint8_t job[request_unlock_mesh::size] = {};
    put_u32le(job, REQUEST_TYPE_UNLOCK_MESH);
    put_u32le(job + request_unlock_mesh::object_id, object_id);
    job[request_unlock_mesh::mesh_nr] = shown.mesh_editor_part;
    put_server_job(6, job, sizeof job);
  }
  note_object_list(area, object_list_gone_base, nr);
}

void reset_object_loader_tables() {
  reset_object_views();
  reset_scene_sounds();
  free_resource_tables();
  create_resource_tables();
  reset_resource_table();
}

}  // namespace tavrin
