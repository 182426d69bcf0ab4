// Modular powers at the key size of the login (1536-bit modulus): ours and
// GMP's mpz_powm on the same operands in one run, then ours/GMP per case.
//   full:   a 1536-bit exponent (a private power without the remainder theorem)
//   half:   768-bit modulus and exponent (one of the two powers of the
//           private operation)
//   public: the exponent 65537 (the server's encryption of the login secret)
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/bignum.h"

namespace {

using tavrin::bignum;

struct operands {
  bignum base, exponent, modulus;
  mpz_t gmp_base, gmp_exponent, gmp_modulus;
};

void random_bytes_of(std::mt19937_64& random, uint32_t size, std::vector<uint8_t>& out) {
  out.resize(size);
  for (auto& b : out) b = uint8_t(random());
  out[size - 1] |= 0x80;
}

operands* make_operands(uint32_t modulus_bytes, uint32_t exponent_bytes, uint32_t fixed_exponent) {
  auto* o = new operands;
  std::mt19937_64 random(modulus_bytes * 7 + exponent_bytes);
  std::vector<uint8_t> bytes;
  random_bytes_of(random, modulus_bytes, bytes);
  bytes[0] |= 1;  // odd, like every RSA modulus and prime
  tavrin::bignum_set_bytes(modulus_bytes, bytes.data(), o->modulus);
  random_bytes_of(random, modulus_bytes, bytes);
  bytes[modulus_bytes - 1] &= 0x7F;  // below the modulus
  tavrin::bignum_set_bytes(modulus_bytes, bytes.data(), o->base);
  if (fixed_exponent != 0) {
    tavrin::bignum_from_u32(fixed_exponent, o->exponent);
  } else {
    random_bytes_of(random, exponent_bytes, bytes);
    tavrin::bignum_set_bytes(exponent_bytes, bytes.data(), o->exponent);
  }
  mpz_inits(o->gmp_base, o->gmp_exponent, o->gmp_modulus, nullptr);
  mpz_import(o->gmp_base, o->base.count, -1, 1, 0, 0, o->base.bytes);
  mpz_import(o->gmp_exponent, o->exponent.count, -1, 1, 0, 0, o->exponent.bytes);
  mpz_import(o->gmp_modulus, o->modulus.count, -1, 1, 0, 0, o->modulus.bytes);
  return o;
}

const operands& full() {
  static operands* o = make_operands(192, 192, 0);
  return *o;
}
const operands& half() {
  static operands* o = make_operands(96, 96, 0);
  return *o;
}
const operands& public_exponent() {
  static operands* o = make_operands(192, 0, 65537);
  return *o;
}

// Both sides must agree before anything is timed.
void check(const operands& o) {
  bignum ours;
  tavrin::bignum_modexp(o.base, o.exponent, o.modulus, ours);
  mpz_t theirs, mine;
  mpz_inits(theirs, mine, nullptr);
  mpz_powm(theirs, o.gmp_base, o.gmp_exponent, o.gmp_modulus);
  mpz_import(mine, ours.count, -1, 1, 0, 0, ours.bytes);
  if (mpz_cmp(mine, theirs) != 0) {
    std::fprintf(stderr, "bench_bignum: results differ\n");
    std::abort();
  }
  mpz_clears(theirs, mine, nullptr);
}

void ours(benchmark::State& state, const operands& (*get)()) {
  const operands& o = get();
  check(o);
  bignum out;
  for (auto _ : state) {
    tavrin::bignum_modexp(o.base, o.exponent, o.modulus, out);
    benchmark::DoNotOptimize(out.count);
  }
}

void gmp(benchmark::State& state, const operands& (*get)()) {
  const operands& o = get();
  mpz_t out;
  mpz_init(out);
  for (auto _ : state) {
    mpz_powm(out, o.gmp_base, o.gmp_exponent, o.gmp_modulus);
    benchmark::DoNotOptimize(out);
  }
  mpz_clear(out);
}

BENCHMARK_CAPTURE(ours, modexp_1536_full, full)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gmp, modexp_1536_full, full)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours, modexp_768_half, half)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gmp, modexp_768_half, half)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours, modexp_1536_public, public_exponent)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gmp, modexp_1536_public, public_exponent)->Unit(benchmark::kMicrosecond);

// Prints the usual table, then ours/GMP for every case run on both sides.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      size_t slash = name.find('/');
      if (slash == std::string::npos || run.iterations == 0) continue;
      times_[name.substr(slash + 1)][name.substr(0, slash)] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    for (const auto& [name, sides] : times_) {
      auto o = sides.find("ours"), g = sides.find("gmp");
      if (o == sides.end() || g == sides.end()) continue;
      std::printf("%-22s ours %10.1f us   gmp %10.1f us   ours/gmp %.2f\n", name.c_str(), o->second,
                  g->second, o->second / g->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
