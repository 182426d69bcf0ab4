/*
 * Holds the GLSL of the raster renderer as raw string fragments and joins them into one stage's
 * text on request. shader_source picks the fragments; the skinned stages also get a generated bone
 * lookup, and the pixel stage gets a generated noise table and one define per feature switch.
 * Fragments use names declared by earlier ones, so the order of joining is part of the code.
 * main_pixel_features reads a draw's records and gives the mask that shader_source turns into
 * those defines. No state is kept between calls.
 */
#include "graphics/gl/shader_sources.h"

#include "graphics/gl/improved_noise.h"

namespace tavrin {

namespace {

// The version line must stay the very first text, since with_pixel_features inserts its defines
// after the first line break. In std430 a vec3 aligns to 16 bytes and the float after it fills the
// fourth word, so light_record takes 48 bytes; moving or adding a field shifts what follows and
// has to be done in the C++ record too. The pixel stage's light loop runs to NbLights without a
// clamp, so that count must not pass 128.
const char* const common_declarations = R"(#version 450 core
struct light_record {
  vec3 color; float range;
  vec3 position; float attenuation;
  vec3 direction; float cone;
};
struct frame_record {
  mat4 viewMatrix; mat4 projectionMatrix; mat4 shadowMatrix;
  vec3 eyePosition; float fogInvRange;
  vec3 fogColor; float fogStart;
  vec3 CameraOffset; float FogInvExponent;
  float filler1; int test_indexing; int nb_of_shadow_maps; int indexes_supported;
  vec3 AmbiantLightColor; float filler3;
  vec3 SunLightColor; float filler2;
  vec3 toSun; int NbLights;
  light_record Light[128];
};
struct object_record {
  mat4 worldMatrix;
  vec4 MaterialColor;
  vec3 EmissiveLightColor; float in_metallic;
  float fact_u_min_1; float fact_v_min_1; float fact_u; float fact_v;
  float ofs_u; float ofs_v; float tclock; float in_smooth;
  int is_ambiantlight_on; int is_sunlight_on; int is_ambiant_downwards; int disable_ambiant_sun_underground;
  float ddummy1; float ddummy2; float ddummy3; float parallax_factor;
  float perlin_amplitude; float translucid; int has_bump_texture; int has_mro_texture;
  vec4 object_id;
};
layout(std430, binding = 0) readonly buffer frame_records { frame_record frames[]; };
layout(std430, binding = 1) readonly buffer object_records { object_record objects[]; };
layout(std430, binding = 3) readonly buffer draw_records { uvec2 draws[]; };
)";

// Bones multiply a column vector (B * v), while the world, view, projection and shadow matrices
// take a row vector (v * M). The two kinds therefore need opposite layouts in their buffers.
const char* const bone_declarations = R"(
layout(std430, binding = 2) readonly buffer bone_matrices { mat4 g_bone[]; };
)";

// Factor from shadow-matrix space to the clip space of cascade k, 4 to the power 4 - k. The shadow
// pass draws instance k with entry k, while a main-pass vertex with instance ID 0 carries 256
// times the base value. For a base x of 0.01, with y no larger, the pixel stage sees 2.56, past
// the limit 0.996 but under 3.984, so it reads cascade 1 at 2.56 * 0.25 = 0.64, just where
// instance 1 drew it (0.01 * 64). The cascade tables in pixel_body must change along with this
// one.
const char* const cascade_magnification = R"(
const float cascade_magnification[5] = float[5](256.0, 64.0, 16.0, 4.0, 1.0);
)";

// Both input sets name the position, normal, tangent, texture coordinate and draw number alike,
// which lets the shared vertex tails be joined to either set.
const char* const static_inputs = R"(
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec3 in_tangent;
layout(location = 3) in vec4 in_colour;
layout(location = 4) in vec2 in_texcoord;
layout(location = 15) in uint in_draw;
)";

// There is no colour at location 3, so the skinned main program passes white instead. The four
// bone numbers are packed in one uint, lowest byte first: in_bones 0x0503 pairs bone 3 with
// in_weight0 and bone 5 with in_weight1.
const char* const skinned_inputs = R"(
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec3 in_tangent;
layout(location = 4) in vec2 in_texcoord;
layout(location = 5) in uint in_bones;
layout(location = 6) in float in_weight0;
layout(location = 7) in float in_weight1;
layout(location = 8) in float in_weight2;
layout(location = 9) in float in_weight3;
layout(location = 15) in uint in_draw;
)";

// Locations and types have to match pixel_inputs. The texture matrix keeps its diagonal minus one,
// so a record of zeros leaves the coordinates unchanged. A zero in shadowMatrix[3][3] marks a
// frame without a shadow matrix; v_shadow then gets z = -1, and the pixel stage skips the shadow
// lookup for negative z. v_draw is flat because integers cannot be interpolated, and it leads the
// pixel stage back to the same records.
const char* const main_vertex_outputs = R"(
layout(location = 0) out vec4 v_colour;
layout(location = 1) out vec2 v_texcoord;
layout(location = 2) out vec3 v_position;
layout(location = 3) out vec3 v_normal;
layout(location = 4) out vec3 v_tangent;
layout(location = 5) out vec3 v_shadow;
layout(location = 6) flat out uint v_draw;

// The common tail of both main vertex programs: world position w, world
// normal and tangent already formed.
void finish_main_vertex(vec3 w, vec3 normal, vec3 tangent, vec4 colour) {
  uint fi = draws[in_draw].x;
#define f frames[fi]
#define o objects[in_draw]
  gl_Position = (vec4(w, 1.0) * f.viewMatrix) * f.projectionMatrix;
  float s = in_texcoord.x, t = in_texcoord.y;
  v_texcoord = vec2(s * (1.0 + o.fact_u_min_1) + t * o.fact_u + o.ofs_u,
                    s * o.fact_v + t * (1.0 + o.fact_v_min_1) + o.ofs_v);
  if (f.shadowMatrix[3][3] != 0.0) {
    vec4 S = vec4(w, 1.0) * f.shadowMatrix;
    float c = cascade_magnification[gl_InstanceID];
    v_shadow = vec3(S.x * c, S.y * c, S.z);
  } else {
    v_shadow = vec3(-1.0);
  }
  v_colour = colour;
  v_position = w;
  v_normal = normal;
  v_tangent = tangent;
  v_draw = in_draw;
}
)";

// Normal and tangent may leave here with any non-zero length, since the pixel stage normalises
// them before use.
const char* const static_main_body = R"(
void main() {
  mat4 world = objects[in_draw].worldMatrix;
  vec3 w = (vec4(in_position, 1.0) * world).xyz;
  mat3 w3 = mat3(world);
  finish_main_vertex(w, in_normal * w3, in_tangent * w3, in_colour);
}
)";

// The sums are added to p, n and t, so callers must pass them in as zero. Used weights must be
// packed to the front: 0.5, 0, 0.5, 0 stops after the first bone and yields half a position. The
// negated test also ends the sum on a NaN weight. When indexed is false the bone number goes
// through bone_by_tree, which has to be declared before this fragment.
const char* const skinning_function = R"(
// The weighted sum of the draw's bones: the first weight not above 0 ends
// the sum; weights are not normalised.
void skin(uint first_bone, bool indexed, inout vec3 p, inout vec3 n, inout vec3 t) {
  float weights[4] = float[4](in_weight0, in_weight1, in_weight2, in_weight3);
  for (int k = 0; k < 4; ++k) {
    float w = weights[k];
    if (!(w > 0.0)) break;
    uint b = (in_bones >> (8u * uint(k))) & 255u;
    mat4 B = g_bone[first_bone + (indexed ? b : bone_by_tree(b))];
    p += w * (B * vec4(in_position, 1.0)).xyz;
    n += w * (mat3(B) * in_normal);
    t += w * (mat3(B) * in_tangent);
  }
}
)";

// The blended normal and tangent are normalised before the world matrix is applied, so the first
// weight must be above 0: with no bone summed, both vectors stay zero and cannot be normalised.
const char* const skinned_main_body = R"(
void main() {
  uvec2 d = draws[in_draw];
  bool indexed = frames[d.x].indexes_supported != 0;
  vec3 p = vec3(0.0), n = vec3(0.0), t = vec3(0.0);
  skin(d.y, indexed, p, n, t);
  mat4 world = objects[in_draw].worldMatrix;
  vec3 w = (vec4(p, 1.0) * world).xyz;
  mat3 w3 = mat3(world);
  finish_main_vertex(w, normalize(n) * w3, normalize(t) * w3, vec4(1.0));
}
)";

// One instance is drawn per cascade, and its number travels on as v_cascade to choose the layer.
// Without a shadow matrix each vertex lands on the same point, so the triangle has no area and
// covers no pixel. Position w is set to 1, which means the shadow matrix has to be a projection
// without perspective.
const char* const shadow_vertex_tail = R"(
layout(location = 0) flat out uint v_cascade;
void finish_shadow_vertex(vec3 p) {
  uint fi = draws[in_draw].x;
#define f frames[fi]
  mat4 world = objects[in_draw].worldMatrix;
  if (f.shadowMatrix[3][3] != 0.0) {
    vec4 S = vec4((vec4(p, 1.0) * world).xyz, 1.0) * f.shadowMatrix;
    float c = cascade_magnification[gl_InstanceID];
    gl_Position = vec4(S.x * c, S.y * c, S.z, 1.0);
  } else {
    gl_Position = vec4(-1.0, -1.0, -1.0, 1.0);
  }
  v_cascade = uint(gl_InstanceID);
}
)";

const char* const static_shadow_body = R"(
void main() { finish_shadow_vertex(in_position); }
)";

// skin fills all three sums; only the position is used for depth, and the normal and tangent are
// dropped.
const char* const skinned_shadow_body = R"(
void main() {
  uvec2 d = draws[in_draw];
  vec3 p = vec3(0.0), n = vec3(0.0), t = vec3(0.0);
  skin(d.y, frames[d.x].indexes_supported != 0, p, n, t);
  finish_shadow_vertex(p);
}
)";

// Passes the triangle through and sends it to the array layer of its cascade. gl_Layer is set
// again for each vertex because geometry outputs become undefined after EmitVertex. Reading
// v_cascade[0] is enough, as the three corners come from the same instance.
const char* const shadow_geometry = R"(#version 450 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) flat in uint v_cascade[];
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    gl_Layer = int(v_cascade[0]);
    EmitVertex();
  }
  EndPrimitive();
}
)";

// shadow_texture is a comparison sampler: a read takes the reference depth as the fourth
// coordinate and returns the outcome of the test, not a depth. It sits at binding 3, the slot
// number shadow_cascades.cpp passes along with its depth array.
const char* const pixel_inputs = R"(
layout(location = 0) in vec4 v_colour;
layout(location = 1) in vec2 v_texcoord;
layout(location = 2) in vec3 v_position;
layout(location = 3) in vec3 v_normal;
layout(location = 4) in vec3 v_tangent;
layout(location = 5) in vec3 v_shadow;
layout(location = 6) flat in uint v_draw;
layout(location = 0) out vec4 out_colour;
layout(location = 1) out vec4 out_id;
layout(binding = 0) uniform sampler2D base_texture;
layout(binding = 1) uniform sampler2D normal_texture;
layout(binding = 2) uniform sampler2D mro_texture;
layout(binding = 3) uniform sampler2DArrayShadow shadow_texture;
)";

// The order of steps in main matters: animation moves uv and bends N, the bump step builds its
// tangent frame on that N and may shift uv by parallax, and only then are the base and MRO
// textures read. A shadow lookup averages nine comparisons where 1 counts as occluded: 5 of 9
// gives 0.556, which to the power 2.2 is about 0.27, so the sun keeps 0.73 of its weight. Points
// outside the cascades count as lit. With test_indexing set, the shaded colour goes to out_id and
// out_colour is black.
const char* const pixel_body = R"(
const vec3 noise_gradient[16] = vec3[16](
  vec3(1, 1, 0), vec3(-1, 1, 0), vec3(1, -1, 0), vec3(-1, -1, 0), vec3(1, 0, 1), vec3(-1, 0, 1),
  vec3(1, 0, -1), vec3(-1, 0, -1), vec3(0, 1, 1), vec3(0, -1, 1), vec3(0, 1, -1), vec3(0, -1, -1),
  vec3(1, 1, 0), vec3(0, -1, 1), vec3(-1, 1, 0), vec3(0, -1, -1));
const float cascade_limit[5] = float[5](0.99609375, 3.984375, 15.9375, 63.75, 255.0);
const float cascade_scale[5] = float[5](1.0, 0.25, 0.0625, 0.015625, 0.00390625);

int entry(int i) { return noise_permutation[i & 255]; }
float fade(float f) { return f * f * f * (f * (f * 6.0 - 15.0) + 10.0); }
float corner(int index, vec3 offset) { return dot(noise_gradient[entry(index) & 15], offset); }

float improved_noise(vec3 q) {
  vec3 cell = floor(q);
  int X = int(cell.x) & 255, Y = int(cell.y) & 255, Z = int(cell.z) & 255;
  vec3 f = q - cell;
  float u = fade(f.x), v = fade(f.y), w = fade(f.z);
  int A = entry(X) + Y, B = entry(X + 1) + Y;
  int AA = entry(A) + Z, AB = entry(A + 1) + Z, BA = entry(B) + Z, BB = entry(B + 1) + Z;
  return mix(mix(mix(corner(AA, f), corner(BA, f - vec3(1, 0, 0)), u),
                 mix(corner(AB, f - vec3(0, 1, 0)), corner(BB, f - vec3(1, 1, 0)), u), v),
             mix(mix(corner(AA + 1, f - vec3(0, 0, 1)), corner(BA + 1, f - vec3(1, 0, 1)), u),
                 mix(corner(AB + 1, f - vec3(0, 1, 1)), corner(BB + 1, f - vec3(1, 1, 1)), u), v),
             w);
}

// x^e as 2^(e log2 x): 0 for x = 0 and e above 0.
float power(float x, float e) {
  if (x > 0.0) return exp2(e * log2(x));
  return e > 0.0 ? 0.0 : 1.0;
}

struct surface {
  vec3 N; vec3 V; vec3 albedo; float a2; float metal; vec3 F0; float translucid;
};

vec3 light_term(surface s, vec3 L, vec3 Lc) {
  float NL = dot(s.N, L);
  if (NL <= 0.0) {
    if (!(s.translucid > 0.0)) return vec3(0.0);
    L = L - 2.0 * NL * s.N;
    NL = dot(s.N, L);
    Lc = Lc * clamp(s.translucid, 0.0, 1.0);
  }
  NL = clamp(NL, 0.0, 1.0);
  vec3 H = normalize(s.V + L);
  float NH = clamp(dot(s.N, H), 0.0, 1.0);
  float HL = clamp(dot(H, L), 0.0, 1.0);
  float NV = clamp(dot(s.N, s.V), 0.0, 1.0) + 0.00001;
  float a2 = s.a2;
  float den = (NH * a2 - NH) * NH + 1.0;
  float D = a2 / (den * den);
  float Vis = 0.5 / (NL * sqrt(NV * NV * (1.0 - a2) + a2) + NV * sqrt(NL * NL * (1.0 - a2) + a2));
  float k = 1.0 - HL;
  vec3 F = s.F0 + (vec3(1.0) - s.F0) * clamp(3.0 - 4.0 * a2, 0.0, 1.0) * (k * k * k * k * k);
  vec3 specular = a2 < 1.0 ? F * D * Vis : vec3(0.0);
  return Lc * ((1.0 - s.metal) * s.albedo + specular) * NL;
}

float shadow_occlusion(int count, vec3 Q) {
  float m = max(abs(Q.x), abs(Q.y));
  int cascades = min(5, count);
  for (int k = 0; k < cascades; ++k) {
    if (m < cascade_limit[k]) {
      vec2 centre = vec2(0.5 + 0.5 * Q.x * cascade_scale[k], 0.5 - 0.5 * Q.y * cascade_scale[k]);
      vec2 texel = vec2(1.0) / vec2(textureSize(shadow_texture, 0).xy);
      float sum = 0.0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
          sum += texture(shadow_texture, vec4(centre + vec2(i, j) * texel, float(k), Q.z));
      return sum * 0.11111111;
    }
  }
  return 0.0;
}

void main() {
  uint fi = draws[v_draw].x;
#define f frames[fi]
#define o objects[v_draw]
  vec3 P = v_position;
  vec2 uv = v_texcoord;
  vec3 E = f.eyePosition - P;
  vec3 V = E / length(E);
  vec3 N = normalize(v_normal);

#if WITH_ANIMATION
  if (o.tclock != 0.0) {
    float x = (P.x + f.CameraOffset.x) * 0.00048828125;
    float y = (P.z + f.CameraOffset.z) * 0.00048828125;
    float g1 = o.perlin_amplitude * improved_noise(vec3(x, y, 0.3765765 * o.tclock));
    float g2 = o.perlin_amplitude * improved_noise(vec3(x, y, 0.39657652 * o.tclock + 0.23565613));
    uv += vec2(g1, g2) * 0.0078125;
    float dx = P.x - f.eyePosition.x, dz = P.z - f.eyePosition.z;
    float h = dx * dx + dz * dz;
    float s = clamp((h - 4096000000.0) * 2.7126737e-11, 0.0, 1.0);
    float kappa = 0.125 - 0.075 * s;
    N = normalize(vec3(N.x + kappa * g1, N.y, N.z + kappa * g2));
  }
#endif

#if WITH_BUMP
  if (o.has_bump_texture != 0) {
    vec3 T = normalize(v_tangent);
    T = normalize(T - dot(T, N) * N);
    vec3 Bt = cross(T, N);
    vec4 c = texture(normal_texture, uv);
    vec3 nm = 2.0 * c.rgb - 1.0;
    if (o.parallax_factor != 0.0) {
      uv = uv - vec2(dot(V, T), dot(V, Bt)) * nm.z * o.parallax_factor;
      c = texture(normal_texture, uv);
      nm.x = 2.0 * c.r - 1.0;
      nm.y = 2.0 * c.g - 1.0;
      nm.z = sqrt(1.0 - min(nm.x * nm.x + nm.y * nm.y, 1.0));
    }
    N = normalize(nm.x * T + nm.y * Bt + nm.z * N);
  }
#endif

#if WITH_BASE_TEXTURE
  vec4 alb = texture(base_texture, uv) * o.MaterialColor * v_colour;
#else
  vec4 alb = o.MaterialColor * v_colour;
#endif
  float alpha = alb.a;

  float ao, r, metal;
#if WITH_MRO
  if (o.has_mro_texture != 0) {
    vec4 m = texture(mro_texture, uv);
    ao = m.r; r = m.g; metal = m.b;
  } else {
    ao = 1.0; r = clamp(1.0 - o.in_smooth, 0.0, 1.0); metal = o.in_metallic;
  }
#else
  ao = 1.0; r = clamp(1.0 - o.in_smooth, 0.0, 1.0); metal = o.in_metallic;
#endif
  r = min(max(r, 0.0001), 1.0);
  surface s;
  s.N = N; s.V = V; s.albedo = alb.rgb; s.a2 = r * r; s.metal = clamp(metal, 0.0, 1.0);
  float wd = min(20.0 * (1.0 - s.a2), 1.0);
  s.F0 = 0.04 * wd + s.metal * (clamp(alb.rgb, 0.0, 1.0) - 0.04 * wd);
  s.translucid = o.translucid;

  float G = (P.y + f.CameraOffset.y < 0.0 && o.disable_ambiant_sun_underground == 1) ? 0.0 : 1.0;
  float ambient_weight = float(o.is_ambiantlight_on) * G;

#if WITH_SUN
  float sun_weight = float(o.is_sunlight_on) * G;
  vec3 Q = v_shadow;
  if (Q.z >= 0.0) sun_weight *= 1.0 - power(shadow_occlusion(f.nb_of_shadow_maps, Q), 2.2);
  vec3 lit = light_term(s, f.toSun, sun_weight * f.SunLightColor);
#else
  vec3 lit = vec3(0.0);
#endif

  vec3 A = ao * ambient_weight * f.AmbiantLightColor;
  if (o.is_ambiant_downwards != 0) A *= 0.7 + 0.25 * N.y + 0.05 * N.x;
  if (2.0 * dot(V, N) * N.y - V.y < 0.0)
    A *= 1.0 + s.metal * (max(clamp(o.translucid, 0.0, 1.0), 0.7) - 1.0);

#if WITH_LIGHTS
  for (int i = 0; i < f.NbLights; ++i) {
    light_record l = f.Light[i];
    vec3 D = l.position - P;
    float dd = dot(D, D);
    if (!(dd > 0.0 && dd < l.range * l.range)) continue;
    float dist = sqrt(dd);
    vec3 L = D / dist;
    float att = power((l.range - dist) / l.range, l.attenuation);
    if (l.cone > 0.0) att *= power(max(-dot(L, l.direction), 0.0), l.cone);
    lit += light_term(s, L, att * l.color);
  }
#endif

  vec3 colour = clamp((A + o.EmissiveLightColor) * alb.rgb + lit, 0.0, 1.0);
  if (f.fogInvRange != 0.0) {
    float fog = power(clamp((length(E) - f.fogStart) * f.fogInvRange, 0.0, 1.0), f.FogInvExponent);
    colour = (1.0 - fog) * colour + fog * G * f.fogColor;
  }

  if (f.test_indexing == 0) {
    out_colour = vec4(colour, alpha);
    out_id = (alpha > 0.0 && o.object_id.w > 0.0) ? o.object_id : vec4(0.0);
  } else {
    out_colour = vec4(0.0, 0.0, 0.0, 1.0);
    out_id = vec4(colour, alpha);
  }
}
)";

// Writes the permutation as a GLSL constant array, so the shader needs no buffer or texture for
// it. The result must come before pixel_body, whose entry() reads it with the index masked to
// 0..255.
std::string noise_table() {
  std::string text = "const int noise_permutation[256] = int[256](";
  for (int i = 0; i < 256; ++i) {
    text += std::to_string(noise_permutation[i]);
    // A line ends after 24 numbers, first at i = 23. The last entry closes the array in place of a
    // comma.
    text += i == 255 ? ");\n" : (i % 24 == 23 ? ",\n" : ",");
  }
  return text;
}

// The bone number found without using b as an index: a tree of
// comparisons (first below 64, then halving) down to a group of eight,
// where selects pick within pairs, then between neighbouring pairs, then
// between the halves. The storage read that follows adds the draw's first
// bone, as every read of the bone storage does.
void add_bone_tree(std::string& text, int low, int high, const std::string& indent) {
  // The u suffix keeps the generated comparisons and results in uint, the type of b.
  auto n = [](int value) { return std::to_string(value) + "u"; };
  // Recursion ends only at a width of exactly 8, so the range passed in must be 192 wide or 8
  // times a power of two.
  if (high - low == 8) {
    // With low = 8 and b = 13 the pairs give p0 = 9, p1 = 11, p2 = 13 and p3 = 15. Then q0 = 11
    // because 13 is not below 10, q1 = 13 because 13 is below 14, and the last select returns q1
    // because 13 is not below 12.
    text += indent + "uint p0 = b == " + n(low) + " ? " + n(low) + " : " + n(low + 1) + ";\n";
    text += indent + "uint p1 = b == " + n(low + 2) + " ? " + n(low + 2) + " : " + n(low + 3) + ";\n";
    text += indent + "uint p2 = b == " + n(low + 4) + " ? " + n(low + 4) + " : " + n(low + 5) + ";\n";
    text += indent + "uint p3 = b == " + n(low + 6) + " ? " + n(low + 6) + " : " + n(low + 7) + ";\n";
    text += indent + "uint q0 = b < " + n(low + 2) + " ? p0 : p1;\n";
    text += indent + "uint q1 = b < " + n(low + 6) + " ? p2 : p3;\n";
    text += indent + "return b < " + n(low + 4) + " ? q0 : q1;\n";
    return;
  }
  // Splitting 192 at 64 leaves widths of 64 and 128, which both halve down to 8. Splitting at 96
  // would go 48, 24, 12, 6 and step over the width that stops the recursion.
  int middle = high - low == 192 ? 64 : (low + high) / 2;
  text += indent + "if (b < " + n(middle) + ") {\n";
  add_bone_tree(text, low, middle, indent + "  ");
  text += indent + "} else {\n";
  add_bone_tree(text, middle, high, indent + "  ");
  // Both branches end in a return, so the generated function needs none after the tree.
  text += indent + "}\n";
}

// Covers bones 0 to 191. A larger number takes the upper branch each time and ends as 191, so the
// result never leaves that range.
std::string bone_tree_function() {
  std::string text = "uint bone_by_tree(uint b) {\n";
  add_bone_tree(text, 0, 192, "  ");
  text += "}\n";
  return text;
}

// GLSL wants names declared before use, which fixes this order: the outputs fragment reads the
// inputs and the cascade table, skin() calls bone_by_tree and reads g_bone, and the body calls
// both skin() and the function in outputs.
std::string skinned_vertex(const char* outputs, const char* body) {
  return std::string(common_declarations) + bone_declarations + cascade_magnification + skinned_inputs + outputs +
         bone_tree_function() + skinning_function + body;
}

// The switches of the main pixel program, one #define each, written after
// the version line.
std::string with_pixel_features(const std::string& text, uint32_t features) {
  // GLSL allows no define ahead of the version line, so the text is cut just behind its line
  // break.
  const size_t line_end = text.find('\n') + 1;
  const struct {
    uint32_t feature;
    const char* name;
  } switches[] = {{pixel_animation, "WITH_ANIMATION"},
                  {pixel_bump, "WITH_BUMP"},
                  {pixel_mro, "WITH_MRO"},
                  {pixel_sun, "WITH_SUN"},
                  {pixel_lights, "WITH_LIGHTS"},
                  {pixel_base_texture, "WITH_BASE_TEXTURE"}};
  std::string defines;
  // Switches that are off are written as 0 rather than left out, so each #if tests a defined name.
  // Mask 40 (32 + 8) sets WITH_BASE_TEXTURE and WITH_SUN to 1 and the other four to 0.
  for (const auto& s : switches) defines += std::string("#define ") + s.name + ((features & s.feature) ? " 1\n" : " 0\n");
  return text.substr(0, line_end) + defines + text.substr(line_end);
}

}  // namespace

// Each test mirrors the condition or factor the pixel stage applies at run time, and the two must
// change together, or a variant would drop work the draw still needs. A bump-mapped, sunlit draw
// with its own base texture and no lights gives 2 + 8 + 32 = 42. The base texture is the one
// switch the records cannot tell, so the caller supplies it.
uint32_t main_pixel_features(const frame_constants& frame, const object_constants& object, bool base_texture) {
  uint32_t features = base_texture ? uint32_t(pixel_base_texture) : 0u;
  if (object.tclock != 0.0f) features |= pixel_animation;
  if (object.has_bump_texture != 0) features |= pixel_bump;
  if (object.has_mro_texture != 0) features |= pixel_mro;
  if (object.is_sunlight_on != 0) features |= pixel_sun;
  if (frame.NbLights > 0) features |= pixel_lights;
  return features;
}

// Builds a new string on each call.
std::string shader_source(shader_stage_source which, uint32_t pixel_features) {
  switch (which) {
    case source_static_main_vertex:
      // The static stages leave out the bone buffer and the lookup tree, so they do not depend on
      // binding 2.
      return std::string(common_declarations) + cascade_magnification + static_inputs + main_vertex_outputs +
             static_main_body;
    case source_skinned_main_vertex:
      return skinned_vertex(main_vertex_outputs, skinned_main_body);
    case source_static_shadow_vertex:
      return std::string(common_declarations) + cascade_magnification + static_inputs + shadow_vertex_tail +
             static_shadow_body;
    case source_skinned_shadow_vertex:
      return skinned_vertex(shadow_vertex_tail, skinned_shadow_body);
    case source_shadow_geometry:
      return shadow_geometry;
    case source_main_pixel:
      // The switches are added last, once the version line is in place at the head of the joined
      // text.
      return with_pixel_features(std::string(common_declarations) + pixel_inputs + noise_table() + pixel_body,
                                 pixel_features);
    // source_count and values outside the enum give an empty text.
    default:
      return {};
  }
}

}  // namespace tavrin
