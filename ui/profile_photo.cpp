/*
 * Reads, stores, releases and decodes the profile's photo. The 16-byte signature in the profile
 * block is both the link to the inventory container and the mark that a photo is set, so storing
 * and releasing change the container and the block together.
 */
#include "ui/profile_photo.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "images/container_picture.h"
#include "images/image_reader.h"
#include "images/resample.h"
#include "images/texture_preparation.h"
#include "inventory/inventory_containers.h"
#include "ui/profile_rules.h"

namespace tavrin {

namespace {

constexpr uint32_t photo_background = 0xFF000000u;

const uint8_t* photo_key(const profile_block& block) { return &block[profile::photo_signature]; }

// A photo counts as set as soon as one of the 16 signature bytes is not zero.
bool has_photo(const profile_block& block) {
  for (size_t i = 0; i < 16; ++i)
    if (photo_key(block)[i] != 0) return true;
  return false;
}

}  // namespace

int32_t read_profile_photo(std::string_view path, rgba_image& picture) {
  picture = rgba_image{};
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(std::filesystem::path(std::string(path)), error);
  // Checking the size first keeps an oversized file out of memory. A missing file sets error and
  // gives -1 too.
  if (error || size > texture_file_limit) return -1;
  std::vector<uint8_t> file;
  if (read_image_file_to_array(path, file) != 0) return -1;
  const decode_bounds bounds{picture_side_limit, picture_side_limit, false};
  return load_image_within(file.data(), file.size(), bounds, picture) == 0 ? 0 : -1;
}

// Overwrites the block's signature without releasing the photo it named, so a caller replacing a
// photo must release the old one itself.
void set_profile_photo(const rgba_image& picture, profile_block& block) {
  rgba_image copy;
  if (clone_rgba_image(picture, copy) != 0) program_error("set_profile_photo: no copy of the picture");
  picture_size size = photo_size({copy.width, copy.height});
  if (resample_image_for_window(copy, size.width, size.height, photo_background, true, false, true) < 0)
    program_error("set_profile_photo: the picture cannot be resampled");
  std::optional<std::vector<uint8_t>> no_source;
  std::vector<uint8_t> packed;
  image_to_texture(copy, no_source, packed, true, 0);
  signature key;
  compute_signature(packed.data(), packed.size(), key);
  store_inventory_container(profile_photo_kind, key.bytes, packed.data(), uint32_t(packed.size()));
  std::memcpy(&block[profile::photo_signature], key.bytes, 16);
}

void release_profile_photo(profile_block& block) {
  if (!has_photo(block)) return;
  release_inventory_container(profile_photo_kind, photo_key(block));
  // Cleared after the release, which still reads the key from the block. A second call then finds
  // no photo and returns.
  std::memset(&block[profile::photo_signature], 0, 16);
}

// Gives nothing when no photo is set, its container is absent or unreadable, or the blob does not
// unpack.
std::optional<rgba_image> stored_profile_photo(const profile_block& block) {
  if (!has_photo(block)) return std::nullopt;
  std::vector<uint8_t> packed;
  if (!inventory_container_exists(profile_photo_kind, photo_key(block)) ||
      !read_inventory_container(profile_photo_kind, photo_key(block), packed))
    return std::nullopt;
  rgba_image picture;
  if (unpack_container_blob(packed.data(), packed.size(), picture) != 0) return std::nullopt;
  return picture;
}

}  // namespace tavrin
