/*
 * Applies part changes from the server to the objects in the cache. Each change reads the object's
 * page 0 and its parts into an object_parts, edits that copy, writes it back, marks the object as
 * changed and hands it to the scene; some changes also go to the object editor. The five per-part
 * list events share treat_part_changes and differ only in the part_change they pass. Whenever a
 * signature enters or leaves a part, its container reference is added or dropped in the same step.
 */
#include "client/core/mesh_events.h"

#include <cstring>
#include <vector>

#include "client/core/cached_containers.h"
#include "client/core/cached_object_rows.h"
#include "client/core/event_cache.h"
#include "client/core/object_events.h"
#include "client/core/object_loader.h"
#include "client/core/object_windows.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"

namespace tavrin {

namespace {

// Every list entry starts with the same 3 bytes, a u16 object number and one byte that is the mesh
// nr or, here, the part count. The value, if there is one, follows at offset 3.
constexpr uint32_t create_entry = 3;
constexpr uint32_t signature_entry = 19;
constexpr uint32_t position_entry = 3 + cached_part_position_size;
constexpr uint32_t option_entry = 3 + cached_part_options_size;

enum mesh_operation : uint8_t { insert_part = 1, replace_mesh = 2, delete_part = 3 };

// One object's rows and parts while an event changes them.
struct object_parts {
  object_row page0{};
  mesh_parts parts{};
  // Read from page 0 on each call, so writing the count byte changes the result at once; take a
  // copy first where the old count is still needed.
  uint32_t count() const { return page0[cached_object_part_count]; }
  // Does no range check: k has to stay below cached_object_max_parts, which the callers make sure
  // of.
  uint8_t* part(uint32_t k) { return parts.data() + cached_part_size * k; }
  uint32_t object_id() const { return get_u32le(page0.data() + cached_object_id); }
};

// Any non-zero result of the page read counts as a missing object. The text in missing is a format
// with one %u for the object number; on false the caller must not use o.
bool read_object_parts(object_parts& o, cache_area area, uint16_t nr, const char* missing, const char* what) {
  if (read_object_page(o.page0, area, nr, 0, what) != 0) {
    write_trace(missing, uint32_t(nr));
    return false;
  }
  o.parts = read_cached_object_parts(o.page0.data());
  return true;
}

// Writes the parts and page 0 back, marks the change and hands the object on.
void store_object_parts(object_parts& o, const char* what, bool marked_before = false) {
  // The parts writer works with the page 0 buffer, so it runs before update_object_page0 stores
  // that page.
  write_cached_object_parts(o.page0.data(), o.parts);
  update_object_page0(o.page0.data(), what);
  // A caller that marked the object right after reading it passes true, so that one event does not
  // mark it twice.
  if (!marked_before) mark_object_change(o.page0.data());
  hand_object_to_scene(object_row_area(o.page0.data()), object_row_nr(o.page0.data()));
}

// Has to run while the three signatures are still in the part, because they name the containers
// whose references are dropped.
void release_part(uint8_t* part) {
  update_container_references(cached_mesh_kind, part + cached_part_mesh_sign, false);
  update_container_references(cached_particle_kind, part + cached_part_particle_sign, false);
  update_container_references(cached_picture_kind, part + cached_part_texture_sign, false);
}

// The stored bytes are the key for both calls, so the old reference is dropped before the copy and
// the new one is added after it.
void replace_part_signature(uint8_t kind, uint8_t* stored, const uint8_t* arriving) {
  update_container_references(kind, stored, false);
  std::memcpy(stored, arriving, 16);
  update_container_references(kind, stored, true);
}

// Builds kind (4 bytes), object id (4), then a one-byte part count for editor_parts_changed or a
// four-byte mesh nr for other kinds, then the whole parts array. The parts therefore start at byte
// 9 or at byte 12.
std::vector<uint8_t> parts_message(int32_t kind, object_parts& o, uint32_t mesh_nr) {
  const bool count_form = kind == editor_parts_changed;
  std::vector<uint8_t> m(8 + (count_form ? 1 : 4) + o.parts.size());
  put_i32le(m.data(), kind);
  put_u32le(m.data() + 4, o.object_id());
  if (count_form) m[8] = uint8_t(o.count());
  else put_u32le(m.data() + 8, mesh_nr);
  std::memcpy(m.data() + (count_form ? 9 : 12), o.parts.data(), o.parts.size());
  return m;
}

void send_parts_to_editor(int32_t kind, object_parts& o, uint32_t mesh_nr) {
  push_object_editor_message(o.object_id(), parts_message(kind, o, mesh_nr));
  // Only the count form is also noted in the object list; a moved part is not.
  if (kind == editor_parts_changed)
    note_object_list(object_row_area(o.page0.data()), object_list_changed_base, object_row_nr(o.page0.data()));
}

void send_mesh_signature_to_editor(object_parts& o, uint8_t mesh_nr) {
  std::vector<uint8_t> m(4 + 4 + 1 + 16);
  put_i32le(m.data(), editor_mesh_signature_changed);
  put_u32le(m.data() + 4, o.object_id());
  m[8] = mesh_nr;
  std::memcpy(m.data() + 9, o.part(mesh_nr) + cached_part_mesh_sign, 16);
  push_object_editor_message(o.object_id(), std::move(m));
}

// What one per-part event does to the part, and its texts.
struct part_change {
  // Length of a whole entry with its 3 leading bytes; apply may read entry_size - 3 bytes of
  // value.
  uint32_t entry_size;
  const char* missing;
  const char* what;
  int32_t editor_kind;  // -1: none
  void (*apply)(uint8_t* part, const uint8_t* value);
};

// The position is the first field of a part, hence no offset.
void set_position(uint8_t* part, const uint8_t* value) { std::memcpy(part, value, cached_part_position_size); }
void set_options(uint8_t* part, const uint8_t* value) {
  std::memcpy(part + cached_part_options, value, cached_part_options_size);
}
void set_mesh(uint8_t* part, const uint8_t* value) {
  replace_part_signature(cached_mesh_kind, part + cached_part_mesh_sign, value);
}
void set_particle(uint8_t* part, const uint8_t* value) {
  replace_part_signature(cached_particle_kind, part + cached_part_particle_sign, value);
}
void set_texture(uint8_t* part, const uint8_t* value) {
  replace_part_signature(cached_picture_kind, part + cached_part_texture_sign, value);
}

// Walks the entries of a list event under one transaction object. With the 6-byte head and 19-byte
// entries, a job of 44 bytes holds entries at 6 and 25; with 43 bytes the second would be
// incomplete and is left out.
int32_t treat_part_changes(const uint8_t* job, uint32_t size, bool in_transaction, const part_change& change) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(in_transaction);
  for (uint32_t at = object_list_head; at + change.entry_size <= size; at += change.entry_size) {
    const uint8_t* entry = job + at;
    const uint8_t mesh_nr = entry[2];
    // Read anew for each entry, so a second entry for the same object builds on what the first one
    // stored.
    object_parts o;
    // The mesh nr is tested first: a bad one costs no read, and o.part stays inside the array.
    if (mesh_nr < cached_object_max_parts &&
        read_object_parts(o, area, get_u16le(entry), change.missing, change.what)) {
      change.apply(o.part(mesh_nr), entry + 3);
      store_object_parts(o, change.what);
      if (change.editor_kind >= 0) send_parts_to_editor(change.editor_kind, o, mesh_nr);
    }
    cnet6_give_time_slice();
  }
  return 0;
}

void create_parts(cache_area area, const uint8_t* entry) {
  const char* what = "treat_event_create_mesh_parts()";
  object_parts o;
  if (!read_object_parts(o, area, get_u16le(entry), "error: treat_event_create_mesh_parts() : object %u not found\n",
                         what))
    return;
  const uint8_t count = entry[2];
  // Tested before anything is released, so a refused entry leaves the object as it was. Exactly
  // cached_object_max_parts is still accepted.
  if (count > cached_object_max_parts) {
    write_trace("error: treat_event_create_mesh_parts() : too many meshes\n");
    return;
  }
  // The old parts give back their references before the array is wiped. The second bound keeps a
  // stored count that is too large from running past the array.
  for (uint32_t k = 0; k < o.count() && k < cached_object_max_parts; ++k) release_part(o.part(k));
  o.parts.fill(0);
  for (uint32_t k = 0; k < count; ++k) fill_default_part(o.part(k));
  // Taken before the count byte is overwritten, as count() would return the new value afterwards.
  // Going from 10 parts to 2 deletes the later pages below; going from 10 to 5 does not.
  const uint32_t old_count = o.count();
  o.page0[cached_object_part_count] = count;
  write_cached_object_parts(o.page0.data(), o.parts);
  // Fewer than four parts leave the later pages to the writer: they go here.
  if (count <= cached_object_first_page_parts && old_count > cached_object_first_page_parts)
    delete_cached_object_pages(o.page0.data());
  update_object_page0(o.page0.data(), what);
  mark_object_change(o.page0.data());
  hand_object_to_scene(area, object_row_nr(o.page0.data()));
}

// Returns its argument, so a check and its trace fit in one condition.
bool bad_mesh_nr(bool bad) {
  if (bad) write_trace("error: treat_event_insert_update_or_delete_mesh_part() : bad mesh_nr\n");
  return bad;
}

// Needs mesh_nr <= count and a free slot. With 5 parts and mesh_nr 2, parts 2 to 4 move to 3 to 5
// and slot 2 becomes the new part; with mesh_nr 5 nothing moves and the part is appended. The
// moved parts keep their references, so only the new mesh is counted.
void insert_part_at(object_parts& o, uint8_t mesh_nr, const uint8_t* signature) {
  update_container_references(cached_mesh_kind, signature, true);
  std::memmove(o.part(mesh_nr + 1u), o.part(mesh_nr), cached_part_size * (o.count() - mesh_nr));
  fill_default_part(o.part(mesh_nr));
  // Comes after the defaults, which would otherwise overwrite the signature.
  std::memcpy(o.part(mesh_nr) + cached_part_mesh_sign, signature, 16);
  o.page0[cached_object_part_count] = uint8_t(o.count() + 1);
}

// Needs mesh_nr below the count. With 5 parts and mesh_nr 1, the part is released first, then
// parts 2 to 4 move to 1 to 3, slot 4 is zeroed and the count becomes 4.
void delete_part_at(object_parts& o, uint8_t mesh_nr) {
  release_part(o.part(mesh_nr));
  const uint32_t count = o.count() - 1;
  std::memmove(o.part(mesh_nr), o.part(mesh_nr + 1u), cached_part_size * (count - mesh_nr));
  std::memset(o.part(count), 0, cached_part_size);
  o.page0[cached_object_part_count] = uint8_t(count);
}

}  // namespace

int32_t treat_event_create_mesh_parts(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(in_transaction);
  for (uint32_t at = object_list_head; at + create_entry <= size; at += create_entry) {
    create_parts(area, job + at);
    cnet6_give_time_slice();
  }
  return 0;
}

int32_t treat_event_update_mesh_position_static(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  return treat_part_changes(job, size, in_transaction,
                            {position_entry, "error: treat_event_update_mesh_position_static() : object %u not found\n",
                             "treat_event_update_mesh_position_static()", editor_part_position_changed, set_position});
}

int32_t treat_event_update_mesh_option(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  return treat_part_changes(job, size, in_transaction,
                            {option_entry, "error: treat_event_update_mesh_option() : object %u not found\n",
                             "treat_event_update_mesh_option()", editor_parts_changed, set_options});
}

int32_t treat_event_update_mesh_signature(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  return treat_part_changes(job, size, in_transaction,
                            {signature_entry, "error: treat_event_update_mesh_signature() : object %u not found\n",
                             "treat_event_update_mesh_signature()", editor_parts_changed, set_mesh});
}

int32_t treat_event_update_mesh_particle_signature(uint32_t, const uint8_t* job, uint32_t size,
                                                   bool in_transaction) {
  // The -1 means that the editor gets no message about a particle signature; the same holds for
  // textures below.
  return treat_part_changes(
      job, size, in_transaction,
      {signature_entry, "error: treat_event_update_mesh_particle_signature() : object %u not found\n",
       "treat_event_update_mesh_particle_signature()", -1, set_particle});
}

int32_t treat_event_update_mesh_texture_signature(uint32_t, const uint8_t* job, uint32_t size,
                                                  bool in_transaction) {
  return treat_part_changes(
      job, size, in_transaction,
      {signature_entry, "error: treat_event_update_mesh_texture_signature() : object %u not found\n",
       "treat_event_update_mesh_texture_signature()", -1, set_texture});
}

int32_t treat_event_insert_update_or_delete_mesh_part(uint32_t, const uint8_t* job, uint32_t, bool in_transaction) {
  using e = event_insert_update_or_delete_mesh_part;
  const char* what = "treat_event_insert_update_or_delete_mesh_part()";
  const cache_area area = object_list_area(job);
  const uint8_t mesh_nr = job[e::mesh_nr];
  const uint8_t* signature = job + e::signature;
  object_event_transaction transaction(in_transaction);
  object_parts o;
  if (!read_object_parts(o, area, get_u16le(job + e::number),
                         "error: treat_event_insert_update_or_delete_mesh_part() : object %u not found\n", what))
    return 0;
  // Marked before the operation is checked, so a bad mesh nr or an unknown operation marks the
  // object too, although nothing is written. The stores below pass true for this reason.
  mark_object_change(o.page0.data());
  switch (job[e::operation]) {
    case insert_part:
      // A mesh nr equal to the count is allowed here, since it appends; replacing and deleting
      // need an existing part.
      if (bad_mesh_nr(mesh_nr > o.count() || o.count() >= cached_object_max_parts)) return 0;
      insert_part_at(o, mesh_nr, signature);
      store_object_parts(o, what, true);
      send_parts_to_editor(editor_parts_changed, o, mesh_nr);
      return 0;
    case replace_mesh:
      if (bad_mesh_nr(mesh_nr >= o.count())) return 0;
      replace_part_signature(cached_mesh_kind, o.part(mesh_nr) + cached_part_mesh_sign, signature);
      store_object_parts(o, what, true);
      // Sends just the new signature, not all the parts as the other two operations do.
      send_mesh_signature_to_editor(o, mesh_nr);
      return 0;
    case delete_part:
      if (bad_mesh_nr(mesh_nr >= o.count())) return 0;
      delete_part_at(o, mesh_nr);
      store_object_parts(o, what, true);
      send_parts_to_editor(editor_parts_changed, o, mesh_nr);
      return 0;
    default:
      return 0;
  }
}

int32_t treat_event_mesh_locked(uint32_t, const uint8_t* job, uint32_t, bool) {
  write_trace("EVENT_MESH_LOCKED returned retcode %u\n", get_u32le(job + event_mesh_locked::result));
  // The answer is kept whatever its result code, a refusal included.
  store_mesh_lock_answer(job);
  return 0;
}

}  // namespace tavrin
