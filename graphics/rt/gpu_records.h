// graphics/rt/gpu_records.h: the records the tracer reads, byte for byte:
// the frame's camera and sky (`CONSTANTS`, 464 bytes), one `LINK` (96
// bytes) per recorded draw, the surface (`table_material`, 80 bytes), the
// surroundings (`table_environment`, 64 bytes), the lights (`LIGHT`, the
// 48-byte `shader_light` the raster side also uploads), the two vertex
// layouts and the payload of a traced ray. All little-endian, 32-bit
// fields; f3 = three floats, each followed by its pad where the layout
// has one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/gl/shader_constants.h"

namespace tavrin {

struct table_material {
  float MaterialColor[4];
  float EmissiveColor[3];
  float metallic;
  float smooth;
  float translucid;
  float parallax_factor;
  uint32_t flags;  // the four lighting bytes of material_record, lowest first
  float fact_u_min_1, fact_v_min_1, fact_u, fact_v, ofs_u, ofs_v;
  float tclock;
  float perlin_amplitude;
};
static_assert(sizeof(table_material) == 80 && offsetof(table_material, flags) == 44 &&
              offsetof(table_material, fact_u_min_1) == 48 && offsetof(table_material, tclock) == 72);

struct table_environment {
  float AmbiantLightColor[3];
  float fogInvRange;  // 0: no fog
  float SunLightColor[3];
  float fogStart;
  float SunLightDirection[3];  // unit vector towards the sun, or zero
  float FogInvExponent;
  float fogColor[3];
  float filler1;
};
static_assert(sizeof(table_environment) == 64 && offsetof(table_environment, SunLightDirection) == 32 &&
              offsetof(table_environment, fogColor) == 48);

constexpr int32_t max_current_lights = 128;

using MATERIAL = table_material;
using ENVIRONMENT = table_environment;

// color, range (beyond it the light is ignored), position, attenuation
// exponent, spot direction, spot exponent (cone 0: a point light).
using LIGHT = shader_light;
static_assert(sizeof(LIGHT) == 48 && offsetof(LIGHT, range) == 12 && offsetof(LIGHT, position) == 16 &&
              offsetof(LIGHT, attenuation) == 28 && offsetof(LIGHT, direction) == 32 && offsetof(LIGHT, cone) == 44);

// One per frame. Matrices are rows, row vector times matrix.
struct CONSTANTS {
  float gCameraPos[3];  // translation of the inverse view
  uint32_t _pad0;
  float gFrustumRayTL[3];  // unit world directions through the four corners
  uint32_t _pad1;
  float gFrustumRayTR[3];
  uint32_t _pad2;
  float gFrustumRayBL[3];
  uint32_t _pad3;
  float gFrustumRayBR[3];
  uint32_t _pad4;
  float gResolution[2];  // width, height in pixels
  float world_to_screen_factor;
  uint32_t _pad5;
  float eyePosition[3];
  uint32_t _pad6;
  float CameraOffset[3];
  uint32_t _pad7;
  float background_color[3];  // not read by the shading: the sky gradient takes its place
  uint32_t filler1;
  float gView[16];
  float gProj[16];
  float gViewInv[16];
  float gProjInv[16];
  uint32_t shadows_on;
  uint32_t use_hdr;
  float user_hdr_contrast;
  uint32_t pbr_reflexions;  // not read by the shading
  // The renderer's sky block (48 bytes) from here on.
  float color_equator[3];
  uint32_t filler3;
  float color_poles[3];
  uint32_t filler4;
  uint32_t pick_sky;  // object id written where the sky shows
  uint32_t filler5[3];
};
static_assert(sizeof(CONSTANTS) == 464);
static_assert(offsetof(CONSTANTS, gFrustumRayTL) == 16 && offsetof(CONSTANTS, gFrustumRayTR) == 32 &&
              offsetof(CONSTANTS, gFrustumRayBL) == 48 && offsetof(CONSTANTS, gFrustumRayBR) == 64);
static_assert(offsetof(CONSTANTS, gResolution) == 80 && offsetof(CONSTANTS, world_to_screen_factor) == 88 &&
              offsetof(CONSTANTS, eyePosition) == 96 && offsetof(CONSTANTS, CameraOffset) == 112 &&
              offsetof(CONSTANTS, background_color) == 128);
static_assert(offsetof(CONSTANTS, gView) == 144 && offsetof(CONSTANTS, gProj) == 208 &&
              offsetof(CONSTANTS, gViewInv) == 272 && offsetof(CONSTANTS, gProjInv) == 336);
static_assert(offsetof(CONSTANTS, shadows_on) == 400 && offsetof(CONSTANTS, use_hdr) == 404 &&
              offsetof(CONSTANTS, user_hdr_contrast) == 408 && offsetof(CONSTANTS, pbr_reflexions) == 412);
static_assert(offsetof(CONSTANTS, color_equator) == 416 && offsetof(CONSTANTS, color_poles) == 432 &&
              offsetof(CONSTANTS, pick_sky) == 448 && offsetof(CONSTANTS, filler5) == 452);
constexpr size_t constants_sky_block_offset = 416;

// One per recorded draw; its index is the draw number and the instance id
// of the draw's instance in the scene.
struct LINK {
  uint32_t vid;     // vertex buffer: its descriptor number
  uint32_t iid;     // index buffer: its descriptor number; 0 = not indexed
  uint32_t offset;  // first vertex, or first index
  uint32_t object_id;  // pick id (24 bits used)
  float object_to_world_3x4[12];  // three rows of 3 x 4, translation in the fourth column
  uint32_t tid0;  // base-colour texture (descriptor number)
  uint32_t tid1;  // bump texture, 0 = none
  uint32_t tid2;  // metallic-roughness-occlusion texture, 0 = none
  uint32_t environment_id;  // index into the frame's environments
  uint32_t material_id;     // index into the frame's materials
  uint32_t light_id;        // first of the draw's lights
  uint32_t light_count;
  uint32_t raytracing_flags;  // the draw's render flags
};
static_assert(sizeof(LINK) == 96 && offsetof(LINK, object_id) == 12 && offsetof(LINK, object_to_world_3x4) == 16);
static_assert(offsetof(LINK, tid0) == 64 && offsetof(LINK, tid1) == 68 && offsetof(LINK, tid2) == 72 &&
              offsetof(LINK, environment_id) == 76 && offsetof(LINK, material_id) == 80 &&
              offsetof(LINK, light_id) == 84 && offsetof(LINK, light_count) == 88 &&
              offsetof(LINK, raytracing_flags) == 92);

// Render flags as the shading reads them from raytracing_flags.
constexpr uint32_t link_flag_stacked = 0x1;         // the layer behind is the previous draw at the same primitive
constexpr uint32_t link_flag_hidden_below = 0x10;   // hidden where a downward query meets a 0x40 draw
constexpr uint32_t link_flag_hides_above = 0x40;

// The static vertex (48 bytes).
struct VERTEX_PACKED {
  float position[3];
  float normal[3];
  float tangent[3];
  uint8_t colour[4];  // R, G, B, A (a u32 with R in the lowest byte)
  float u, v;
};
static_assert(sizeof(VERTEX_PACKED) == 48 && offsetof(VERTEX_PACKED, normal) == 12 &&
              offsetof(VERTEX_PACKED, tangent) == 24 && offsetof(VERTEX_PACKED, colour) == 36 &&
              offsetof(VERTEX_PACKED, u) == 40);

// The rigged vertex (64 bytes): four bone numbers and four weights; the
// first weight not above 0 ends the list.
struct RIGGED_VERTEX_PACKED {
  float position[3];
  float normal[3];
  float tangent[3];
  float u, v;
  uint8_t bones[4];  // first bone in the lowest byte
  float weights[4];
};
static_assert(sizeof(RIGGED_VERTEX_PACKED) == 64 && offsetof(RIGGED_VERTEX_PACKED, normal) == 12 &&
              offsetof(RIGGED_VERTEX_PACKED, tangent) == 24 && offsetof(RIGGED_VERTEX_PACKED, u) == 36 &&
              offsetof(RIGGED_VERTEX_PACKED, bones) == 44 && offsetof(RIGGED_VERTEX_PACKED, weights) == 48);

// What a traced ray brings back.
struct RayPayload {
  float color[4];  // premultiplied RGB and alpha
  uint32_t object_id;
  uint32_t RecursionDepth;
  float t_distance;  // distance that sets the texture footprint of the hit
};
static_assert(sizeof(RayPayload) == 28 && offsetof(RayPayload, object_id) == 16 &&
              offsetof(RayPayload, RecursionDepth) == 20 && offsetof(RayPayload, t_distance) == 24);

}  // namespace tavrin
