// Hashes, Adler-32 and AES over 1 MiB: ours and the reference (OpenSSL, zlib
// for Adler-32) under the same names in one run, then MB/s and ours/reference.
// OpenSSL uses its fastest code for this machine unless OPENSSL_ia32cap is set,
// and ours uses AES-NI and the SHA instructions where present unless
// TAVRIN_CRYPTO_PORTABLE is set (bench_crypto_portable sets both: no SIMD, SHA
// or AES-NI instructions on either side).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/adler32.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/md5.h"
#include "foundation/crypto/sha256.h"
#include "foundation/crypto/sha256_ofb.h"
#include "foundation/crypto/sha512.h"

namespace {

// 1 << 20 is 1,048,576 bytes, which is 65,536 AES blocks of 16 bytes or 2,048 runs of 512. The AES
// loops below step by those sizes with no test for a shorter tail, so a new size has to stay a
// multiple of 512.
constexpr size_t input_size = 1 << 20;

// Filled once, on the first call, from a fixed seed, so both sides of a pair work on the same
// bytes. Benchmarks call it before their timing loop, which keeps the filling out of the measured
// time.
const std::vector<uint8_t>& input() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(input_size);
    std::mt19937_64 rng(1);
    for (auto& b : v) b = uint8_t(rng());
    return v;
  }();
  return data;
}

// Gives the library the total bytes of all iterations, from which it derives the bytes_per_second
// counter. ratio_reporter reads that counter, so a benchmark that does not end with this call
// cannot appear in the ratio table.
void finish(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * input_size); }

// The three functions are template arguments, so their targets are fixed at compile time.
// digest_size sizes the output array exactly and has to match what final writes: 32 for SHA-256,
// 64 for SHA-512, 16 for MD5.
template <class Context, void (*init)(Context&), void (*update)(Context&, const void*, size_t),
          void (*final)(Context&, uint8_t*), size_t digest_size>
void ours_digest(benchmark::State& state) {
  const auto& data = input();
  uint8_t out[digest_size];
  for (auto _ : state) {
    // A new context per iteration puts init and final inside the measured time, as in
    // openssl_digest.
    Context c;
    init(c);
    update(c, data.data(), data.size());
    final(c, out);
    benchmark::DoNotOptimize(out);
  }
  finish(state);
}

void openssl_digest(benchmark::State& state, const char* name) {
  const auto& data = input();
  // The lookup by name and the context allocation happen once, before the loop, so that only init,
  // update and final are timed. The fetched digest is a reference this function owns and has to
  // free.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Room for the longest digest OpenSSL supports; the real length comes back in len.
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  finish(state);
}

void ours_sha256(benchmark::State& s) {
  ours_digest<tavrin::sha256_context, tavrin::sha256_init, tavrin::sha256_update, tavrin::sha256_final, 32>(s);
}
void ours_sha512(benchmark::State& s) {
  ours_digest<tavrin::sha512_context, tavrin::sha512_init, tavrin::sha512_update, tavrin::sha512_final, 64>(s);
}
void ours_md5(benchmark::State& s) {
  ours_digest<tavrin::md5_context, tavrin::md5_init, tavrin::md5_update, tavrin::md5_final, 16>(s);
}
void openssl_sha256(benchmark::State& s) { openssl_digest(s, "SHA256"); }
void openssl_sha512(benchmark::State& s) { openssl_digest(s, "SHA512"); }
void openssl_md5(benchmark::State& s) { openssl_digest(s, "MD5"); }

void ours_adler32(benchmark::State& state) {
  const auto& data = input();
  for (auto _ : state) {
    // The running checksum is updated in place, so it has to be set back to the start value for
    // every iteration.
    uint32_t value = tavrin::adler32_start;
    tavrin::adler32_update(value, data.data(), data.size());
    benchmark::DoNotOptimize(value);
  }
  finish(state);
}
void zlib_adler32(benchmark::State& state) {
  const auto& data = input();
  for (auto _ : state) {
    // 1 is the Adler-32 value of no bytes at all, and so the start value. adler32_z takes the
    // length as size_t, which needs no narrowing of data.size().
    uLong value = adler32_z(1, data.data(), data.size());
    benchmark::DoNotOptimize(value);
  }
  finish(state);
}

// The 128-bit cases use the first 16 bytes and the 256-bit cases all 32. Both sides share the key.
const uint8_t aes_key[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Every 16-byte block of the input on its own (the cipher's single-block use).
void ours_aes_encrypt(benchmark::State& state, size_t key_length) {
  const auto& data = input();
  std::vector<uint8_t> out(data.size());
  tavrin::aes_schedule schedule;
  // Expanded once before the loop, so the time covers block encryption alone. key_length is in
  // bytes: 16 or 32.
  tavrin::aes_expand_key(aes_key, key_length, schedule);
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += 16)
      tavrin::aes_encrypt_with_schedule(data.data() + at, out.data() + at, schedule, schedule.rounds);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}
void ours_aes_decrypt(benchmark::State& state, size_t key_length) {
  const auto& data = input();
  std::vector<uint8_t> out(data.size());
  tavrin::aes_schedule schedule;
  tavrin::aes_expand_key(aes_key, key_length, schedule);
  // Works in place on the encryption schedule, so aes_expand_key has to run first. The random
  // input serves as ciphertext, since AES can decrypt any 16-byte block.
  tavrin::aes_make_decrypt_schedule(schedule);
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += 16)
      tavrin::aes_decrypt_with_schedule(data.data() + at, out.data() + at, schedule, schedule.rounds);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}
// Output feedback: each block is the encryption of the one before (the job
// payload keystream); no two blocks can overlap in the pipeline.
void ours_aes_ofb(benchmark::State& state) {
  const auto& data = input();
  std::vector<uint8_t> out(data.size());
  tavrin::aes_schedule schedule;
  tavrin::aes_expand_key(aes_key, 16, schedule);
  for (auto _ : state) {
    // The feedback block starts over in every iteration, so each one produces the same key stream.
    uint8_t k[16] = {};
    for (size_t at = 0; at < data.size(); at += 16) {
      // Input and output are the same array, which makes the chain: block 0 is combined with E(k),
      // block 1 with E(E(k)), and so on. A call cannot start before the last one has finished.
      tavrin::aes_encrypt_with_schedule(k, k, schedule, schedule.rounds);
      for (int i = 0; i < 16; ++i) out[at + i] = data[at + i] ^ k[i];
    }
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

// A job record's digest and key stream over the same bytes (as the
// transport opens a record: the digest first), one call after the other and
// in one pass.
void sha256_then_ofb(benchmark::State& state, bool one_pass) {
  // A copy, because the key stream is applied to the data in place and the shared input must stay
  // unchanged for the other benchmarks.
  std::vector<uint8_t> data = input();
  tavrin::aes_schedule schedule;
  tavrin::aes_expand_key(aes_key, 16, schedule);
  for (auto _ : state) {
    tavrin::sha256_context hash;
    tavrin::sha256_init(hash);
    uint8_t stream[16] = {}, digest[32];
    // Both variants hash the 16 starting bytes of the stream ahead of the data, so each digest
    // covers 16 + 1,048,576 = 1,048,592 bytes.
    tavrin::sha256_update(hash, stream, 16);
    if (one_pass) {
      tavrin::sha256_update_with_ofb(hash, schedule, stream, data.data(), data.size(),
                                     tavrin::sha256_ofb_order::hash_then_xor);
    } else {
      // Hashing has to come before the in-place XOR, or the digest would cover the changed bytes.
      // The one-pass call asks for the same order through hash_then_xor.
      tavrin::sha256_update(hash, data.data(), data.size());
      tavrin::aes_ofb_xor(schedule, stream, data.data(), data.size());
    }
    tavrin::sha256_final(hash, digest);
    benchmark::DoNotOptimize(digest);
  }
  finish(state);
}

// Every block encrypted under itself as an AES-128 key (the database page
// keystream), in runs of 32 blocks as one 512-byte page asks for.
void ours_aes_self_keyed(benchmark::State& state) {
  const auto& data = input();
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    // One call handles 512 / 16 = 32 blocks, so an iteration makes 2,048 calls.
    for (size_t at = 0; at < data.size(); at += 512)
      tavrin::aes128_encrypt_under_itself(data.data() + at, out.data() + at, 32);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}
void openssl_aes_self_keyed(benchmark::State& state) {
  const auto& data = input();
  std::vector<uint8_t> out(data.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Selects the cipher; the key given here is replaced before the first block is encrypted.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, aes_key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += 16) {
      // A null cipher keeps AES-128-ECB and changes only the key, so each 16-byte block pays for a
      // key setup of its own.
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, data.data() + at, nullptr);
      EVP_EncryptUpdate(ctx, out.data() + at, &len, data.data() + at, 16);
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  finish(state);
}

// Serves ECB in both directions and OFB. The whole buffer goes through in one update call, and the
// context is not set up again between iterations, so in OFB the key stream runs on from one to the
// next.
void openssl_aes(benchmark::State& state, const EVP_CIPHER* cipher, bool encrypt) {
  const auto& data = input();
  std::vector<uint8_t> out(data.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t iv[16] = {};
  EVP_CipherInit_ex(ctx, cipher, nullptr, aes_key, iv, encrypt ? 1 : 0);
  // With padding on, a decrypting update holds back the last block until the final call, which is
  // not made here. With it off, each update writes out all 1,048,576 bytes.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(ctx, out.data(), &len, data.data(), int(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  finish(state);
}

// Collects MB/s by name ("sha256/ours", "sha256/openssl") for the ratio table.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Runs without a byte count have no such counter and are passed over. A later run of the
      // same name replaces the earlier speed. 500,000,000 bytes per second is stored as 500.0.
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) speeds_[run.benchmark_name()] = it->second.value / 1e6;
    }
  }
  void print_ratios() const {
    const char* mode = std::getenv("OPENSSL_ia32cap");
    std::printf("\nOne run, MB/s (1 MB = 10^6 bytes); ours %s; reference: OpenSSL %s, zlib for adler32\n",
                tavrin::aes_uses_hardware() ? "with AES-NI/SHA instructions where present" : "portable",
                mode ? "with OPENSSL_ia32cap set (no SIMD/SHA/AES-NI paths)" : "at its default (fastest) paths");
    std::printf("%-14s %12s %12s %10s\n", "", "ours", "reference", "ours/ref");
    for (const auto& [name, speed] : speeds_) {
      auto slash = name.find("/ours");
      // Reference rows are skipped here and looked up from their partner instead. The two
      // sha256_ofb variants have no "/ours" in their names, so they show only in the library's own
      // output.
      if (slash == std::string::npos) continue;
      std::string what = name.substr(0, slash);
      for (const char* ref : {"/openssl", "/zlib"}) {
        auto r = speeds_.find(what + ref);
        // A partner is absent when a filter left it out or when the other suffix applies, and then
        // no row is printed. Speeds of 600 and 500 MB/s give 1.20, so a ratio above 1 means ours
        // is faster.
        if (r == speeds_.end()) continue;
        std::printf("%-14s %12.1f %12.1f %10.2f\n", what.c_str(), speed, r->second, speed / r->second);
      }
    }
  }

 private:
  std::map<std::string, double> speeds_;
};

}  // namespace

// The text before the slash pairs two benchmarks in the ratio table, so both names of a pair must
// agree up to there.
BENCHMARK(ours_sha256)->Name("sha256/ours");
BENCHMARK(openssl_sha256)->Name("sha256/openssl");
BENCHMARK(ours_sha512)->Name("sha512/ours");
BENCHMARK(openssl_sha512)->Name("sha512/openssl");
BENCHMARK(ours_md5)->Name("md5/ours");
BENCHMARK(openssl_md5)->Name("md5/openssl");
BENCHMARK(ours_adler32)->Name("adler32/ours");
BENCHMARK(zlib_adler32)->Name("adler32/zlib");
// The first value after the function is only a label, which Name() replaces. The 16 is the key
// length in bytes.
BENCHMARK_CAPTURE(ours_aes_encrypt, 128, 16)->Name("aes128_enc/ours");
BENCHMARK_CAPTURE(openssl_aes, 128, EVP_aes_128_ecb(), true)->Name("aes128_enc/openssl");
BENCHMARK_CAPTURE(ours_aes_decrypt, 128, 16)->Name("aes128_dec/ours");
BENCHMARK_CAPTURE(openssl_aes, 128d, EVP_aes_128_ecb(), false)->Name("aes128_dec/openssl");
BENCHMARK_CAPTURE(ours_aes_encrypt, 256, 32)->Name("aes256_enc/ours");
BENCHMARK_CAPTURE(openssl_aes, 256, EVP_aes_256_ecb(), true)->Name("aes256_enc/openssl");
BENCHMARK(ours_aes_ofb)->Name("aes128_ofb/ours");
BENCHMARK_CAPTURE(openssl_aes, ofb, EVP_aes_128_ofb(), true)->Name("aes128_ofb/openssl");
BENCHMARK_CAPTURE(sha256_then_ofb, separate, false)->Name("sha256_ofb/separate");
BENCHMARK_CAPTURE(sha256_then_ofb, one_pass, true)->Name("sha256_ofb/one_pass");
BENCHMARK(ours_aes_self_keyed)->Name("aes128_self/ours");
BENCHMARK(openssl_aes_self_keyed)->Name("aes128_self/openssl");

int main(int argc, char** argv) {
  // TAVRIN_CRYPTO_PORTABLE set: our portable code, without AES-NI or SHA instructions.
  if (std::getenv("TAVRIN_CRYPTO_PORTABLE")) {
    // Both switches are set before any benchmark starts, so one run never mixes portable and
    // hardware results.
    tavrin::aes_force_portable(true);
    tavrin::sha256_force_portable(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The speeds are collected while the benchmarks run, so the table can be printed only after they
  // have finished.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
