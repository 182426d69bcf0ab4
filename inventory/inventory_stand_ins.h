// inventory/inventory_stand_ins.h: the scene's frame decoder and the
// avatars' BVH reader, which the inventory cannot reach yet. Until then they
// read nothing.
//   decode_animated_picture   the scene's decoder of animated pictures:
//                             1 ("not an animation"), so an animated
//                             picture shows as its first frame
//   read_bvh_file             the BVH reader: -1 ("not a BVH"), so every
//                             imported file is tried as a picture
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrin {

struct texture_frame;
struct animation_record;

// -1 failure, 1 not an animation (no frames), 0 the frames composited over
// the background colour.
int32_t decode_animated_picture(std::vector<texture_frame>& frames, uint32_t background_colour,
                                const uint8_t* data, size_t size);

// 0 read, -1 not a BVH file, -2 a BVH file with an error (its reason in
// `error`, 64 characters). `header`: the 19 header bytes the record starts
// with.
int32_t read_bvh_file(std::u16string_view path, const uint8_t header[19], animation_record& record,
                      char error[64]);

}  // namespace tavrin
