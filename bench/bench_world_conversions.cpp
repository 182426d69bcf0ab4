// Converting the object containers of an older database, beside a plain
// rewrite of the same containers, in one run; then ours/reference.
//   ours: convert_object_containers on 3000 old object containers in 1000
//     chains of three (A holding B holding C), one transaction.
//   reference: every one of those containers loaded, removed and stored
//     again under the signature of its unchanged content, one transaction:
//     the reading and writing that any conversion does, without the
//     ordering of nested containers and the rewriting of their entries.
// Each run starts from a freshly built database (not timed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "platform/system_info.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/world/container_conversion.h"
#include "server/world/containers.h"
#include "server/world/world_conversions.h"

namespace {

using namespace tavrin;
using bytes = std::vector<uint8_t>;

constexpr uint32_t chains = 1000;

const std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_conversions";

void signature_of(uint32_t n, uint8_t out[16]) {
  std::memset(out, 0x5A, 16);
  std::memcpy(out, &n, 4);
}

// An old container with one entry of `type` naming `content`.
bytes old_container(uint8_t type, const uint8_t content[16], uint32_t seed) {
  bytes out(old_object_container_header_size + old_object_item_size, 0);
  for (size_t i = 0; i < old_object_container_header_size; ++i) out[i] = uint8_t(seed + i);
  uint8_t* entry = out.data() + old_object_container_header_size;
  put_u32le(entry + old_entry_item_number, seed);
  entry[old_entry_type] = type;
  std::memcpy(entry + old_entry_content, content, 16);
  return out;
}

// A fresh database with the chains; the signatures in `all`.
bool build(std::vector<bytes>& all) {
  install_default_db_page_cipher();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (open_server_database(folder + "/" + server_database_file) != 0) return false;
  all.clear();
  server_transaction transaction;
  for (uint32_t k = 0; k < chains; ++k) {
    uint8_t a[16], b[16], c[16], mesh[16];
    signature_of(3 * k, a);  // the holders sort first
    signature_of(3 * k + 1, b);
    signature_of(3 * k + 2, c);
    signature_of(0xF0000000u + k, mesh);
    const bytes contents[] = {old_container(object_container_kind, b, k),
                              old_container(object_container_kind, c, k + 1),
                              old_container(mesh_container_kind, mesh, k + 2)};
    const uint8_t* sigs[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      insert_container_with_head(object_container_kind, sigs[i], 1, 1,
                                 uint32_t(contents[i].size()), contents[i].data());
      all.emplace_back(sigs[i], sigs[i] + 16);
    }
  }
  return true;
}

void close() {
  close_server_database();
  std::filesystem::remove_all(folder);
}

void convert_ours(benchmark::State& state) {
  std::vector<bytes> all;
  for (auto _ : state) {
    state.PauseTiming();
    if (!build(all)) return state.SkipWithError("open failed");
    state.ResumeTiming();
    {
      server_transaction transaction;
      convert_object_containers();
    }
    state.PauseTiming();
    close();
    state.ResumeTiming();
  }
}

void rewrite_reference(benchmark::State& state) {
  std::vector<bytes> all;
  for (auto _ : state) {
    state.PauseTiming();
    if (!build(all)) return state.SkipWithError("open failed");
    state.ResumeTiming();
    {
      server_transaction transaction;
      for (const bytes& sig : all) {
        bytes content = load_object_container(sig.data());
        remove_object_container(sig.data());
        content.push_back(0);  // a content of its own, stored anew
        signature fresh;
        compute_signature(content.data(), content.size(), fresh);
        store_converted_object_container(fresh.bytes, content, 1, 1);
      }
    }
    state.PauseTiming();
    close();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(convert_ours)->Name("convert/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(rewrite_reference)->Name("convert/rewrite")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("convert/ours"),
               reference = reporter.seconds("convert/rewrite");
  if (ours > 0 && reference > 0)
    std::printf("\n%u object containers: ours %.1f ms, plain rewrite %.1f ms, ours/rewrite %.2f\n",
                3 * chains, ours * 1e3, reference * 1e3, ours / reference);
  benchmark::Shutdown();
  return 0;
}
