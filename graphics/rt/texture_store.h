// graphics/rt/texture_store.h: textures in the renderer's memory. A
// texture's allocation holds its whole mip chain (texture_build.h); dynamic
// textures come from the top of the default heap, static ones from the
// bottom. A region update writes into a copy of the chain and puts the old
// one on the release lists, so the frame being traced keeps reading the
// texture as it was.
//
// Threads: the render thread.
#pragma once
#include <cstdint>

#include "graphics/rt/renderer.h"
#include "images/rgba_image.h"

namespace tavrin {

// Fills the entry's allocation, size, levels and flags from the image:
// colour premultiplied by alpha (in linear light when srgb) for sRGB
// textures, then the mip chain when mipmapped. The descriptor is the caller's.
void build_texture(gfx_renderer& r, texture_entry& entry, const rgba_image& image, bool dynamic, bool mipmapped,
                   bool srgb);

// The image (converted like a new texture) placed at (x, y) of level 0; every level after it made again.
void replace_texture_region(gfx_renderer& r, texture_entry& entry, uint32_t x, uint32_t y, const rgba_image& image);

// Level `level` of a texture (RGBA rows top down).
const uint8_t* texture_level_pixels(const texture_entry& entry, uint32_t level, uint32_t& width, uint32_t& height);

}  // namespace tavrin
