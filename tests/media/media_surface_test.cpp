// The media step of the surface textures over fake surfaces: no player,
// only the current object and the media texture it would have made.
#include <gtest/gtest.h>

#include "media/media_client.h"
#include "media/media_surface.h"

namespace tavrin::test {
namespace {

// Runs choose_media_surface over a table of cases, with the current object, texture and recorded
// key set directly before each call. Each row gives the inputs and what must follow: the choice
// returned, whether a texture update was requested and the key recorded afterwards. That state is
// shared by the whole process, so every row sets all of it and the end puts it back.
struct surface_case {
  const char* what;
  uint32_t flags;
  int32_t id, key;
  int32_t current_object, key_before;
  gpu_handle texture;
  bool shows_media, requested;
  int32_t key_after;
};

TEST(MediaSurface, ChoosesTheMediaTextureOnlyForItsSurfacesWhileItExists) {
  constexpr uint32_t media = media_surface_flag;
  // In the second row the surface matches but has no texture yet: it isn't shown as media, though
  // the update is still requested and key 3 recorded. In the fifth, object 8 isn't the current 7,
  // but its key 4 equals the recorded one, and that is enough.
  const surface_case cases[] = {
      {"current object, texture", media, 7, 3, 7, -1, 0x51, true, true, 3},
      {"current object, no texture yet", media, 7, 3, 7, -1, 0, false, true, 3},
      {"not a media surface", 0x100, 7, 3, 7, -1, 0x51, false, false, -1},
      {"another object", media, 8, 4, 7, -1, 0x51, false, false, -1},
      {"another object with the recorded key", media, 8, 4, 7, 4, 0x51, true, true, 4},
      {"not an object", media, -1, -1, -1, -1, 0x51, false, false, -1},
      {"no current object", media, -1, 2, -1, -1, 0x51, false, false, -1},
  };
  for (const surface_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_media_surface_state_for_test(c.current_object, c.texture);
    set_media_surface_key(c.key_before);
    const media_surface_choice choice = choose_media_surface(c.flags, c.id, c.key);
    EXPECT_EQ(choice.shows_media, c.shows_media);
    EXPECT_EQ(choice.texture, c.shows_media ? c.texture : 0);
    EXPECT_EQ(choice.alpha, c.shows_media ? 1 : 0);
    EXPECT_EQ(media_texture_update_requested_for_test(), c.requested);
    EXPECT_EQ(media_surface_key(), c.key_after);
  }
  set_media_surface_state_for_test(-1, 0);
  set_media_surface_key(-1);
}

}  // namespace
}  // namespace tavrin::test
