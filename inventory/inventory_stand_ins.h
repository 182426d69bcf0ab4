// inventory/inventory_stand_ins.h: the scene's frame decoder, which the
// inventory cannot reach yet. Until then it decodes nothing.
//   decode_animated_picture   the scene's decoder of animated pictures:
//                             1 ("not an animation"), so an animated
//                             picture shows as its first frame
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

struct texture_frame;

// -1 failure, 1 not an animation (no frames), 0 the frames composited over
// the background colour.
int32_t decode_animated_picture(std::vector<texture_frame>& frames, uint32_t background_colour,
                                const uint8_t* data, size_t size);

}  // namespace tavrin
