// graphics/passes/translucent_pass.h: the translucent pass of the draw
// callback. `draw_translucent_list` sorts the frame's translucent list back
// to front (translucent_sort.h) and draws it: mesh groups with their own
// material, lights near them and depth-write byte, particle batches with the
// identity world matrix and all lights. Whatever the last record was, the
// pass leaves depth test and write on and a plain white material with
// ambient and sun light on, and halves the list's capacity once per frame
// while 4 x count + 1024 stays below it.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "graphics/front_end.h"
#include "graphics/passes/translucent_list.h"

namespace tavrin {

// The group colour, each channel times the block's byte / 255; unchanged
// when the block colour is 0xFFFFFFFF (bytes red, green, blue, alpha).
void tint_colour(const float group[4], uint32_t block, float out[4]);
// The group emissive plus each byte / 255; unchanged when all three are 0.
void add_emissive_bytes(const float group[3], const uint8_t block[3], float out[3]);
// The material of a part's mesh group: the group's colour tinted by the
// block's, its emissive plus the block's bytes, the group's values, and
// ambient and sun light as the flags and the zone allow.
material_record part_group_material(const translucent_group& group, const translucent_block& block,
                                    uint8_t domain_flag_b);
// The same from the group's fields and the block's flag byte, emissive
// bytes and colour, wherever the group is kept.
struct group_material_fields {
  const float* colour;    // 4
  const float* emissive;  // 3
  uint32_t flags;
  float metallic, smoothness, translucency;
};
material_record group_material(const group_material_fields& group, uint8_t flag_byte, const uint8_t emissive[3],
                               uint32_t colour, uint8_t domain_flag_b);
// The material of a mesh group record.
material_record translucent_material(const translucent_draw_record& r);

void draw_translucent_list();
// Draws one particle batch and releases (and clears) its vertex buffer.
void draw_particle_batch(particle_batch& batch);

}  // namespace tavrin
