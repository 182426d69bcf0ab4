// script/machine/move_job_checks.h: checking a move job before it is
// queued. The check walks the jobs as the clients will play them, applies
// them to a copy of the object's move state, and lists the areas that the
// object's path enters (each located to within a metre, its time
// interpolated) with the owner's rights and the areas' room checked.
//
// The bytes are never trusted: a job read back from a stored suspension
// may be damaged, and a damaged structure is refused as such before any
// other refusal.
//
// Threads: the channel-6 thread inside the run's transaction (the area
// checks read OBJECT4, AREA_QUOTAS and the domain members).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "script/machine/move_job_format.h"
#include "server/core/tables/layout_object_move.h"

namespace tavrin::script {

// The masks of a move that animates nothing: every bit set.
constexpr std::array<uint16_t, move_mask_count> untouched_property_masks() {
  std::array<uint16_t, move_mask_count> masks{};
  masks.fill(0xFFFF);
  return masks;
}

// What the jobs of a move add up to.
struct move_summary {
  bool any_repeating = false;
  bool sync = false;            // of the first job
  uint32_t sync_offset = 0;     // ms
  uint32_t max_duration = 0;    // ms, the longest job
  uint32_t first_duration = 0;  // ms
  // The jobs' property masks (as compute_move_property_masks gives them),
  // found on the checking walk.
  std::array<uint16_t, move_mask_count> property_masks = untouched_property_masks();
};

// A place on the object's path: x = area x << 16 | mm, y likewise,
// z = level << 16 | mm (the level signed).
struct move_position {
  int64_t x = 0, y = 0, z = 0;
};

// An area the path enters: when (ms into its job), where, and whether it
// comes from the second or a later position command of its job.
struct move_area_entry {
  uint32_t time = 0;
  move_position position;
  bool repeats = false;
};

// The object's state as the moves leave it: area x, y; offsets x, height,
// y (u16 mm); rotation (8); level (i8); mesh count; 32 mesh entries of 62.
using move_state = std::array<uint8_t, object_move_state_size>;
constexpr uint32_t move_state_offsets = 2;
constexpr uint32_t move_state_rotation = 8;
constexpr uint32_t move_state_level = 16;
constexpr uint32_t move_state_mesh_count = 17;
constexpr uint32_t move_state_meshes = 18;
constexpr uint32_t move_state_mesh_size = 62;

move_position state_position(const move_state& state);
void set_state_position(move_state& state, const move_position& p);

// The most areas one move may list.
constexpr uint32_t move_area_limit = 4096;

// Whose path is checked: the script's object, and whether the owner's
// rights on the areas count (a stop move does not check them).
struct move_path_owner {
  uint32_t object_id = 0;
  bool check_rights = true;
};

// Status of the checks: 0, -99 (the job is bad) or -1 (an area refused);
// `error` then holds the refusal line.
constexpr int32_t bad_move_job = -99;
constexpr int32_t area_refused = -1;

// Whether every command is complete, of a known code, with a mesh number
// 1..32, and the header and job heads are whole; else "damaged move job".
bool move_job_is_whole(std::span<const uint8_t> job);

int32_t validate_move_job(std::span<const uint8_t> job, const move_path_owner& owner,
                          move_summary& summary, move_state& state,
                          std::vector<move_area_entry>& areas, std::string& error);

// Records where the path from a (at ta) to b (at tb) changes area, the
// short way round the world's edge.
int32_t record_move_segment(const move_position& a, const move_position& b, uint32_t ta,
                            uint32_t tb, bool repeats, const move_path_owner& owner,
                            std::vector<move_area_entry>& areas, std::string& error);

// Appends p unless the last entry lies in its area, after the owner's
// rights on the area and its room are checked.
int32_t record_move_area(uint32_t time, const move_position& p, bool repeats,
                         const move_path_owner& owner, std::vector<move_area_entry>& areas,
                         std::string& error);

}  // namespace tavrin::script
