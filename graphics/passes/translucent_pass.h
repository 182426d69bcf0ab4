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
#include "graphics/passes/zone_state.h"

namespace tavrin {

// The group colour, each channel times the block's byte / 255; unchanged
// when the block colour is 0xFFFFFFFF (bytes red, green, blue, alpha).
void tint_colour(const float group[4], uint32_t block, float out[4]);
// The group emissive plus each byte / 255; unchanged when all three are 0.
inline void add_emissive_bytes(const float group[3], const uint8_t block[3], float out[3]) {
  const bool none = block[0] == 0 && block[1] == 0 && block[2] == 0;
  for (int k = 0; k < 3; ++k) out[k] = none ? group[k] : group[k] + float(block[k]) * (1.0f / 255.0f);
}
// The material of a part's mesh group: the group's colour tinted by the
// block's, its emissive plus the block's bytes, the group's values, and
// ambient and sun light as the flags and the zone allow.
material_record part_group_material(const translucent_group& group, const translucent_block& block,
                                    uint8_t domain_flag_b);
// The same from any group with those fields and the block's flag byte,
// emissive bytes and colour, wherever the group and the block are kept.
constexpr uint32_t no_ambient_flag = 0x40, no_sun_flag = 0x80;
// Inlined: the object walk builds one per opaque group it draws; it looks
// the camera's zone up once for its walk.
template <typename Group>
[[gnu::always_inline]] inline material_record group_material(const Group& group, uint8_t flag_byte, const uint8_t emissive[3], uint32_t colour,
                               uint8_t domain_flag_b, const zone_state& zone) {
  material_record m{};
  if (colour == 0xFFFFFFFF) {  // most blocks: the group's colour untinted
    for (int k = 0; k < 4; ++k) m.colour[k] = group.colour[k];
  } else {
    tint_colour(group.colour, colour, m.colour);
  }
  add_emissive_bytes(group.emissive, emissive, m.emissive);
  m.metallic = group.metallic;
  m.smoothness = group.smoothness;
  m.translucency = group.translucency;
  const uint32_t f = uint32_t(flag_byte) | group.flags;
  m.ambient_on = (f & no_ambient_flag) == 0 && zone.lighting_on;
  m.sun_on = (f & no_sun_flag) == 0 && zone.lighting_on;
  m.ambient_downwards = 1;
  m.no_ambient_sun_underground = domain_flag_b != 0 && zone.underground_switch_allowed;
  return m;
}
// The material of a mesh group record.
material_record translucent_material(const translucent_draw_record& r);

void draw_translucent_list();
// Draws one particle batch and releases (and clears) its vertex buffer.
void draw_particle_batch(particle_batch& batch);

}  // namespace tavrin
