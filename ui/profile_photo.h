// ui/profile_photo.h: the photo of the user's own profile, a picture
// container of kind 11 in INVENTORY.DB whose key the profile block holds.
//
//   read_profile_photo     a chosen picture file decoded within the images
//                          limits (larger pictures are refused, never
//                          decoded whole)
//   set_profile_photo      the picture halved while both sides are too large
//                          (photo_size), packed as a texture, stored under
//                          the signature of its bytes (an equal photo only
//                          gains a reference) and named by the profile
//   release_profile_photo  the profile's photo loses its reference and the
//                          profile names none
//   stored_profile_photo   the profile's photo decoded, for showing
//
// Threads: the window thread; the container calls inside the caller's
// INVENTORY.DB transaction.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/core/profile.h"
#include "images/rgba_image.h"

namespace tavrin {

constexpr uint8_t profile_photo_kind = 11;

// 0, or -1 when the file cannot be read or decoded or is too large.
int32_t read_profile_photo(std::string_view path, rgba_image& picture);
void set_profile_photo(const rgba_image& picture, profile_block& block);
void release_profile_photo(profile_block& block);
std::optional<rgba_image> stored_profile_photo(const profile_block& block);

}  // namespace tavrin
