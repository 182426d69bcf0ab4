// Deflate and inflate, ours beside zlib, on corpora found on any build
// machine: the C++ standard library headers, the license texts, and this
// benchmark's own executable. Prints compression speed and size of our one
// parameter set against zlib levels 1 and 6, and inflate speed against
// zlib's, with the ratios at the end.
//
// job/...: the transport's attempt on one small job (52 and 512 bytes,
// random and structured), with the output limited to the job's length as
// the transport limits it; zlib runs the same data through one reused
// stream (deflateReset), so that neither side pays for setting up.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "foundation/compression/deflate.h"
#include "foundation/compression/inflate.h"
#include "foundation/compression/memory_stream.h"

namespace {

using bytes = std::vector<uint8_t>;

void append_file(bytes& corpus, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  corpus.insert(corpus.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes files_under(const char* root, size_t cap) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  bytes corpus;
  for (const auto& p : paths) {
    if (corpus.size() >= cap) break;
    append_file(corpus, p);
  }
  if (corpus.size() > cap) corpus.resize(cap);
  return corpus;
}

struct corpus_set {
  std::vector<std::pair<std::string, bytes>> items;
  corpus_set() {
    items.emplace_back("cxx_headers", files_under("/usr/include/c++", 8 << 20));
    items.emplace_back("licenses", files_under("/usr/share/common-licenses", 8 << 20));
    bytes self;
    append_file(self, "/proc/self/exe");
    items.emplace_back("binary", std::move(self));
    // The transport's largest job of bytes that do not compress.
    bytes noise(1 << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : noise) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = uint8_t(x >> 24);
    }
    items.emplace_back("random", std::move(noise));
  }
};

const corpus_set& corpora() {
  static corpus_set set;
  return set;
}

struct memory_io {
  const bytes* input;
  size_t position;
  bytes* output;
};

int32_t read_input(void* c, int32_t maximum, uint8_t* buffer) {
  auto& io = *static_cast<memory_io*>(c);
  size_t n = std::min(io.input->size() - io.position, size_t(maximum));
  std::memcpy(buffer, io.input->data() + io.position, n);
  io.position += n;
  return int32_t(n);
}

int32_t append_output(void* c, int32_t count, const uint8_t* data) {
  auto& out = *static_cast<memory_io*>(c)->output;
  out.insert(out.end(), data, data + count);
  return count;
}

bytes ours_compress(const bytes& input) {
  bytes out;
  out.reserve(input.size() / 2);
  memory_io io{&input, 0, &out};
  if (tavrin::deflate_compress(&io, read_input, append_output) != 0) std::abort();
  return out;
}

bytes zlib_compress(const bytes& input, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  bytes out(deflateBound(&z, uLong(input.size())));
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = uInt(input.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

size_t ours_inflate(const bytes& packed, bytes& out) {
  tavrin::memory_stream s;
  s.input = packed.data();
  s.input_length = int32_t(packed.size());
  s.output = out.data();
  s.output_capacity = int32_t(out.size());
  if (tavrin::inflate_buffer(&s, tavrin::read_memory_stream, tavrin::write_memory_stream, nullptr) != 0)
    std::abort();
  return size_t(s.output_position);
}

size_t zlib_inflate(const bytes& packed, bytes& out) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = uInt(packed.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  size_t n = z.total_out;
  inflateEnd(&z);
  return n;
}

// Compression: level -1 is ours.
void run_compress(benchmark::State& state, size_t corpus, int level) {
  const bytes& input = corpora().items[corpus].second;
  size_t out_size = 0;
  for (auto _ : state) {
    bytes out = level < 0 ? ours_compress(input) : zlib_compress(input, level);
    out_size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  state.counters["out_bytes"] = double(out_size);
  state.counters["ratio_pct"] = 100.0 * double(out_size) / double(input.size());
}

// Decompression of zlib level 6 output (the common stream), and of ours.
void run_inflate(benchmark::State& state, size_t corpus, bool ours, bool our_stream) {
  const bytes& input = corpora().items[corpus].second;
  const bytes packed = our_stream ? ours_compress(input) : zlib_compress(input, 6);
  bytes out(input.size() + 1);
  for (auto _ : state) {
    size_t n = ours ? ours_inflate(packed, out) : zlib_inflate(packed, out);
    if (n != input.size()) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

// Small jobs as the transport sees them.
bytes job_input(const std::string& kind, size_t size) {
  bytes b(size);
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  if (kind == "random") {
    for (uint8_t& v : b) v = uint8_t(next() >> 23);
  } else if (kind == "move") {
    // A position update: small numbers in 32-bit fields, mostly zero bytes.
    for (size_t i = 0; i < size; i += 4) b[i] = uint8_t(next() >> 27);
  } else {
    static const char* const words[] = {"the ", "avatar ", "walks ", "into ", "a ", "domain ",
                                        "where ", "objects ", "move ", "and ", "chat "};
    size_t i = 0;
    while (i < size) {
      const char* w = words[(next() >> 20) % 11];
      for (; *w && i < size; ++w) b[i++] = uint8_t(*w);
    }
  }
  return b;
}

// Returns the payload length as the transport would: the stream with its
// flag byte, or the job plus one when it goes raw.
uint32_t ours_job(const bytes& job, uint8_t* out) {
  tavrin::memory_stream s;
  s.input = job.data();
  s.input_length = int32_t(job.size());
  s.output = out;
  s.output_capacity = int32_t(job.size() + 1);
  s.output_position = 1;
  if (tavrin::deflate_compress_within(&s, tavrin::read_memory_stream, tavrin::write_memory_stream,
                                      job.size()) == 0)
    return uint32_t(s.output_position);
  return uint32_t(job.size() + 1);
}

// cold: before each attempt (outside the timing) 8 MiB are written, so that
// the attempt finds its working state out of the caches, as a transport
// thread does after the rest of a round trip's work.
void run_job(benchmark::State& state, std::string kind, size_t size, int level, bool cold) {
  const bytes job = job_input(kind, size);
  bytes out(size + 1);
  bytes evict(cold ? 8u << 20 : 0);
  z_stream z{};
  if (level >= 0) deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  uint32_t n = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (size_t i = 0; i < evict.size(); i += 64) evict[i] = uint8_t(evict[i] + 1);
      benchmark::DoNotOptimize(evict.data());
      state.ResumeTiming();
    }
    if (level < 0) {
      n = ours_job(job, out.data());
    } else {
      deflateReset(&z);
      z.next_in = const_cast<Bytef*>(job.data());
      z.avail_in = uInt(job.size());
      z.next_out = out.data() + 1;
      z.avail_out = uInt(job.size());
      n = deflate(&z, Z_FINISH) == Z_STREAM_END ? uint32_t(z.total_out + 1) : uint32_t(size + 1);
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (level >= 0) deflateEnd(&z);
  state.counters["payload_bytes"] = double(n);
}

// Keeps each run's speed and size so that the ratios can be printed at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> speed, size;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) speed[r.benchmark_name()] = it->second;
      auto s = r.counters.find("out_bytes");
      if (s != r.counters.end()) size[r.benchmark_name()] = s->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto& items = corpora().items;
  for (size_t c = 0; c < items.size(); ++c) {
    const std::string& name = items[c].first;
    benchmark::RegisterBenchmark(("compress/" + name + "/ours").c_str(), run_compress, c, -1);
    benchmark::RegisterBenchmark(("compress/" + name + "/zlib1").c_str(), run_compress, c, 1);
    benchmark::RegisterBenchmark(("compress/" + name + "/zlib6").c_str(), run_compress, c, 6);
    benchmark::RegisterBenchmark(("inflate/" + name + "/ours").c_str(), run_inflate, c, true, false);
    benchmark::RegisterBenchmark(("inflate/" + name + "/zlib").c_str(), run_inflate, c, false, false);
    benchmark::RegisterBenchmark(("inflate_our_stream/" + name + "/ours").c_str(), run_inflate, c, true, true);
    benchmark::RegisterBenchmark(("inflate_our_stream/" + name + "/zlib").c_str(), run_inflate, c, false, true);
  }
  for (bool cold : {false, true})
    for (const char* kind : {"random", "move", "text"})
      for (size_t size : {size_t(52), size_t(512)}) {
        std::string base =
            std::string(cold ? "job_cold/" : "job/") + kind + std::to_string(size) + "/";
        benchmark::RegisterBenchmark((base + "ours").c_str(), run_job, kind, size, -1, cold);
        benchmark::RegisterBenchmark((base + "zlib1").c_str(), run_job, kind, size, 1, cold);
        benchmark::RegisterBenchmark((base + "zlib6").c_str(), run_job, kind, size, 6, cold);
      }
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (ours / zlib; speed above 1 means ours is faster, size below 1 smaller):\n");
  for (const auto& item : items) {
    const std::string& n = item.first;
    auto get = [&](std::map<std::string, double>& m, const std::string& k) {
      auto it = m.find(k);
      return it == m.end() ? 0.0 : it->second;
    };
    double ours = get(reporter.speed, "compress/" + n + "/ours");
    double z1 = get(reporter.speed, "compress/" + n + "/zlib1");
    double z6 = get(reporter.speed, "compress/" + n + "/zlib6");
    double so = get(reporter.size, "compress/" + n + "/ours");
    double s1 = get(reporter.size, "compress/" + n + "/zlib1");
    double s6 = get(reporter.size, "compress/" + n + "/zlib6");
    double io = get(reporter.speed, "inflate/" + n + "/ours");
    double iz = get(reporter.speed, "inflate/" + n + "/zlib");
    double jo = get(reporter.speed, "inflate_our_stream/" + n + "/ours");
    double jz = get(reporter.speed, "inflate_our_stream/" + n + "/zlib");
    if (z1 == 0 && iz == 0) continue;
    if (iz == 0) iz = 1, io = 0;
    if (z1 == 0) z1 = z6 = s1 = s6 = 1;
    std::printf("%-12s %6.2f MB  compress speed vs zlib1 %.2f, vs zlib6 %.2f; size vs zlib1 %.3f, vs zlib6 %.3f; "
                "inflate speed vs zlib %.2f (our stream %.2f)\n",
                n.c_str(), double(item.second.size()) / 1e6, ours / z1, ours / z6, so / s1, so / s6,
                io / iz, jz > 0 ? jo / jz : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
