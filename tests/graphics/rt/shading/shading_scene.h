// A small scene for the shading tests: quads and triangles as draws (one
// LINK each), a camera looking along +z from a chosen eye, a brute-force
// ray_scene over every triangle, and the G-buffer and depth a raster pass
// would give (found here by casting the primary rays with front faces only).
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/rt/ray_scene.h"
#include "graphics/rt/shade_vector.h"
#include "graphics/rt/shading_inputs.h"

namespace tavrin::shading_test {

// What a test states about one draw. prepare() turns the draw at index i into LINK i, and the same
// i is the instance in the ray scene and, plus one, the draw in the G-buffer. Vertices are not
// indexed, so a quad takes six.
struct draw_desc {
  std::vector<VERTEX_PACKED> vertices;  // three per triangle
  MATERIAL material{};
  ENVIRONMENT environment{};
  std::vector<LIGHT> lights;
  uint32_t object_id = 1;
  uint32_t flags = 0;     // raytracing_flags
  uint8_t mask = 1;       // instance mask
  // Independent of traced: a draw may be seen by primary rays alone, by traced rays alone, or by
  // neither, and it still gets its LINK and vertex buffer.
  bool rasterised = true; // drawn into the G-buffer
  bool traced = true;     // an instance of the scene
  uint32_t tid0 = 99999, tid1 = 0, tid2 = 0;  // 99999 names nothing: white
};

// A texture under a descriptor number: its levels one after the other.
struct texture_desc {
  uint32_t descriptor = 0;
  uint32_t width = 0, height = 0, levels = 1;
  bool srgb = false;
  // Has to hold the bytes of all levels in the layout mip_levels gives. The resource table points
  // into it, so it must not change or move between prepare() and shading.
  std::vector<uint8_t> chain;
};

// A chain whose every level is one colour (RGBA bytes per level).
inline texture_desc level_coloured_texture(uint32_t descriptor, uint32_t size,
                                           const std::vector<std::array<uint8_t, 4>>& colours) {
  texture_desc t;
  t.descriptor = descriptor;
  t.width = t.height = size;
  // One level per colour. Size 4 with three colours gives levels of 4 x 4, 2 x 2 and 1 x 1, in all
  // 21 texels or 84 bytes.
  t.levels = uint32_t(colours.size());
  std::vector<mip_level> levels = mip_levels(size, size, t.levels);
  t.chain.resize(mip_chain_bytes(levels));
  for (uint32_t l = 0; l < t.levels; ++l)
    for (size_t i = 0; i < size_t(levels[l].width) * levels[l].height; ++i)
      std::memcpy(&t.chain[levels[l].offset + i * 4], colours[l].data(), 4);
  return t;
}

// Starts from zeros, then sets a tangent along +x and all four colour bytes to 255, so a test that
// does not care about these gets the same neutral values for each corner.
inline VERTEX_PACKED vertex(f3 p, f3 n, float u = 0, float v = 0) {
  VERTEX_PACKED out{};
  out.position[0] = p.x;
  out.position[1] = p.y;
  out.position[2] = p.z;
  out.normal[0] = n.x;
  out.normal[1] = n.y;
  out.normal[2] = n.z;
  out.tangent[0] = 1;
  std::memset(out.colour, 255, 4);
  out.u = u;
  out.v = v;
  return out;
}

// A rectangle facing along `facing` (its normal), centred at c, spanning
// half sizes along two axes a and b with a x b = -facing (clockwise as seen
// against the normal, so it is a front face for rays running against it).
inline std::vector<VERTEX_PACKED> quad(f3 c, f3 a, f3 b) {
  // The order b, a gives the facing side: for a = (h, 0, 0) and b = (0, h, 0) the product is (0,
  // 0, -h * h), so the normal is -z, towards the camera.
  f3 n = normalise(cross(b, a));
  // The corners go round from -a-b by way of +b. Both triangles start at p0 and share the diagonal
  // p0 to p2, and both wind the same way. Texture u rises along a and v falls along b.
  f3 p0 = c - a - b, p1 = c - a + b, p2 = c + a + b, p3 = c + a - b;
  return {vertex(p0, n, 0, 1), vertex(p1, n, 0, 0), vertex(p2, n, 1, 0),
          vertex(p0, n, 0, 1), vertex(p2, n, 1, 0), vertex(p3, n, 1, 1)};
}
// A square at depth z facing the camera (normal -z), half size h, centred on (x, y).
inline std::vector<VERTEX_PACKED> facing_square(float z, float h, float x = 0, float y = 0) {
  return quad({x, y, z}, {h, 0, 0}, {0, h, 0});
}
// A square at depth z facing +z (seen from behind the camera's back).
inline std::vector<VERTEX_PACKED> back_square(float z, float h, float x = 0, float y = 0) {
  // The same axes as facing_square in the other order, which turns both the winding and the normal
  // round to +z.
  return quad({x, y, z}, {0, h, 0}, {h, 0, 0});
}

// Every triangle of every traced draw, tested one after the other.
class brute_scene : public ray_scene {
 public:
  // World-space corners plus what a hit must report. The instance is the index of the draw and so
  // of its LINK, and the primitive counts triangles from the start of that draw.
  struct triangle {
    f3 w[3];
    uint32_t instance, primitive;
    uint8_t mask;
  };
  std::vector<triangle> triangles;

  // A linear search that keeps the nearest accepted candidate. Hit is written only when a
  // candidate is accepted, so after a false result it holds what the caller put there.
  bool closest_hit(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask,
                   uint32_t flags, const hit_filter* filter, ray_hit& hit) const override {
    bool found = false;
    for (const triangle& t : triangles) {
      if (!(t.mask & mask)) continue;
      ray_hit candidate;
      // Both limits are inclusive. intersect() does not look at the range itself and can report
      // distances behind the origin, so they are dropped here.
      if (!intersect(t, origin, direction, flags, candidate) || candidate.t < tmin || candidate.t > tmax) continue;
      // The filter runs before the comparison with the best hit, so it also sees candidates that
      // turn out to be farther away, in list order and not by distance.
      if (filter && filter->accept && !filter->accept(filter->context, candidate)) continue;
      // At equal distance the earlier triangle wins, so coplanar draws resolve to the one pushed
      // first.
      if (found && candidate.t >= hit.t) continue;
      hit = candidate;
      found = true;
      // Ends at the first accepted triangle in list order, which need not be the nearest.
      if (flags & ray_flag_accept_first_hit_and_end_search) return true;
    }
    return found;
  }
  bool any_hit(const float origin[3], const float direction[3], float tmin, float tmax, uint8_t mask, uint32_t flags,
               const hit_filter* filter, ray_hit& hit) const override {
    // The added flag makes the shared search stop early, so the hit tells that something is in the
    // way but not what is closest.
    return closest_hit(origin, direction, tmin, tmax, mask, flags | ray_flag_accept_first_hit_and_end_search, filter,
                       hit);
  }

  // Solves for distance and barycentrics from the triangle's edges, in double so that large
  // squares and small offsets lose little. The distance is in lengths of d, which makes it a true
  // distance when d is normalised. Hit is left alone when the result is false.
  static bool intersect(const triangle& t, const float o[3], const float d[3], uint32_t flags, ray_hit& hit) {
    double e1[3], e2[3], s[3], p[3], q[3];
    for (int i = 0; i < 3; ++i) {
      // Indexing from the address of x relies on f3 being three floats in a row.
      const float* w0 = &t.w[0].x;
      e1[i] = double((&t.w[1].x)[i]) - w0[i];
      e2[i] = double((&t.w[2].x)[i]) - w0[i];
      s[i] = double(o[i]) - w0[i];
    }
    auto crs = [](const double* a, const double* b, double* out) {
      out[0] = a[1] * b[2] - a[2] * b[1];
      out[1] = a[2] * b[0] - a[0] * b[2];
      out[2] = a[0] * b[1] - a[1] * b[0];
    };
    double nrm[3];
    crs(e1, e2, nrm);
    // Negative when the ray runs against e1 x e2. In a quad e1 is 2b and e2 is 2a + 2b, so e1 x e2
    // points along the quad's normal and a ray coming from that side meets a front face.
    double facing = nrm[0] * d[0] + nrm[1] * d[1] + nrm[2] * d[2];
    // Zero means a ray parallel to the plane or a triangle without area. The determinant below is
    // this value negated, up to rounding, so the test also keeps the divisions from a zero
    // divisor, and it drops corners that are not finite.
    if (facing == 0 || !std::isfinite(facing)) return false;
    bool front = facing < 0;
    if ((flags & ray_flag_cull_back_facing_triangles) && !front) return false;
    double dd[3] = {d[0], d[1], d[2]};
    crs(dd, e2, p);
    double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    // Edges count as inside, so a ray along a quad's diagonal hits both triangles instead of
    // slipping between them.
    if (u < 0 || u > 1) return false;
    crs(s, e1, q);
    double v = (dd[0] * q[0] + dd[1] * q[1] + dd[2] * q[2]) / det;
    if (v < 0 || u + v > 1) return false;
    double tt = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    // u weighs the second corner, v the third, and the first gets 1 - u - v.
    hit = {float(tt), t.instance, t.primitive, float(u), float(v), front};
    return true;
  }
};

// The scene, its camera and the frame's inputs.
struct scene {
  // Set the fields and push the draws first, then call prepare(), then shade(). A change to size,
  // eye, draws or textures takes effect at the next prepare().
  uint32_t width = 32, height = 32;
  f3 eye{0, 0, 0};
  std::vector<draw_desc> draws;
  std::vector<texture_desc> textures;
  // Frame state filled by prepare().
  std::vector<LINK> links;
  std::vector<MATERIAL> materials;
  std::vector<ENVIRONMENT> environments;
  std::vector<LIGHT> lights;
  resource_table resources;
  brute_scene bvh;
  std::vector<uint32_t> gbuffer;
  std::vector<float> depth;
  std::vector<uint8_t> colour;
  std::vector<uint32_t> ids;
  // Holds raw pointers into the vectors above and to this object's resources and bvh. Copying the
  // scene or resizing a vector after prepare() would leave it pointing at the old data.
  shading_inputs inputs;
  mat4 view, projection;

  CONSTANTS constants{};

  // Equator and poles differ in all three channels, so the height of a ray above the horizon shows
  // in each of them.
  scene() {
    constants.color_equator[0] = 0.8f;
    constants.color_equator[1] = 0.6f;
    constants.color_equator[2] = 0.4f;
    constants.color_poles[0] = 0.1f;
    constants.color_poles[1] = 0.2f;
    constants.color_poles[2] = 0.9f;
    constants.pick_sky = 0xABCDEF;
  }

  // Matrices are for row vectors, so the translation sits in elements 12 to 14. The view has no
  // rotation. Depth is reversed: z = n maps to 1 and z = f to 0, and a surface at z 10 gets about
  // 0.0062. The field of view is 45 degrees vertically.
  static void camera_matrices(f3 eye, uint32_t w, uint32_t h, mat4& view, mat4& projection) {
    view = mat4{};
    view.m[0] = view.m[5] = view.m[10] = view.m[15] = 1;
    view.m[12] = -eye.x;
    view.m[13] = -eye.y;
    view.m[14] = -eye.z;
    const float n = 0.0625f, f = 4096.0f, tangent = std::tan(0.7853981634f / 2);
    projection = mat4{};
    projection.m[0] = 1 / (float(w) / float(h) * tangent);
    projection.m[5] = 1 / tangent;
    projection.m[10] = n / (n - f);
    projection.m[11] = 1;
    projection.m[14] = n * f / (f - n);
  }

  // Takes a clip-space point at depth 1, the near plane, back to view space and divides by w. From
  // the view inverse it uses the rotation part alone, so the result is a direction that does not
  // depend on the eye's position.
  static f3 frustum_ray(const mat4& proj_inv, const mat4& view_inv, float x, float y) {
    const float in[4] = {x, y, 1, 1};
    float p[4];
    row_times_matrix(in, proj_inv.m, p);
    f3 d{p[0] / p[3], p[1] / p[3], p[2] / p[3]};
    const float* m = view_inv.m;
    return normalise({d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
                      d.x * m[2] + d.y * m[6] + d.z * m[10]});
  }

  void fill_constants() {
    camera_matrices(eye, width, height, view, projection);
    mat4 view_inv, proj_inv;
    mat4_invert(view, view_inv);
    mat4_invert(projection, proj_inv);
    std::memcpy(constants.gView, view.m, 64);
    std::memcpy(constants.gProj, projection.m, 64);
    std::memcpy(constants.gViewInv, view_inv.m, 64);
    std::memcpy(constants.gProjInv, proj_inv.m, 64);
    constants.gCameraPos[0] = view_inv.m[12];
    constants.gCameraPos[1] = view_inv.m[13];
    constants.gCameraPos[2] = view_inv.m[14];
    std::memcpy(constants.eyePosition, &eye.x, 12);
    // Clip y is +1 at the top, so the order is top left, top right, bottom left, bottom right,
    // matching the targets below.
    f3 corners[4] = {frustum_ray(proj_inv, view_inv, -1, 1), frustum_ray(proj_inv, view_inv, 1, 1),
                     frustum_ray(proj_inv, view_inv, -1, -1), frustum_ray(proj_inv, view_inv, 1, -1)};
    float* targets[4] = {constants.gFrustumRayTL, constants.gFrustumRayTR, constants.gFrustumRayBL,
                         constants.gFrustumRayBR};
    for (int i = 0; i < 4; ++i) std::memcpy(targets[i], &corners[i].x, 12);
    constants.gResolution[0] = float(width);
    constants.gResolution[1] = float(height);
  }

  // The direction through a pixel centre, as the camera defines it.
  f3 pixel_direction(uint32_t x, uint32_t y) const {
    mat4 view_inv, proj_inv;
    mat4_invert(view, view_inv);
    mat4_invert(projection, proj_inv);
    // Half a pixel is added to reach the centre, and y is flipped because rows count downwards.
    // With a width of 4, column 0 has u = 0.125 and clip x = -0.75. The matrices come from
    // prepare(), so call that first.
    float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
    return frustum_ray(proj_inv, view_inv, 2 * u - 1, 1 - 2 * v);
  }

  // Rebuilds the whole frame from draws and textures, so it may be called repeatedly. Changes made
  // by hand to records, G-buffer or constants derived from the camera are lost.
  void prepare() {
    fill_constants();
    links.clear();
    materials.clear();
    environments.clear();
    lights.clear();
    bvh.triangles.clear();
    resources.sources.clear();
    for (uint32_t i = 0; i < draws.size(); ++i) {
      draw_desc& d = draws[i];
      LINK link{};
      // Buffers are numbered from 100. Textures go into the same table, so their descriptors have
      // to keep clear of these numbers.
      link.vid = 100 + i;
      link.offset = 0;
      link.object_id = d.object_id;
      // An identity transform, so the vertices of a draw are already in world space.
      link.object_to_world_3x4[0] = link.object_to_world_3x4[5] = link.object_to_world_3x4[10] = 1;
      link.tid0 = d.tid0;
      link.tid1 = d.tid1;
      link.tid2 = d.tid2;
      // The index is taken before the push, so it names the entry about to be added. Nothing is
      // shared between draws, even when their values are equal.
      link.environment_id = uint32_t(environments.size());
      environments.push_back(d.environment);
      link.material_id = uint32_t(materials.size());
      materials.push_back(d.material);
      // Where this draw's run of lights starts in the common array. A draw without lights gets a
      // count of 0 and a start that may lie at the end of the array.
      link.light_id = uint32_t(lights.size());
      link.light_count = uint32_t(d.lights.size());
      lights.insert(lights.end(), d.lights.begin(), d.lights.end());
      link.raytracing_flags = d.flags;
      links.push_back(link);
      add_vertex_source(resources, link.vid, reinterpret_cast<const uint8_t*>(d.vertices.data()),
                        uint32_t(d.vertices.size()));
      // Comes after the LINK and buffer are stored, so indices stay aligned and a G-buffer written
      // by hand can still name an untraced draw.
      if (!d.traced) continue;
      // Six vertices give triangles 0 and 1. One or two vertices left over at the end form no
      // triangle and are dropped.
      for (uint32_t p = 0; p + 2 < d.vertices.size() + 0 && 3 * p + 2 < d.vertices.size(); ++p) {
        brute_scene::triangle t;
        for (int k = 0; k < 3; ++k) t.w[k] = make_f3(d.vertices[3 * p + k].position);
        t.instance = i;
        t.primitive = p;
        t.mask = d.mask;
        bvh.triangles.push_back(t);
      }
    }
    for (const texture_desc& t : textures) add_texture(t);
    // Needs the camera matrices from fill_constants(), and leaves G-buffer and depth at their
    // final size before their addresses are taken.
    rasterise();
    colour.assign(size_t(width) * height * 4, 0);
    ids.assign(size_t(width) * height, 0);
    // Filled last, because the vectors can move their storage while they grow.
    inputs = shading_inputs{};
    inputs.constants = constants;
    inputs.links = links.data();
    inputs.link_count = uint32_t(links.size());
    inputs.environments = environments.data();
    inputs.environment_count = uint32_t(environments.size());
    inputs.materials = materials.data();
    inputs.material_count = uint32_t(materials.size());
    inputs.lights = lights.data();
    inputs.light_count = uint32_t(lights.size());
    inputs.gbuffer = gbuffer.data();
    inputs.depth = depth.data();
    inputs.width = width;
    inputs.height = height;
    inputs.scene = &bvh;
    inputs.resources = &resources;
    inputs.colour = colour.data();
    inputs.object_ids = ids.data();
  }

  void add_texture(const texture_desc& t) {
    // The descriptor number is the index into the table, so the table grows to reach it and the
    // entries between stay empty.
    if (resources.sources.size() <= t.descriptor) resources.sources.resize(t.descriptor + 1);
    resource_source& r = resources.sources[t.descriptor];
    r.kind = resource_kind::texture;
    r.bytes = t.chain.data();
    r.width = t.width;
    r.height = t.height;
    r.levels = t.levels;
    r.srgb = t.srgb;
    std::vector<mip_level> levels = mip_levels(t.width, t.height, t.levels);
    for (uint32_t l = 0; l < t.levels; ++l) r.level[l] = levels[l];
  }

  // The nearest front face of a rasterised draw through each pixel centre.
  void rasterise() {
    // Zero in the first word marks a pixel without a draw, and depth 0 is the far end of the
    // reversed range.
    gbuffer.assign(size_t(width) * height * 2, 0);
    depth.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        f3 d = pixel_direction(x, y);
        float best = 1e30f;
        for (uint32_t i = 0; i < draws.size(); ++i) {
          if (!draws[i].rasterised) continue;
          for (uint32_t p = 0; 3 * p + 2 < draws[i].vertices.size(); ++p) {
            brute_scene::triangle t;
            for (int k = 0; k < 3; ++k) t.w[k] = make_f3(draws[i].vertices[3 * p + k].position);
            ray_hit hit;
            const float o[3] = {eye.x, eye.y, eye.z}, dir[3] = {d.x, d.y, d.z};
            // Rejects back faces and what lies at or behind the eye. As a distance equal to the
            // best one is rejected too, the first of two coplanar draws keeps the pixel.
            if (!brute_scene::intersect(t, o, dir, ray_flag_cull_back_facing_triangles, hit) || hit.t <= 0 ||
                hit.t >= best)
              continue;
            best = hit.t;
            size_t texel = size_t(y) * width + x;
            gbuffer[texel * 2] = i + 1;
            gbuffer[texel * 2 + 1] = p;
            // The ray is normalised, so hit.t is the distance along it. The point goes through
            // view and projection to give the depth a raster pass would store, which is not linear
            // in distance.
            f3 world = eye + d * hit.t;
            const float w4[4] = {world.x, world.y, world.z, 1};
            float v4[4], c4[4];
            row_times_matrix(w4, view.m, v4);
            row_times_matrix(v4, projection.m, c4);
            depth[texel] = c4[2] / c4[3];
          }
        }
      }
  }

  // Shades all rows on the calling thread. Tests that want bands or a single row call shade_rows
  // themselves.
  void shade() { shade_rows(inputs, 0, height); }

  f3 pixel_colour(uint32_t x, uint32_t y) const {
    const uint8_t* p = &colour[(size_t(y) * width + x) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
  }
  float pixel_alpha(uint32_t x, uint32_t y) const { return colour[(size_t(y) * width + x) * 4 + 3] / 255.0f; }
  uint32_t pixel_id(uint32_t x, uint32_t y) const { return ids[size_t(y) * width + x]; }
};

// ---- The formulas, written out again for the expected values ----------------

inline float srgb(float c) {
  // Linear near black and a power curve above, clamped to 0 to 1 after encoding because the output
  // is 8-bit. A linear 0.5 becomes about 0.735.
  float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
  return e < 0 ? 0 : (e > 1 ? 1 : e);
}
inline f3 srgb(f3 c) { return {srgb(c.x), srgb(c.y), srgb(c.z)}; }

inline f3 sky(const CONSTANTS& c, f3 d) {
  // The factor is 2 / pi, so s runs from 0 straight up or down to 1 at the horizon. The absolute
  // value makes the lower half mirror the upper one.
  float s = std::acos(std::fabs(d.y)) * 0.636619747f;
  f3 poles = make_f3(c.color_poles), eq = make_f3(c.color_equator);
  return poles + (eq - poles) * s;
}

// A material with nothing switched on: white, rough, dielectric.
inline MATERIAL plain_material(f3 colour = {1, 1, 1}, float alpha = 1) {
  // The zeros matter: smoothness 0 is full roughness, metallic 0 is dielectric, and flags 0 leaves
  // ambient and sunlight off until a test sets them.
  MATERIAL m{};
  m.MaterialColor[0] = colour.x;
  m.MaterialColor[1] = colour.y;
  m.MaterialColor[2] = colour.z;
  m.MaterialColor[3] = alpha;
  return m;
}
// Writes three floats and leaves a fourth, such as the alpha of a colour, as it was.
inline void set3(float* out, f3 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace tavrin::shading_test
