/*
 * Chooses the textures for drawing a material group and, given a positive distance, moves the
 * part's level counters with it. select_part_textures computes one level for the group, and
 * hand_level_over passes it for each texture present to set_object_batch_slot, which updates the
 * cache's user counts and may request a finer picture.
 */
#include "scene/surface_textures.h"

#include <algorithm>

#include "geometry/math3d.h"

namespace tavrin {

namespace {

constexpr int32_t finest_level = int32_t(texture_level_count) - 1;

// The full level the texture's container announces, kept inside the
// counters' range (the header comes from other users).
int32_t full_level_of(const texture_resource& texture) {
  return std::clamp(texture.picture_flag_b, 0, finest_level);
}

// The counter of `role` for `group`, the list made on first use.
int32_t& level_entry(object_part& part, size_t role, size_t group) {
  std::vector<int32_t>& levels = part.texture_levels[role];
  const size_t groups = part.mesh ? part.mesh->groups.size() : 0;
  // Growing to group + 1 covers a part without a mesh. A later growth may move the list, so the
  // returned reference is for immediate use.
  if (levels.size() < std::max(groups, group + 1)) levels.resize(std::max(groups, group + 1), -1);
  return levels[group];
}

void hand_level_over(object_part& part, size_t role, size_t group, int32_t level, texture_resource& texture) {
  if (texture.download_pending) return;
  set_object_batch_slot(level, level_entry(part, role, group), texture, false);
}

}  // namespace

int32_t surface_texture_level(int32_t base_level, float distance, const texture_detail& detail) {
  // With base 10, bias 0 and a distance exponent of 8 the level is 4; one more in the exponent
  // lowers it by one.
  const int32_t level = base_level + 2 - float_exponent(distance) + detail.bias;
  return std::clamp(level, 0, std::clamp(detail.max_level, 0, finest_level));
}

void set_object_batch_slot(int32_t level, int32_t& entry, texture_resource& texture, bool urgent) {
  const int32_t wanted = std::clamp(std::min(level, full_level_of(texture)), 0, finest_level);
  if (wanted == entry) return;
  resource_cache& cache = scene_resources();
  // An entry of -1 counts nowhere yet, so there is no old level to give back.
  if (entry >= 0) cache.drop_texture_level_user(texture, uint32_t(entry));
  cache.add_texture_level_user(texture, uint32_t(wanted));
  entry = wanted;
  if (wanted > texture.level) cache.request_texture_level(texture, uint32_t(wanted), urgent);
}

part_group_textures select_part_textures(object_part& part, size_t group, float distance,
                                         const texture_detail& detail) {
  part_group_textures out;
  // Without a valid group the result stays empty, even when the part has its own texture.
  if (!part.mesh || group >= part.mesh->groups.size()) return out;
  const mesh_draw_group& g = part.mesh->groups[group];
  const bool move_levels = distance > 0;
  const int32_t level = move_levels ? surface_texture_level(g.texture_scale_exponent, distance, detail) : 0;
  for (size_t role = 0; role < texture_roles; ++role) {
    texture_resource* texture = part_texture(part, group, role);
    out.role[role] = texture;
    if (texture && move_levels) hand_level_over(part, role, group, level, *texture);
  }
  out.own_texture = part.texture != nullptr;
  return out;
}

}  // namespace tavrin
