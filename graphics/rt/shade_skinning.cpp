// The skinning pass: rigged vertices through their bones into static ones.
#include <cstring>

#include "graphics/rt/shade_vector.h"
#include "graphics/rt/shading_inputs.h"

namespace tavrin {

namespace {

// Stands in for a bone number outside the palette: that influence adds nothing, and no memory past
// the bones is read.
constexpr float zero_matrix[16] = {};

// Applies only the upper 3x3 part of a row-vector matrix. The translation in elements 12 to 14 is
// added by the caller, for positions alone.
f3 times_rows(f3 v, const float* m) {
  return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
          v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

VERTEX_PACKED skin_vertex(const RIGGED_VERTEX_PACKED& in, const float* bones, uint32_t bone_count) {
  f3 position, normal, tangent;
  for (int k = 0; k < 4; ++k) {
    float weight = in.weights[k];
    // The first weight not above zero ends the list: {0.7, 0.3, 0, 0} uses two bones, and a weight
    // after a zero is ignored.
    if (!(weight > 0)) break;
    const float* B = in.bones[k] < bone_count ? bones + size_t(in.bones[k]) * 16 : zero_matrix;
    position += (times_rows(make_f3(in.position), B) + f3{B[12], B[13], B[14]}) * weight;
    normal += times_rows(make_f3(in.normal), B) * weight;
    tangent += times_rows(make_f3(in.tangent), B) * weight;
  }
  // A weighted sum of directions is no longer of unit length.
  normal = normalise(normal);
  tangent = normalise(tangent);
  VERTEX_PACKED out{};
  const f3* parts[3] = {&position, &normal, &tangent};
  float* fields[3] = {out.position, out.normal, out.tangent};
  for (int i = 0; i < 3; ++i) {
    fields[i][0] = parts[i]->x;
    fields[i][1] = parts[i]->y;
    fields[i][2] = parts[i]->z;
  }
  // White at full alpha, so the vertex colour leaves the base colour unchanged.
  std::memset(out.colour, 0xFF, 4);
  out.u = in.u;
  out.v = in.v;
  return out;
}

}  // namespace

// Copies through locals because the byte buffers need not be aligned for the vertex types. out
// needs room for count static vertices.
void skin_vertices(const uint8_t* rigged, uint32_t count, const float* bones, uint32_t bone_count, uint8_t* out) {
  for (uint32_t i = 0; i < count; ++i) {
    RIGGED_VERTEX_PACKED in;
    std::memcpy(&in, rigged + size_t(i) * sizeof in, sizeof in);
    VERTEX_PACKED v = skin_vertex(in, bones, bone_count);
    std::memcpy(out + size_t(i) * sizeof v, &v, sizeof v);
  }
}

}  // namespace tavrin
