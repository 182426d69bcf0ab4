// app/texture_refresh_bindings.h: the texture refresh steps of the drawing
// bound to the scene's objects in view.
//
//   refresh_part_distances      one area: every part whose mesh has its
//                               groups gets its camera distance, and each
//                               group's distance for its texture levels goes
//                               to the level step
//   rerequest_missing_textures  one area: every texture a part or a group
//                               holds that has not arrived is asked for
//                               again (a container request of kind 1)
//   bind_texture_refresh        the drawing's hooks; the re-request is the
//                               client core's refresh request
//
// Render thread only.
#pragma once
#include <cstdint>

#include "scene/movement/position_record.h"
#include "scene/objects_in_view.h"

namespace tavrin {

constexpr uint8_t texture_container_kind = 1;
constexpr uint8_t texture_rerequest_queue = 1;

// Moves the part's texture levels of `group` to those that suit `distance`.
using texture_level_step = void (*)(object_part& part, int32_t group, float distance);
// Unset, the distances are kept and no level moves.
void set_texture_level_step(texture_level_step step);

void refresh_part_distances(area_in_view& area, const position_record& camera);
void rerequest_missing_textures(const area_in_view& area, void (*request)(const resource_signature& signature));

void bind_texture_refresh();

}  // namespace tavrin
