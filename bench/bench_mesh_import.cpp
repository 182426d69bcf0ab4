// The glTF import: the JSON reader on a 5 MiB glTF-like text (accessors,
// nodes and materials with numbers, strings and nested arrays) beside
// RapidJSON building its document from the same text, target at most 3x
// its time; a skinned GLB of 640,000 triangles (a 400 x 800 grid of split
// squares with texture coordinates, joints and weights) read and built into
// the mesh model beside tinygltf loading the same file, target at most 2x
// its time; the import's peak memory at most 2x the file plus the model.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/run_time_reporter.h"
#include "meshio/glb_import.h"
#include "meshio/json_reader.h"

using bench_allocations::live_bytes, bench_allocations::peak_bytes;

namespace {

using namespace tavrin;

constexpr uint32_t rows = 400, columns = 800;

const std::string& json_text() {
  static const std::string text = [] {
    std::string t = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench\"},\"accessors\":[";
    for (uint32_t k = 0; t.size() < (5u << 20) - 200; ++k) {
      if (k) t += ',';
      char item[512];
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

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}
void put_f32(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(out, v);
}

std::string glb_path() { return (std::filesystem::temp_directory_path() / "bench_mesh_import.glb").string(); }

// The skinned grid as a GLB file; returns its size.
size_t write_grid_glb() {
  const uint32_t nv = (rows + 1) * (columns + 1), ni = rows * columns * 6;
  std::vector<uint8_t> bin;
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) {
      put_f32(bin, float(i) * 0.01f);
      put_f32(bin, float((i * 7 + j * 13) % 50) * 0.00002f);
      put_f32(bin, float(j) * 0.01f);
    }
  }
  const size_t uv_offset = bin.size();
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) {
      put_f32(bin, float(i) / columns);
      put_f32(bin, float(j) / rows);
    }
  }
  const size_t joints_offset = bin.size();
  for (uint32_t v = 0; v < nv; ++v) put_u32(bin, v % 2 ? 0x00000100u : 0x00000001u);
  const size_t weights_offset = bin.size();
  for (uint32_t v = 0; v < nv; ++v) {
    put_f32(bin, 0.75f);
    put_f32(bin, 0.25f);
    put_f32(bin, 0);
    put_f32(bin, 0);
  }
  const size_t index_offset = bin.size();
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t a = j * (columns + 1) + i, b = a + 1, c = a + columns + 2, d = a + columns + 1;
      for (uint32_t v : {a, b, c, a, c, d}) put_u32(bin, v);
    }
  }
  char json[4096];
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
  std::string text = json;
  while (text.size() % 4) text += ' ';
  std::vector<uint8_t> file = {'g', 'l', 'T', 'F'};
  put_u32(file, 2);
  put_u32(file, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
  put_u32(file, uint32_t(text.size()));
  put_u32(file, 0x4E4F534A);
  file.insert(file.end(), text.begin(), text.end());
  put_u32(file, uint32_t(bin.size()));
  put_u32(file, 0x004E4942);
  file.insert(file.end(), bin.begin(), bin.end());
  std::ofstream(glb_path(), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
  return file.size();
}

size_t glb_size = 0;
int64_t import_peak = 0, model_bytes = 0;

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
    const int64_t before = live_bytes.load();
    peak_bytes = before;
    if (import_glb(m, glb_path(), texture_store(), keys, error) < 0) state.SkipWithError(error.c_str());
    import_peak = peak_bytes.load() - before;
    model_bytes = live_bytes.load() - before;
    if (meshed_polygon_count(m) != int32_t(rows * columns)) state.SkipWithError("the squares were not merged");
  }
}

void glb_tinygltf(benchmark::State& state) {
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromFile(&model, &err, &warn, glb_path())) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(model);
  }
}

BENCHMARK(json_ours)->Name("json/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(json_rapidjson)->Name("json/rapidjson")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(glb_ours)->Name("glb/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(glb_tinygltf)->Name("glb/tinygltf")->Unit(benchmark::kMillisecond)->Iterations(2);

void print_ratios(const run_time_reporter& r) {
  auto ratio = [&](const char* ours, const char* reference) {
    const double ref = r.seconds(reference);
    return ref == 0 ? 0.0 : r.seconds(ours) / ref;
  };
  std::printf("\nJSON text %.1f MB, GLB file %.1f MB\n", double(json_text().size()) / 1e6, double(glb_size) / 1e6);
  std::printf("JSON reader ours/rapidjson: %.2f (target 3.0)\n", ratio("json/ours", "json/rapidjson"));
  std::printf("GLB import ours/tinygltf: %.2f (target 2.0)\n", ratio("glb/ours", "glb/tinygltf"));
  std::printf("GLB import peak memory/(2 x file + model): %.2f (target 1.0)\n",
              double(import_peak) / double(2 * int64_t(glb_size) + model_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  json_text();
  glb_size = write_grid_glb();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  std::filesystem::remove(glb_path());
  benchmark::Shutdown();
  return 0;
}
