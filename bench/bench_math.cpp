// The math library beside Eigen 3.4 in single precision: the same operations
// on the same 1024 inputs per iteration, then ours/Eigen per case.
//   quat_mul:      Hamilton products of pairs of unit quaternions
//   mat4_mul:      products of pairs of 4 x 4 matrices (row order on both sides)
//   mat4_invert:   inverses of 4 x 4 transforms
//   quat_slerp:    interpolations of pairs at varying t
//   pack_rotation: the 8-byte packed form; Eigen's side is the same packing
//                  written with its array operations
// then all five alternated batch by batch, the fastest batch of each side
// kept. Beside them, quat_mul against Eigen's product formed in double and
// rounded to float once: the precision our product keeps (each component a
// sum of exact products, rounded once), which Eigen's float product does not.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "geometry/math3d.h"

namespace {

using tavrin::mat4;
using tavrin::quat;
using eigen_mat4 = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

constexpr int batch = 1024;

struct inputs {
  std::vector<quat> a, b;
  std::vector<Eigen::Quaternionf> ea, eb;
  std::vector<mat4> ma, mb;
  std::vector<eigen_mat4> ema, emb;
  std::vector<float> t;
};

quat random_rotation(std::mt19937& rng) {
  std::normal_distribution<float> n;
  Eigen::Vector4f c(n(rng), n(rng), n(rng), n(rng));
  c.normalize();
  return {c[0], c[1], c[2], c[3]};
}

// A rotation with scaled rows and a translation row: an invertible transform.
mat4 random_transform(std::mt19937& rng) {
  std::uniform_real_distribution<float> scale(0.5f, 2.0f), offset(-1000, 1000);
  mat4 m;
  tavrin::quat_to_mat4(random_rotation(rng), m);
  for (int r = 0; r < 3; ++r) {
    const float s = scale(rng);
    for (int c = 0; c < 3; ++c) m.m[r * 4 + c] *= s;
  }
  for (int c = 0; c < 3; ++c) m.m[12 + c] = offset(rng);
  return m;
}

const inputs& data() {
  static const inputs* in = [] {
    auto* d = new inputs;
    std::mt19937 rng(86);
    std::uniform_real_distribution<float> fraction(0, 1);
    for (int i = 0; i < batch; ++i) {
      d->a.push_back(random_rotation(rng));
      d->b.push_back(random_rotation(rng));
      d->ea.emplace_back(d->a.back().w, d->a.back().x, d->a.back().y, d->a.back().z);
      d->eb.emplace_back(d->b.back().w, d->b.back().x, d->b.back().y, d->b.back().z);
      d->ma.push_back(random_transform(rng));
      d->mb.push_back(random_transform(rng));
      d->ema.push_back(Eigen::Map<const eigen_mat4>(d->ma.back().m));
      d->emb.push_back(Eigen::Map<const eigen_mat4>(d->mb.back().m));
      d->t.push_back(fraction(rng));
    }
    return d;
  }();
  return *in;
}

// The packing of pack_rotation in Eigen's array operations.
uint64_t eigen_pack(const Eigen::Quaternionf& q) {
  const Eigen::Array4f c(q.x(), q.y(), q.z(), q.w());
  Eigen::Index omitted;
  c.abs().maxCoeff(&omitted);
  const bool negate = c[omitted] < 0;
  const Eigen::Array4d scaled = (c.abs().cast<double>() * 741454.4930826841).min(524287.0);
  uint64_t packed = omitted == 3 ? 0 : uint64_t(omitted + 1);
  int field = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    const uint32_t magnitude = uint32_t(scaled[i]);
    const bool negative = (c[i] < 0) != negate && magnitude != 0;
    packed |= uint64_t(magnitude | (negative ? 0x80000u : 0u)) << (2 + 20 * field++);
  }
  return packed;
}

void ours_quat_mul(benchmark::State& state) {
  const inputs& d = data();
  std::vector<quat> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) tavrin::quat_mul(d.a[i], d.b[i], out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void eigen_quat_mul(benchmark::State& state) {
  const inputs& d = data();
  std::vector<Eigen::Quaternionf> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) out[i] = d.ea[i] * d.eb[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

Eigen::Quaternionf eigen_product_in_double(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b) {
  return (a.cast<double>() * b.cast<double>()).cast<float>();
}
void eigen_quat_mul_in_double(benchmark::State& state) {
  const inputs& d = data();
  std::vector<Eigen::Quaternionf> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) out[i] = eigen_product_in_double(d.ea[i], d.eb[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void ours_mat4_mul(benchmark::State& state) {
  const inputs& d = data();
  std::vector<mat4> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) tavrin::mat4_mul(d.ma[i], d.mb[i], out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void eigen_mat4_mul(benchmark::State& state) {
  const inputs& d = data();
  std::vector<eigen_mat4> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) out[i].noalias() = d.ema[i] * d.emb[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void ours_mat4_invert(benchmark::State& state) {
  const inputs& d = data();
  std::vector<mat4> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) tavrin::mat4_invert(d.ma[i], out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void eigen_mat4_invert(benchmark::State& state) {
  const inputs& d = data();
  std::vector<eigen_mat4> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) out[i] = d.ema[i].inverse();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void ours_quat_slerp(benchmark::State& state) {
  const inputs& d = data();
  std::vector<quat> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) tavrin::quat_slerp(d.a[i], d.b[i], d.t[i], out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void eigen_quat_slerp(benchmark::State& state) {
  const inputs& d = data();
  std::vector<Eigen::Quaternionf> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) out[i] = d.ea[i].slerp(d.t[i], d.eb[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void ours_pack_rotation(benchmark::State& state) {
  const inputs& d = data();
  std::vector<uint64_t> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) tavrin::pack_rotation(d.a[i], out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void eigen_pack_rotation(benchmark::State& state) {
  const inputs& d = data();
  std::vector<uint64_t> out(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) out[i] = eigen_pack(d.ea[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Both sides of every case alternated batch by batch (1024 operations
// each), the fastest batch of each side kept: a burst of load on a shared
// machine lengthens some batches of both sides and does not decide the
// ratio. Before each round the inputs are put in a new order (the same for
// both sides): repeated in one order, a sequence of 1024 branch outcomes is
// learnt by the processor's predictor, which real inputs never allow.
struct fastest_batches {
  const char* name;
  double ours = 0, eigen = 0;  // seconds
};
fastest_batches alternated[] = {{"quat_mul"},   {"mat4_mul"},      {"mat4_invert"},
                                {"quat_slerp"}, {"pack_rotation"}, {"quat_mul beside Eigen in double"}};

template <typename Operations>
double time_batch(Operations&& operations) {
  const auto start = std::chrono::steady_clock::now();
  operations();
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void keep_fastest(double& fastest, double seconds) { fastest = fastest > 0 ? std::min(fastest, seconds) : seconds; }

template <typename Ours, typename Eigen>
void alternate(fastest_batches& times, Ours&& ours, Eigen&& eigen) {
  keep_fastest(times.ours, time_batch(ours));
  keep_fastest(times.eigen, time_batch(eigen));
}

// `in` in a new random order.
void reorder(const inputs& in, std::mt19937& rng, inputs& out) {
  std::vector<int> order(batch);
  for (int i = 0; i < batch; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  out = in;
  for (int i = 0; i < batch; ++i) {
    const int k = order[i];
    out.a[i] = in.a[k], out.b[i] = in.b[k], out.ea[i] = in.ea[k], out.eb[i] = in.eb[k];
    out.ma[i] = in.ma[k], out.mb[i] = in.mb[k], out.ema[i] = in.ema[k], out.emb[i] = in.emb[k];
    out.t[i] = in.t[k];
  }
}

void alternated_batches(benchmark::State& state) {
  std::mt19937 rng(8610);
  inputs d;
  std::vector<quat> q(batch);
  std::vector<Eigen::Quaternionf> eq(batch);
  std::vector<mat4> m(batch);
  std::vector<eigen_mat4> em(batch);
  std::vector<uint64_t> packed(batch);
  for (auto _ : state) {
    state.PauseTiming();
    reorder(data(), rng, d);
    state.ResumeTiming();
    alternate(
        alternated[0], [&] { for (int i = 0; i < batch; ++i) tavrin::quat_mul(d.a[i], d.b[i], q[i]); },
        [&] { for (int i = 0; i < batch; ++i) eq[i] = d.ea[i] * d.eb[i]; });
    alternate(
        alternated[1], [&] { for (int i = 0; i < batch; ++i) tavrin::mat4_mul(d.ma[i], d.mb[i], m[i]); },
        [&] { for (int i = 0; i < batch; ++i) em[i].noalias() = d.ema[i] * d.emb[i]; });
    alternate(
        alternated[2], [&] { for (int i = 0; i < batch; ++i) tavrin::mat4_invert(d.ma[i], m[i]); },
        [&] { for (int i = 0; i < batch; ++i) em[i] = d.ema[i].inverse(); });
    alternate(
        alternated[3], [&] { for (int i = 0; i < batch; ++i) tavrin::quat_slerp(d.a[i], d.b[i], d.t[i], q[i]); },
        [&] { for (int i = 0; i < batch; ++i) eq[i] = d.ea[i].slerp(d.t[i], d.eb[i]); });
    alternate(
        alternated[4], [&] { for (int i = 0; i < batch; ++i) tavrin::pack_rotation(d.a[i], packed[i]); },
        [&] { for (int i = 0; i < batch; ++i) packed[i] = eigen_pack(d.ea[i]); });
    alternate(
        alternated[5], [&] { for (int i = 0; i < batch; ++i) tavrin::quat_mul(d.a[i], d.b[i], q[i]); },
        [&] { for (int i = 0; i < batch; ++i) eq[i] = eigen_product_in_double(d.ea[i], d.eb[i]); });
    benchmark::DoNotOptimize(q.data());
    benchmark::DoNotOptimize(eq.data());
    benchmark::DoNotOptimize(m.data());
    benchmark::DoNotOptimize(em.data());
    benchmark::DoNotOptimize(packed.data());
  }
}

BENCHMARK(ours_quat_mul);
BENCHMARK(eigen_quat_mul);
BENCHMARK(eigen_quat_mul_in_double);
BENCHMARK(ours_mat4_mul);
BENCHMARK(eigen_mat4_mul);
BENCHMARK(ours_mat4_invert);
BENCHMARK(eigen_mat4_invert);
BENCHMARK(ours_quat_slerp);
BENCHMARK(eigen_quat_slerp);
BENCHMARK(ours_pack_rotation);
BENCHMARK(eigen_pack_rotation);
BENCHMARK(alternated_batches);

constexpr const char* compared_cases[] = {"quat_mul", "mat4_mul", "mat4_invert", "quat_slerp", "pack_rotation"};

// ours/Eigen for every case run on both sides (wall and processor time),
// then the fastest batches of the alternated run.
void print_ratios(const run_time_reporter& reporter) {
  for (const char* name : compared_cases) {
    const double ours = reporter.seconds(std::string("ours_") + name) * 1e9;
    const double eigen = reporter.seconds(std::string("eigen_") + name) * 1e9;
    const double ours_cpu = reporter.cpu_seconds(std::string("ours_") + name);
    const double eigen_cpu = reporter.cpu_seconds(std::string("eigen_") + name);
    if (ours <= 0 || eigen <= 0) continue;
    std::printf("%-14s ours %9.0f ns   eigen %9.0f ns   ours/eigen %.2f (processor time %.2f)\n", name, ours, eigen,
                ours / eigen, eigen_cpu > 0 ? ours_cpu / eigen_cpu : 0.0);
  }
  const double ours_mul = reporter.seconds("ours_quat_mul") * 1e9;
  const double eigen_double = reporter.seconds("eigen_quat_mul_in_double") * 1e9;
  if (ours_mul > 0 && eigen_double > 0)
    std::printf("quat_mul beside Eigen's product in double rounded to float: ours %9.0f ns   eigen %9.0f ns   "
                "ours/eigen %.2f\n",
                ours_mul, eigen_double, ours_mul / eigen_double);
  for (const fastest_batches& times : alternated) {
    if (times.ours <= 0 || times.eigen <= 0) continue;
    std::printf("%-14s alternated, fastest batch: ours %9.0f ns   eigen %9.0f ns   ours/eigen %.2f\n", times.name,
                times.ours * 1e9, times.eigen * 1e9, times.ours / times.eigen);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
