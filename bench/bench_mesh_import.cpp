// The glTF import: the JSON reader on a 5 MiB glTF-like text (accessors,
// nodes and materials with numbers, strings and nested arrays) beside
// RapidJSON building its document from the same text, target at most 3x
// its time; a skinned GLB of 640,000 triangles (a 400 x 800 grid of split
// squares with texture coordinates, joints and weights) read and built into
// the mesh model beside tinygltf loading the same file, target at most 2x
// its time; the import's peak memory at most 2x the file plus the model.
// tinygltf only reads the file and copies its buffer, so a second reference
// row does the rest of the same work plainly after tinygltf's load: each
// vertex welded through a std::unordered_map keyed by position, skin,
// texture coordinates and material, z negated, and the points and triangles
// built into the mesh model by the same three steps as the import.
//
// The OBJ import: a file of 1,920,000 lines (640,000 points, 640,000
// texture coordinates, 640,000 triangles of a grid) read and built into the
// mesh model beside tinyobjloader reading the same file, target at most
// 1.5x its time; the import's peak memory at most the file's size plus the
// model.
//
// The COLLADA import: a 200 MiB .dae streamed through the XML reader
// (every element, attribute and value pulled) beside libxml2's
// xmlTextReader and expat doing the same, target at most 1.5x
// xmlTextReader; a skinned .dae of 639,998 triangles imported into the mesh
// model beside assimp's importer reading the same file, target at most 1.0x
// its time; the import's peak memory at most the model plus 2x the largest
// number list (the text of its p element).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>
#include <rapidjson/document.h>
#include <expat.h>
#include <libxml/xmlreader.h>

#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/allocation_counter.h"
#include "avatars/bone_names.h"
#include "bench/run_time_reporter.h"
#include "mesh/model/meshed_materials.h"
#include "meshio/collada_import.h"
#include "meshio/glb_import.h"
#include "meshio/import_build.h"
#include "meshio/json_reader.h"
#include "meshio/obj_import.h"

using bench_allocations::live_bytes, bench_allocations::peak_bytes;

namespace {

using namespace tavrin;

// The GLB and skinned COLLADA files share this grid: 401 x 801 = 321,201 vertices and 320,000
// squares, each split in two. The polygon count checks below derive from the same two numbers, so
// a change here carries through to them, but not to the literal accessor bounds and the literal
// triangle count written into the files.
constexpr uint32_t rows = 400, columns = 800;

// The text is built on the first call and kept in a static, so later calls cost only a reference.
// main makes that first call before the benchmarks run, which keeps the building out of the
// measured times.
const std::string& json_text() {
  static const std::string text = [] {
    std::string t = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench\"},\"accessors\":[";
    // The size is tested before an item is added, so the text ends near 5 MiB rather than exactly
    // on it. The number of accessors follows from how long their printed numbers are.
    for (uint32_t k = 0; t.size() < (5u << 20) - 200; ++k) {
      if (k) t += ',';
      char item[512];
      // The formats mix whole numbers, fixed decimals, negatives and exponents so the number
      // parser meets each form. For k = 100 the item has byteOffset 1200, count 101, min
      // [0.100000,-25.0000,1e-05] and max [3.500e+06,50.000000,1.5].
      std::snprintf(item, sizeof item,
                    "{\"bufferView\":%u,\"byteOffset\":%u,\"componentType\":5126,\"count\":%u,\"type\":\"VEC3\","
                    "\"min\":[%.6f,-%.4f,%.9g],\"max\":[%.3e,%.6f,1.5],\"name\":\"accessor_%u\",\"normalized\":false}",
                    k % 97, k * 12, k % 5000 + 1, k * 0.001, k * 0.25, k * 1e-7, k * 3.5e4, k * 0.5, k);
      t += item;
    }
    t += "],\"extras\":null}";
    return t;
  }();
  return text;
}

// GLB is little-endian, so the low byte goes first whatever the byte order of the machine:
// 0x00000100 becomes the bytes 0, 1, 0, 0.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}
// The float's bits are copied with memcpy, since reading it through a uint32_t pointer would break
// the aliasing rules.
void put_f32(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(out, v);
}

std::string glb_path() { return (std::filesystem::temp_directory_path() / "bench_mesh_import.glb").string(); }

// The skinned grid as a GLB file; returns its size.
size_t write_grid_glb() {
  // 321,201 vertices and 1,920,000 indices, six for each square. The counts go into the accessors
  // further down and must agree with what the loops write.
  const uint32_t nv = (rows + 1) * (columns + 1), ni = rows * columns * 6;
  std::vector<uint8_t> bin;
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) {
      put_f32(bin, float(i) * 0.01f);
      // The height runs from 0 to 49 * 0.00002 = 0.00098, the y bound given in the accessor's max.
      // The grid is thus nearly flat but not exactly so, and the benchmarks expect the two halves
      // of each square to be merged into one polygon.
      put_f32(bin, float((i * 7 + j * 13) % 50) * 0.00002f);
      put_f32(bin, float(j) * 0.01f);
    }
  }
  // Each block starts where the one before it ended. Every element is a multiple of 4 bytes long,
  // so the blocks stay aligned for floats and 32-bit indices without padding; this one starts at
  // 321,201 * 12 = 3,854,412.
  const size_t uv_offset = bin.size();
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) {
      put_f32(bin, float(i) / columns);
      put_f32(bin, float(j) / rows);
    }
  }
  const size_t joints_offset = bin.size();
  // Four joint bytes packed into one little-endian word: odd vertices get joints 0, 1, 0, 0 and
  // even ones 1, 0, 0, 0. With the fixed weights below, the 0.75 share alternates between the two
  // joints from vertex to vertex.
  for (uint32_t v = 0; v < nv; ++v) put_u32(bin, v % 2 ? 0x00000100u : 0x00000001u);
  const size_t weights_offset = bin.size();
  for (uint32_t v = 0; v < nv; ++v) {
    // The four weights add up to 1, and the last two slots are unused.
    put_f32(bin, 0.75f);
    put_f32(bin, 0.25f);
    put_f32(bin, 0);
    put_f32(bin, 0);
  }
  const size_t index_offset = bin.size();
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      // a and c are the ends of the diagonal that both triangles share. For the first square a =
      // 0, b = 1, c = 802 and d = 801, which gives the triangles 0 1 802 and 0 802 801.
      const uint32_t a = j * (columns + 1) + i, b = a + 1, c = a + columns + 2, d = a + columns + 1;
      for (uint32_t v : {a, b, c, a, c, d}) put_u32(bin, v);
    }
  }
  char json[4096];
  // The arguments must follow the order of the placeholders: four vertex counts, the index count,
  // then the offset and length of each view. A length is the difference between neighbouring
  // offsets, and the last view runs to the end of the buffer. The joints [1,2] are node numbers,
  // so joint 0 is mPelvis and joint 1 is mHead.
  std::snprintf(
      json, sizeof json,
      "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
      "\"nodes\":[{\"mesh\":0,\"skin\":0,\"children\":[1,2]},{\"name\":\"mPelvis\"},{\"name\":\"mHead\"}],"
      "\"skins\":[{\"joints\":[1,2]}],"
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":1,\"JOINTS_0\":2,\"WEIGHTS_0\":3},"
      "\"indices\":4}]}],"
      "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":%u,\"type\":\"VEC3\","
      "\"min\":[0,0,0],\"max\":[8,0.00098,4]},"
      "{\"bufferView\":1,\"componentType\":5126,\"count\":%u,\"type\":\"VEC2\"},"
      "{\"bufferView\":2,\"componentType\":5121,\"count\":%u,\"type\":\"VEC4\"},"
      "{\"bufferView\":3,\"componentType\":5126,\"count\":%u,\"type\":\"VEC4\"},"
      "{\"bufferView\":4,\"componentType\":5125,\"count\":%u,\"type\":\"SCALAR\"}],"
      "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":%zu},{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},"
      "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},"
      "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu}],\"buffers\":[{\"byteLength\":%zu}]}",
      nv, nv, nv, nv, ni, uv_offset, uv_offset, joints_offset - uv_offset, joints_offset,
      weights_offset - joints_offset, weights_offset, index_offset - weights_offset, index_offset,
      bin.size() - index_offset, bin.size());
  // GLB chunks must have a length divisible by 4, and the JSON chunk is filled up with spaces,
  // which a JSON parser skips. The binary chunk already has such a length.
  std::string text = json;
  while (text.size() % 4) text += ' ';
  std::vector<uint8_t> file = {'g', 'l', 'T', 'F'};
  put_u32(file, 2);
  // The total covers the 12-byte file header, an 8-byte header for each of the two chunks, and
  // both chunk bodies. It has to count the text after its padding.
  put_u32(file, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
  put_u32(file, uint32_t(text.size()));
  // The chunk type spells JSON when its bytes are written low byte first; the one for the second
  // chunk spells BIN followed by a zero byte.
  put_u32(file, 0x4E4F534A);
  file.insert(file.end(), text.begin(), text.end());
  put_u32(file, uint32_t(bin.size()));
  put_u32(file, 0x004E4942);
  file.insert(file.end(), bin.begin(), bin.end());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // benchmark opens the file.
  std::ofstream(glb_path(), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
  return file.size();
}

size_t glb_size = 0;
// Each pass of the GLB import overwrites both values, so the report shows the last pass.
int64_t import_peak = 0, model_bytes = 0;

// The release of the value tree is inside the timed loop, as the destruction of the RapidJSON
// document is in the benchmark beside it, so both rows pay for building and freeing.
void json_ours(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    uint32_t position = 0;
    json_value* root = json_parse(json_text(), position, error);
    if (!root) state.SkipWithError(error.c_str());
    json_release_value(root);
  }
}

void json_rapidjson(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document d;
    // The length is passed along, so RapidJSON need not search for the end of the text.
    d.Parse(json_text().data(), json_text().size());
    if (d.HasParseError()) state.SkipWithError("rapidjson refused the text");
    benchmark::DoNotOptimize(d);
  }
}

void glb_ours(benchmark::State& state) {
  for (auto _ : state) {
    meshed_model m;
    std::vector<meshed_texture_key> keys;
    std::string error;
    // The peak is set back to what is live now, so that an earlier benchmark's higher peak cannot
    // show up in this one. Both figures are differences from this starting point.
    const int64_t before = live_bytes.load();
    peak_bytes = before;
    if (import_glb(m, glb_path(), texture_store(), keys, error) < 0) state.SkipWithError(error.c_str());
    import_peak = peak_bytes.load() - before;
    // This must be read while the model is still in scope. It counts everything the import left
    // allocated, including the texture keys beside the model.
    model_bytes = live_bytes.load() - before;
    // The file holds 640,000 triangles, and the import must join them in pairs into 320,000
    // polygons. The check keeps a pass that skipped the merging from counting as a fast one.
    if (meshed_polygon_count(m) != int32_t(rows * columns)) state.SkipWithError("the squares were not merged");
  }
}

// The loader and the model are created inside the loop, so their construction and destruction are
// timed too, as the model's are in glb_ours.
void glb_tinygltf(benchmark::State& state) {
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromFile(&model, &err, &warn, glb_path())) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(model);
  }
}

// The plain weld's key, compared and hashed byte for byte.
struct plain_weld_key {
  // Because the key is compared and hashed as raw bytes, all of its bytes must be set, and two
  // values that are equal as numbers but differ in bits, such as 0.0 and -0.0, make different
  // keys.
  float position[3];
  meshed_skin skin;
  float uv[2];
  uint32_t material;
  bool operator==(const plain_weld_key& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
struct plain_weld_hash {
  // Hashing the same bytes that operator== compares ensures that equal keys have equal hashes,
  // which the map relies on.
  size_t operator()(const plain_weld_key& k) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&k), sizeof k));
  }
};

// An accessor's data starts at its buffer's data plus the view's offset plus its own. For the
// indices of the bench file that is 12,848,040 + 0. The pointer goes into the model's own buffer,
// so it holds only while the model lives and its buffer is left alone.
const uint8_t* accessor_bytes(const tinygltf::Model& model, int accessor) {
  const tinygltf::Accessor& a = model.accessors[size_t(accessor)];
  const tinygltf::BufferView& v = model.bufferViews[size_t(a.bufferView)];
  return model.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
}

// Copying the four bytes works at any alignment, which a cast to a float pointer would not
// promise.
float f32_at(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// The bench file's one primitive (float positions, texture coordinates and
// weights, byte joints, 32-bit indices) welded and built into the model.
bool weld_and_build_plainly(const tinygltf::Model& model, meshed_model& m) {
  std::vector<uint8_t> bones;
  // This builds a table from the skin's joint number to the bone number, so the vertex loop needs
  // no name lookup. A joint name that matches no bone ends the function before the model has been
  // touched.
  for (int joint : model.skins[0].joints) {
    const std::string& name = model.nodes[size_t(joint)].name;
    // The name is widened character by character, which is right for plain ASCII names such as
    // mPelvis.
    const int32_t bone = find_bone_ignoring_case(std::u16string(name.begin(), name.end()));
    if (bone < 0) return false;
    bones.push_back(uint8_t(bone));
  }
  const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
  // The reads below use fixed strides of 12, 8, 4, 16 and 4 bytes. They hold because
  // write_grid_glb packs each attribute tightly in its own view and gives no byteStride.
  const uint8_t* positions = accessor_bytes(model, primitive.attributes.at("POSITION"));
  const uint8_t* texcoords = accessor_bytes(model, primitive.attributes.at("TEXCOORD_0"));
  const uint8_t* joints = accessor_bytes(model, primitive.attributes.at("JOINTS_0"));
  const uint8_t* weights = accessor_bytes(model, primitive.attributes.at("WEIGHTS_0"));
  const uint8_t* indices = accessor_bytes(model, primitive.indices);
  const size_t vertex_count = model.accessors[size_t(primitive.attributes.at("POSITION"))].count;
  const size_t index_count = model.accessors[size_t(primitive.indices)].count;

  std::unordered_map<plain_weld_key, uint32_t, plain_weld_hash> welds;
  // There can be no more distinct keys than vertices, so the table never has to rehash while it
  // fills.
  welds.reserve(vertex_count);
  // UINT32_MAX marks a vertex not met yet. An inner vertex of the grid is a corner of six
  // triangles, and this table lets the five later corners skip building and hashing the key.
  std::vector<uint32_t> point_of_vertex(vertex_count, UINT32_MAX);
  std::vector<import_point> points;
  std::vector<import_uv> uvs;
  std::vector<import_triangle> triangles(index_count / 3);
  for (size_t k = 0; k < index_count; ++k) {
    uint32_t v;
    std::memcpy(&v, indices + 4 * k, 4);
    if (point_of_vertex[v] == UINT32_MAX) {
      // The braces zero the whole key, so slots that are not filled below compare equal.
      plain_weld_key key{};
      for (int i = 0; i < 3; ++i) key.position[i] = f32_at(positions + 12 * v + 4 * i);
      for (int i = 0; i < 4; ++i) {
        key.skin.weights[i] = f32_at(weights + 16 * v + 4 * i);
        // A slot without weight keeps bone 0, so a joint number left in an unused slot cannot keep
        // two equal vertices apart. Vertex 0 has joints 1, 0, 0, 0 and weights 0.75, 0.25, 0, 0,
        // and so gets the bones of mHead and mPelvis and two zeros.
        if (key.skin.weights[i] != 0.0f) key.skin.bones[i] = bones[joints[4 * v + i]];
      }
      key.uv[0] = f32_at(texcoords + 8 * v);
      key.uv[1] = f32_at(texcoords + 8 * v + 4);
      key.material = 0;
      // The number offered is the one the next new point will have. If the key is already there,
      // the map keeps its old number and the vertex is welded to that point.
      const auto [at, added] = welds.try_emplace(key, uint32_t(points.size()));
      if (added) {
        import_point& p = points.emplace_back();
        std::memcpy(p.position, key.position, sizeof p.position);
        p.skin = key.skin;
        // One texture coordinate is added for each point, so both lists stay the same length and
        // one number serves for both.
        uvs.push_back(import_uv{key.uv[0], key.uv[1]});
      }
      // Points are numbered in order of first use: the first square's corners 0 1 802 0 802 801
      // become 0 1 2 0 2 3.
      point_of_vertex[v] = at->second;
    }
    // Three corners in a row make a triangle: k = 4 is corner 1 of triangle 1.
    import_triangle& t = triangles[k / 3];
    t.points[k % 3] = t.uvs[k % 3] = point_of_vertex[v];
    t.material = 0;
  }
  // The mirroring comes after the welding, so the keys hold the file's own coordinates, and before
  // the build and orient steps, which must see the final points. Mirroring one axis also reverses
  // the way each triangle winds.
  for (import_point& p : points) p.position[2] = -p.position[2];
  meshed_reset(m);
  meshed_add_material(m);
  const uint16_t default_material = uint16_t(meshed_add_material(m));
  // The polygons refer to points by number, so the points go in first, and the triangles are
  // oriented before polygons are made from them.
  build_import_points(m, points);
  orient_import_triangles(points, triangles);
  build_import_polygons(m, triangles, uvs, default_material);
  return true;
}

// Load, weld and build are timed as one. The polygon check is the same as in glb_ours, so both
// rows must end with the same number of polygons.
void glb_tinygltf_welded(benchmark::State& state) {
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromFile(&model, &err, &warn, glb_path())) state.SkipWithError(err.c_str());
    meshed_model m;
    if (!weld_and_build_plainly(model, m)) state.SkipWithError("a joint names no bone");
    if (meshed_polygon_count(m) != int32_t(rows * columns)) state.SkipWithError("the squares were not merged");
  }
}

// The report looks the times up by these names, so a name changed here must be changed in the
// print functions too. The fixed iteration count replaces the library's own search for one.
BENCHMARK(json_ours)->Name("json/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(json_rapidjson)->Name("json/rapidjson")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(glb_ours)->Name("glb/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(glb_tinygltf)->Name("glb/tinygltf")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(glb_tinygltf_welded)->Name("glb/tinygltf_welded")->Unit(benchmark::kMillisecond)->Iterations(2);

// COLLADA files, written once per run.
std::string dae_stream_path() { return (std::filesystem::temp_directory_path() / "bench_mesh_stream.dae").string(); }
std::string dae_skinned_path() { return (std::filesystem::temp_directory_path() / "bench_mesh_skinned.dae").string(); }

constexpr size_t stream_bytes = size_t(200) << 20;
// write_skinned_dae sets this to the length of the index list's text, which the peak memory report
// uses as the largest list.
size_t skinned_p_text = 0;
int64_t dae_peak = 0, dae_model_bytes = 0;

// The multiplication scatters the values over 0 to 99.999 without a random generator, so each run
// writes the same text. With seed 7 the list begins 0.007 35.768 71.529.
std::string number_list(size_t count, uint32_t seed) {
  std::string text;
  char item[32];
  for (size_t k = 0; k < count; ++k) {
    std::snprintf(item, sizeof item, "%s%.6g", k ? " " : "", double((k * 2654435761u + seed) % 100000) * 0.001);
    text += item;
  }
  return text;
}

// Geometries of 64 KiB float lists and index lists, with attributes, texts
// and comments between, up to 200 MiB.
void write_stream_dae() {
  std::ofstream out(dae_stream_path(), std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
         "version=\"1.4.1\">\n<asset><up_axis>Z_UP</up_axis></asset>\n<library_geometries>\n";
  // A rough allowance for the header, as the total need not be exact. The loop ends with the first
  // geometry that reaches the limit, so the file runs over by less than one geometry and the
  // closing tags.
  size_t written = 200;
  // The two lists are made once and repeated in each geometry. The index list holds fractions as
  // well, which does no harm because the three XML benchmarks that read this file only measure the
  // text and never take it as a mesh.
  const std::string floats = number_list(8000, 7), indices = number_list(6000, 3);
  for (uint32_t g = 0; written < stream_bytes; ++g) {
    // The name contains an entity, so a reader has to decode an attribute value and cannot merely
    // copy it.
    std::string item = "<geometry id=\"g" + std::to_string(g) + "\" name=\"part &amp; " + std::to_string(g) +
                       "\"><mesh><source id=\"g" + std::to_string(g) + "-pos\"><float_array count=\"8000\">" +
                       floats + "</float_array><technique_common><accessor stride=\"3\"/></technique_common>"
                       "</source><!-- positions --><triangles material=\"m\" count=\"2000\">"
                       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" + indices +
                       "</p></triangles></mesh></geometry>\n";
    out << item;
    written += item.size();
  }
  out << "</library_geometries>\n</COLLADA>\n";
}

// A grid of 400 x 800 squares split into triangles (the last square left
// out, to stay under the model's 640,000 triangles) and a skin of two
// joints over every point. The index list stays under the 16 MiB that one
// element's text may hold.
void write_skinned_dae() {
  const uint32_t nv = (rows + 1) * (columns + 1);
  std::ofstream out(dae_skinned_path(), std::ios::binary);
  out << "<?xml version=\"1.0\"?>\n<COLLADA version=\"1.4.1\"><asset><up_axis>Y_UP</up_axis></asset>"
         "<library_geometries><geometry id=\"grid\"><mesh><source id=\"pos\"><float_array id=\"pos-array\" "
         "count=\"" << 3 * nv << "\">";
  char item[96];
  for (uint32_t j = 0; j <= rows; ++j)
    for (uint32_t i = 0; i <= columns; ++i) {
      // The positions follow the same formula as in the GLB grid. The space after each number
      // separates it from the next triple.
      std::snprintf(item, sizeof item, "%g %g %g ", i * 0.01, ((i * 7 + j * 13) % 50) * 0.00002, j * 0.01);
      out << item;
    }
  out << "</float_array><technique_common><accessor source=\"#pos-array\" count=\"" << nv
      << "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
         "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
         "<vertices id=\"vtx\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
         "<triangles count=\"639998\"><input semantic=\"VERTEX\" source=\"#vtx\" offset=\"0\"/><p>";
  // The list is collected in a string first because its length is needed for the memory report.
  std::string p;
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < columns; ++i) {
      // This leaves only the inner loop, but it happens in the last row, so nothing follows.
      // 319,999 squares remain, which gives the 639,998 triangles declared in the count above.
      if (j == rows - 1 && i == columns - 1) break;
      const uint32_t a = j * (columns + 1) + i, b = a + 1, c = a + columns + 2, d = a + columns + 1;
      for (uint32_t v : {a, b, c, a, c, d}) {
        // The highest index is 321,200, so a number takes at most 7 characters with its space, and
        // 1,919,994 of them stay below 13.5 million bytes.
        std::snprintf(item, sizeof item, "%u ", v);
        p += item;
      }
    }
  skinned_p_text = p.size();
  // The 32 bind numbers are two 4 x 4 identity matrices, one for each joint. The weight source
  // holds just 0.75 and 0.25, and the vertices refer to them by number.
  out << p << "</p></triangles></mesh></geometry></library_geometries><library_controllers>"
              "<controller id=\"skin\"><skin source=\"#grid\"><source id=\"j\"><Name_array id=\"j-array\" "
              "count=\"2\">mPelvis mHead</Name_array><technique_common><accessor source=\"#j-array\" count=\"2\">"
              "<param name=\"JOINT\" type=\"name\"/></accessor></technique_common></source><source id=\"b\">"
              "<float_array id=\"b-array\" count=\"32\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 0 0 0 1 0 0 0 "
              "0 1</float_array><technique_common><accessor source=\"#b-array\" count=\"2\" stride=\"16\">"
              "<param name=\"TRANSFORM\" type=\"float4x4\"/></accessor></technique_common></source>"
              "<source id=\"w\"><float_array id=\"w-array\" count=\"2\">0.75 0.25</float_array><technique_common>"
              "<accessor source=\"#w-array\" count=\"2\"><param name=\"WEIGHT\" type=\"float\"/></accessor>"
              "</technique_common></source><joints>"
              "<input semantic=\"JOINT\" source=\"#j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#b\"/></joints>"
              "<vertex_weights count=\"" << nv << "\"><input semantic=\"JOINT\" source=\"#j\" offset=\"0\"/>"
              "<input semantic=\"WEIGHT\" source=\"#w\" offset=\"1\"/><vcount>";
  // Each vertex has two influences, so the list after this one must hold two pairs, four numbers,
  // for each vertex.
  for (uint32_t v = 0; v < nv; ++v) out << "2 ";
  out << "</vcount><v>";
  // The pairs are joint, then weight number. An even vertex, 0 0 1 1, has joint 0 at 0.75 and
  // joint 1 at 0.25; an odd one, 0 1 1 0, has them the other way round.
  for (uint32_t v = 0; v < nv; ++v) out << (v % 2 ? "0 1 1 0 " : "0 0 1 1 ");
  out << "</v></vertex_weights></skin></controller></library_controllers><library_visual_scenes>"
         "<visual_scene id=\"s\"><node id=\"mPelvis\" type=\"JOINT\"><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>"
         "<node id=\"mHead\" type=\"JOINT\"><matrix>1 0 0 0 0 1 0 1 0 0 1 0 0 0 0 1</matrix></node></node>"
         "<node id=\"body\"><instance_controller url=\"#skin\"/></node></visual_scene></library_visual_scenes>"
         "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
}

void xml_ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = std::make_unique<xml_reader>();
    if (open_xml_file(*r, dae_stream_path()) < 0) state.SkipWithError("cannot open the file");
    size_t elements = 0, text = 0;
    char name[256], value[1024];
    for (;;) {
      // Zero means an element was opened and its attributes come next, a negative value ends the
      // loop, and any other value means that the current element is to be closed.
      const int rc = get_xml_element(*r, name);
      if (rc < 0) break;
      if (rc == 0) {
        // The attribute loop reuses the name buffer and overwrites the element's name, which is
        // not needed for counting.
        ++elements;
        while (get_xml_attribute(*r, name, value) == 0) text += std::strlen(value);
        continue;
      }
      // With no element left open the document is finished. This must be tested before an end
      // element is asked for.
      if (r->elements.empty()) break;
      std::string v;
      if (get_xml_end_element(*r, v) < 0) break;
      text += v.size();
    }
    // The ways out of the loop all meet here, and the reader's error flag tells a failed read from
    // a normal end.
    if (r->error_flag != 0) state.SkipWithError(r->error_text);
    close_xml_file(*r);
    benchmark::DoNotOptimize(elements + text);
  }
}

void xml_libxml2(benchmark::State& state) {
  for (auto _ : state) {
    // The huge option lifts libxml2's built-in size limits, which a large file may otherwise run
    // into.
    xmlTextReaderPtr reader = xmlReaderForFile(dae_stream_path().c_str(), nullptr, XML_PARSE_HUGE);
    size_t elements = 0, text = 0;
    int rc;
    // The call returns 1 for each node, 0 at the end of the document and a negative value on an
    // error, so anything but 0 after the loop is a failure.
    while ((rc = xmlTextReaderRead(reader)) == 1) {
      const int type = xmlTextReaderNodeType(reader);
      if (type == XML_READER_TYPE_ELEMENT) {
        ++elements;
        // Moving to an attribute keeps the reader on the same element, and the next read goes on
        // from there. The value belongs to the reader and is not freed here.
        while (xmlTextReaderMoveToNextAttribute(reader) == 1)
          text += std::strlen(reinterpret_cast<const char*>(xmlTextReaderConstValue(reader)));
      } else if (type == XML_READER_TYPE_TEXT) {
        text += std::strlen(reinterpret_cast<const char*>(xmlTextReaderConstValue(reader)));
      }
    }
    xmlFreeTextReader(reader);
    if (rc != 0) state.SkipWithError("libxml2 refused the file");
    benchmark::DoNotOptimize(elements + text);
  }
}

struct expat_counts {
  size_t elements = 0, text = 0;
};

void xml_expat(benchmark::State& state) {
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    expat_counts counts;
    // Expat takes plain function pointers, so the handlers capture nothing and reach the counts
    // through this pointer. The counts must stay in place until parsing is done.
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char** attributes) {
          auto* c = static_cast<expat_counts*>(data);
          ++c->elements;
          // The array alternates names and values and ends with a null name, so odd places hold
          // the values and the place before each is tested for the end.
          for (size_t k = 1; attributes[k - 1]; k += 2) c->text += std::strlen(attributes[k]);
        },
        [](void*, const XML_Char*) {});
    // Expat may hand over one text in several pieces, none of them zero-terminated, so the lengths
    // are added up. Line breaks between elements arrive here too.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char*, int length) {
      static_cast<expat_counts*>(data)->text += size_t(length);
    });
    std::ifstream in(dae_stream_path(), std::ios::binary);
    std::vector<char> buffer(65536);
    bool ok = true;
    for (;;) {
      in.read(buffer.data(), long(buffer.size()));
      const std::streamsize n = in.gcount();
      // At the end of the file an empty read gives n = 0, and that last call tells expat the
      // document is complete, so an element left open is reported as an error.
      if (XML_Parse(parser, buffer.data(), int(n), n == 0) == XML_STATUS_ERROR) ok = false;
      if (!ok || n == 0) break;
    }
    XML_ParserFree(parser);
    if (!ok) state.SkipWithError("expat refused the file");
    benchmark::DoNotOptimize(counts.elements + counts.text);
  }
}

void dae_ours(benchmark::State& state) {
  for (auto _ : state) {
    meshed_model m;
    std::vector<meshed_texture_key> keys;
    std::string error;
    const int64_t before = live_bytes.load();
    // The peak starts from the current level, as in glb_ours, so memory held by other benchmarks
    // does not count.
    peak_bytes = before;
    if (import_collada_file(m, dae_skinned_path(), texture_store(), keys, error) < 0)
      state.SkipWithError(error.c_str());
    dae_peak = peak_bytes.load() - before;
    dae_model_bytes = live_bytes.load() - before;
  }
}

void dae_assimp(benchmark::State& state) {
  for (auto _ : state) {
    Assimp::Importer importer;
    // The flags are 0, so assimp runs no optional post-processing step. The importer owns the
    // scene and frees it at the end of the pass, inside the measured time.
    const aiScene* scene = importer.ReadFile(dae_skinned_path(), 0);
    if (!scene || scene->mNumMeshes == 0) state.SkipWithError(importer.GetErrorString());
    benchmark::DoNotOptimize(scene);
  }
}

// These names are the keys that print_collada_ratios looks up.
BENCHMARK(xml_ours)->Name("xml/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(xml_libxml2)->Name("xml/xmlTextReader")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(xml_expat)->Name("xml/expat")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(dae_ours)->Name("dae/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(dae_assimp)->Name("dae/assimp")->Unit(benchmark::kMillisecond)->Iterations(2);

void print_collada_ratios(const run_time_reporter& r) {
  auto ratio = [&](const char* ours, const char* reference) {
    const double ref = r.seconds(reference);
    // A reference without a time gives 0.00 and not a division by zero.
    return ref == 0 ? 0.0 : r.seconds(ours) / ref;
  };
  std::printf("XML stream ours/xmlTextReader: %.2f (target 1.5), ours/expat: %.2f\n",
              ratio("xml/ours", "xml/xmlTextReader"), ratio("xml/ours", "xml/expat"));
  std::printf("COLLADA import ours/assimp: %.2f (target 1.0)\n", ratio("dae/ours", "dae/assimp"));
  // The result meets the target at 1.0 or less. With a model of 100 MB, a list of 13 MB and a peak
  // of 120 MB it would be 120 / 126 = 0.95. The list's length is set when the file is written, so
  // the divisor does not depend on the import having run.
  std::printf("COLLADA import peak memory/(model + 2 x largest list %.1f MB): %.2f (target 1.0)\n",
              double(skinned_p_text) / 1e6, double(dae_peak) / double(dae_model_bytes + 2 * int64_t(skinned_p_text)));
}


// ---- OBJ ----

constexpr uint32_t obj_side = 800;  // 640,000 points
// The whole grid would give 2 * 799 * 799 = 1,276,802 triangles, so the writer stops part of the
// way through: after 400 full rows of squares and 400 squares of the next. The points beyond that
// belong to no face.
constexpr uint32_t obj_triangles = 640000;
size_t obj_size = 0;
int64_t obj_peak = 0, obj_model_bytes = 0;

std::string obj_path() { return (std::filesystem::temp_directory_path() / "bench_mesh_import.obj").string(); }

size_t write_grid_obj() {
  std::string text;
  char line[96];
  for (uint32_t r = 0; r < obj_side; ++r)
    for (uint32_t c = 0; c < obj_side; ++c) {
      // The heights step unevenly between 0 and 0.010. The benchmark expects each face line to
      // stay a polygon of its own, unlike in the GLB grid.
      std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", c * 0.01, r * 0.01, ((r * 7 + c * 3) % 11) * 0.001);
      text += line;
    }
  for (uint32_t r = 0; r < obj_side; ++r)
    for (uint32_t c = 0; c < obj_side; ++c) {
      // The divisor is turned into a double because a whole-number division would give 0 for each
      // point. The values run from 0 to 0.99875.
      std::snprintf(line, sizeof line, "vt %.5f %.5f\n", c / double(obj_side), r / double(obj_side));
      text += line;
    }
  uint32_t written = 0;
  for (uint32_t r = 0; r + 1 < obj_side && written < obj_triangles; ++r)
    for (uint32_t c = 0; c + 1 < obj_side && written < obj_triangles; ++c) {
      // OBJ counts from 1, hence the + 1. The first square has a = 1, b = 2, d = 801 and e = 802.
      // Texture coordinates are written in the same order as the points, so one number serves for
      // both halves of a corner.
      const uint32_t a = r * obj_side + c + 1, b = a + 1, d = a + obj_side, e = d + 1;
      std::snprintf(line, sizeof line, "f %u/%u %u/%u %u/%u\n", a, a, b, b, e, e);
      text += line;
      // This stops between the two halves of a square, which an odd limit would need. With an even
      // limit the loop conditions end the writing.
      if (++written == obj_triangles) break;
      std::snprintf(line, sizeof line, "f %u/%u %u/%u %u/%u\n", a, a, e, e, d, d);
      text += line;
      ++written;
    }
  // Binary mode writes the text unchanged, so the returned length is also the file's size, which
  // the memory ratio relies on.
  std::ofstream(obj_path(), std::ios::binary) << text;
  return text.size();
}

void obj_ours(benchmark::State& state) {
  for (auto _ : state) {
    meshed_model m;
    std::vector<meshed_texture_key> keys;
    std::string error;
    const int64_t before = live_bytes.load();
    peak_bytes = before;
    if (import_obj_file(m, obj_path(), texture_store(), keys, error) < 0) state.SkipWithError(error.c_str());
    obj_peak = peak_bytes.load() - before;
    obj_model_bytes = live_bytes.load() - before;
    // The count must equal the number of face lines, so a pass that dropped or merged triangles is
    // reported as an error.
    if (meshed_polygon_count(m) != int32_t(obj_triangles)) state.SkipWithError("triangles are missing");
  }
}

void obj_tinyobjloader(benchmark::State& state) {
  for (auto _ : state) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // The null pointer gives no folder for materials, and the false turns off tinyobjloader's own
    // triangulation; the faces are triangles already.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, obj_path().c_str(), nullptr, false))
      state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(attrib);
  }
}

BENCHMARK(obj_ours)->Name("obj/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(obj_tinyobjloader)->Name("obj/tinyobjloader")->Unit(benchmark::kMillisecond)->Iterations(2);

void print_obj_ratios(const run_time_reporter& r) {
  const double reference = r.seconds("obj/tinyobjloader");
  std::printf("OBJ file %.1f MB; import ours/tinyobjloader: %.2f (target 1.5)\n", double(obj_size) / 1e6,
              reference == 0 ? 0.0 : r.seconds("obj/ours") / reference);
  // The limit is the file's size plus the model, without the factor of two that the GLB ratio
  // below gives its file.
  std::printf("OBJ import peak memory/(file + model): %.2f (target 1.0)\n",
              double(obj_peak) / double(int64_t(obj_size) + obj_model_bytes));
}

void print_ratios(const run_time_reporter& r) {
  auto ratio = [&](const char* ours, const char* reference) {
    const double ref = r.seconds(reference);
    return ref == 0 ? 0.0 : r.seconds(ours) / ref;
  };
  std::printf("\nJSON text %.1f MB, GLB file %.1f MB\n", double(json_text().size()) / 1e6, double(glb_size) / 1e6);
  std::printf("JSON reader ours/rapidjson: %.2f (target 3.0)\n", ratio("json/ours", "json/rapidjson"));
  std::printf("GLB import ours/tinygltf: %.2f (target 2.0)\n", ratio("glb/ours", "glb/tinygltf"));
  // Both elapsed and processor time are printed, since the two can differ when work is spread over
  // several threads.
  std::printf("GLB import ours/(tinygltf + plain weld and build): %.2f, processor time %.2f\n",
              ratio("glb/ours", "glb/tinygltf_welded"),
              r.cpu_seconds("glb/tinygltf_welded") == 0
                  ? 0.0
                  : r.cpu_seconds("glb/ours") / r.cpu_seconds("glb/tinygltf_welded"));
  // 1.0 or less meets the target. The size of the file is known from writing it, so the divisor is
  // above zero even if the GLB benchmark was left out of the run.
  std::printf("GLB import peak memory/(2 x file + model): %.2f (target 1.0)\n",
              double(import_peak) / double(2 * int64_t(glb_size) + model_bytes));
  print_collada_ratios(r);
  print_obj_ratios(r);
}

}  // namespace

int main(int argc, char** argv) {
  // The library takes its own arguments out of the list first, and whatever is left is an error.
  // This comes before the writing, so a mistyped option leaves no files behind.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The result is dropped on purpose: the call builds the text now, so that the first JSON
  // benchmark does not pay for it.
  json_text();
  // The input files must all exist before the benchmarks run, and the sizes returned here go into
  // the reports.
  glb_size = write_grid_glb();
  write_stream_dae();
  write_skinned_dae();
  obj_size = write_grid_obj();
  // The reporter gathers the times during the run, so the ratios can be printed only afterwards.
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  // The files are removed once the run is over, since the benchmarks open them again in each pass.
  std::filesystem::remove(glb_path());
  std::filesystem::remove(dae_stream_path());
  std::filesystem::remove(dae_skinned_path());
  std::filesystem::remove(obj_path());
  benchmark::Shutdown();
  return 0;
}
