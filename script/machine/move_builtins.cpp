/*
 * Builds a script's move job as bytes in the current event's context and hands them to the move
 * service. begin_move writes the header, move_job adds the head of each job, steps follow as a
 * code with its payload, and end_move submits the bytes and frees them. The open flag and the
 * number of bytes are the whole state: a buffer of header size means that no job has been started
 * yet. Stopping goes through the same service, with a job that holds no commands.
 */
#include "script/machine/move_builtins.h"

#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "script/machine/call_preparation.h"
#include "script/machine/move_job_format.h"
#include "script/machine/move_service.h"

namespace tavrin::script {

namespace {

// Keeps a call refused before submission apart from the -1 of the other built-ins here.
constexpr int32_t end_move_refused = -99;

open_move_job& open_job(builtin_call& call) { return call.event().move; }

int32_t refuse_worn_object(builtin_call& call) {
  return call.worn() ? report_failure(call, "not allowed for worn object") : 0;
}

void append_bytes(open_move_job& job, const uint8_t* bytes, uint32_t size) {
  job.bytes.insert(job.bytes.end(), bytes, bytes + size);
}

void append_u32(open_move_job& job, uint32_t value) {
  uint8_t b[4];
  put_u32le(b, value);
  append_bytes(job, b, 4);
}

// The refusals every job-building call shares: a worn object, no open job.
int32_t check_open_job(builtin_call& call) {
  if (refuse_worn_object(call) < 0) return -1;
  if (!open_job(call).open) return report_failure(call, "missing begin_job()");
  return 0;
}

// Swapping with an empty vector gives the memory back, which clear() would not do.
void release_job(builtin_call& call) {
  open_job(call).open = false;
  std::vector<uint8_t>().swap(open_job(call).bytes);
}

int32_t begin_move(builtin_call& call) {
  if (refuse_worn_object(call) < 0) return -1;
  open_move_job& job = open_job(call);
  // The refusal leaves the job already open as it is, and the script can go on with it.
  if (job.open) return report_failure(call, "begin_move() called twice");
  job.open = true;
  job.bytes.assign(move_job_header_size, 0);
  put_u32le(job.bytes.data(), move_job_version);
  return 0;
}

int32_t move_job(builtin_call& call) {
  if (check_open_job(call) < 0) return -1;
  open_move_job& job = open_job(call);
  // check_move_job_size does not serve here: it refuses a buffer holding only the header, which is
  // the normal state before the first move_job.
  if (job.bytes.size() > move_job_size_limit) return report_failure(call, "move job is too large");
  const bool repeating = call.bool_at(0), sync = call.bool_at(1);
  const int32_t sync_delay = call.int_at(2);
  if (sync && !repeating) return report_failure(call, "option sync only allowed for repeating");
  if (sync_delay != 0 && !sync) return report_failure(call, "option sync_delay only allowed if sync");
  // The separator stands between jobs only, so the first head follows the header directly: header,
  // head, steps, separator, head, steps. All checks come before this line, so a refused call
  // appends nothing.
  if (job.bytes.size() > move_job_header_size) append_u32(job, move_end_of_job);
  uint8_t head[move_job_head_size] = {uint8_t(repeating), uint8_t(sync)};
  // A negative delay keeps its bit pattern through the cast, and validate_move_job reads it back
  // as signed.
  put_u32le(head + 2, uint32_t(sync_delay));
  append_bytes(job, head, sizeof head);
  return 0;
}

int32_t job_duration(builtin_call& call) {
  if (check_open_job(call) < 0 || check_move_job_size(call) < 0) return -1;
  const int32_t duration = call.int_at(0);
  // Comparing as signed numbers refuses zero and negative durations too; as unsigned, a negative
  // one would pass as a very long wait.
  if (duration < int32_t(move_job_min_wait_ms)) return report_failure(call, "minimum duration is 16 msec");
  uint8_t payload[4];
  put_u32le(payload, uint32_t(duration));
  append_move_step(call, move_wait, payload, 4);
  return 0;
}

// end_move and end_move2: the job goes to the move service and is released
// whatever the outcome.
int32_t submit_open_job(builtin_call& call, bool check_rights) {
  // Repeats the tests of check_open_job because the answer here is end_move_refused and not -1.
  if (call.worn()) {
    report_failure(call, "not allowed for worn object");
    return end_move_refused;
  }
  if (!open_job(call).open) {
    report_failure(call, "missing begin_job()");
    return end_move_refused;
  }
  std::string error;
  const uint64_t script = uint64_t{call.event().object_id} | uint64_t{call.event().item_number} << 32;
  const int32_t status = submit_move_job(script, open_job(call).bytes, check_rights, error);
  // Comes before the status is looked at, so that a job the service refuses does not stay open and
  // make the next begin_move fail.
  release_job(call);
  charge_slice(call, slice_cost_per_row);
  if (status < 0) write_error_line(call.m, error);
  return status;
}

int32_t end_move(builtin_call& call) { return submit_open_job(call, true); }

int32_t stop_move(builtin_call& call) {
  if (refuse_worn_object(call) < 0) return -1;
  if (open_job(call).open)
    return report_failure(call, "stop_move() not allowed between begin_job() and end_job()");
  return stop_object_moves(call);
}

int32_t nb_queued_moves(builtin_call& call) {
  // The count goes out through call.value, since the return value of a status body is its status.
  call.value = call.worn() ? 0 : queued_move_count(call.object_id());
  return 0;
}

uint32_t rest_move_duration(builtin_call& call) {
  // A scalar body returns 32 bits, so the seconds travel as the bit pattern of the float.
  return float_bits(call.worn() ? 0.0f : remaining_move_seconds(call.object_id()));
}

}  // namespace

int32_t check_move_job_size(builtin_call& call) {
  const std::vector<uint8_t>& bytes = open_job(call).bytes;
  if (bytes.size() <= move_job_header_size) return report_failure(call, "missing move_job()");
  if (bytes.size() > move_job_size_limit) return report_failure(call, "move job is too large");
  return 0;
}

// Checks nothing itself: the caller must first have passed the tests for an open job and its size,
// as job_duration does.
void append_move_step(builtin_call& call, uint32_t code, const uint8_t* payload, uint32_t size) {
  append_u32(open_job(call), code);
  append_bytes(open_job(call), payload, size);
}

int32_t stop_object_moves(builtin_call& call) {
  const uint32_t object_id = call.object_id();
  remove_object_moves(false, object_id);
  // Zero bytes after the version make one job that does not repeat or sync, has no delay and no
  // commands. It is submitted without the rights check, and if that fails the second removal and
  // the charge are skipped.
  std::vector<uint8_t> empty(move_job_header_size + move_job_head_size, 0);
  put_u32le(empty.data(), move_job_version);
  std::string error;
  const uint64_t script = uint64_t{object_id} | uint64_t{call.event().item_number} << 32;
  if (submit_move_job(script, empty, false, error) < 0) {
    write_error_line(call.m, error);
    return -1;
  }
  remove_object_moves(true, object_id);
  charge_slice(call, slice_cost_per_row);
  return 0;
}

int32_t stop_move_if_mesh_animated(builtin_call& call, uint32_t property, int32_t mesh_nr) {
  // The range is tested before the casts to unsigned below, where a negative number would turn
  // into a large one. An open job also gives 0, so the calling body goes on without a stop.
  if (mesh_nr < 1 || mesh_nr > int32_t(move_mesh_limit) || open_job(call).open) return 0;
  if (!is_mesh_property_animated(call.object_id(), uint32_t(mesh_nr), property)) return 0;
  return stop_object_moves(call);
}

// 0 means either that nothing had to be stopped or that the stop succeeded; only a negative answer
// should keep the caller from changing the property.
int32_t stop_move_if_object_animated(builtin_call& call, uint32_t property) {
  if (open_job(call).open || !is_object_property_animated(call.object_id(), property)) return 0;
  return stop_object_moves(call);
}

void add_move_builtins(builtin_table& table) {
  table.bodies[slot_of_opcode(P_BEGIN_MOVE)] = status_builtin<begin_move>;
  table.bodies[slot_of_opcode(P_MOVE_JOB)] = status_builtin<move_job>;
  table.bodies[slot_of_opcode(P_JOB_DURATION)] = status_builtin<job_duration>;
  table.bodies[slot_of_opcode(P_END_MOVE)] = status_builtin<end_move>;
  table.bodies[slot_of_opcode(P_END_MOVE2)] = status_builtin<end_move>;
  table.bodies[slot_of_opcode(P_STOP_MOVE)] = status_builtin<stop_move>;
  table.bodies[slot_of_opcode(P_NB_QUEUED_MOVES)] = status_builtin<nb_queued_moves>;
  table.bodies[slot_of_extended(P_REST_MOVE_DURATION)] = scalar_builtin<rest_move_duration>;
}

}  // namespace tavrin::script
