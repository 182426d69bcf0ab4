// bench/plain_gl_loop.h: the reference side of the drawing benchmarks: a
// frame written straight in GL that draws what the raster renderer draws,
// with programs compiled from the renderer's own sources and records laid
// out as its storage arrays, but none of its per-draw bookkeeping. Each
// frame uploads every object record in one call and issues one draw per
// object (instanced once per cascade in the shadow pass), then resolves
// the colour and presents it as the renderer does (blit and swap).
//
// Threads: one, with the caller's context current from create to release.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/gl/shader_constants.h"
#include "images/rgba_image.h"

namespace tavrin {

class gl_context;

namespace bench {

// One draw: a mesh of the loop and the object record it is drawn with.
struct plain_object {
  int32_t mesh = 0;
  object_constants record;
};

class plain_gl_loop {
 public:
  // Targets of width x height (one sample), the four programs, the vertex
  // layout, the samplers and the default textures; false when GL refused.
  bool create(int32_t width, int32_t height);
  void release();

  // Static vertex records (48 bytes) drawn through 16-bit indices; the mesh's number.
  int32_t add_mesh(const void* vertices, int32_t vertex_count, const uint16_t* indices, int32_t index_count);
  // The base colour of every object: sRGB, mipmapped.
  void set_texture(const rgba_image& image);

  // One frame: clears, the shadow pass when `frame.nb_of_shadow_maps` is
  // above 0 (the cascade array is made on first need), the main pass, the
  // colour resolve and the present through `context`.
  void draw_frame(const frame_constants& frame, const std::vector<plain_object>& objects, gl_context& context);

 private:
  struct mesh {
    uint32_t vertices = 0, indices = 0;
    int32_t index_count = 0;
  };
  void make_cascades(int32_t count);
  void upload_records(const frame_constants& frame, const std::vector<plain_object>& objects);
  void draw_objects(const std::vector<plain_object>& objects, uint32_t first_number, int32_t instances);

  int32_t width_ = 0, height_ = 0;
  uint32_t programs_[2] = {};  // main and shadow, static vertices
  uint32_t layout_ = 0, samplers_[2] = {};
  uint32_t frames_ = 0, objects_ = 0, draws_ = 0, draw_numbers_ = 0;
  uint32_t white_ = 0, blank_cascades_ = 0, texture_ = 0;
  uint32_t colour_ = 0, depth_ = 0, ids_[2] = {}, colour_resolved_ = 0;
  uint32_t draw_framebuffer_ = 0, colour_read_ = 0;
  uint32_t cascades_ = 0, cascade_framebuffer_ = 0;
  int32_t cascade_count_ = 0, turn_ = 0;
  std::vector<mesh> meshes_;
  std::vector<object_constants> object_records_;
  std::vector<uint32_t> draw_records_;
};

}  // namespace bench
}  // namespace tavrin
