#include "database/table_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "database/block_cache.h"
#include "database/btree.h"
#include "database/btree_path_search.h"
#include "database/database_slots.h"
#include "database/db_errors.h"
#include "database/db_header.h"
#include "database/file_locks.h"
#include "database/global_lock_scope.h"
#include "database/key_encoding.h"
#include "database/read_ahead.h"
#include "database/records.h"
#include "database/schema.h"
#include "database/table_catalog.h"
#include "database/transaction.h"
#include "foundation/bytes.h"

namespace tavrin {

static_assert(table_check_slots == db_index_slots);

namespace {

// Failures that say the stored bytes are wrong, as opposed to failures of
// the system (I/O errors, a full cache) that say nothing about the file.
bool is_damage(int rc) {
  return db_is_damage_code(rc) || rc == db_error_short_read;
}

// Whether the file holds every block as the transaction sees it (nothing
// changed or written in it yet: the check itself changes nothing).
bool file_as_transaction_sees_it(const open_database& db) {
  return !db.explicit_transaction && !db.wrote_blocks && db.cache.changed_count == 0;
}

// The check reads every record of the table in ascending order: a stream
// reads and deciphers the file ahead of it for the operation, when the file
// holds every block as the transaction sees it. A stream kept from the
// check before goes on (it holds nothing from before the operation); one
// that may not be used now ends.
struct streamed_reads {
  open_database& db;
  explicit streamed_reads(open_database& d) : db(d) {
    if (file_as_transaction_sees_it(db)) {
      if (!db.read_ahead.stream) start_read_ahead_stream(db.read_ahead, db.file);
    } else {
      end_read_ahead_stream(db.read_ahead);
    }
  }
  ~streamed_reads() {
    if (!db.check_stream_kept) end_read_ahead_stream(db.read_ahead);
  }
  streamed_reads(const streamed_reads&) = delete;
  streamed_reads& operator=(const streamed_reads&) = delete;
};

struct held_buffer {
  open_database& db;
  block_buffer* buffer = nullptr;
  ~held_buffer() { cache_release_block(db, buffer); }
};

// What one index slot holds and names.
struct index_scan {
  bool present = false;
  bool usable = false;  // its descriptor read and checked
  bool walked = false;  // its tree walked to the end without damage
  char name[db_name_size]{};
  index_descriptor descriptor{};
  int64_t root = 0;
  std::vector<int64_t> records;  // sorted
};

struct table_scan {
  int64_t table_block = 0;
  size_t record_size = 0;
  index_scan indexes[db_index_slots];
  int reference = -1;
  bool records_damaged = false;
};

// Damage becomes a finding (false); any other failure is returned.
int classify(int rc, bool& ok) {
  ok = rc >= 0;
  return rc < 0 && !is_damage(rc) ? rc : 0;
}

int load_index(open_database& db, const uint8_t* descriptor, size_t slot, index_scan& scan,
               size_t record_size) {
  int64_t block = table_index_block(descriptor, slot);
  if (block == 0) return 0;
  scan.present = true;
  scan.root = table_index_root(descriptor, slot);
  held_buffer stored{db};
  int rc = classify(cache_get_block(db, block, false, &stored.buffer), scan.usable);
  if (rc < 0 || !scan.usable) return rc;
  std::memcpy(scan.name, stored.buffer->data, db_name_size);
  load_index_descriptor(stored.buffer->data, scan.descriptor);
  scan.usable = check_index_descriptor(scan.descriptor, uint32_t(record_size)) == 0;
  return 0;
}

int walk_index(open_database& db, index_scan& scan) {
  if (!scan.usable) return 0;
  int rc = btree_walk(db, scan.descriptor, scan.root, [&](int64_t record) {
    scan.records.push_back(record);
    return 0;
  });
  std::sort(scan.records.begin(), scan.records.end());
  return classify(rc, scan.walked);
}

#ifdef TAVRIN_TEST_HOOKS
bool whole_records_placed = false;
#endif

// The record bytes [first, end) an index builds its keys from: the others
// need not be placed to check the index.
struct key_bytes {
  size_t first = 0;
  size_t end = 0;
};

key_bytes key_bytes_of(const index_descriptor& index, size_t record_size) {
  key_bytes bytes{record_size, 0};
  for (size_t i = 0; i < index.part_count && i < db_max_index_parts; ++i) {
    bytes.first = std::min<size_t>(bytes.first, index.parts[i].offset);
    bytes.end = std::max<size_t>(bytes.end, size_t(index.parts[i].offset) + index.parts[i].size);
  }
#ifdef TAVRIN_TEST_HOOKS
  if (whole_records_placed) bytes = {0, record_size};
#endif
  bytes.end = std::min(bytes.end, record_size);
  return bytes;
}

bool piece_holds_key_bytes(size_t i, size_t n, size_t size, const key_bytes& wanted) {
  size_t first = 0, end = 0;
  chain_piece_bytes(i, n, size, &first, &end);
  return first < wanted.end && wanted.first < end;
}

// Record `first` as read_record gives it, at least its bytes `wanted` (the
// others may be left as they were), taken from the stream when every
// block of its chain lies below the block count and comes from the stream
// sound; otherwise (or without a stream) read whole through the cache,
// which gives the same bytes, or the failure and its report.
int read_checked_record(open_database& db, int64_t first, uint8_t* out, size_t size, const key_bytes& wanted) {
  const size_t n = record_chain_length(size);
  const int64_t end = header_block_count(db.header);
  int64_t block = first;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* data = block < end ? take_streamed_block(db.read_ahead, block, end, i == 0) : nullptr;
    if (!data) return read_record(db, first, out, size, nullptr);
    // Only the key bytes are placed; the piece's other bytes stay as they were.
    block = piece_holds_key_bytes(i, n, size, wanted)
                ? place_chain_piece_part(data, i, n, size, wanted.first, wanted.end, out)
                : chain_piece_link(data, i, n);
  }
  return 0;
}

#ifdef TAVRIN_TEST_HOOKS
bool kept_paths_refused = false;
#endif

// A record's key searched for in the index: through the path of the last
// search (btree_path_search.h), which gives btree_search's answers.
int search_record_key(open_database& db, btree_path& path, const uint8_t* key, int64_t* found) {
#ifdef TAVRIN_TEST_HOOKS
  if (kept_paths_refused) return btree_search(db, path.d, path.root, key, search_equal, found);
#endif
  return btree_path_search_equal(db, path, key, found);
}

// Whether every record of `records` reads and is found under its key in
// the index, naming that record.
int index_names_records(open_database& db, const index_scan& index,
                        const std::vector<int64_t>& records, size_t record_size, bool& agrees) {
  std::vector<uint8_t> stored(record_size);
  uint8_t key[db_key_capacity];
  const key_bytes wanted = key_bytes_of(index.descriptor, record_size);
  btree_path path{index.descriptor, index.root, {}};
  agrees = false;
  for (int64_t record : records) {
    bool readable = false;
    int rc = classify(read_checked_record(db, record, stored.data(), stored.size(), wanted), readable);
    if (rc < 0 || !readable) return rc;
    build_key(stored.data(), index.descriptor, key);
    int64_t found = 0;
    bool searched = false;
    rc = search_record_key(db, path, key, &found);
    int failure = classify(rc, searched);
    if (failure < 0 || !searched) return failure;
    if (rc != 1 || found != record) return 0;
  }
  agrees = true;
  return 0;
}

// The reference: among the indexes that walked cleanly, name no record
// twice, and whose records all read and are found under their own keys,
// the one naming the most records.
int choose_reference(open_database& db, table_scan& t) {
  std::vector<int> order;
  for (int slot = 0; slot < int(db_index_slots); ++slot)
    if (t.indexes[slot].walked) order.push_back(slot);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return t.indexes[a].records.size() > t.indexes[b].records.size();
  });
  for (int slot : order) {
    const index_scan& candidate = t.indexes[slot];
    const auto& records = candidate.records;
    if (std::adjacent_find(records.begin(), records.end()) != records.end()) continue;
    bool agrees = false;
    int rc = index_names_records(db, candidate, records, t.record_size, agrees);
    if (rc < 0) return rc;
    if (agrees) {
      t.reference = slot;
      return 0;
    }
  }
  return 0;
}

bool names_more_than(const index_scan& index, const std::vector<int64_t>& reference) {
  return !std::includes(reference.begin(), reference.end(), index.records.begin(),
                        index.records.end());
}

// Judges every index against the reference and sets the damage flags.
int judge_indexes(open_database& db, table_scan& t, table_check_result& out) {
  const std::vector<int64_t>* reference =
      t.reference >= 0 ? &t.indexes[t.reference].records : nullptr;
  bool any_index = false;
  for (size_t slot = 0; slot < db_index_slots; ++slot) {
    const index_scan& index = t.indexes[slot];
    if (!index.present) continue;
    any_index = true;
    out.index_present[slot] = true;
    std::memcpy(out.index_names[slot], index.name, db_name_size);
    if (!reference) {
      out.index_damaged[slot] = true;
      continue;
    }
    if (index.walked && names_more_than(index, *reference)) t.records_damaged = true;
    bool agrees = index.walked && index.records == *reference;
    if (agrees && int(slot) != t.reference) {
      int rc = index_names_records(db, index, *reference, t.record_size, agrees);
      if (rc < 0) return rc;
    }
    out.index_damaged[slot] = !agrees;
  }
  if (any_index && !reference) t.records_damaged = true;
  out.records_damaged = t.records_damaged;
  out.reference_slot = t.reference;
  out.record_count = reference ? reference->size() : 0;
  return 0;
}

// No handle of the table may be open, here or in another process.
int refuse_while_open(open_database& db, int32_t handle, int64_t table_block,
                      const uint8_t* descriptor) {
  if (table_open_through(handle, table_block)) return db_error_region_locked;
  file_lock_record whole_block{};
  int rc = lock_db_block(db.file, get_i64le(descriptor + table_lock_block_offset), whole_block);
  if (rc < 0) return rc;
  unlock_file_lock(whole_block);
  return 0;
}

// Finds the table (its descriptor held in `descriptor`), refuses while it is
// open, and scans every index slot.
int scan_table(open_database& db, int32_t handle, str_desc table_name, held_buffer& descriptor,
               table_scan& t) {
  int rc = check_db_name(table_name);
  if (rc < 0) return rc;
  rc = find_table(db, table_name, &t.table_block, &descriptor.buffer);
  if (rc < 0) return rc;
  if (t.table_block == 0) return db_error_no_such_table;
  rc = refuse_while_open(db, handle, t.table_block, descriptor.buffer->data);
  if (rc < 0) return rc;
  t.record_size = get_u16le(descriptor.buffer->data + table_record_size_offset);
  for (size_t slot = 0; slot < db_index_slots; ++slot) {
    rc = load_index(db, descriptor.buffer->data, slot, t.indexes[slot], t.record_size);
    if (rc == 0) rc = walk_index(db, t.indexes[slot]);
    if (rc < 0) return rc;
  }
  return choose_reference(db, t);
}

int find_index_by_name(const table_scan& t, str_desc index_name) {
  char name[db_name_size]{};
  std::memcpy(name, index_name.data(), std::min(index_name.size(), db_name_size));
  for (size_t slot = 0; slot < db_index_slots; ++slot)
    if (t.indexes[slot].present && std::memcmp(t.indexes[slot].name, name, db_name_size) == 0)
      return int(slot);
  return db_error_no_such_index;
}

// Fills a new tree for `index` with the keys of `records`: 0 with `root`
// set, -231 (the partial tree freed again) or an error.
int fill_index(open_database& db, const index_descriptor& index,
               const std::vector<int64_t>& records, size_t record_size, int64_t& root) {
  std::vector<uint8_t> stored(record_size);
  uint8_t key[db_key_capacity];
  root = 0;
  for (int64_t record : records) {
    int rc = read_record(db, record, stored.data(), stored.size(), nullptr);
    if (rc < 0) return rc;
    build_key(stored.data(), index, key);
    rc = btree_insert(db, index, root, key, record, nullptr);
    if (rc == 1) {
      int freed = btree_free(db, index, root);
      root = 0;
      return freed < 0 ? freed : db_error_duplicate_key;
    }
    if (rc < 0) return rc;
  }
  return 0;
}

// Runs one unit of work in the caller's explicit transaction or an
// implicit one; a failure that is not an ordinary one spoils an explicit
// transaction.
template <typename body_type>
int32_t in_operation(int32_t handle, body_type&& body) {
  global_lock_scope lock;
  open_database* db = find_open_database(handle);
  if (!db) return db_error_bad_handle;
  int rc = enter_operation(*db);
  if (rc < 0) return rc;
  int result = body(*db);
  bool spoils = result < 0 && result != db_error_region_locked && !is_ordinary_failure(result);
  return leave_operation(*db, result, spoils);
}

}  // namespace

int32_t db_check_table(db_handle handle, str_desc table_name, table_check_result* out) {
  *out = table_check_result{};
  out->reference_slot = -1;
  table_name = db_text(table_name);
  int32_t rc = in_operation(handle, [&](open_database& db) {
    streamed_reads streamed(db);
    table_scan t;
    held_buffer descriptor{db};
    int step = scan_table(db, handle, table_name, descriptor, t);
    if (step == 0) step = judge_indexes(db, t, *out);
    return step;
  });
  if (rc < 0) {
    *out = table_check_result{};
    out->reference_slot = -1;
  }
  return rc;
}

int32_t db_keep_check_stream(db_handle handle, bool kept) {
  global_lock_scope lock;
  open_database* db = find_open_database(handle);
  if (!db) return db_error_bad_handle;
  db->check_stream_kept = kept;
  if (!kept) end_read_ahead_stream(db->read_ahead);
  return 0;
}

#ifdef TAVRIN_TEST_HOOKS
void set_table_check_whole_records(bool on) { whole_records_placed = on; }
void refuse_table_check_kept_paths(bool refused) { kept_paths_refused = refused; }
#endif

int32_t db_rebuild_index(db_handle handle, str_desc table_name, str_desc index_name) {
  table_name = db_text(table_name);
  index_name = db_text(index_name);
  return in_operation(handle, [&](open_database& db) {
    int rc = check_db_name(index_name);
    if (rc < 0) return rc;
    table_scan t;
    held_buffer descriptor{db};
    rc = scan_table(db, handle, table_name, descriptor, t);
    if (rc < 0) return rc;
    int slot = find_index_by_name(t, index_name);
    if (slot < 0) return slot;
    if (!t.indexes[slot].usable) return db_error_bad_index_descriptor;
    if (t.reference < 0) return db_error_not_found;
    int64_t root = 0;
    rc = fill_index(db, t.indexes[slot].descriptor, t.indexes[t.reference].records, t.record_size,
                    root);
    if (rc < 0) return rc;
    cache_mark_dirty(db, descriptor.buffer);
    set_table_index_root(descriptor.buffer->data, size_t(slot), root);
    return 0;
  });
}

}  // namespace tavrin
