// graphics/gl/shader_constants.h: the CPU copies of the constants every
// draw reads, laid out byte for byte as the shader programs declare them
// (std430 storage records), and the setters that fill them. Matrices of
// the frame and object records are stored transposed (the shaders read
// them column-major and multiply row vectors on the left); bone matrices
// are stored as the CPU keeps them.
//
// The frame record changes rarely: a setter whose value is equal leaves
// the "changed" mark alone, so an unchanged frame uploads nothing more.
// Only its first 304 + 48 x light count bytes are ever uploaded.
//
// Threads: the render thread only (plain values).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr int32_t max_lights = 128;
constexpr int32_t max_bones = 192;

struct shader_light {  // 48 bytes
  float color[3];
  float range;
  float position[3];
  float attenuation;
  float direction[3];
  float cone;  // 0: a point light
};
static_assert(sizeof(shader_light) == 48);

struct frame_constants {  // 6448 bytes
  float viewMatrix[16];
  float projectionMatrix[16];
  float shadowMatrix[16];
  float eyePosition[3];
  float fogInvRange;
  float fogColor[3];
  float fogStart;
  float CameraOffset[3];
  float FogInvExponent;
  float filler1;
  int32_t test_indexing;
  int32_t nb_of_shadow_maps;
  int32_t indexes_supported;
  float AmbiantLightColor[3];
  float filler3;
  float SunLightColor[3];
  float filler2;
  float toSun[3];
  int32_t NbLights;
  shader_light Light[max_lights];
};
static_assert(sizeof(frame_constants) == 6448);
static_assert(offsetof(frame_constants, eyePosition) == 192 && offsetof(frame_constants, fogInvRange) == 204);
static_assert(offsetof(frame_constants, fogColor) == 208 && offsetof(frame_constants, fogStart) == 220);
static_assert(offsetof(frame_constants, CameraOffset) == 224 && offsetof(frame_constants, FogInvExponent) == 236);
static_assert(offsetof(frame_constants, test_indexing) == 244 && offsetof(frame_constants, indexes_supported) == 252);
static_assert(offsetof(frame_constants, AmbiantLightColor) == 256 && offsetof(frame_constants, SunLightColor) == 272);
static_assert(offsetof(frame_constants, toSun) == 288 && offsetof(frame_constants, NbLights) == 300);
static_assert(offsetof(frame_constants, Light) == 304);

struct object_constants {  // 192 bytes
  float worldMatrix[16];
  float MaterialColor[4];
  float EmissiveLightColor[3];
  float in_metallic;
  float fact_u_min_1, fact_v_min_1, fact_u, fact_v, ofs_u, ofs_v;
  float tclock;
  float in_smooth;
  int32_t is_ambiantlight_on, is_sunlight_on, is_ambiant_downwards, disable_ambiant_sun_underground;
  float ddummy1, ddummy2, ddummy3;
  float parallax_factor;
  float perlin_amplitude;
  float translucid;
  int32_t has_bump_texture, has_mro_texture;
  float object_id[4];
};
static_assert(sizeof(object_constants) == 192);
static_assert(offsetof(object_constants, MaterialColor) == 64 && offsetof(object_constants, EmissiveLightColor) == 80);
static_assert(offsetof(object_constants, in_metallic) == 92 && offsetof(object_constants, fact_u_min_1) == 96);
static_assert(offsetof(object_constants, tclock) == 120 && offsetof(object_constants, is_ambiantlight_on) == 128);
static_assert(offsetof(object_constants, disable_ambiant_sun_underground) == 140);
static_assert(offsetof(object_constants, parallax_factor) == 156 && offsetof(object_constants, translucid) == 164);
static_assert(offsetof(object_constants, has_bump_texture) == 168 && offsetof(object_constants, object_id) == 176);

// The bytes of a frame record that the shaders may read.
inline size_t frame_constants_used_bytes(const frame_constants& f) {
  return offsetof(frame_constants, Light) + sizeof(shader_light) * size_t(f.NbLights);
}

// The caller's material (48 bytes): colour, emissive, metallic, smoothness,
// translucency, parallax and four switch bytes.
struct material_record {
  float colour[4];
  float emissive[3];
  float metallic;
  float smoothness;
  float translucency;
  float parallax_factor;
  uint8_t ambient_on, sun_on, ambient_downwards, no_ambient_sun_underground;
};
static_assert(sizeof(material_record) == 48 && offsetof(material_record, ambient_on) == 44);

struct shader_constants {
  frame_constants frame;
  object_constants object;
  bool frame_changed = true;
};

// The record each draw starts from: identity world, white material,
// perlin amplitude 1, the rest 0.
object_constants object_constants_template();
void reset_object_constants(shader_constants& c);

// Row-vector matrix -> its transpose in `out`.
void store_transposed(const float matrix[16], float out[16]);

void set_world_matrix(shader_constants& c, const float matrix[16]);
void set_material(shader_constants& c, const material_record& material);
void set_uv_transform(shader_constants& c, const float values[6]);
// Enabled: a triangle wave of the frame clock (period 2^26 ms) drives tclock.
void set_texture_animation(shader_constants& c, bool enabled, float amplitude, float speed, uint32_t frame_clock);
// End not above start turns fog off (the colour is still kept).
void set_fog(shader_constants& c, float start, float end, const float colour[3], float inverse_exponent);
void set_ambient_light(shader_constants& c, const float colour[3]);
// `direction` is where the light travels; toSun is its negated unit vector.
void set_sun_light(shader_constants& c, const float colour[3], const float direction[3]);
// More than 128 lights is a program error.
void set_lights(shader_constants& c, int32_t count, const shader_light* lights);
// The id's three bytes as colour channels with alpha 1; 0xFFFFFF (or more) gives zeros.
void set_object_id(shader_constants& c, uint32_t id);

}  // namespace tavrin
