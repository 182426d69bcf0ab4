/*
 * Matches a surface to the media object by id or recorded key and gives it the media texture once
 * there is one.
 */
#include "media/media_surface.h"

#include "media/media_client.h"

namespace tavrin {

media_surface_choice choose_media_surface(uint32_t part_flags, int32_t id, int32_t key) {
  media_surface_choice choice;
  if (!(part_flags & media_surface_flag)) return choice;
  const int32_t current = media_current_object();
  const bool of_current = id >= 0 && id == current;
  const bool keyed = key >= 0 && key == media_surface_key();
  if (!of_current && !keyed) return choice;
  // Recorded before the texture test, so later surfaces match even without a texture.
  if (of_current) set_media_surface_key(key);
  request_media_texture_update();
  const gpu_handle texture = media_texture();
  if (!texture) return choice;
  choice.shows_media = true;
  choice.texture = texture;
  choice.alpha = 1;
  return choice;
}

}  // namespace tavrin
