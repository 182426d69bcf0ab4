/*
 * Saves a script's memory and its interrupted run as separate container parts, and brings the run
 * back later. The item row ties them together: it holds the signatures of the globals, state and
 * parameters, and a flag for a saved move job. Storing a suspended run takes a reference on each
 * part; resuming copies the content into the instance, drops those references and clears the row's
 * fields. Faults come back as text, with "" for success.
 */
#include "script/machine/suspended_runs.h"

#include <cstring>
#include <span>

#include "foundation/bytes.h"
#include "script/compiler/pcode_format.h"
#include "script/machine/event_parameters.h"
#include "script/machine/script_items.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"

namespace tavrin {
namespace {

// The number goes into the part's signature, which keeps the parts of one item apart. The move
// part is found again by this number alone, so changing it would lose saved jobs.
constexpr uint32_t part_globals = 1, part_state = 2, part_params = 3, part_move = 4;

void part_signature(uint8_t out[16], const uint8_t* row, uint32_t part) {
  script_data_signature(out, get_u32le(row + item_object_id), get_u32le(row + item_number), part);
}

uint32_t header_u32(const running_script& instance, uint32_t field) {
  return get_u32le(instance.code->data() + field);
}

// Writes a part and gives it the row's reference (page 0 as written is
// the one whose count goes up).
void store_part(uint8_t* row, uint32_t field, uint32_t part, std::span<const uint8_t> bytes) {
  // The container is written first because that fills `head`, which the reference count then works
  // on. A `field` of 0 means that the row has no place for the signature.
  uint8_t signature[16];
  part_signature(signature, row, part);
  std::vector<uint8_t> head(container_row_size);
  update_container(script_data_kind, signature, uint32_t(bytes.size()), bytes.data(), head.data());
  update_container_references_of_head(head.data(), true);
  if (field) std::memcpy(row + field, signature, 16);
}

// A stored part as read: page 0 (`stored` false when there is none) and,
// when asked for, the content.
struct stored_part {
  bool stored = false;
  std::vector<uint8_t> head;
  std::vector<uint8_t> bytes;
};

// Without content only page 0 is read, enough to tell whether the part exists and to release it.
stored_part read_part(const uint8_t signature[16], bool with_content) {
  stored_part part;
  part.head.resize(container_row_size);
  part.stored = read_container_head(script_data_kind, signature, part.head.data());
  if (part.stored && with_content) part.bytes = retrieve_container_after_head(part.head.data());
  return part;
}

// Drops one reference of a stored part (a missing one has none to drop).
void release_stored(const uint8_t signature[16]) {
  if (is_null_signature(signature)) return;
  std::vector<uint8_t> head(container_row_size);
  if (read_container_head(script_data_kind, signature, head.data()))
    update_container_references_of_head(head.data(), false);
}

// Drops the reference of a part read before; `head_is_current`: nothing was
// written to it since, so page 0 as read is the stored one.
void release_read_part(stored_part& part, const uint8_t signature[16], bool head_is_current) {
  if (!head_is_current) return release_stored(signature);
  if (part.stored && !is_null_signature(signature)) update_container_references_of_head(part.head.data(), false);
}

// Accepts two forms: the whole state block, or the compact one of `compact_state_bytes`, told
// apart by size. In the compact form the event area follows the used state directly, so with a
// state size of 200 it starts at byte 200 and is copied back to `event_area_offset`.
std::string load_state(const std::vector<uint8_t>& bytes, const running_script& instance) {
  const uint32_t state_size = header_u32(instance, script::header_state_size);
  std::vector<uint8_t>& state = *instance.state;
  if (bytes.size() == state.size()) {
    std::memcpy(state.data(), bytes.data(), bytes.size());
    return "";
  }
  // A state reaching past `event_area_offset` would be overwritten by the event area.
  if (state_size > event_area_offset || bytes.size() != state_size + event_area_size)
    return "suspended state of " + std::to_string(bytes.size()) + " bytes";
  std::memcpy(state.data(), bytes.data(), state_size);
  std::memcpy(state.data() + event_area_offset, bytes.data() + state_size, event_area_size);
  return "";
}

// Takes a full block or just the used front of it; in the second case the rest of the instance's
// block stays as it was.
std::string load_params(const std::vector<uint8_t>& bytes, const running_script& instance) {
  const uint32_t used = header_u32(instance, script::header_param_block_size);
  std::vector<uint8_t>& params = *instance.params;
  if (bytes.size() != params.size() && (bytes.size() != used || used > params.size()))
    return "suspended parameters of " + std::to_string(bytes.size()) + " bytes";
  if (!bytes.empty()) std::memcpy(params.data(), bytes.data(), bytes.size());
  return "";
}

}  // namespace

// Leaves out the gap between the used state and the event area. `load_state` must be able to undo
// this, so the two have to change together.
std::vector<uint8_t> compact_state_bytes(const running_script& instance) {
  const uint32_t state_size = header_u32(instance, script::header_state_size);
  const uint8_t* state = instance.state->data();
  std::vector<uint8_t> bytes(state, state + state_size);
  bytes.insert(bytes.end(), state + event_area_offset, state + state_scratch_size);
  return bytes;
}

std::vector<uint8_t> compact_params_bytes(const running_script& instance) {
  const uint32_t used = header_u32(instance, script::header_param_block_size);
  return std::vector<uint8_t>(instance.params->begin(), instance.params->begin() + used);
}

// A row that already has a signature gets its content rewritten under it, with no further
// reference taken. Only the first save goes through `store_part`, which adds the reference and
// fills the field.
void store_global_memory(uint8_t* row, const running_script& instance) {
  if (!is_null_signature(row + item_global_memory)) {
    update_container(script_data_kind, row + item_global_memory, uint32_t(instance.bss->size()),
                     instance.bss->data());
    return;
  }
  store_part(row, item_global_memory, part_globals, *instance.bss);
}

void store_suspended_run(uint8_t* row, const running_script& instance,
                         const script::open_move_job& move) {
  store_part(row, item_suspended_state, part_state, compact_state_bytes(instance));
  store_part(row, item_suspended_parameters, part_params, compact_params_bytes(instance));
  // The row has no signature field for the move job, so the flag is what tells a resume to look
  // for one.
  if (move.open) {
    store_part(row, 0, part_move, move.bytes);
    row[item_move_saved] = 1;
  }
}

// With a null `instance` nothing is loaded, but the state and parameters must still exist and are
// released all the same. The references are dropped and the row cleared after a fault too, so a
// failed resume cannot be repeated from the same row.
std::string resume_suspended_state(uint8_t* row, const running_script* instance,
                                   script::open_move_job& move) {
  std::string fault;
  // Copied out because the row's fields are zeroed before the last use of the signatures.
  uint8_t state_signature[16], params_signature[16];
  std::memcpy(state_signature, row + item_suspended_state, 16);
  std::memcpy(params_signature, row + item_suspended_parameters, 16);
  stored_part state = read_part(state_signature, instance != nullptr);
  stored_part params;
  bool params_read = false;
  if (!state.stored) {
    fault = "suspended state missing";
  } else if (instance) {
    fault = load_state(state.bytes, *instance);
  }
  // A null signature is no fault: the instance's parameters are then left alone.
  if (fault.empty() && !is_null_signature(params_signature)) {
    params = read_part(params_signature, instance != nullptr);
    params_read = true;
    if (!params.stored)
      fault = "suspended parameters missing";
    else if (instance)
      fault = load_params(params.bytes, *instance);
  }
  // Released in the row's order, state then parameters; a parameter part
  // under the state's own signature has just been written.
  release_read_part(state, state_signature, true);
  std::memset(row + item_suspended_state, 0, 16);
  // When the parameters were not read because of an earlier fault, or share the state's signature,
  // page 0 is read again before its count goes down.
  release_read_part(params, params_signature,
                    params_read && std::memcmp(params_signature, state_signature, 16) != 0);
  std::memset(row + item_suspended_parameters, 0, 16);
  if (!row[item_move_saved]) return fault;
  uint8_t signature[16];
  part_signature(signature, row, part_move);
  // The job is loaded only if all went well so far, though also without an instance. On the other
  // branch its reference is still dropped, unread.
  if (fault.empty()) {
    stored_part saved = read_part(signature, true);
    if (!saved.stored) {
      fault = "saved move job missing";
    } else if (saved.bytes.size() > saved_move_job_limit) {
      fault = "saved move job of " + std::to_string(saved.bytes.size()) + " bytes";
    } else {
      move.open = true;
      move.bytes = std::move(saved.bytes);
    }
    // Also reached when the job is missing or too large; a missing one has nothing to release.
    release_read_part(saved, signature, true);
  } else {
    release_stored(signature);
  }
  // Cleared so that a later resume of this row does not drop the reference a second time.
  row[item_move_saved] = 0;
  return fault;
}

}  // namespace tavrin
