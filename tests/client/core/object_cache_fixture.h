// A client cache with the current server 1, an empty area table, counted
// cache transactions and the windows' notes caught, for the tests of the
// object loader, the object and mesh events and the skin loader.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "client/core/area_table.h"
#include "client/core/cached_containers.h"
#include "client/core/cached_object_rows.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/event_cache.h"
#include "client/core/layout_cache_oash.h"
#include "client/core/mesh_events.h"
#include "client/core/object_events.h"
#include "client/core/object_loader_queues.h"
#include "client/core/object_windows.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {

using signature16 = std::array<uint8_t, 16>;
// Sixteen equal bytes, so a test can recognise a signature in a row or a message by any one of
// them.
inline signature16 sign(uint8_t n) {
  signature16 s;
  s.fill(n);
  return s;
}

// A list event {type, area, entries} built entry by entry.
class list_job {
 public:
  // Starts with the 6-byte head; the entries are appended behind it without padding.
  list_job(uint32_t type, cache_area area) : bytes_(6) {
    put_u32le(bytes_.data(), type);
    bytes_[4] = area.x;
    bytes_[5] = area.y;
  }
  // Each appender returns the job itself, so an entry can be written as a chain. On a temporary
  // the chain is valid only until the end of the full expression, so a job that is kept has to be
  // a named variable or be moved out.
  list_job& u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  list_job& u16(uint16_t v) {
    // The buffer grows first and data() is read afterwards, because resize may move the bytes.
    bytes_.resize(bytes_.size() + 2);
    put_u16le(bytes_.data() + bytes_.size() - 2, v);
    return *this;
  }
  list_job& u32(uint32_t v) {
    bytes_.resize(bytes_.size() + 4);
    put_u32le(bytes_.data() + bytes_.size() - 4, v);
    return *this;
  }
  // p must not point into this job's own bytes, as the vector may move them while inserting.
  list_job& raw(const uint8_t* p, size_t n) {
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  list_job& sig(const signature16& s) { return raw(s.data(), s.size()); }
  // The value comes first and the count second: fill(7, 8) appends eight sevens.
  list_job& fill(uint8_t v, size_t n) {
    bytes_.insert(bytes_.end(), n, v);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class ObjectCache : public CacheFolder {
 protected:
  // Opens a new cache and puts the process-wide state the handlers use into a known start
  // position. The base class comes first, as it provides the folder.
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    login_state().local_server_id = 1;
    clear_area_table();
    // Starts from the default hooks and replaces four of them: transactions are counted and really
    // carried out, and sleeps return at once.
    event_cache_hooks hooks = default_event_cache_hooks();
    hooks.begin_transaction = [this] {
      ++begins;
      ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
    };
    hooks.end_transaction = [this] {
      ++ends;
      ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
    };
    // Reads the member at each call, so a test can change the number of waiters while it runs.
    hooks.lock_waiters = [this] { return waiters; };
    hooks.sleep_ms = [](uint32_t) {};
    set_event_cache_hooks(hooks);
    set_dialog_note_probe([this](int32_t id, int32_t value) { notes.emplace_back(id, value); });
    set_object_windows({});
    set_change_markers_shown(false);
    drain();
  }
  // The hooks and the note probe capture this fixture, so they must be replaced before it is
  // destroyed.
  void TearDown() override {
    drain();
    set_dialog_note_probe({});
    set_event_cache_hooks({});
    set_object_windows({});
    clear_area_table();
    CacheFolder::TearDown();
  }
  // Throws away what is waiting, so that a test can compare exact counts afterwards. begins and
  // ends are not reset here.
  void drain() {
    take_domain_queue();
    take_object_queue();
    take_object_editor_messages();
    take_change_markers();
    take_stand_in_calls();
    notes.clear();
  }
  // An area of the table, entered and loaded on both queues.
  void enter(cache_area area, uint8_t loaded = 3) {
    int32_t i = add_area_entry(area);
    area_entry_at(i).entered = 1;
    area_entry_at(i).loaded = loaded;
  }
  using handler = int32_t (*)(uint32_t, const uint8_t*, uint32_t, bool);
  void run(handler h, const list_job& job) { run(h, job.bytes()); }
  // Passes false as the last argument, so the handler opens its own transaction. A job with
  // refused or unknown entries is expected to return 0 as well.
  void run(handler h, const std::vector<uint8_t>& job) {
    EXPECT_EQ(h(3, job.data(), uint32_t(job.size()), false), 0);
  }
  // The row serves as search key and as result. An object has one row per page, and a missing page
  // gives nullopt.
  std::optional<object_row> page(cache_area area, uint16_t nr, uint8_t n) {
    object_row row{};
    fill_object_key(row.data(), area, nr, n);
    if (db_retrieve(cache_tables[cache_cached_object4], row.data(), row.size(), search_equal, "nr") != 0)
      return std::nullopt;
    return row;
  }
  bool has_oash(cache_area area, uint16_t nr) {
    uint8_t oash[cache_oash_row_size] = {};
    // The key starts with the server id, which has to match the local_server_id of 1 set in SetUp.
    put_u32le(oash, 1);
    oash[4] = area.x;
    oash[5] = area.y;
    put_u16le(oash + 6, nr);
    return db_retrieve(cache_tables[cache_oash], oash, sizeof oash, search_equal, "nr") == 0;
  }
  // Counts pages, not objects: an object with seven parts counts twice. Each step searches for the
  // next row after the one last read into the buffer.
  int32_t object_rows() {
    object_row row{};
    int32_t n = 0;
    for (uint16_t mode = search_first;
         db_retrieve(cache_tables[cache_cached_object4], row.data(), row.size(), mode, "nr") == 0;
         mode = search_greater)
      ++n;
    return n;
  }
  // The count is kept on page 0 of the container. A container that does not exist counts as 0.
  uint32_t references(uint8_t kind, const signature16& s) {
    cached_container_page head(kind, s.data(), 0, 0);
    return head.read() ? head.reference_count() : 0;
  }
  mesh_parts parts_of(cache_area area, uint16_t nr) {
    std::optional<object_row> p0 = page(area, nr, 0);
    EXPECT_TRUE(p0);
    if (!p0) return {};
    // This transaction goes straight to the database and not through the hooks, so it does not
    // show in begins and ends.
    EXPECT_EQ(db_begin_transaction(cache_tables.database), 0);
    mesh_parts parts = read_cached_object_parts(p0->data());
    EXPECT_EQ(db_end_transaction(cache_tables.database), 0);
    return parts;
  }
  // Objects with a fixed part each: object id 1000 + nr.
  void load_objects(cache_area area, std::initializer_list<uint16_t> nrs) {
    // Each entry takes 21 bytes: number (2), id (4), three 16-bit values (6), eight bytes of 7 and
    // one closing byte.
    list_job job(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, area);
    for (uint16_t nr : nrs) job.u16(nr).u32(1000u + nr).u16(1000).u16(2000).u16(3000).fill(7, 8).u8(1);
    run(treat_event_load_objects_fixed_part, job);
  }
  // `count` default parts, part k with mesh signature 100 + k and texture 150 + k.
  void create_parts(cache_area area, uint16_t nr, uint8_t count) {
    // The parts must exist before the two signature events can fill them. Even 32 parts keep the
    // ranges apart: meshes 100 to 131 and textures 150 to 181.
    run(treat_event_create_mesh_parts, list_job(EVENT_TYPE_CREATE_MESH_PARTS, area).u16(nr).u8(count));
    list_job meshes(EVENT_TYPE_UPDATE_MESH_SIGNATURE, area), textures(EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE, area);
    for (uint8_t k = 0; k < count; ++k) {
      meshes.u16(nr).u8(k).sig(sign(uint8_t(100 + k)));
      textures.u16(nr).u8(k).sig(sign(uint8_t(150 + k)));
    }
    run(treat_event_update_mesh_signature, meshes);
    run(treat_event_update_mesh_texture_signature, textures);
  }

  int32_t begins = 0, ends = 0, waiters = 1;
  // The notes in the order they were sent, as pairs of id and value.
  std::vector<std::pair<int32_t, int32_t>> notes;
  fake_client_io io;
  // Declared after io, so it is destroyed first and never outlives the object it refers to.
  fake_io_scope scope{io, 3};
};

}  // namespace tavrin
