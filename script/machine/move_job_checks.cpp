#include "script/machine/move_job_checks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/format.h"
#include "script/machine/move_job_format.h"
#include "server/core/object_events.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_quotas.h"
#include "server/world/object_records.h"

namespace tavrin::script {

namespace {

constexpr int64_t area_span = 65536;             // mm: one area
constexpr int64_t world_span = 256 * area_span;  // the world wraps around here
constexpr int64_t half_world = 128 * area_span;
constexpr int64_t located_within_mm = 1000;
constexpr uint32_t seen_flag_count = 2 + 10 * move_mesh_limit;
constexpr int64_t longest_job_ms = 2147483647;

int64_t area_of(int64_t coordinate) { return (coordinate >> 16) & 0xFF; }

bool same_area(const move_position& a, const move_position& b) {
  return area_of(a.x) == area_of(b.x) && area_of(a.y) == area_of(b.y);
}

uint16_t area_key(const move_position& p) {
  return make_area(uint8_t(area_of(p.x)), uint8_t(area_of(p.y)));
}

move_position payload_position(const uint8_t* payload) {
  return {get_i32le(payload), get_i32le(payload + 4), get_i32le(payload + 8)};
}

// One command of a job: its code, payload and the place after it.
struct command_view {
  uint32_t code = 0;
  const uint8_t* payload = nullptr;
};

// ---- the structure ------------------------------------------------------

bool command_is_whole(std::span<const uint8_t> job, size_t at, size_t& next) {
  if (job.size() - at < 4) return false;
  const uint32_t code = get_u32le(job.data() + at);
  const int32_t size = move_payload_size(code);
  if (size < 0 || job.size() - at - 4 < size_t(size)) return false;
  const uint8_t* payload = job.data() + at + 4;
  if (mesh_property_of(code) >= 0 && (payload[0] < 1 || payload[0] > move_mesh_limit)) return false;
  if (code == move_wait && get_i32le(payload) < int32_t(move_job_min_wait_ms)) return false;
  next = at + 4 + size_t(size);
  return true;
}

// ---- applying a command to the state --------------------------------------

void apply_mesh_command(uint32_t code, const uint8_t* payload, move_state& state) {
  uint8_t* entry = state.data() + move_state_meshes + (payload[0] - 1u) * move_state_mesh_size;
  const uint8_t* value = payload + 1;
  switch (code) {
    case move_mesh_position: std::memcpy(entry + state_mesh_position, value, 6); break;
    case move_mesh_rotation: std::memcpy(entry + state_mesh_rotation, value, 8); break;
    case move_mesh_active: entry[state_mesh_active] = value[0]; break;
    case move_mesh_colour: std::memcpy(entry + state_mesh_colour, value, 3); break;
    case move_mesh_transparency: entry[state_mesh_transparency] = value[0]; break;
    case move_mesh_old_light:
      std::memcpy(entry + state_mesh_light, value, 6);
      entry[state_mesh_light + 6] = 0;
      break;
    case move_mesh_uv: std::memcpy(entry + state_mesh_uv, value, 9); break;
    case move_mesh_light: std::memcpy(entry + state_mesh_light, value, 7); break;
    case move_mesh_glow: std::memcpy(entry + state_mesh_glow, value, 3); break;
    case move_mesh_lighting:
      entry[state_mesh_lighting] =
          uint8_t((entry[state_mesh_lighting] & ~lighting_bits) | (value[0] & lighting_bits));
      break;
    case move_mesh_texture: std::memcpy(entry + state_mesh_texture, value, 16); break;
    default: break;
  }
}

// ---- one job ------------------------------------------------------------

struct job_walk {
  const move_path_owner& owner;
  move_state& state;
  std::vector<move_area_entry>& areas;
  std::string& error;
  uint32_t job_nr = 1;
  bool repeating = false;
  move_position position;  // where the object stands in the job so far
  // A property was seen since the last wait when its mark is the wait's.
  uint32_t seen[seen_flag_count] = {};
  uint32_t positions = 0, positions_second_pass = 0;
  std::array<uint16_t, move_mask_count>* masks = nullptr;  // the summary's
};

// The job's clocks and what the current wait has seen. They change at
// almost every command, so they are kept apart from the walk: only the
// inlined walk of a command takes them by reference (the out-of-line
// paths by value), so that a write into the state's bytes does not make
// the compiler read them back.
struct walk_clock {
  int64_t clock = 0, previous = 0, duration = 0;  // ms
  uint32_t wait_mark = 1;
  bool wait_seen = false;
  bool apply = true;  // false once a second pass has gone past the duration
};

int32_t fail(std::string& error, std::string line) {
  error = std::move(line);
  return bad_move_job;
}

template <int pass>
[[gnu::always_inline]] inline int32_t walk_wait(job_walk& w, walk_clock& c, const uint8_t* payload) {
  const int64_t wait = get_i32le(payload);
  c.previous = c.clock;
  c.clock += wait;
  if (pass == 1) c.duration += wait;
  if (pass == 2 && c.clock > c.duration) c.apply = false;
  ++c.wait_mark;
  if (c.wait_seen)
    return fail(w.error, format_string("error: duplicate command wait_duration in job %u\n", w.job_nr));
  c.wait_seen = true;
  return 0;
}

int32_t walk_position(job_walk& w, const walk_clock c, const uint8_t* payload, int pass) {
  if (w.job_nr != 1)
    return fail(w.error, "error: set_object_world_position() is only allowed in first job\n");
  const move_position from = w.position;
  w.position = payload_position(payload);
  if (c.apply) set_state_position(w.state, w.position);
  ++w.positions;
  if (pass == 2) ++w.positions_second_pass;
  if (pass == 1 || w.positions_second_pass == 1) {
    const int32_t rc = record_move_segment(from, w.position, uint32_t(c.previous),
                                           uint32_t(c.clock), w.positions >= 2, w.owner, w.areas,
                                           w.error);
    if (rc < 0) return rc;
  }
  return 0;
}

std::string duplicate_line(const job_walk& w, const command_view& c) {
  if (const int32_t p = object_property_of(c.code); p >= 0)
    return format_string("error: duplicate %s in job %u\n", object_property_name(p), w.job_nr);
  return format_string("error: duplicate %s for mesh %u in job %u\n", mesh_property_name(mesh_property_of(c.code)),
                       uint32_t(c.payload[0]), w.job_nr);
}

// The seen flag of a command that sets a property: a second one before the
// next wait (whose mark is `wait_mark`) is refused. The property's bit is
// cleared in its mask. The clocks are not passed: this may stay out of line.
template <uint32_t code>
int32_t mark_seen(job_walk& w, uint32_t wait_mark, const uint8_t* payload) {
  static_assert(object_property_of(code) >= 0 || mesh_property_of(code) >= 0);
  int32_t index = 0;
  if constexpr (object_property_of(code) >= 0) {
    index = object_property_of(code);
    (*w.masks)[0] &= uint16_t(~(1u << index));
  } else {
    constexpr int32_t q = mesh_property_of(code);
    index = 2 + 10 * (payload[0] - 1) + q;
    (*w.masks)[payload[0]] &= uint16_t(~(1u << q));
  }
  if (w.seen[index] == wait_mark) return fail(w.error, duplicate_line(w, {code, payload}));
  w.seen[index] = wait_mark;
  return 0;
}

template <uint32_t code, int pass>
[[gnu::always_inline]] inline int32_t walk_command(job_walk& w, walk_clock& c,
                                                   const uint8_t* payload) {
  if constexpr (code == move_wait) {
    return walk_wait<pass>(w, c, payload);
  } else {
    if constexpr (code == move_object_position) {
      if (const int32_t rc = walk_position(w, c, payload, pass); rc < 0) return rc;
    } else if constexpr (code == move_object_rotation) {
      if (c.apply) std::memcpy(w.state.data() + move_state_rotation, payload, 8);
    } else if (c.apply) {
      apply_mesh_command(code, payload, w.state);
    }
    const int32_t rc = mark_seen<code>(w, c.wait_mark, payload);
    if (rc == 0) c.wait_seen = false;
    return rc;
  }
}

// What a command's walk gives when its bytes are damaged.
constexpr int32_t damaged_command = 1;

// Checks that the command of `code` at `at` is whole, walks it and moves
// `at` past it: 0, a refusal status or damaged_command. Each code has its
// own copy, its payload size a constant, so that the place of the next
// command follows the (predicted) dispatch instead of waiting for a table
// read.
template <uint32_t code, int pass>
[[gnu::always_inline]] inline int32_t walk_whole_command(job_walk& w, walk_clock& c,
                                                         std::span<const uint8_t> job, size_t& at) {
  constexpr size_t size = size_t(move_payload_size(code));
  if (job.size() - at - 4 < size) return damaged_command;
  const uint8_t* payload = job.data() + at + 4;
  if constexpr (mesh_property_of(code) >= 0) {
    if (payload[0] < 1 || payload[0] > move_mesh_limit) return damaged_command;
  }
  if constexpr (code == move_wait) {
    if (get_i32le(payload) < int32_t(move_job_min_wait_ms)) return damaged_command;
  }
  at += 4 + size;
  return walk_command<code, pass>(w, c, payload);
}

// The command `code` at `at`, not the end of its job; at least 4 bytes remain.
template <int pass>
[[gnu::always_inline]] inline int32_t walk_next_command(job_walk& w, walk_clock& c, uint32_t code,
                                                        std::span<const uint8_t> job, size_t& at) {
  switch (code) {
    case move_wait: return walk_whole_command<move_wait, pass>(w, c, job, at);
    case move_mesh_position: return walk_whole_command<move_mesh_position, pass>(w, c, job, at);
    case move_mesh_rotation: return walk_whole_command<move_mesh_rotation, pass>(w, c, job, at);
    case move_mesh_active: return walk_whole_command<move_mesh_active, pass>(w, c, job, at);
    case move_mesh_colour: return walk_whole_command<move_mesh_colour, pass>(w, c, job, at);
    case move_mesh_transparency: return walk_whole_command<move_mesh_transparency, pass>(w, c, job, at);
    case move_mesh_old_light: return walk_whole_command<move_mesh_old_light, pass>(w, c, job, at);
    case move_mesh_uv: return walk_whole_command<move_mesh_uv, pass>(w, c, job, at);
    case move_object_position: return walk_whole_command<move_object_position, pass>(w, c, job, at);
    case move_object_rotation: return walk_whole_command<move_object_rotation, pass>(w, c, job, at);
    case move_mesh_light: return walk_whole_command<move_mesh_light, pass>(w, c, job, at);
    case move_mesh_glow: return walk_whole_command<move_mesh_glow, pass>(w, c, job, at);
    case move_mesh_lighting: return walk_whole_command<move_mesh_lighting, pass>(w, c, job, at);
    case move_mesh_texture: return walk_whole_command<move_mesh_texture, pass>(w, c, job, at);
    default: return damaged_command;
  }
}
static_assert(move_command_count == 15, "walk_next_command lists every code but the separator");

// One pass over the commands of a job from `at` to its separator, which
// `end` (the end of the bytes before the first pass) then names: 0, a
// refusal status or damaged_command; `last_code` is the last command
// walked. Each pass has its own copy, so that the per-pass choices are
// made once and not at every command; the clocks and the bounds are
// walked in local copies that nothing out of line can reach.
template <int pass>
int32_t walk_job_pass(job_walk& w, walk_clock& clock, std::span<const uint8_t> job, size_t at,
                      size_t& end, uint32_t& last_code) {
  walk_clock c = clock;
  size_t stop = end;
  uint32_t last = last_code;
  int32_t rc = 0;
  for (size_t next = at; next < stop;) {
    if (job.size() - next < 4) {
      rc = damaged_command;
      break;
    }
    const uint32_t code = get_u32le(job.data() + next);
    if (code == move_end_of_job) {
      stop = next;
      break;
    }
    rc = walk_next_command<pass>(w, c, code, job, next);
    if (rc != 0) break;
    last = code;
  }
  clock = c;
  end = stop;
  last_code = last;
  return rc;
}

// `d`: the job's duration (ms), the sum of its waits.
int32_t check_job_totals(job_walk& w, int64_t d, int32_t sync_delay, bool sync,
                         bool ends_with_wait, move_summary& summary) {
  if (w.repeating && d == 0) return fail(w.error, "error: at least one command wait duration expected\n");
  if (d > longest_job_ms) return fail(w.error, "error: duration exceeds limit\n");
  if (sync_delay < -d || sync_delay > d)
    return fail(w.error, "error: sync_delay out of job duration range\n");
  if (w.job_nr == 1) {
    summary.first_duration = uint32_t(d);
    if (sync) {
      summary.sync = true;
      summary.sync_offset = d > 0 ? uint32_t((int64_t(sync_delay) + d) % d) : 0;
    }
  }
  summary.max_duration = std::max(summary.max_duration, uint32_t(d));
  if (!w.repeating && ends_with_wait)
    return fail(w.error, format_string("error: command wait_duration is not allowed at the end of "
                                       "non-repeating job %u\n", w.job_nr));
  return 0;
}

}  // namespace

move_position state_position(const move_state& state) {
  const uint8_t* o = state.data() + move_state_offsets;
  const int64_t level = int8_t(state[move_state_level]);
  return {int64_t(state[0]) << 16 | get_u16le(o), int64_t(state[1]) << 16 | get_u16le(o + 4),
          level * area_span + get_u16le(o + 2)};
}

void set_state_position(move_state& state, const move_position& p) {
  uint8_t* o = state.data() + move_state_offsets;
  state[0] = uint8_t(area_of(p.x));
  state[1] = uint8_t(area_of(p.y));
  put_u16le(o, uint16_t(p.x));
  put_u16le(o + 2, uint16_t(p.z));
  put_u16le(o + 4, uint16_t(p.y));
  state[move_state_level] = uint8_t(p.z >> 16);
}

bool move_job_is_whole(std::span<const uint8_t> job) {
  if (job.size() < move_job_header_size || get_u32le(job.data()) != move_job_version) return false;
  size_t at = move_job_header_size;
  while (at < job.size()) {
    if (job.size() - at < move_job_head_size) return false;
    at += move_job_head_size;
    while (at < job.size()) {
      size_t next = 0;
      if (!command_is_whole(job, at, next)) return false;
      const bool separator = get_u32le(job.data() + at) == move_end_of_job;
      at = next;
      if (separator) break;
    }
  }
  return true;
}

int32_t record_move_area(uint32_t time, const move_position& p, bool repeats,
                         const move_path_owner& owner, std::vector<move_area_entry>& areas,
                         std::string& error) {
  if (!areas.empty() && same_area(areas.back().position, p)) return 0;
  if (areas.size() >= move_area_limit) return fail(error, "error: move path is too long\n");
  uint8_t record[object_row_size];
  if (!find_object_row(owner.object_id, record) || record[object_exists] == 0)
    return fail(error, format_string("error: object id %d was not found\n", int32_t(owner.object_id)));
  const uint16_t area = area_key(p);
  const area_record land = get_area_record(area);
  const uint32_t x = uint32_t(area_of(p.x)), y = uint32_t(area_of(p.y));
  if ((land.domain_id != 0 || land.kind != 0) && owner.check_rights &&
      is_domain_member(record + object_owner, land.domain_id) < 1) {
    error = format_string("error: no rezz rights on area %u,%u\n", x, y);
    return area_refused;
  }
  if (area != object_area(record) && !check_area_weight_room(get_u16le(record + object_weight), area)) {
    error = format_string("error: move: area %u,%u is FULL\n", x, y);
    return area_refused;
  }
  areas.push_back({time, p, repeats});
  return 0;
}

namespace {

int32_t split_move_segment(const move_position& a, const move_position& b, uint32_t ta, uint32_t tb,
                           bool repeats, const move_path_owner& owner,
                           std::vector<move_area_entry>& areas, std::string& error) {
  if (same_area(a, b)) return 0;
  if (std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)) > located_within_mm) {
    const move_position middle{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
    const uint32_t tm = uint32_t((uint64_t(ta) + tb) / 2);
    if (const int32_t rc = split_move_segment(a, middle, ta, tm, repeats, owner, areas, error); rc < 0)
      return rc;
    return split_move_segment(middle, b, tm, tb, repeats, owner, areas, error);
  }
  const move_position wrapped{b.x % world_span, b.y % world_span, b.z};
  return record_move_area(tb, wrapped, repeats, owner, areas, error);
}

}  // namespace

int32_t record_move_segment(const move_position& a, const move_position& b, uint32_t ta,
                            uint32_t tb, bool repeats, const move_path_owner& owner,
                            std::vector<move_area_entry>& areas, std::string& error) {
  if (same_area(a, b)) return record_move_area(ta, a, repeats, owner, areas, error);
  move_position from = a, to = b;
  // Only the area bytes count: the top byte of a damaged coordinate is cut.
  from.x &= world_span - 1, from.y &= world_span - 1, to.x &= world_span - 1, to.y &= world_span - 1;
  if (to.x - from.x > half_world) from.x += world_span;
  if (from.x - to.x > half_world) to.x += world_span;
  if (to.y - from.y > half_world) from.y += world_span;
  if (from.y - to.y > half_world) to.y += world_span;
  return split_move_segment(from, to, ta, tb, repeats, owner, areas, error);
}

int32_t validate_move_job(std::span<const uint8_t> job, const move_path_owner& owner,
                          move_summary& summary, move_state& state,
                          std::vector<move_area_entry>& areas, std::string& error) {
  summary = {};
  areas.clear();
  // The structure is checked as the first pass walks it; a damaged job is
  // refused as such even when the walk stops earlier for another reason.
  const auto damaged = [&] { return fail(error, "error: damaged move job\n"); };
  const auto refuse = [&](int32_t rc) { return move_job_is_whole(job) ? rc : damaged(); };
  if (job.size() < move_job_header_size || get_u32le(job.data()) != move_job_version) return damaged();
  size_t at = move_job_header_size;
  uint32_t job_nr = 1;
  while (at < job.size()) {
    if (job.size() - at < move_job_head_size) return damaged();
    const move_position start = state_position(state);
    if (job_nr == 1) {
      const move_path_owner unchecked{owner.object_id, false};
      if (const int32_t rc = record_move_area(0, start, false, unchecked, areas, error); rc < 0)
        return refuse(rc);
    }
    const uint8_t* head = job.data() + at;
    const bool repeating = head[0] != 0, sync = head[1] != 0;
    const int32_t sync_delay = get_i32le(head + 2);
    summary.any_repeating = summary.any_repeating || repeating;
    at += move_job_head_size;
    // The first pass finds where the job ends: at its separator or the end.
    size_t end = job.size();
    job_walk w{owner, state, areas, error, job_nr, repeating, start};
    w.masks = &summary.property_masks;
    walk_clock clock;
    for (int pass = 1; pass <= (repeating ? 2 : 1); ++pass) {
      uint32_t last_code = move_end_of_job;
      const int32_t walked = pass == 1 ? walk_job_pass<1>(w, clock, job, at, end, last_code)
                                       : walk_job_pass<2>(w, clock, job, at, end, last_code);
      if (walked == damaged_command) return damaged();
      if (walked < 0) return refuse(walked);
      if (pass == 1) {
        const bool ends_with_wait = last_code == move_wait;
        if (const int32_t rc =
                check_job_totals(w, clock.duration, sync_delay, sync, ends_with_wait, summary);
            rc < 0)
          return refuse(rc);
      }
    }
    ++job_nr;
    at = end < job.size() ? end + 4 : end;
  }
  if (job_nr == 1) return fail(error, "error: at least 1 job required\n");
  if (summary.any_repeating && summary.max_duration < move_job_min_wait_ms)
    return fail(error, "error: duration must be at least 16 msecs\n");
  return 0;
}

}  // namespace tavrin::script
