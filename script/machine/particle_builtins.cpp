// generate_particles and its two older forms: a mesh of the script's
// object (placed or worn) emits the particles its parameters describe, or
// stops emitting. The record is stored as a kind-10 container named in the
// mesh part; a finite emission gets a PARTICLE row that ends it on time.
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "protocol/jobs_containers.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/particle_builtins.h"
#include "script/machine/particle_records.h"
#include "script/machine/script_objects.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_particle.h"
#include "server/world/area_listeners.h"
#include "server/world/attachment_particles.h"
#include "server/world/container_loading.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_bursts.h"
#include "server/world/object_meshes.h"
#include "server/world/object_moves.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint8_t world_channel = 6;
// FILETIME counts in 100 ns units, so this factor lets a span in milliseconds be added to the
// record's expiry.
constexpr int64_t units_per_ms = 10000;
constexpr uint8_t no_signature[16] = {};

// The new emission of one mesh: its signature (zero: none) and record.
struct emission {
  // Stays zero unless make_emission has a checked record to emit; after a status of 0 the callers
  // test it to tell an emission from nothing to emit.
  uint8_t signature[16] = {};
  uint8_t record[particle_record_size] = {};
};

// The record of the parameters, stored: 0 (the signature zero when
// nothing is emitted), or -1 after the refusal line.
int32_t make_emission(builtin_call& call, const uint8_t* parameters, emission& e) {
  // A count of zero or less, or a negative number of bursts, succeeds here before the other
  // parameters are checked, so bad values in them bring no refusal.
  if (get_i32le(parameters + parameter::nb_particles) <= 0 || get_i32le(parameters + parameter::nb_bursts) < 0)
    return 0;
  std::string error;
  const int64_t now = int64_t(current_utc_filetime());
  // The check works on the finished record and may lower nb_particles or change pause, so the
  // signature has to be computed after it. Hashing earlier would name bytes that differ from those
  // stored.
  if (build_particle_record(call.event(), parameters, now, e.record, error) < 0 ||
      check_particle_record(e.record, error) < 0) {
    write_error_line(call.m, error);
    return -1;
  }
  // The check can bring the count down to 0, when the lifetimes add up to nothing or are so long
  // that the cap falls below 1. That is nothing to emit, not an error.
  if (get_i32le(e.record + particle::nb_particles) == 0) return 0;
  signature s;
  compute_signature(e.record, particle_record_size, s);
  std::memcpy(e.signature, s.bytes, 16);
  // The texture gains its reference only when store_container returns true. An endless emission
  // has no time in its record, so the same parameters and texture give the same signature again; a
  // finite one changes with the time of the call.
  if (store_container(particle_container_kind, e.signature, 0, particle_record_size, e.record))
    update_server_container_references(texture_container_kind, e.record + particle::texture, true);
  return 0;
}

void send_particle_container(uint16_t area, const uint8_t signature[16]) {
  const std::vector<uint8_t> content = retrieve_container(particle_container_kind, signature, 0);
  // The job is a head, one entry and then the content. The vector starts zeroed, so bytes not set
  // below go out as 0.
  std::vector<uint8_t> job(reply_containers::head_size + container_reply_entry::size + content.size());
  put_u32le(job.data(), REPLY_TYPE_CONTAINERS);
  job[reply_containers::tag] = particle_container_kind;
  uint8_t* entry = job.data() + reply_containers::head_size;
  entry[container_reply_entry::kind] = particle_container_kind;
  entry[container_reply_entry::stored] = 0;
  std::memcpy(entry + container_reply_entry::signature, signature, 16);
  put_u32le(entry + container_reply_entry::length, uint32_t(content.size()));
  std::memcpy(entry + container_reply_entry::size, content.data(), content.size());
  send_to_area_listeners(world_channel, area, uint32_t(job.size()), job.data());
}

// A finite emission ends on time; then the area gets the container.
void emit_particles(uint32_t id, int32_t mesh_index, const emission& e, uint16_t area) {
  const uint8_t* r = e.record;
  const int32_t bursts = get_i32le(r + particle::nb_bursts);
  if (bursts != 0) {
    // Between n bursts lie n - 1 pauses, and the last particles then live at most the sum of the
    // three upper durations. With 5 bursts, a pause of 1000 and upper durations of 500, 1000 and
    // 500, ms becomes 4 * 1000 + 2000 = 6000.
    int64_t ms = int64_t(bursts - 1) * get_i32le(r + particle::pause);
    for (uint32_t k = 0; k < 3; ++k)
      ms += get_i32le(r + particle::life + k * parameter::lifetime_size + particle::durations + 4);
    // The expiry already lies 10 s after the call, so the 6000 ms of the example put the row's due
    // time 16 s after it.
    const int64_t end = get_i64le(r + particle::expiry) + ms * units_per_ms;
    uint8_t row[particle_row_size] = {};
    put_i64le(row + particle_due, end);
    put_u32le(row + particle_object, id);
    put_i32le(row + particle_mesh_number, mesh_index);
    if (insert_row_unless_present(server_tables[table_particle], row, sizeof row))
      lower_next_particle_stop_due(end);
  }
  // Endless emissions reach this too. Both callers put the signature on the mesh only afterwards,
  // so the content goes out before the mesh names it.
  send_particle_container(area, e.signature);
}

// Part k stops emitting: its reference, signature, stamp and row go.
void clear_placed_particles(uint32_t id, uint8_t* parts, uint32_t k, time_stamp stamp) {
  uint8_t* part = parts + k * object_part_size;
  // A part that emits nothing keeps its old stamp, so it is not marked as changed.
  if (is_null_signature(part + part_particle_signature)) return;
  // The reference must be dropped while the part still holds the signature; after the memset
  // nothing here names the container.
  update_server_container_references(particle_container_kind, part + part_particle_signature, false);
  std::memset(part + part_particle_signature, 0, 16);
  put_i64le(part + part_particle_stamp, stamp);
  delete_particle_rows(id, int32_t(k));
}

int32_t generate_placed(builtin_call& call, const uint8_t* parameters) {
  const uint32_t id = call.object_id();
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  if (read_object_by_id(parts, record, id) != 0) return report_script_object_gone(call);
  // Two stamps, drawn in this order: the second marks the changed parts, the first is what
  // send_area_objects gets as its starting point.
  const time_stamp since = new_time_stamp();
  const time_stamp stamp = new_time_stamp();
  const uint32_t count = record[object_mesh_part_count];
  const int32_t mesh_nr = get_i32le(parameters + parameter::mesh_nr);
  int32_t status = 0;
  if (mesh_nr == 0) {
    for (uint32_t k = 0; k < count; ++k) clear_placed_particles(id, parts, k, stamp);
  } else if (mesh_nr < 1 || mesh_nr > int32_t(count)) {
    return report_failure(call, "bad mesh nr");
  } else {
    // Scripts count meshes from 1, while the parts and the PARTICLE rows count from 0: mesh_nr 3
    // is k = 2.
    const uint32_t k = uint32_t(mesh_nr - 1);
    // The old emission ends before the new parameters are looked at, so a refused call still
    // leaves the mesh without particles. It also means the new record is stored after the old
    // reference is gone, which matters when both have the same signature.
    clear_placed_particles(id, parts, k, stamp);
    emission e;
    status = make_emission(call, parameters, e);
    if (status == 0 && !is_null_signature(e.signature)) {
      emit_particles(id, int32_t(k), e, object_area(record));
      uint8_t* part = parts + k * object_part_size;
      std::memcpy(part + part_particle_signature, e.signature, 16);
      put_i64le(part + part_particle_stamp, stamp);
      update_server_container_references(particle_container_kind, e.signature, true);
    }
  }
  // The cleared particles are written even when the new ones are refused.
  if (write_object_and_meshes(parts, record) != 0) program_error("the script's object could not be written");
  send_area_objects(world_channel, record, since);
  // A refused emission is charged as well, since the object was written; the earlier returns for a
  // missing object or a bad mesh_nr are not.
  charge_slice(call, slice_cost_per_row);
  return status;
}

void clear_worn_particles(uint32_t id, int32_t k) {
  uint8_t signature[16];
  get_attachment_part_particle(id, k, signature);
  if (is_null_signature(signature)) return;
  // The placed path counts references to the particle container itself; here the signature is
  // handled only through the attachment calls.
  set_attachment_part_particle(id, k, no_signature);
  delete_particle_rows(id, k);
}

int32_t generate_worn(builtin_call& call, const uint8_t* parameters) {
  const uint32_t id = call.object_id();
  const uint32_t count = worn_object_mesh_count(id);
  const int32_t mesh_nr = get_i32le(parameters + parameter::mesh_nr);
  if (mesh_nr == 0) {
    for (uint32_t k = 0; k < count; ++k) clear_worn_particles(id, int32_t(k));
    return 0;
  }
  if (mesh_nr < 1 || mesh_nr > int32_t(count)) return report_failure(call, "bad mesh nr");
  // Takes effect at once, with no object write at the end as for a placed object, so the refusals
  // below leave the mesh without its old particles.
  clear_worn_particles(id, mesh_nr - 1);
  emission e;
  if (make_emission(call, parameters, e) < 0) return -1;
  if (is_null_signature(e.signature)) return 0;
  uint16_t area = 0;
  // The area is needed only to send a new emission, so stopping particles works without looking it
  // up.
  if (!script_object_area(call.event(), area)) return report_script_object_gone(call);
  emit_particles(id, mesh_nr - 1, e, area);
  set_attachment_part_particle(id, mesh_nr - 1, e.signature);
  return 0;
}

int32_t generate_from(builtin_call& call, const uint8_t* parameters) {
  return call.worn() ? generate_worn(call, parameters) : generate_placed(call, parameters);
}

int32_t generate_particles(builtin_call& call) {
  const uint8_t* parameters = call.bytes_at(0, particle_parameters_size);
  if (!parameters) return -1;
  return generate_from(call, parameters);
}

// The layout is a template argument so that each older opcode gets a function of its own, with the
// plain signature that status_builtin wraps.
template <old_particle_layout layout>
int32_t generate_particles_old(builtin_call& call) {
  const uint8_t* old = call.bytes_at(0, old_particle_parameters_size(layout));
  if (!old) return -1;
  // The old block is rewritten into a local copy, so everything from generate_from on knows only
  // the current layout.
  uint8_t parameters[particle_parameters_size];
  copy_old_particle_parameters(layout, old, parameters);
  return generate_from(call, parameters);
}

}  // namespace

void add_particle_builtins(builtin_table& table) {
  table.bodies[slot_of_opcode(P_GENERATE_PARTICLES)] = status_builtin<generate_particles>;
  table.bodies[slot_of_opcode(P_GENERATE_PARTICLES_obsolete)] =
      status_builtin<generate_particles_old<old_particle_layout::gp>>;
  table.bodies[slot_of_opcode(P_GENERATE_PARTICLES_obsolete2)] =
      status_builtin<generate_particles_old<old_particle_layout::gp2>>;
}

}  // namespace tavrin::script
