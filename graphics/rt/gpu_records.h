// graphics/rt/gpu_records.h: the state records the tracer reads per draw:
// the surface (`table_material`, 80 bytes) and the surroundings
// (`table_environment`, 64 bytes). Lights use the 48-byte `shader_light`
// the raster side also uploads.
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

}  // namespace tavrin
