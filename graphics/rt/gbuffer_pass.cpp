/*
 * Turns recorded draws into screen triangles and fills the G-buffer and depth from them.
 * Preparation walks the draws once: corners are fetched, transformed and clipped, and the
 * surviving pieces are projected and appended to one list. Rasterising then only reads that list,
 * and each call writes only its own rows, so bands that don't overlap need no locks. The list must
 * stay in draw order, because equal depths and draws without a depth test are settled by who comes
 * first or last.
 */
#include "graphics/rt/gbuffer_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace {

struct clip_vertex {
  float x, y, z, w;
};

// Clipping against this keeps w above zero, so the division in emit neither fails nor flips a
// corner from behind the eye onto the screen.
constexpr float min_w = 1e-6f;

// Row vector times the 4 x 4 matrix (rows).
clip_vertex times(const float p[4], const float* m) {
  clip_vertex c;
  c.x = p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + p[3] * m[12];
  c.y = p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + p[3] * m[13];
  c.z = p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + p[3] * m[14];
  c.w = p[0] * m[3] + p[1] * m[7] + p[2] * m[11] + p[3] * m[15];
  return c;
}

void view_projection(const CONSTANTS& c, float out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += c.gView[r * 4 + k] * c.gProj[k * 4 + col];
      out[r * 4 + col] = s;
    }
}

// Holds references, so it must not outlive the draw and link it was made from. The counts are
// whole records, used as limits for every fetch.
struct draw_source {
  const draw_record& draw;
  const LINK& link;
  uint32_t vertex_count, index_count;
};

bool world_corner(const draw_source& s, uint64_t position, float world[4]) {
  // Kept in 64 bits, so that offset + 3p + k cannot wrap round and pass the range tests. With
  // offset 6, triangle 2 and corner 1 the position is 13, an index number or, without indices, the
  // vertex itself.
  uint64_t vertex = position;
  if (s.draw.indices) {
    if (position >= s.index_count) return false;
    vertex = s.draw.indices[position];
  }
  if (vertex >= s.vertex_count) return false;
  float p[3];
  // Copies just the 12 position bytes at the start of the 48-byte vertex; memcpy makes no demand
  // on alignment.
  std::memcpy(p, s.draw.vertices + vertex * 48, sizeof p);
  const float* m = s.link.object_to_world_3x4;
  for (int r = 0; r < 3; ++r) world[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
  world[3] = 1;
  return std::isfinite(world[0]) && std::isfinite(world[1]) && std::isfinite(world[2]);
}

// Distance of a clip vertex inside plane k: near (w - z), far (z), positive w.
float plane_distance(const clip_vertex& v, int plane) {
  // Depth runs backwards: z / w is 1 at the near plane and 0 at the far one. Hence the clear to 0
  // and the GREATER test.
  if (plane == 0) return v.w - v.z;
  if (plane == 1) return v.z;
  return v.w - min_w;
}

// Sutherland-Hodgman against the three planes; at most 6 corners come out.
int clip_polygon(clip_vertex poly[8], int count) {
  clip_vertex out[8];
  for (int plane = 0; plane < 3 && count > 0; ++plane) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const clip_vertex& a = poly[i];
      const clip_vertex& b = poly[(i + 1) % count];
      float da = plane_distance(a, plane), db = plane_distance(b, plane);
      if (da >= 0) out[n++] = a;
      if ((da >= 0) != (db >= 0)) {
        // The signs differ here, so da - db is never zero. With da = 1 and db = -3, t is 0.25, a
        // quarter of the way from a to b. A corner exactly on the plane with an outside neighbour
        // comes out twice; the resulting zero-area piece is dropped in emit.
        float t = da / (da - db);
        out[n++] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
      }
    }
    count = n;
    std::memcpy(poly, out, sizeof(clip_vertex) * size_t(n));
  }
  return count;
}

void emit(const clip_vertex v[3], uint32_t width, uint32_t height, uint32_t link_plus_one, uint32_t primitive,
          const gbuffer_state& state, std::vector<screen_triangle>& out) {
  screen_triangle t;
  for (int k = 0; k < 3; ++k) {
    float inv = 1.0f / v[k].w;
    // Maps -1..1 to pixels, with y turned over: at width 1920, x / w = 0 lands at 960, and y / w =
    // 1 lands on the top edge, 0.
    t.x[k] = (v[k].x * inv * 0.5f + 0.5f) * float(width);
    t.y[k] = (0.5f - v[k].y * inv * 0.5f) * float(height);
    t.z[k] = v[k].z * inv;
    if (!std::isfinite(t.x[k]) || !std::isfinite(t.y[k]) || !std::isfinite(t.z[k])) return;
  }
  // Twice the signed area; with y pointing down, positive means clockwise, a front face.
  float area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
  if (!(area > 0) && state.cull_back_faces) return;
  if (area == 0) return;
  if (area < 0) {  // a back face drawn anyway: corners swapped so the edges face inwards
    std::swap(t.x[1], t.x[2]);
    std::swap(t.y[1], t.y[2]);
    std::swap(t.z[1], t.z[2]);
  }
  float lo_x = std::min({t.x[0], t.x[1], t.x[2]}), hi_x = std::max({t.x[0], t.x[1], t.x[2]});
  float lo_y = std::min({t.y[0], t.y[1], t.y[2]}), hi_y = std::max({t.y[0], t.y[1], t.y[2]});
  // Pixel centres lie at whole numbers plus 0.5, hence the shift. The bounds may include a spare
  // column or row: lo_x = 10.2 gives 9, whose centre 9.5 is outside and fails the edge tests.
  t.min_x = std::max(0, int32_t(std::floor(lo_x - 0.5f)));
  t.max_x = std::min(int32_t(width) - 1, int32_t(std::ceil(hi_x - 0.5f)));
  t.min_y = std::max(0, int32_t(std::floor(lo_y - 0.5f)));
  t.max_y = std::min(int32_t(height) - 1, int32_t(std::ceil(hi_y - 0.5f)));
  // Nothing is clipped to the sides of the screen, so triangles wholly beside it are dropped here.
  if (t.min_x > t.max_x || t.min_y > t.max_y) return;
  t.link_plus_one = link_plus_one;
  t.primitive = primitive;
  t.depth_test = state.depth_test;
  t.depth_write = state.depth_write;
  out.push_back(t);
}

void prepare_draw(const draw_source& s, const float vp[16], uint32_t draw_number, uint32_t width, uint32_t height,
                  const gbuffer_state& state, std::vector<screen_triangle>& out) {
  // One or two vertices left over after the last full triangle are ignored.
  uint32_t primitives = s.draw.count / 3;
  for (uint32_t p = 0; p < primitives; ++p) {
    clip_vertex poly[8];
    bool whole = true;
    for (uint32_t k = 0; k < 3 && whole; ++k) {
      float world[4];
      whole = world_corner(s, uint64_t(s.link.offset) + 3ull * p + k, world);
      poly[k] = times(world, vp);
    }
    // Only this triangle is skipped; p still counts it, so later primitive numbers keep matching
    // the vertex data.
    if (!whole) continue;
    int corners = clip_polygon(poly, 3);
    // Splits the clipped polygon into a fan: 5 corners give (0,1,2), (0,2,3) and (0,3,4), all with
    // the same primitive number. Fewer than 3 corners give nothing.
    for (int i = 1; i + 1 < corners; ++i) {
      clip_vertex tri[3] = {poly[0], poly[i], poly[i + 1]};
      emit(tri, width, height, draw_number + 1, p, state, out);
    }
  }
}

// Edge a -> b of a triangle whose corners run clockwise on the screen (y down).
inline float edge(float ax, float ay, float bx, float by, float px, float py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// The same edge walked the other way gives exactly the negated value, so
// that a pixel centre on an edge shared by two triangles goes to one of them.
inline float shared_edge(float ax, float ay, float bx, float by, float px, float py) {
  if (ax < bx || (ax == bx && ay < by)) return edge(ax, ay, bx, by, px, py);
  return -edge(bx, by, ax, ay, px, py);
}

// In a clockwise triangle with y down, a level edge running right is a top edge and an edge
// running up is a left one. Centres exactly on other edges are left to the neighbour.
inline bool top_left(float ax, float ay, float bx, float by) {
  float dx = bx - ax, dy = by - ay;
  return (dy == 0 && dx > 0) || dy < 0;
}

// Expects the corner order emit leaves, with positive area, and row_hi included in the range.
void raster_triangle(const screen_triangle& t, trace_targets& targets, int32_t row_lo, int32_t row_hi) {
  int32_t y0 = std::max(t.min_y, row_lo), y1 = std::min(t.max_y, row_hi);
  float area = edge(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]);
  float inv_area = 1.0f / area;
  // Entry k belongs to the edge opposite corner k, the same edge that w0, w1 or w2 measures below.
  bool tl[3] = {top_left(t.x[1], t.y[1], t.x[2], t.y[2]), top_left(t.x[2], t.y[2], t.x[0], t.y[0]),
                top_left(t.x[0], t.y[0], t.x[1], t.y[1])};
  uint32_t width = targets.width;
  for (int32_t py = y0; py <= y1; ++py) {
    float cy = float(py) + 0.5f;
    for (int32_t px = t.min_x; px <= t.max_x; ++px) {
      float cx = float(px) + 0.5f;
      float w0 = shared_edge(t.x[1], t.y[1], t.x[2], t.y[2], cx, cy);
      float w1 = shared_edge(t.x[2], t.y[2], t.x[0], t.y[0], cx, cy);
      float w2 = shared_edge(t.x[0], t.y[0], t.x[1], t.y[1], cx, cy);
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      if ((w0 == 0 && !tl[0]) || (w1 == 0 && !tl[1]) || (w2 == 0 && !tl[2])) continue;
      float z = (w0 * t.z[0] + w1 * t.z[1] + w2 * t.z[2]) * inv_area;
      size_t at = size_t(py) * width + size_t(px);
      // Strictly greater, so at equal depth the earlier draw stays, and a surface at depth exactly
      // 0 never passes against cleared depth.
      if (t.depth_test && !(z > targets.depth[at])) continue;
      // A draw that does not write depth still puts its ids into the pixel, so a later draw is
      // tested against the older depth.
      if (t.depth_write) targets.depth[at] = z;
      targets.gbuffer[at * 2] = t.link_plus_one;
      targets.gbuffer[at * 2 + 1] = t.primitive;
    }
  }
}

}  // namespace

void prepare_gbuffer(const CONSTANTS& constants, const LINK* links, const draw_record* draws, uint32_t draw_count,
                     uint32_t width, uint32_t height, pipeline_cache& pipelines, gbuffer_frame& out) {
  out.triangles.clear();
  float vp[16];
  view_projection(constants, vp);
  uint16_t last_key = 0;
  const gbuffer_state* state = &pipelines.get(start_pipeline_key);
  last_key = start_pipeline_key;
  for (uint32_t i = 0; i < draw_count; ++i) {
    const draw_record& d = draws[i];
    // Skipped draws still use up their number: i must match the index in links, which needs an
    // entry for every draw.
    if (d.count == 0 || !d.vertices) continue;
    if (d.pipeline_key != last_key) {
      state = &pipelines.get(d.pipeline_key);
      last_key = d.pipeline_key;
    }
    draw_source s{d, links[i], d.vertex_bytes / 48, d.index_bytes / 4};
    prepare_draw(s, vp, i, width, height, *state, out.triangles);
  }
}

void raster_gbuffer_rows(const gbuffer_frame& frame, trace_targets& targets, uint32_t first_row, uint32_t end_row) {
  // The last band may reach below the picture: at height 1084, rows 1080 to 1087 are cut to end at
  // 1084.
  end_row = std::min(end_row, targets.height);
  if (first_row >= end_row) return;
  size_t begin = size_t(first_row) * targets.width, end = size_t(end_row) * targets.width;
  std::fill(targets.gbuffer.begin() + std::ptrdiff_t(begin * 2), targets.gbuffer.begin() + std::ptrdiff_t(end * 2), 0u);
  std::fill(targets.depth.begin() + std::ptrdiff_t(begin), targets.depth.begin() + std::ptrdiff_t(end), 0.0f);
  for (const screen_triangle& t : frame.triangles) {
    if (t.max_y < int32_t(first_row) || t.min_y >= int32_t(end_row)) continue;
    raster_triangle(t, targets, int32_t(first_row), int32_t(end_row) - 1);
  }
}

}  // namespace tavrin
