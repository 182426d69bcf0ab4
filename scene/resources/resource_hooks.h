// scene/resources/resource_hooks.h: what the resource cache needs of the
// layers around it, as hooks the program's assembly binds once: the GPU
// front end (vertex buffers, textures, the statistics it shows) and the
// client core's container requests. Tests bind recording hooks.
//
// Threads: the cache calls every hook on the render thread.
#pragma once
#include <cstdint>
#include <functional>

#include "images/rgba_image.h"

namespace tavrin {

struct resource_gpu_hooks {
  // An immutable buffer of `count` vertices of the skinned (64-byte) or the
  // static (48-byte) layout; returns the GPU handle.
  std::function<uint64_t(const uint8_t* vertices, int32_t count, bool skinned)> create_vertex_buffer;
  std::function<void(uint64_t buffer)> release_vertex_buffer;
  // A texture with its mip levels generated, sRGB or linear RGBA8.
  std::function<uint64_t(const rgba_image& picture, bool srgb)> create_texture;
  std::function<void(uint64_t texture)> release_texture;
  // The totals the statistics show: pixels of loaded textures, vertices of
  // built meshes.
  std::function<void(uint32_t texture_pixels, uint32_t mesh_vertices)> mesh_statistics;
};

struct resource_request_hooks {
  // Queues a container request at priority 0 (most urgent) .. 2.
  std::function<void(uint8_t kind, uint8_t level, const uint8_t signature[16], uint8_t priority)> request;
  // Cancels a pending request for that container.
  std::function<void(uint8_t kind, uint8_t level, const uint8_t signature[16])> cancel;
};

}  // namespace tavrin
