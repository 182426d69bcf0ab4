// Frame headers of full IPv4 frames (532 payload bytes): sealed and opened by
// ours and by a reference built from OpenSSL's AES-128 and zlib's Adler-32,
// under the same names in one run, then frames per second and ours/reference.
// The net thread's receive path (open, look up, hand over) runs beside them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "transport/frame_header.h"
#include "transport/net_thread.h"
#include "transport/test_datagram_port.h"

namespace {

using namespace tavrin;

// Prepares one frame buffer per benchmark outside the timed loop, then times header sealing and
// opening, or the engine's receive call, on it. Both seal-and-open sides take their payload from
// payload(), whose fixed seed gives them equal bytes to checksum. finish turns the iteration count
// into a rate, ratio_reporter picks that counter out of the finished runs by name, and main prints
// the ratio once the runs are over.
constexpr size_t payload_size = ipv4_max_payload;

std::vector<uint8_t> payload() {
  std::vector<uint8_t> v(payload_size);
  std::mt19937 rng(7);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// kIsRate makes the library divide the count by the measured time, so one iteration must stand for
// one frame. Call it after the loop, when the count is final.
void finish(benchmark::State& state) {
  state.counters["frames/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void ours_seal_open(benchmark::State& state) {
  std::vector<uint8_t> frame(frame_header_size + payload_size);
  std::vector<uint8_t> data = payload();
  std::memcpy(frame.data() + frame_header_size, data.data(), payload_size);
  frame_header h{0x80000001u, 0, 0, 6}, back;
  for (auto _ : state) {
    ++h.seq;
    seal_frame_header(h, data.data(), payload_size, frame.data());
    bool ok = open_frame_header(frame.data(), frame.size(), back);
    benchmark::DoNotOptimize(ok);
  }
  finish(state);
}

void reference_seal_open(benchmark::State& state) {
  std::vector<uint8_t> frame(frame_header_size + payload_size);
  std::vector<uint8_t> data = payload();
  std::memcpy(frame.data() + frame_header_size, data.data(), payload_size);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, EVP_aes_128_ecb(), nullptr, default_frame_header_key, nullptr);
  EVP_DecryptInit_ex(dec, EVP_aes_128_ecb(), nullptr, default_frame_header_key, nullptr);
  EVP_CIPHER_CTX_set_padding(enc, 0);
  // With padding on, EVP_DecryptUpdate would hold back the last full block, and opened would stay
  // unfilled.
  EVP_CIPHER_CTX_set_padding(dec, 0);
  uint32_t seq = 0;
  for (auto _ : state) {
    // The same values as in ours, laid out by hand: 0x80000001 little-endian in bytes 0 to 3, seq
    // in 4 to 7, zeros in 8 to 11 and 6 in byte 12.
    uint8_t plain[16] = {0x01, 0, 0, 0x80};
    ++seq;
    std::memcpy(plain + 4, &seq, 4);
    plain[12] = 6;
    // The checksum runs over the 13 header bytes and carries on over the payload, from Adler-32's
    // start value 1. Only its low 24 bits fit in bytes 13 to 15, so 0x11223344 is stored as 44 33
    // 22.
    uLong sum = adler32_z(adler32_z(1, plain, 13), data.data(), payload_size);
    plain[13] = uint8_t(sum);
    plain[14] = uint8_t(sum >> 8);
    plain[15] = uint8_t(sum >> 16);
    int len = 0;
    EVP_EncryptUpdate(enc, frame.data(), &len, plain, 16);
    uint8_t opened[16];
    EVP_DecryptUpdate(dec, opened, &len, frame.data(), 16);
    // The payload is read from byte 16 here, so this side relies on frame_header_size being 16.
    uLong check = adler32_z(adler32_z(1, opened, 13), frame.data() + 16, payload_size);
    bool ok = opened[13] == uint8_t(check) && opened[14] == uint8_t(check >> 8) &&
              opened[15] == uint8_t(check >> 16);
    benchmark::DoNotOptimize(ok);
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  finish(state);
}

// Frames of one known connection among 1000, as the net thread takes them.
class null_stream : public frame_stream {
 public:
  void queue_incoming_frame(uint32_t, const frame_header&, const uint8_t*, uint32_t,
                            uint32_t) override {}
  uint32_t send_pending_frames(uint32_t) override { return 0xFFFFFFFFu; }
};

void ours_receive_path(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; later calls find an engine that has already taken frames from these
  // addresses.
  static connection_table table;
  static test_datagram_port port;
  static net_engine engine(table, port, ".");
  static null_stream stream;
  engine.set_stream(&stream);
  engine.set_trace(nullptr);
  std::vector<uint8_t> data = payload();
  std::vector<uint8_t> frame(frame_header_size + payload_size);
  std::memcpy(frame.data() + frame_header_size, data.data(), payload_size);
  packet_info none{};
  for (uint32_t i = 0; i < 1000; ++i) {
    net_address a = make_ipv4_mapped(10, 1, uint8_t(i >> 8), uint8_t(i));
    seal_frame_header({0x80000001u, 0, 0, 0}, data.data(), payload_size, frame.data());
    engine.receive_frame(frame.data(), frame.size(), a, 9, none);
  }
  net_address target = make_ipv4_mapped(10, 1, 1, 244);
  seal_frame_header({0x80000001u, 0, 0, 3}, data.data(), payload_size, frame.data());
  for (auto _ : state) engine.receive_frame(frame.data(), frame.size(), target, 9, none);
  finish(state);
}

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("frames/s");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void print_ratios() const {
    auto ours = rates_.find("seal_open/ours"), reference = rates_.find("seal_open/reference");
    if (ours == rates_.end() || reference == rates_.end()) return;
    // These are rates, so above 1 means ours is faster: 3 million against 2 million prints 1.50.
    std::printf("\nframe header seal+open, frames/s: ours %.0f, reference %.0f, ours/ref %.2f\n",
                ours->second, reference->second, ours->second / reference->second);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

// print_ratios looks up this name and the next one exactly; if either is changed here alone, no
// ratio is printed.
BENCHMARK(ours_seal_open)->Name("seal_open/ours");
BENCHMARK(reference_seal_open)->Name("seal_open/reference");
BENCHMARK(ours_receive_path)->Name("receive_path/ours");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
