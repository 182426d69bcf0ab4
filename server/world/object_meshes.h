// server/world/object_meshes.h: the mesh parts of objects (up to 32, each
// naming a mesh, perhaps a picture and a particle container, with a place
// and 32 option bytes) as users change them: insert, replace and delete a
// part, move or turn it, change its options. Every change keeps the
// container references, the timed PARTICLE rows and the area's weight
// quota in step and is told to every session that listens to the area.
//
// A part's number changes when parts are inserted or deleted before it;
// every stamp of every part is then renewed so that clients reload the
// whole list.
//
// The handlers run on the world thread, each in one transaction inside a
// job batch; the shared operations run inside the caller's transaction.
#pragma once
#include <cstdint>

#include "protocol/jobs_objects.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/object_pages.h"

namespace tavrin {

constexpr uint32_t mesh_part_event_size = event_insert_update_or_delete_mesh_part::size;

// SET_OBJECT_MESH operations.
constexpr uint8_t mesh_insert = 1;
constexpr uint8_t mesh_replace = 2;
constexpr uint8_t mesh_delete = 3;

// REQUEST_TYPE_SET_OBJECT_MESH {u32 object id, operation, mesh number,
// mesh signature}. -1 for an unknown operation (the session is dropped); refusals are answered with
// OBJECT_ERROR and change nothing. A mesh that the server does not store,
// or that fails the mesh check, is refused with code 6.
int32_t treat_request_set_object_mesh(uint8_t channel, uint32_t session, const uint8_t* job);

// REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION {u32 object id, mesh number,
// position (6), rotation (8)}. A request that changes nothing is dropped
// without events. Always 0.
int32_t treat_request_update_object_mesh_position(uint8_t channel, uint32_t session,
                                                  const uint8_t* job);

// REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION {u32 object id, mesh number, 32
// option bytes}; as the position.
int32_t treat_request_update_object_mesh_option(uint8_t channel, uint32_t session,
                                                const uint8_t* job);

// The object's quota weight: the larger of the sum of its parts' mesh
// weights (computed from each stored mesh; 1 for a part without a mesh)
// and the sum of its items' weights, at least 1, at most 65535.
uint16_t compute_object_weight(const uint8_t parts[object_parts_size],
                               const uint8_t record[object_row_size]);

// The cost of one stored mesh (at least 1); 1 for the null signature and
// for a mesh that is not stored or fails the mesh check.
uint32_t stored_mesh_weight(const uint8_t signature[16]);

// Deletes the PARTICLE rows of part `mesh_nr` of the object.
void delete_particle_rows(uint32_t object_id, int32_t mesh_nr);
// Gives the PARTICLE row of part `from` the number `to` (nothing when the
// part has none); a stale row already at `to` is dropped first.
void move_particle_row(uint32_t object_id, int32_t from, int32_t to);

}  // namespace tavrin
