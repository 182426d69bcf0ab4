// server/world/attachment_particles.h: the particle signature of one mesh
// part of an avatar attachment (an id with bit 31 set).
//
// Stand-ins until the world keeps its attachments: no attachment has a
// particle signature, and setting one changes nothing. The attachment code
// replaces both bodies (setting a signature also tells the wearer and the
// nearby sessions).
#pragma once
#include <cstdint>

namespace tavrin {

// The signature (container kind 10) of part `mesh_nr`; 16 zeros when none.
void get_attachment_part_particle(uint32_t id, int32_t mesh_nr, uint8_t signature[16]);
// Sets it and sends the change to the wearer and the nearby sessions.
void set_attachment_part_particle(uint32_t id, int32_t mesh_nr, const uint8_t signature[16]);

}  // namespace tavrin
