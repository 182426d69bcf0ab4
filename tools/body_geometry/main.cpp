// tavrin_body_geometry: the build step that writes the geometry of the
// default avatar bodies, as record files that the build packs into program
// resources (one file of points and one of corners per part).
//
//   tavrin_body_geometry <output folder>
//
// Writes "<id>.bin" for every
// resource number, the points (32-byte records: x, y, z f32 in metres,
// four bone numbers, four f32 weights) under the even number of a pair and
// the corners (12-byte records: point index u32, u, v f32) under the odd
// one. Three corners make a triangle; every u lies in [0, 1), the first
// material group.
//
// The shapes are low-poly parametric solids: a sphere for a head, a lathed
// profile for a body, small boxes for nails. The three female bodies are a
// shared lower half (3102, 3103) and an upper half per variant (3104 ..
// 3109) whose bottom ring repeats the shared top ring point for point, with
// the same skin data, so that a merge welds them. The output depends on
// nothing but this file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr float pi = 3.14159265f;
constexpr int ring_points = 16;
constexpr int last_bone = 158;

struct point {
  float x, y, z;
  uint8_t bones[4];
  float weights[4];
};

struct corner {
  uint32_t index;
  float u, v;
};

struct part {
  std::vector<point> points;
  std::vector<corner> corners;
};

// Skin data from the height: two neighbouring bones of the 159-joint
// skeleton, weighted by where the point lies between them.
point skinned(float x, float y, float z) {
  point p{x, y, z, {0, 0, 0, 0}, {0, 0, 0, 0}};
  float scaled = y * 40.0f;
  int bone = int(scaled);
  if (bone < 0) bone = 0;
  if (bone > last_bone - 1) bone = last_bone - 1;
  float t = scaled - float(bone);
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  p.bones[0] = uint8_t(bone);
  p.bones[1] = uint8_t(bone + 1);
  p.weights[0] = 1.0f - t;
  p.weights[1] = t;
  return p;
}

void add_triangle(part& out, uint32_t a, uint32_t b, uint32_t c, float v) {
  auto u_of = [&](uint32_t i) { return float(i % ring_points) / float(ring_points); };
  out.corners.push_back({a, u_of(a), v});
  out.corners.push_back({b, u_of(b), v});
  out.corners.push_back({c, u_of(c), v});
}

// A ring of points around the vertical axis at height y.
void add_ring(part& out, float cx, float y, float cz, float rx, float rz) {
  for (int k = 0; k < ring_points; ++k) {
    float a = 2.0f * pi * float(k) / float(ring_points);
    out.points.push_back(skinned(cx + rx * std::cos(a), y, cz + rz * std::sin(a)));
  }
}

// Quads between consecutive rings starting at point `first`.
void stitch_rings(part& out, uint32_t first, int rings) {
  for (int r = 0; r + 1 < rings; ++r) {
    uint32_t low = first + uint32_t(r * ring_points);
    uint32_t high = low + ring_points;
    float v = float(r) / float(rings);
    for (uint32_t k = 0; k < uint32_t(ring_points); ++k) {
      uint32_t next = (k + 1) % ring_points;
      add_triangle(out, low + k, low + next, high + k, v);
      add_triangle(out, low + next, high + next, high + k, v);
    }
  }
}

// A closed solid of revolution: radii per ring, capped by two pole points.
part lathe(float cx, float cz, const std::vector<float>& heights, const std::vector<float>& radii,
           float depth) {
  part out;
  for (size_t r = 0; r < heights.size(); ++r) add_ring(out, cx, heights[r], cz, radii[r], radii[r] * depth);
  stitch_rings(out, 0, int(heights.size()));
  uint32_t bottom = uint32_t(out.points.size());
  out.points.push_back(skinned(cx, heights.front() - 0.01f, cz));
  uint32_t top = bottom + 1;
  out.points.push_back(skinned(cx, heights.back() + 0.01f, cz));
  uint32_t last_ring = uint32_t((heights.size() - 1) * ring_points);
  for (uint32_t k = 0; k < uint32_t(ring_points); ++k) {
    uint32_t next = (k + 1) % ring_points;
    add_triangle(out, bottom, next, k, 0.0f);
    add_triangle(out, top, last_ring + k, last_ring + next, 0.99f);
  }
  return out;
}

part head(float size, float centre_y) {
  std::vector<float> heights, radii;
  for (int r = 1; r < 10; ++r) {
    float a = pi * float(r) / 10.0f;
    heights.push_back(centre_y - size * std::cos(a));
    radii.push_back(size * std::sin(a));
  }
  return lathe(0.0f, 0.0f, heights, radii, 1.1f);
}

// The body from the feet to the neck; `chest` widens the upper half.
part whole_body(float chest) {
  std::vector<float> heights, radii;
  for (int r = 0; r < 30; ++r) {
    float y = 0.05f + 1.45f * float(r) / 29.0f;
    heights.push_back(y);
    radii.push_back(0.12f + 0.05f * std::sin(pi * y / 1.5f) + (y > 1.1f ? chest : 0.0f));
  }
  return lathe(0.0f, 0.0f, heights, radii, 0.6f);
}

// Small flat boxes along an arc: finger or toe nails.
part nails(float y, float reach, float size) {
  part out;
  for (int n = 0; n < 10; ++n) {
    float x = -reach + 2.0f * reach * float(n) / 9.0f;
    uint32_t first = uint32_t(out.points.size());
    for (int c = 0; c < 8; ++c) {
      float dx = (c & 1) ? size : -size;
      float dy = (c & 2) ? size * 0.2f : 0.0f;
      float dz = (c & 4) ? size : -size;
      out.points.push_back(skinned(x + dx, y + dy, 0.1f + dz));
    }
    static const uint32_t faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                          {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const auto& f : faces) add_triangle(out, first + f[0], first + f[1], first + f[2], 0.5f);
  }
  return out;
}

// The shared lower half of the female bodies: rings up to the seam height.
constexpr int female_rings = 28;
constexpr int seam_ring = 14;

float female_height(int r) { return 0.05f + 1.45f * float(r) / float(female_rings - 1); }
float female_radius(int r, float chest) {
  float y = female_height(r);
  return 0.11f + 0.05f * std::sin(pi * y / 1.5f) + (r > seam_ring ? chest * float(r - seam_ring) / 13.0f : 0.0f);
}

part female_rings_part(int from, int to, float chest) {
  part out;
  for (int r = from; r <= to; ++r) add_ring(out, 0.0f, female_height(r), 0.0f, female_radius(r, chest), female_radius(r, chest) * 0.6f);
  stitch_rings(out, 0, to - from + 1);
  return out;
}

bool write_records(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Little-endian records whatever the build machine.
bool write_part(const std::string& folder, int id, const part& p) {
  std::vector<uint8_t> points, corners;
  auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto putf = [&](std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
  };
  for (const point& q : p.points) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return false;
    putf(points, q.x);
    putf(points, q.y);
    putf(points, q.z);
    for (uint8_t b : q.bones) points.push_back(b);
    for (float w : q.weights) putf(points, w);
  }
  for (const corner& c : p.corners) {
    if (c.index >= p.points.size() || !(c.u >= 0.0f && c.u < 1.0f)) return false;
    put32(corners, c.index);
    putf(corners, c.u);
    putf(corners, c.v);
  }
  return write_records(folder + "/" + std::to_string(id) + ".bin", points.data(), points.size()) &&
         write_records(folder + "/" + std::to_string(id + 1) + ".bin", corners.data(), corners.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  struct numbered {
    int id;
    part geometry;
  };
  std::vector<numbered> parts;
  parts.push_back({3000, head(0.12f, 1.68f)});
  parts.push_back({3002, whole_body(0.04f)});
  parts.push_back({3004, nails(0.8f, 0.3f, 0.006f)});
  parts.push_back({3006, nails(0.01f, 0.15f, 0.008f)});
  parts.push_back({3100, head(0.11f, 1.6f)});
  parts.push_back({3102, female_rings_part(0, seam_ring, 0.0f)});
  const float chests[3] = {0.0f, 0.03f, 0.06f};
  for (int v = 0; v < 3; ++v) parts.push_back({3104 + 2 * v, female_rings_part(seam_ring, female_rings - 1, chests[v])});
  for (int n = 0; n < 5; ++n) parts.push_back({3110 + 2 * n, nails(0.75f, 0.28f, 0.004f + 0.001f * float(n))});
  for (int n = 0; n < 3; ++n) parts.push_back({3120 + 2 * n, nails(0.01f + 0.02f * float(n), 0.14f, 0.007f)});
  parts.push_back({3140, head(0.115f, 1.61f)});
  for (const numbered& p : parts) {
    if (!write_part(folder, p.id, p.geometry)) {
      std::fprintf(stderr, "%s: part %d could not be written\n", argv[0], p.id);
      return 1;
    }
  }
  return 0;
}
