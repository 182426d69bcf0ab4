/*
 * Computes on the CPU the vertices and indices of the program's own meshes and returns them by
 * value, touching no shared state. Small private helpers make one vertex or append one triangle,
 * and the builders loop over rows, columns or catalogue records with them. The index lists hold
 * fixed vertex numbers, so a builder's loops and its index arithmetic have to change together. A
 * star passes through two steps in order: a tiny quad is laid out around +z, then turned to its
 * place in the sky. Two measuring functions at the end tell how near a finished mesh comes to the
 * origin and how far it reaches.
 */
#include "graphics/passes/builtin_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace {

constexpr double pi = 3.14159265358979323846;

vertex_static white_vertex() {
  vertex_static v{};
  v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
  return v;
}

void put3(float out[3], float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Row 0 is the +y pole and row 48 the -y pole; column 6 of row 24 points along +x with u 0.75. The
// seam vertex repeats the position of column 0 but has u 0 where column 0 has u 1. Without it the
// last column would run its texture backwards from 1/24 to 1.
vertex_static sphere_vertex(float radius, int32_t row, int32_t column, bool seam) {
  const double phi = pi * row / sphere_rows;
  const double theta = seam ? 0.0 : 2.0 * pi * column / sphere_columns;
  vec3 n{float(std::sin(theta) * std::sin(phi)), float(std::cos(phi)), float(std::cos(theta) * std::sin(phi))};
  vec3_normalize(n);
  vertex_static v = white_vertex();
  put3(v.normal, n.x, n.y, n.z);
  // This is the direction of growing theta, left at length sin(phi): a full unit at the equator,
  // shrinking to nothing at the poles.
  put3(v.tangent, float(std::cos(theta) * std::sin(phi)), 0.0f, float(-std::sin(theta) * std::sin(phi)));
  put3(v.position, n.x * radius, n.y * radius, n.z * radius);
  v.u = seam ? 0.0f : float(sphere_columns - column) / sphere_columns;
  v.v = float(row) / sphere_rows;
  return v;
}

void push3(std::vector<uint32_t>& out, uint32_t a, uint32_t b, uint32_t c) {
  out.push_back(a);
  out.push_back(b);
  out.push_back(c);
}

// The alpha stays 0 here while the apex made by white_vertex has 255, so opacity fades from the
// apex to the rim. The texture coordinates lie on a circle of radius 0.5 around the apex's (0, 0).
vertex_static cone_rim_vertex(double a) {
  vertex_static v{};
  put3(v.position, float(1000000.0 * std::sin(a)), 0.0f, float(1000000.0 * std::cos(a)));
  put3(v.normal, 0, -1, 0);
  put3(v.tangent, 0, -1, 0);
  v.colour[0] = v.colour[1] = v.colour[2] = 255;
  v.u = float(0.5 * std::sin(a));
  v.v = float(0.5 * std::cos(a));
  return v;
}

struct corner_uv {
  float x, y, u, v;
};

// A quad of six corners, normal `normal`, from the corner list.
std::vector<vertex_static> quad_from_corners(const corner_uv* corners, int32_t count, const vec3& normal) {
  // Takes any number of corners, as the screen quad passes twelve. The tangent is left at zero.
  std::vector<vertex_static> out;
  for (int32_t i = 0; i < count; ++i) {
    vertex_static v = white_vertex();
    put3(v.position, corners[i].x, corners[i].y, 0.0f);
    put3(v.normal, normal.x, normal.y, normal.z);
    v.u = corners[i].u;
    v.v = corners[i].v;
    out.push_back(v);
  }
  return out;
}

// The result fits a byte while c stays below about 0.83. build_star_quad passes at most 127/255,
// which gives 82.
uint8_t star_channel(double c) { return uint8_t(std::trunc(255.0 * 1.5 * std::pow(c, 2.2))); }

// Copies the bytes instead of casting the pointer, so the address needs no alignment; the value is
// read in the machine's own byte order.
int16_t read_i16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// The vertices lie in 49 rows of 25, so row i starts at 25 * i. The index loops below write these
// sizes as plain numbers, and a change to sphere_rows or sphere_columns must be carried into them.
static_mesh_data build_uv_sphere_data(float radius) {
  static_mesh_data mesh;
  for (int32_t i = 0; i <= sphere_rows; ++i) {
    for (int32_t j = 0; j < sphere_columns; ++j) mesh.vertices.push_back(sphere_vertex(radius, i, j, false));
    mesh.vertices.push_back(sphere_vertex(radius, i, sphere_columns, true));
  }
  std::vector<uint32_t>& x = mesh.indices;
  // One triangle per column is enough at a pole, since all 25 vertices of the pole row share one
  // place. The total is 72 + 47 * 24 * 6 + 72 = 6912 indices.
  for (uint32_t j = 0; j < 24; ++j) push3(x, j, 25 + j, 26 + j);
  for (uint32_t i = 1; i <= 47; ++i)
    for (uint32_t j = 0; j < 24; ++j) {
      // a lies in the row above and b straight below it, so a + 1 and b + 1 are the right-hand
      // corners of the cell. Column 23 reaches the seam vertex, not the start of the next row.
      const uint32_t a = 25 * (i - 1) + j, b = 25 * i + j;
      push3(x, a + 1, a, b + 1);
      push3(x, b, b + 1, a);
    }
  for (uint32_t j = 0; j < 24; ++j) push3(x, 1175 + j + 1, 1175 + j, 1200 + j);
  return mesh;
}

static_mesh_data build_sky_dome_data() {
  static_mesh_data mesh;
  for (int32_t i = 0; i <= 16; ++i) {
    const double phi = pi * i / 16;
    // The cosine is 1 at the poles and 0 at the horizon, so the sum stays within 128 to 255. Row
    // 4, at 45 degrees, gives 37 + 128 = 165.
    const uint8_t grey = uint8_t(std::lround((1.0 - std::fabs(std::cos(phi))) * 127.0) + 128);
    for (int32_t j = 0; j <= 24; ++j) {
      // Both end columns use exactly 0, since the sine of a rounded 2 pi is not quite zero; the
      // two edges then meet without a crack.
      const double theta = (j == 0 || j == 24) ? 0.0 : 2.0 * pi * j / 24;
      vec3 d{float(std::sin(theta) * std::sin(phi)), float(std::cos(phi)), float(std::cos(theta) * std::sin(phi))};
      vec3_normalize(d);
      vertex_static v{};
      put3(v.position, d.x * 1000000.0f, d.y * 1000000.0f, d.z * 1000000.0f);
      put3(v.normal, d.x, d.y, d.z);
      v.colour[0] = v.colour[1] = v.colour[2] = grey;
      v.colour[3] = 255;
      mesh.vertices.push_back(v);
    }
  }
  std::vector<uint32_t>& x = mesh.indices;
  for (uint32_t j = 0; j < 24; ++j) push3(x, 25 + j, 26 + j, j);
  for (uint32_t i = 1; i <= 15; ++i)
    for (uint32_t j = 0; j < 24; ++j) {
      const uint32_t a = 25 * (i - 1) + j, b = 25 * i + j;
      // These two triangles wind the opposite way to those of the sphere's bands, so the other
      // side of the surface is the front.
      push3(x, b + 1, a, a + 1);
      push3(x, a, b + 1, b);
    }
  for (uint32_t j = 0; j < 24; ++j) push3(x, 400 + j, 375 + j, 376 + j);
  return mesh;
}

std::vector<vertex_static> build_cloud_cone_data() {
  std::vector<vertex_static> out;
  vertex_static apex = white_vertex();
  put3(apex.position, 0, 64000, 0);
  put3(apex.normal, 0, -1, 0);
  put3(apex.tangent, 0, -1, 0);
  for (int32_t j = 0; j < 24; ++j) {
    out.push_back(cone_rim_vertex(2.0 * pi * (j + 1) / 24));
    out.push_back(cone_rim_vertex(2.0 * pi * j / 24));
    out.push_back(apex);
  }
  // The same triangles again in the other winding: the cone shows from above and below.
  for (int32_t t = 0; t < 24; ++t) {
    // Swapping the first two corners turns the winding over. The loop reads just the first 72
    // vertices while it appends, and push_back accepts an element of its own vector even when it
    // has to grow.
    out.push_back(out[size_t(3 * t + 1)]);
    out.push_back(out[size_t(3 * t)]);
    out.push_back(out[size_t(3 * t + 2)]);
  }
  return out;
}

std::vector<vertex_static> build_billboard_quad_data(float side) {
  const float s = side / 2;
  const corner_uv corners[6] = {{-s, s, 0, 0}, {s, s, 1, 0}, {s, -s, 1, 1}, {s, -s, 1, 1}, {-s, -s, 0, 1}, {-s, s, 0, 0}};
  return quad_from_corners(corners, 6, {0, 0, -1});
}

std::vector<vertex_static> build_screen_quad_data(float w, float h) {
  // The first six corners and the last six cover the same rectangle in opposite windings. u is 0
  // at +w and 1 at -w, so the picture runs against the x axis.
  const corner_uv corners[12] = {{w, h, 0, 0},   {-w, h, 1, 0}, {-w, -h, 1, 1}, {-w, -h, 1, 1},
                                 {w, -h, 0, 1},  {w, h, 0, 0},  {w, h, 0, 0},   {w, -h, 0, 1},
                                 {-w, -h, 1, 1}, {-w, -h, 1, 1}, {-w, h, 1, 0},  {w, h, 0, 0}};
  return quad_from_corners(corners, 12, {0, 1, 0});
}

// Angles of zero point along +z; a turns towards +x and b lifts towards +y. The vector has unit
// length by construction, and normalising removes the float rounding before it is scaled.
vec3 direction_from_angles(float distance, float a, float b) {
  vec3 d{float(std::sin(a) * std::cos(b)), float(std::sin(b)), float(std::cos(a) * std::cos(b))};
  vec3_normalize(d);
  return {d.x * distance, d.y * distance, d.z * distance};
}

// The corner offsets are used as angles, so all six positions lie at the same distance from the
// origin. Brightness 20 with blue 30 gives v = 92 and w = 30, hence red and green from 62/255 (17)
// and blue from 92/255 (40). From brightness 32 upward v stays at 127.
void build_star_quad(vertex_static out[6], float distance, float half_size, uint8_t brightness, uint8_t blue) {
  const int32_t v = std::min(3 * int32_t(brightness) + 32, 127);
  // Capping w at v keeps v - w from going negative, which std::pow could not raise to 2.2.
  const int32_t w = std::min(v, int32_t(blue));
  const uint8_t red_green = star_channel((v - w) / 255.0), blue_byte = star_channel(v / 255.0);
  const float s = half_size;
  const corner_uv corners[6] = {{-s, s, 0, 0}, {s, s, 1, 0}, {s, -s, 1, 1}, {s, -s, 1, 1}, {-s, -s, 0, 1}, {-s, s, 0, 0}};
  for (int32_t i = 0; i < 6; ++i) {
    vertex_static& q = out[i];
    q = vertex_static{};
    const vec3 p = direction_from_angles(distance, corners[i].x, corners[i].y);
    put3(q.position, p.x, p.y, p.z);
    put3(q.normal, 0, 0, -1);
    q.colour[0] = q.colour[1] = red_green;
    q.colour[2] = blue_byte;
    q.colour[3] = 255;
    q.u = corners[i].u;
    q.v = corners[i].v;
  }
}

// Expects a quad fresh from build_star_quad, centred on +z; a second call would turn it further.
// The normals are not turned and stay (0, 0, -1).
void rotate_star_quad(vertex_static quad[6], float longitude, float latitude) {
  quat q;
  quat_from_angles(-longitude, -latitude, 0.0, q);
  mat3 m;
  quat_to_mat3(q, m);
  for (int32_t i = 0; i < 6; ++i) {
    const vec3 p{quad[i].position[0], quad[i].position[1], quad[i].position[2]};
    vec3 turned;
    vec3_mul_mat3(p, m, turned);
    put3(quad[i].position, turned.x, turned.y, turned.z);
  }
}

std::vector<vertex_static> build_star_field_data(const uint8_t* catalogue, uint32_t size) {
  // Integer division drops the remainder: 13 bytes make two stars. With fewer than 6 bytes the
  // catalogue pointer is not read and the result is empty.
  const uint32_t count = size / 6;
  std::vector<vertex_static> out(size_t(count) * 6);
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* record = catalogue + size_t(k) * 6;
    // A raw value of 8192 is a quarter turn. The latitude's finer step keeps its whole 16-bit
    // range within a quarter turn either way.
    const float longitude = float(read_i16(record) * pi / 16384.0);
    const float latitude = float(read_i16(record + 2) * pi / 65536.0);
    build_star_quad(&out[size_t(k) * 6], star_distance, star_half_size, record[4], record[5]);
    rotate_star_quad(&out[size_t(k) * 6], longitude, latitude);
  }
  return out;
}

std::vector<uint32_t> build_ring_indices() {
  // Each tube has four rows of 33 vertices, starting at 0, 33, 66 and 99, and a segment joins them
  // by eight triangles on four sides. The 33rd vertex closes the ring, so k + 1 needs no wrap: the
  // largest index in a tube is 100 + 31 = 131, and the next tube starts at 132.
  static constexpr uint32_t pattern[24] = {1,  34, 33, 33, 0,  1,  67, 99, 100, 99, 67, 66,
                                           33, 34, 100, 100, 99, 33, 1,  0,  66,  66, 67, 1};
  std::vector<uint32_t> out;
  out.reserve(ring_index_count);
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t k = 0; k < 32; ++k)
      for (uint32_t m = 0; m < 24; ++m) out.push_back(pattern[m] + k + 132 * s);
  return out;
}

std::vector<uint32_t> build_move_gizmo_indices() {
  // Vertices 0 to 7 are the corners of a box, of which five faces are listed; 8 is the tip of a
  // pyramid on the base 9 to 12. The offsets below step by these 13 vertices, so whoever fills the
  // vertex buffer must keep this order.
  static constexpr uint32_t arrow[48] = {0, 2, 1, 2, 0, 3, 4, 5, 6, 6, 7, 4, 5,  4,  0,  0,  1,  5,  7,  6,  2,  2,  3,  7,
                                         8, 12, 11, 8, 9, 10, 8, 11, 9, 8, 10, 12, 4, 7, 3, 3, 0, 4, 11, 12, 10, 10, 9, 11};
  std::vector<uint32_t> out;
  for (uint32_t offset : {0u, 13u, 26u})
    for (uint32_t i : arrow) out.push_back(i + offset);
  return out;
}

std::vector<uint32_t> build_quad_indices() {
  std::vector<uint32_t> out;
  out.reserve(quad_index_count);
  // Each quad owns four vertices in a row: k = 1 gives 4, 5, 6, 6, 7, 4. The highest index is
  // 16383.
  for (uint32_t k = 0; k < 4096; ++k)
    for (uint32_t i : {0u, 1u, 2u, 2u, 3u, 0u}) out.push_back(4 * k + i);
  return out;
}

namespace {

struct point {
  double x, y, z;
};

point point_of(const vertex_static& v) { return {v.position[0], v.position[1], v.position[2]}; }
point minus(const point& a, const point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
point plus_scaled(const point& a, const point& d, double s) { return {a.x + d.x * s, a.y + d.y * s, a.z + d.z * s}; }
double dot(const point& a, const point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The point of triangle abc nearest the origin, found by the region of the
// triangle the origin projects into (vertex, edge or face).
point nearest_point_to_origin(const point& a, const point& b, const point& c) {
  // The query point is the origin, so the vector from each corner to it is the negated corner. The
  // order of the tests matters, as each later region assumes the earlier ones were ruled out.
  const point ab = minus(b, a), ac = minus(c, a), ap = {-a.x, -a.y, -a.z};
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const point bp = {-b.x, -b.y, -b.z};
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  // The quotient is the fraction of the way from a to b. For a = (-1, 2, 0) and b = (3, 2, 0), d1
  // is 4 and d3 is -12, so the point lies 4/16 along, at (0, 2, 0).
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return plus_scaled(a, ab, d1 / (d1 - d3));
  const point cp = {-c.x, -c.y, -c.z};
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return plus_scaled(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return plus_scaled(b, minus(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  // Inside the face va, vb and vc are the weights of a, b and c up to a common factor, and
  // dividing by their sum makes them add up to 1.
  const double denominator = 1.0 / (va + vb + vc);
  return plus_scaled(plus_scaled(a, ab, vb * denominator), ac, vc * denominator);
}

}  // namespace

// The vertices alone would not do: a flat triangle between points of a sphere passes nearer to the
// centre than its corners. A mesh without a whole triangle gives HUGE_VAL.
double nearest_surface_distance(const std::vector<vertex_static>& vertices, const std::vector<uint32_t>& indices) {
  const size_t corners = indices.empty() ? vertices.size() : indices.size();
  double nearest = HUGE_VAL;
  // Adding 2 to t, rather than taking 2 from the unsigned count, keeps an empty mesh from wrapping
  // round, and leftover corners are skipped.
  for (size_t t = 0; t + 2 < corners; t += 3) {
    point p[3];
    for (size_t k = 0; k < 3; ++k) p[k] = point_of(vertices[indices.empty() ? t + k : indices[t + k]]);
    const point q = nearest_point_to_origin(p[0], p[1], p[2]);
    nearest = std::min(nearest, std::sqrt(dot(q, q)));
  }
  return nearest;
}

// Corners suffice here, since no point of a triangle lies farther from the origin than its
// farthest corner. An empty list gives 0.
double farthest_vertex_distance(const std::vector<vertex_static>& vertices) {
  double farthest = 0;
  for (const vertex_static& v : vertices) {
    const point p = point_of(v);
    farthest = std::max(farthest, std::sqrt(dot(p, p)));
  }
  return farthest;
}

}  // namespace tavrin
