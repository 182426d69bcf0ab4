/*
 * Ignores each draw handed in and answers every pick with 0xFFFFFF.
 */
#include "graphics/rt/draw_stand_ins.h"

namespace tavrin {

void record_mesh_draw_stand_in(gfx_renderer&, const mesh_draw&) {}

uint32_t read_object_id_stand_in(gfx_renderer&, int32_t, int32_t) { return 0xFFFFFF; }

}  // namespace tavrin
