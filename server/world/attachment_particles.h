// server/world/attachment_particles.h: the particle signature of one mesh
// part of an avatar attachment (an id with bit 31 set), kept in the part's
// change entry (server/world/attachment_changes.h). Only worn objects with
// a script have change entries.
//
// Threads: the channel-6 thread (the particle stops of the world tick run
// inside its transaction); both calls take the session lock themselves.
#pragma once
#include <cstdint>

namespace tavrin {

// The signature (container kind 10) of part `mesh_nr`; 16 zeros when none
// or when the part has no change entry.
void get_attachment_part_particle(uint32_t id, int32_t mesh_nr, uint8_t signature[16]);
// Marks the part changed, stores the signature and sends the change to the
// wearer and the nearby sessions: 0, or -1 (nothing changed) when the part
// has no change entry.
int32_t set_attachment_part_particle(uint32_t id, int32_t mesh_nr, const uint8_t signature[16]);

}  // namespace tavrin
