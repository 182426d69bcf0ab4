// client/core/mesh_events.h: the channel-6 events that change the mesh
// parts of cached objects (up to 32 a object, kept in its rows as
// cached_object_rows.h lays them out), each non-zero signature of a part
// holding one container reference (mesh kind 0, particle kind 10, texture
// kind 1).
//
// List events {u32 type, u16 area, entries}; entry {u16 nr, ...}:
//   CREATE_MESH_PARTS              count byte (3): restarts the parts from
//                                  the defaults; above 32 traced and skipped
//   UPDATE_MESH_POSITION_STATIC    mesh nr, 14 bytes (17)
//   UPDATE_MESH_OPTION             mesh nr, 32 bytes (35)
//   UPDATE_MESH_SIGNATURE          mesh nr, signature (19)
//   UPDATE_MESH_PARTICLE_SIGNATURE mesh nr, signature (19)
//   UPDATE_MESH_TEXTURE_SIGNATURE  mesh nr, signature (19)
// A mesh nr of 32 or more skips the entry.
//
// INSERT_UPDATE_OR_DELETE_MESH_PART (26): operation 1 inserts a part at a
// mesh nr up to the count (not into an object of 32 parts), 2 replaces a
// part's mesh, 3 deletes a part; another mesh nr is "bad mesh_nr".
// MESH_LOCKED (13): the answer to the object editor's lock request, kept
// for it.
//
// Threads: the channel-6 thread.
#pragma once
#include <cstdint>

namespace tavrin {

int32_t treat_event_create_mesh_parts(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_update_mesh_position_static(uint32_t session, const uint8_t* job, uint32_t size,
                                                bool in_transaction);
int32_t treat_event_update_mesh_option(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_update_mesh_signature(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_update_mesh_particle_signature(uint32_t session, const uint8_t* job, uint32_t size,
                                                   bool in_transaction);
int32_t treat_event_update_mesh_texture_signature(uint32_t session, const uint8_t* job, uint32_t size,
                                                  bool in_transaction);
int32_t treat_event_insert_update_or_delete_mesh_part(uint32_t session, const uint8_t* job, uint32_t size,
                                                      bool in_transaction);
int32_t treat_event_mesh_locked(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);

}  // namespace tavrin
