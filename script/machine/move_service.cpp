/*
 * Plans scripted moves as rows keyed by object and due time, and answers questions about them from
 * the row due last. Submitting starts from that row's state, or from the object itself when
 * nothing is queued, has the job checked, picks its times, stores it as a container and inserts
 * its attach, step, placement and end rows. The last row thus carries what the next submission
 * needs: state, queue counter and times. Walks go by due time, so two rows of one object must not
 * share one.
 */
#include "script/machine/move_service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "script/machine/move_job_format.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_moves.h"
#include "server/world/object_pages.h"
#include "server/world/seat_positions.h"

namespace tavrin::script {

namespace {

constexpr int64_t endless = std::numeric_limits<int64_t>::max();
constexpr int64_t units_per_ms = 10000;  // FILETIME: 100 ns
constexpr int64_t base_delay = 400 * units_per_ms;
constexpr int64_t step_lead = 300 * units_per_ms;
constexpr int64_t step_spacing = 250 * units_per_ms;
constexpr int64_t final_lead = 10000 * units_per_ms;
constexpr int64_t end_marker_delay = 5000 * units_per_ms;
constexpr int64_t cut_margin = 16;
constexpr int32_t duplicate_key = -231;

table_handle moves() { return server_tables[table_object_move]; }

// Searches from the key (id, due) in the direction that `mode` gives. The search can run past the
// object's own rows into those of a neighbouring id, hence the comparison after it.
bool find_move(uint32_t id, int64_t due, uint16_t mode, uint8_t row[object_move_row_size]) {
  std::memset(row, 0, object_move_row_size);
  put_u32le(row + object_move_object, id);
  put_i64le(row + object_move_due, due);
  return find_row(moves(), row, object_move_row_size, mode, "id") &&
         get_u32le(row + object_move_object) == id;
}

void insert_move(const uint8_t row[object_move_row_size]) {
  insert_row(moves(), row, object_move_row_size);
  lower_next_object_move_due(get_i64le(row + object_move_due));
}

// The time it takes the job to reach the clients: 400 ms and 1 ms per 64 bytes.
int64_t sending_delay(size_t length) { return int64_t(length >> 6) * units_per_ms + base_delay; }

struct move_timing {
  int64_t earliest = 0;  // E: when the kind-0 row becomes due
  int64_t start = 0;     // T: when the clients start the move
};

// Cuts an endless move at its next whole period that leaves room for the
// delay: its earlier steps after the cut go, those before it stop repeating.
move_timing cut_endless_move(uint8_t last[object_move_row_size], int64_t now, int64_t delay) {
  const uint32_t id = get_u32le(last + object_move_object);
  const int64_t begun = get_i64le(last + object_move_start);
  int64_t period = int64_t(get_u32le(last + object_move_period_ms)) * units_per_ms;
  if (period == 0) period = 1;
  const int64_t periods = std::max<int64_t>(1, (now + delay - begun) / period);
  move_timing t;
  t.start = std::max(begun + periods * period, now + delay);
  // The due time is part of the key, so the placement row is deleted here and inserted again at
  // the cut; `last` keeps its bytes meanwhile.
  delete_row(moves(), last, object_move_row_size, "id");
  int64_t cut = t.start - delay;
  uint8_t row[object_move_row_size];
  int64_t from = endless;
  while (find_move(id, from, search_less, row)) {
    from = get_i64le(row + object_move_due);
    const uint32_t kind = get_u32le(row + object_move_kind);
    if (kind == move_kind_attach || kind == move_kind_placement) {
      // Going back in time, the first such row bounds the endless move, whose steps all lie behind
      // its attach row. The placement must come after it, even when the cut was computed earlier.
      cut = std::max(cut, from + 1);
      break;
    }
    if (kind != move_kind_step) continue;
    if (from >= cut - cut_margin) {
      delete_row(moves(), row, sizeof row, "id");
    } else {
      row[object_move_repeat_b] = 0;
      update_row(moves(), row, sizeof row, "id");
    }
  }
  put_i64le(last + object_move_due, cut);
  insert_move(last);
  t.earliest = cut + 1;
  return t;
}

move_timing schedule_after(bool queued, uint8_t last[object_move_row_size], int64_t now,
                           int64_t delay) {
  move_timing t{now, now + delay};
  if (queued && get_i64le(last + object_move_due) == endless) {
    t = cut_endless_move(last, now, delay);
  } else if (queued) {
    // The new job is attached just after the earlier move's placement but starts at that move's
    // end. With an end at 60 s and a stop time of 50 s, the row is due at 50 s plus one unit and
    // the clients start at 60 s.
    t.earliest = get_i64le(last + object_move_stop_time) + 1;
    t.start = get_i64le(last + object_move_end_time);
    // The end marker of the move before gives way to this move's rows.
    if (get_u32le(last + object_move_kind) == move_kind_end)
      delete_row(moves(), last, object_move_row_size, "id");
  }
  // Both times may have passed while the end marker was still queued. At 62 s, with a delay of 415
  // ms, a start of 60 s becomes 62.415 s.
  t.earliest = std::max(t.earliest, now);
  t.start = std::max(t.start, t.earliest + delay);
  return t;
}

// The fields every row of one move shares.
void fill_move_row(uint8_t row[object_move_row_size], uint64_t script, const uint8_t signature[16],
                   const move_summary& s, const move_state& state, uint32_t queued) {
  std::memset(row, 0, object_move_row_size);
  put_u32le(row + object_move_object, uint32_t(script));
  std::memcpy(row + object_move_container, signature, 16);
  row[object_move_repeat_a] = s.any_repeating;
  row[object_move_sync] = s.sync;
  put_u32le(row + object_move_sync_offset, s.sync_offset);
  put_u32le(row + object_move_max_duration, s.max_duration);
  put_u32le(row + object_move_period_ms, s.first_duration);
  std::memcpy(row + object_move_state, state.data(), object_move_state_size);
  put_u32le(row + object_move_queued, queued);
  put_u64le(row + object_move_script, script);
  static_assert(object_move_mask_count == move_mask_count);
  for (uint32_t i = 0; i < object_move_mask_count; ++i)
    put_u16le(row + object_move_property_masks + 2 * i, s.property_masks[i]);
}

void put_step_entry(uint8_t row[object_move_row_size], const move_area_entry& e) {
  put_u32le(row + object_move_step_time, e.time);
  // Only 24 bits of z are kept, so a negative level fits in one byte: level -1 with 500 mm is
  // 0xFFFF01F4 and is stored as 0x00FF01F4.
  const absolute_object_position p{uint32_t(e.position.x), uint32_t(e.position.y),
                                   uint32_t(e.position.z) & 0xFFFFFF};
  for (int i = 0; i < 3; ++i) put_u32le(row + object_move_step_position + 4 * i, p[i]);
  row[object_move_repeat_b] = e.repeats;
}

// The kind-1 rows: 300 ms before each area change after the first entry.
void insert_step_rows(uint8_t row[object_move_row_size], const std::vector<move_area_entry>& areas,
                      const move_summary& s, const move_timing& t, int64_t stop_time) {
  const int64_t period = int64_t(s.first_duration) * units_per_ms;
  int64_t previous = t.earliest;
  bool written = false;
  for (size_t i = 1; i < areas.size(); ++i) {
    const move_area_entry& e = areas[i];
    int64_t offset = int64_t(e.time) * units_per_ms;
    if (s.sync) {
      if (!e.repeats || period == 0) continue;
      // Ties the step to the clock instead of the start: start plus offset leaves the same
      // remainder by the period as entry time less sync offset. In ms, with period 1000, start
      // remainder 300, sync offset 100 and entry time 450, shift is 700, the offset 2050 % 1000 =
      // 50, and 300 + 50 = 450 - 100. The second remainder keeps a large sync offset from giving a
      // negative result.
      const int64_t shift = period - t.start % period;
      offset = ((shift + period - int64_t(s.sync_offset) * units_per_ms + offset) % period + period) % period;
    }
    int64_t due = t.start + offset - step_lead;
    if (due <= t.earliest) {
      // A step due no later than the attach row is dropped unless it comes round again; then it
      // moves on by whole periods to the first time after `earliest`. With earliest 1000, due 100
      // and period 400, it moves by (900 / 400 + 1) * 400 = 1200 to 1300.
      if (!(s.any_repeating && e.repeats && period > 0)) continue;
      due += ((t.earliest - due) / period + 1) * period;
    }
    if (!s.any_repeating && due >= stop_time) continue;
    // Shifting by periods can put a later entry before an earlier one, hence the absolute value.
    // The first step stored has no other to keep its distance from.
    if (written && std::abs(due - previous) < step_spacing) continue;
    put_i64le(row + object_move_due, due);
    put_u32le(row + object_move_kind, move_kind_step);
    put_step_entry(row, e);
    const int32_t rc = db_insert(moves(), row, object_move_row_size);
    // The spacing looks at the last stored step only, so a shifted step can still hit the due time
    // of an older row; it is then left out.
    if (rc == duplicate_key) continue;
    if (rc != 0) program_error("submit_move_job: a step row could not be stored");
    lower_next_object_move_due(due);
    previous = due;
    written = true;
  }
  std::memset(row + object_move_step_time, 0, 17);
}

}  // namespace

bool load_move_state(uint32_t object_id, move_state& state) {
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  if (read_object_by_id(parts, record, object_id) != 0) return false;
  state.fill(0);
  state[0] = record[object_x];
  state[1] = record[object_y];
  std::memcpy(state.data() + move_state_offsets, record + object_x_mm, 6);
  std::memcpy(state.data() + move_state_rotation, record + object_rotation, 8);
  state[move_state_level] = record[object_z_level];
  const uint32_t count = std::min<uint32_t>(record[object_mesh_part_count], object_part_limit);
  state[move_state_mesh_count] = uint8_t(count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* part = parts + k * object_part_size;
    uint8_t* entry = state.data() + move_state_meshes + k * move_state_mesh_size;
    // move_state_offset_of_part maps the same three ranges, so a range changed here has to change
    // there too.
    std::memcpy(entry + state_mesh_position, part + part_position, part_position_size);
    std::memcpy(entry + state_mesh_texture, part + part_texture_signature, 16);
    std::memcpy(entry + state_mesh_lighting, part + part_options, part_options_size);
  }
  return true;
}

bool read_current_move(uint32_t object_id, uint8_t row[object_move_row_size]) {
  return find_move(object_id, endless, search_less_or_equal, row);
}

int32_t submit_move_job(uint64_t script, std::vector<uint8_t>& job, bool check_rights,
                        std::string& error) {
  const uint32_t object_id = uint32_t(script);
  const int64_t now = int64_t(current_utc_filetime());
  uint8_t last[object_move_row_size];
  const bool queued = read_current_move(object_id, last);
  move_state state{};
  uint32_t queued_count = 0;
  if (queued) {
    // The row holds the state as its move leaves it, so the new job is checked from where the
    // queued moves end, not from where the object is now.
    std::memcpy(state.data(), last + object_move_state, object_move_state_size);
    queued_count = get_u32le(last + object_move_queued);
    if (queued_count >= pending_move_limit) {
      error = "error: too many pending moves\n";
      return bad_move_job;
    }
  } else if (!load_move_state(object_id, state)) {
    error = "error: object id " + std::to_string(int32_t(object_id)) + " was not found\n";
    return bad_move_job;
  }
  move_summary summary;
  std::vector<move_area_entry> areas;
  const move_path_owner owner{object_id, check_rights};
  // Nothing has been written yet, so a refusal leaves the queue as it was. On success `state` has
  // become the state after this job, which the new rows carry.
  if (const int32_t rc = validate_move_job(job, owner, summary, state, areas, error); rc < 0)
    return rc;

  const int64_t delay = sending_delay(job.size());
  const move_timing t = schedule_after(queued, last, now, delay);
  const int64_t length = int64_t(summary.max_duration) * units_per_ms;
  // The times go in before the signature is computed: it covers the whole job, header included,
  // and the rows name the container by it.
  put_i64le(job.data() + move_job_header_start, t.start);
  put_i64le(job.data() + move_job_header_stop, summary.any_repeating ? endless : t.start + length);
  signature sig;
  compute_signature(job.data(), job.size(), sig);
  store_container(move_container_kind, sig.bytes, 0, uint32_t(job.size()), job.data());
  update_server_container_references(move_container_kind, sig.bytes, true);

  uint8_t row[object_move_row_size];
  fill_move_row(row, script, sig.bytes, summary, state, queued_count + 1);
  put_i64le(row + object_move_start, t.start);
  int64_t stop_time = endless;
  if (!summary.any_repeating) {
    // The placement must fall behind the attach row. A job of 60 s is placed 50 s after its start;
    // for one of 3 s starting 0.4 s from now, the first value lies in the past and earliest + 2
    // counts.
    stop_time = std::max(t.start + length - final_lead, t.earliest + 2);
    put_i64le(row + object_move_stop_time, stop_time);
    put_i64le(row + object_move_end_time, std::max(t.start + length, stop_time + 1));
  }
  put_i64le(row + object_move_due, t.earliest);
  put_u32le(row + object_move_kind, move_kind_attach);
  insert_move(row);
  if (areas.size() > 1) insert_step_rows(row, areas, summary, t, stop_time);
  put_u32le(row + object_move_kind, move_kind_placement);
  put_i64le(row + object_move_due, stop_time);
  insert_move(row);
  if (!summary.any_repeating) {
    // As the row due last, the marker gives remaining_move_seconds the end time and lets a move
    // submitted shortly after the end still follow on.
    put_u32le(row + object_move_kind, move_kind_end);
    put_i64le(row + object_move_due, get_i64le(row + object_move_end_time) + end_marker_delay);
    insert_move(row);
  }
  return 0;
}

void remove_object_moves(bool apply_all, uint32_t object_id) {
  const int64_t now = int64_t(current_utc_filetime());
  uint8_t row[object_move_row_size];
  int64_t from = std::numeric_limits<int64_t>::min();
  uint16_t mode = search_greater_or_equal;
  // The first search includes its due time and later ones exclude it, so the walk goes forward
  // although the rows are deleted under it. Due order makes the latest placement the last one
  // applied.
  while (find_move(object_id, from, mode, row)) {
    from = get_i64le(row + object_move_due);
    mode = search_greater;
    const uint32_t kind = get_u32le(row + object_move_kind);
    // A step applied here must not come back: it is played without its repeat.
    if (kind == move_kind_placement || apply_all) {
      row[object_move_repeat_b] = 0;
      treat_move(now, row);
    }
    delete_row(moves(), row, sizeof row, "id");
  }
}

float remaining_move_seconds(uint32_t object_id) {
  uint8_t row[object_move_row_size];
  if (!read_current_move(object_id, row)) return 0.0f;
  if (get_u32le(row + object_move_kind) != move_kind_end) return 86400.0f;
  const int64_t left = get_i64le(row + object_move_end_time) - int64_t(current_utc_filetime());
  // Turns 100 ns units into seconds: 25000000 become 2.5. Between the end and the marker's due
  // time nothing is left, which gives 0.
  return left > 0 ? float(double(left) * 1e-7) : 0.0f;
}

uint32_t queued_move_count(uint32_t object_id) {
  uint8_t row[object_move_row_size];
  if (!read_current_move(object_id, row)) return 0;
  return get_u32le(row + object_move_queued) + 1;
}

void merge_into_move_states(uint32_t object_id, uint32_t offset, const uint8_t* bytes,
                            uint32_t size) {
  if (offset + size > object_move_state_size) return;
  uint8_t row[object_move_row_size];
  int64_t from = std::numeric_limits<int64_t>::min();
  uint16_t mode = search_greater_or_equal;
  while (find_move(object_id, from, mode, row)) {
    from = get_i64le(row + object_move_due);
    mode = search_greater;
    // The last row's state is also where submit_move_job starts, so the change reaches moves
    // submitted later. The due time stays as it is, which keeps the walk's place.
    std::memcpy(row + object_move_state + offset, bytes, size);
    update_row(moves(), row, sizeof row, "id");
  }
}

// Maps a single byte offset and knows no length, so a run of changed bytes must lie within one of
// the three ranges. The fourth position byte of mesh 2 gives 18 + 62 + 0 + 3 = 83.
int32_t move_state_offset_of_part(uint32_t mesh_nr, uint32_t part_offset) {
  if (mesh_nr < 1 || mesh_nr > move_mesh_limit) return -1;
  const int32_t entry = int32_t(move_state_meshes + (mesh_nr - 1) * move_state_mesh_size);
  if (part_offset >= part_position && part_offset < part_position + part_position_size)
    return entry + int32_t(state_mesh_position + part_offset - part_position);
  if (part_offset >= part_options && part_offset < part_options + part_options_size)
    return entry + int32_t(state_mesh_lighting + part_offset - part_options);
  if (part_offset >= part_texture_signature && part_offset < part_texture_signature + 16)
    return entry + int32_t(state_mesh_texture + part_offset - part_texture_signature);
  return -1;
}

// A cleared bit means animated: with the mask 0xFFFE, property 0 is animated and property 1 is
// not. The row due last is read, so with several moves queued the answer concerns the last of
// them.
bool is_object_property_animated(uint32_t object_id, uint32_t property) {
  uint8_t row[object_move_row_size];
  if (!read_current_move(object_id, row)) return false;
  return (get_u16le(row + object_move_property_masks) >> property & 1) == 0;
}

bool is_mesh_property_animated(uint32_t object_id, uint32_t mesh_nr, uint32_t property) {
  // Mesh 0 is refused because mask 0 is the object's; the mask of mesh 3 lies 6 bytes in.
  if (mesh_nr < 1 || mesh_nr > move_mesh_limit) return false;
  uint8_t row[object_move_row_size];
  if (!read_current_move(object_id, row)) return false;
  return (get_u16le(row + object_move_property_masks + 2 * mesh_nr) >> property & 1) == 0;
}

}  // namespace tavrin::script
