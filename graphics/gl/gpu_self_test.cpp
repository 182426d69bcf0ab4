/*
 * Draws four small skinned triangles in one call and reads their ids back, to learn whether each
 * vertex got its own bone. build_vertices and build_bones pair each copy with a different bone and
 * texel, so a wrong bone shows up as a wrong id at a known place. run_gpu_self_test draws into
 * targets the caller has made, resolves them and compares one pixel per triangle.
 */
#include "graphics/gl/gpu_self_test.h"

#include <cstring>

#include "foundation/trace.h"
#include "graphics/gl/draw_state.h"
#include "graphics/gl/gpu_resources.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

struct skinned_vertex {
  float position[3], normal[3], tangent[3], uv[2];
  uint32_t bones;
  float weights[4];
};
// The vertices go through create_land_buffer, which counts in records of 64 bytes.
static_assert(sizeof(skinned_vertex) == 64);

void build_vertices(skinned_vertex out[12]) {
  const float corners[3][3] = {{0, -0.5f, 0.5f}, {0, 0.5f, 0}, {0.125f, 0, 0}};
  const float uvs[3][2] = {{0.125f, 0.4f}, {0.126f, 0.4f}, {0.125f, 0.6f}};
  // The bones are out of copy order on purpose: from bone 0 to bone 3 the copies are 0, 2, 3, 1,
  // so the strip's colours appear as red, blue, white, green.
  const uint32_t bone_of_copy[4] = {0, 3, 1, 2};
  for (int copy = 0; copy < 4; ++copy) {
    for (int corner = 0; corner < 3; ++corner) {
      skinned_vertex& v = out[copy * 3 + corner];
      std::memset(&v, 0, sizeof v);
      std::memcpy(v.position, corners[corner], sizeof v.position);
      v.normal[0] = v.tangent[0] = 1.0f;
      // Each copy moves on by one texel of the four-texel strip: copy 2 starts at u = 0.625, the
      // middle of the blue texel.
      v.uv[0] = uvs[corner][0] + 0.25f * float(copy);
      v.uv[1] = uvs[corner][1];
      v.bones = bone_of_copy[copy];
      v.weights[0] = 1.0f;
    }
  }
}

// Bone b: the identity moved 0.125 b along x.
void build_bones(float out[4][16]) {
  for (int b = 0; b < 4; ++b) {
    std::memset(out[b], 0, sizeof out[b]);
    // Elements 0, 5, 10 and 15 are the diagonal, and element 12 is the move along x.
    for (int i = 0; i < 4; ++i) out[b][i * 5] = 1.0f;
    out[b][12] = 0.125f * float(b);
  }
}

uint32_t read_id(const render_targets& targets, int32_t x, int32_t y) {
  uint8_t pixel[4] = {};
  glGetTextureSubImage(targets.ids[targets.turn], 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof pixel,
                       pixel);
  // Red is the low byte, so a pure red pixel reads as 0x0000FF.
  return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
}

}  // namespace

bool run_gpu_self_test(render_targets& targets) {
  bind_draw_targets(targets);
  const float black[4] = {0, 0, 0, 1}, no_ids[4] = {1, 1, 1, 1};
  glClearNamedFramebufferfv(targets.draw_framebuffer, GL_COLOR, 0, black);
  glClearNamedFramebufferfv(targets.draw_framebuffer, GL_COLOR, 1, no_ids);
  begin_frame_records();
  begin_self_test_pass(targets.draw_framebuffer);
  const float white[3] = {1, 1, 1};
  std::memcpy(draw_constants().object.EmissiveLightColor, white, sizeof white);

  skinned_vertex vertices[12];
  build_vertices(vertices);
  float bones[4][16];
  build_bones(bones);
  rgba_image strip;
  strip.width = 4;
  strip.height = 1;
  strip.pixels = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint64_t texture = create_texture(strip, false, true, false);
  uint64_t bone_buffer = create_bone_buffer(4);
  update_bone_buffer(bone_buffer, 4, &bones[0][0]);
  uint64_t vertex_buffer = create_land_buffer(12, vertices);
  texture_set textures;
  textures.base = texture;
  draw_skinned(vertex_buffer, 0, 12, bone_buffer, textures, 0xFFFFFF);
  // GL finishes commands already issued before a deleted object really goes, so these can be
  // released ahead of the resolve. The bone slot is merely marked free and is not rewritten during
  // the test.
  release_gpu_handle(texture);
  release_gpu_handle(bone_buffer);
  release_gpu_handle(vertex_buffer);
  resolve_render_targets(targets);

  const uint32_t expected[4] = {0x0000FF, 0xFF0000, 0xFFFFFF, 0x00FF00};
  bool passed = true;
  int32_t w = targets.width, h = targets.height;
  // A bone step of 0.125 is expected to be w / 8 pixels, and w / 16 aims at the middle of a step.
  // For w = 800 the pixels read are at x 450, 550, 650 and 750.
  for (int32_t i = 0; i < 4; ++i)
    if (read_id(targets, w / 2 + w / 16 + i * w / 8, h / 2) != expected[i]) passed = false;
  write_trace("info: gpu supports dynamic arrays = %s\n", passed ? "true" : "false");
  return passed;
}

}  // namespace tavrin
