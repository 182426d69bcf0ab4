#include "graphics/rt/texture_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/program_error.h"
#include "graphics/rt/texture_build.h"

namespace tavrin {

namespace {

void check_image(const rgba_image& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
    program_error("a texture image without its pixels");
}

}  // namespace

void build_texture(gfx_renderer& r, texture_entry& entry, const rgba_image& image, bool dynamic, bool mipmapped,
                   bool srgb) {
  check_image(image);
  uint32_t count = mipmapped ? full_mip_count(image.width, image.height) : 1;
  std::vector<mip_level> levels = mip_levels(image.width, image.height, count);
  size_t bytes = mip_chain_bytes(levels);
  // A chain beyond 4 GiB asks for more than any block: the allocator's out-of-memory end.
  entry.allocation = gpu_allocate(r.default_heap, uint32_t(std::min<size_t>(bytes, UINT32_MAX)), dynamic);
  std::memcpy(entry.allocation.memory, image.pixels.data(), image.pixels.size());
  if (srgb) convert_texture_pixels(entry.allocation.memory, image.width, image.height, true);
  if (mipmapped) generate_mip_chain(entry.allocation.memory, levels, srgb);
  entry.width = image.width;
  entry.height = image.height;
  entry.levels = count;
  entry.dynamic = dynamic;
  entry.mipmapped = mipmapped;
  entry.srgb = srgb;
}

void replace_texture_region(gfx_renderer& r, texture_entry& entry, uint32_t x, uint32_t y, const rgba_image& image) {
  check_image(image);
  std::vector<uint8_t> region = image.pixels;
  if (entry.srgb) convert_texture_pixels(region.data(), image.width, image.height, true);
  gpu_allocation fresh = gpu_allocate(r.default_heap, entry.allocation.requested_size, true);
  std::memcpy(fresh.memory, entry.allocation.memory, entry.allocation.requested_size);
  size_t row_bytes = size_t(image.width) * 4;
  for (uint32_t row = 0; row < image.height; ++row)
    std::memcpy(fresh.memory + ((size_t(y) + row) * entry.width + x) * 4, region.data() + row * row_bytes, row_bytes);
  if (entry.mipmapped) generate_mip_chain(fresh.memory, mip_levels(entry.width, entry.height, entry.levels), entry.srgb);
  release_after_frame(r, entry.allocation);
  entry.allocation = fresh;
}

const uint8_t* texture_level_pixels(const texture_entry& entry, uint32_t level, uint32_t& width, uint32_t& height) {
  if (level >= entry.levels) program_error("a texture level the texture does not have");
  std::vector<mip_level> levels = mip_levels(entry.width, entry.height, entry.levels);
  width = levels[level].width;
  height = levels[level].height;
  return entry.allocation.memory + levels[level].offset;
}

}  // namespace tavrin
