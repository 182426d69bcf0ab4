// Storing containers in the client's cache beside references, same names in
// one run, then ours / reference (target: at most 1.5).
//   picture_levels: a 2048 x 2048 picture uploaded at level 11 is stored
//     with its levels 10..0 (each reduced from the one before and kept as the
//     smaller of JPEG and PNG) in one transaction; the reference resizes the
//     same picture with ImageMagick level by level and encodes each level
//     with libpng.
//   mesh_rows: 10,000 containers of 20 KiB stored in one transaction; the
//     reference inserts the same rows as blobs into SQLite. Ours and the
//     reference run one iteration each, alternately, mesh_pairs times, and
//     the ratio is that of their medians. The same rows stored over
//     placeholders (a reference made before the content arrives, as objects
//     make for their meshes) are timed beside them for our cache.
#include <magick/MagickCore.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "images/image_writer.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "tests/images/png_oracle.h"

namespace {

using namespace tavrin;
using bytes = std::vector<uint8_t>;

// Measures the cache against two reference libraries on two workloads and prints the cache's time
// divided by the reference's. The benchmarks of the cache open an empty database through
// fresh_cache and reach it through the shared cache_tables, with the timer stopped while the file
// is made and removed. The picture and its container are built once and shared. main registers the
// runs by name, lets a reporter gather their times and looks them up by those names again, so a
// name must be the same in both places.
constexpr uint32_t side = 2048;
constexpr uint32_t mesh_count = 10000;
constexpr uint32_t mesh_size = 20 * 1024;
constexpr int mesh_pairs = 5;

// The process id in the name keeps two runs at the same time from deleting each other's files.
std::string bench_path(const char* name) { return "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_" + name; }

// Built on the first call and kept, so both picture benchmarks read the same pixels.
const rgba_image& photo() {
  static const rgba_image picture = [] {
    rgba_image p;
    p.width = p.height = side;
    p.pixels.resize(size_t(side) * side * 4);
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) {
        uint8_t* px = &p.pixels[(size_t(y) * side + x) * 4];
        double u = double(x) / side, v = double(y) / side;
        // The waves stay inside a byte: red runs from 28 to 228 and green from 30 to 210, so the
        // conversion from double is always defined.
        px[0] = uint8_t(128 + 100 * std::sin(9 * u + 4 * v));
        px[1] = uint8_t(120 + 90 * std::cos(7 * v - 3 * u));
        // The remainder term adds a fine grain of 0 to 4 to the smooth gradient: along row 0 it
        // goes 0, 2, 4, 1, 3. Blue stays below 50 + 160 + 5.
        px[2] = uint8_t(50 + 160 * u * v + ((x * 7 + y * 13) % 5));
        px[3] = 255;
      }
    return p;
  }();
  return picture;
}

// The container as a client would hand it over: a header of container_blob_header_size bytes, zero
// where not set here, followed by the whole PNG file. main calls this before any run, so the
// encoding is not timed.
const bytes& upload() {
  static const bytes blob = [] {
    bytes b(container_blob_header_size, 0);
    b[blob_format_and_class] = 0x01;
    // Level 11 goes with the side, as 2048 is 2 to the power 11; a different side needs another
    // level here, in blob_full_level and in the reference's loop.
    b[blob_level] = 11;
    put_u16le(&b[blob_width], uint16_t(side));
    put_u16le(&b[blob_height], uint16_t(side));
    b[blob_full_level] = 11;
    b[blob_encoded] = 1;
    image_save_options png;
    png.format = image_format_png;
    std::optional<bytes> file;
    if (save_image(photo(), png, file) != 0) std::abort();
    b.insert(b.end(), file->begin(), file->end());
    return b;
  }();
  return blob;
}

// Owns one empty cache database for the length of a scope. Only one should live at a time, since
// each uses the same path and the same cache_tables.
struct fresh_cache {
  std::string path = bench_path("client-cache.db");
  fresh_cache() {
    install_default_db_page_cipher();
    // Removes what an earlier run with the same process id may have left, so that the cache starts
    // without rows.
    file_delete(path);
    if (open_cache_database(path) != 0) std::abort();
  }
  ~fresh_cache() {
    // The database is closed before its file is removed.
    close_cache_database();
    file_delete(path);
  }
};

void picture_levels_ours(benchmark::State& state) {
  const bytes& blob = upload();
  uint8_t signature[16] = {1};
  for (auto _ : state) {
    // Opening the cache is kept out of the time; the inner block exists so that its destructor
    // also runs while the timer is stopped.
    state.PauseTiming();
    {
      fresh_cache cache;
      state.ResumeTiming();
      db_begin_transaction(cache_tables.database);
      if (!cache_container_blob(cached_picture_kind, signature, blob.data(), uint32_t(blob.size()))) std::abort();
      // Ending the transaction lies inside the timed span, so the cost of the commit counts.
      db_end_transaction(cache_tables.database);
      state.PauseTiming();
    }
    // The timer must run again when the iteration ends, because the next one begins by pausing it.
    state.ResumeTiming();
  }
}

// Starts at level 10 because the uploaded level is already encoded. Making the ImageMagick image
// from the pixels is part of the timed work.
void picture_levels_magick(benchmark::State& state) {
  for (auto _ : state) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = ConstituteImage(side, side, "RGBA", CharPixel, photo().pixels.data(), exception);
    if (!image) std::abort();
    for (int level = 10; level >= 0; --level) {
      // Halves each side, rounding up so that it never reaches 0: level 10 is 1024 wide, level 9
      // is 512 and level 0 is a single pixel.
      Image* smaller = ResizeImage(image, (image->columns + 1) / 2, (image->rows + 1) / 2, TriangleFilter,
                                   1.0, exception);
      // The larger image is the source of the resize, so it can be released only after the smaller
      // one exists.
      DestroyImage(image);
      image = smaller;
      test::libpng_picture p;
      p.width = uint32_t(image->columns);
      p.height = uint32_t(image->rows);
      bytes pixels(size_t(p.width) * p.height * 4);
      ExportImagePixels(image, 0, 0, p.width, p.height, "RGBA", CharPixel, pixels.data(), exception);
      // The PNG writer takes one byte vector per row, so the packed pixels are cut at every width
      // * 4 bytes.
      for (uint32_t y = 0; y < p.height; ++y)
        p.rows.emplace_back(pixels.begin() + size_t(y) * p.width * 4, pixels.begin() + size_t(y + 1) * p.width * 4);
      benchmark::DoNotOptimize(test::libpng_write(p).data());
    }
    DestroyImage(image);
    DestroyExceptionInfo(exception);
  }
}

// Fills the content with little-endian words that each grow by 4, from a start that depends on i.
// The size must be a multiple of 4, or the last write would pass the end.
bytes mesh_content(uint32_t i) {
  bytes content(mesh_size);
  for (uint32_t k = 0; k < mesh_size; k += 4) put_u32le(&content[k], i * 2654435761u + k);
  return content;
}

// The second word is i itself, which makes each signature unique. The first is a product that
// wraps at 32 bits and scatters the keys: 1 gives 2654435761 but 2 gives 1013904226, so rows do
// not arrive in key order.
void mesh_signature(uint32_t i, uint8_t signature[16]) {
  std::memset(signature, 0, 16);
  put_u32le(signature, i * 2654435761u);
  put_u32le(signature + 4, i);
}

// Opaque kind: the rows alone, as the reference stores them.
void store_mesh_rows(const bytes& content) {
  // One transaction spans all the rows, as BEGIN and COMMIT do in mesh_rows_sqlite.
  db_begin_transaction(cache_tables.database);
  for (uint32_t i = 0; i < mesh_count; ++i) {
    uint8_t signature[16];
    mesh_signature(i, signature);
    // Kind 5 and the 0 after the signature match the typ and lod values of the SQLite insert.
    write_cached_container(5, signature, 0, content.data(), uint32_t(content.size()));
  }
  db_end_transaction(cache_tables.database);
}

void mesh_rows_ours(benchmark::State& state) {
  const bytes content = mesh_content(7);
  for (auto _ : state) {
    state.PauseTiming();
    {
      fresh_cache cache;
      state.ResumeTiming();
      store_mesh_rows(content);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  // The cast comes first so that the product is taken in 64 bits: one iteration is 204,800,000
  // bytes, and 21 of them would already pass 32 bits.
  state.SetBytesProcessed(int64_t(state.iterations()) * mesh_count * mesh_size);
}

void mesh_rows_over_placeholders(benchmark::State& state) {
  const bytes content = mesh_content(7);
  for (auto _ : state) {
    state.PauseTiming();
    {
      fresh_cache cache;
      db_begin_transaction(cache_tables.database);
      for (uint32_t i = 0; i < mesh_count; ++i) {
        uint8_t signature[16];
        mesh_signature(i, signature);
        // Uses the same kind and signatures as store_mesh_rows, so that every timed write meets an
        // entry that is already there.
        update_container_references(5, signature, true);
      }
      // The placeholders are committed before the timer starts, and store_mesh_rows then opens a
      // transaction of its own.
      db_end_transaction(cache_tables.database);
      state.ResumeTiming();
      store_mesh_rows(content);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mesh_count * mesh_size);
}

void mesh_rows_sqlite(benchmark::State& state) {
  const bytes content = mesh_content(7);
  const std::string path = bench_path("containers.sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    file_delete(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE cached_container2(typ INTEGER, sign BLOB, lod INTEGER, page INTEGER, data BLOB,"
                 " PRIMARY KEY(typ, sign, lod, page))",
                 nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cached_container2 VALUES(5, ?, 0, 0, ?)", -1, &insert, nullptr);
    for (uint32_t i = 0; i < mesh_count; ++i) {
      uint8_t signature[16];
      mesh_signature(i, signature);
      // SQLite copies the signature, because the array ends with this pass of the loop while the
      // binding stays on the statement.
      sqlite3_bind_blob(insert, 1, signature, 16, SQLITE_TRANSIENT);
      // The content outlives the statement, so SQLite may read it in place and no copy is charged
      // to the reference.
      sqlite3_bind_blob(insert, 2, content.data(), int(content.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    // The statement must be finalized before sqlite3_close, which refuses to close a connection
    // that still has one.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    file_delete(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mesh_count * mesh_size);
}

}  // namespace

int main(int argc, char** argv) {
  upload();
  benchmark::RegisterBenchmark("picture_levels/2048/ours", picture_levels_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("picture_levels/2048/magick_libpng", picture_levels_magick)->Unit(benchmark::kMillisecond);
  // Registering the two in turn gives the order ours, SQLite, ours, SQLite, so a slow drift of the
  // machine touches both sides. The repeated names let the reporter form a median over the pairs.
  for (int pair = 0; pair < mesh_pairs; ++pair) {
    benchmark::RegisterBenchmark("mesh_rows/10000x20KiB/ours", mesh_rows_ours)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mesh_rows/10000x20KiB/sqlite", mesh_rows_sqlite)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("mesh_rows/10000x20KiB/ours_over_placeholders", mesh_rows_over_placeholders)
      ->Unit(benchmark::kMillisecond);
  MagickCoreGenesis(argv[0], MagickFalse);
  // Keeps ImageMagick to one thread, so the reference does not gain wall time from extra cores.
  SetMagickResourceLimit(ThreadResource, 1);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (time ours / reference; target at most 1.5):\n");
  double po = reporter.seconds("picture_levels/2048/ours"), pr = reporter.seconds("picture_levels/2048/magick_libpng");
  const std::string mesh_ours = "mesh_rows/10000x20KiB/ours", mesh_sqlite = "mesh_rows/10000x20KiB/sqlite";
  double mo = reporter.median_seconds(mesh_ours), mr = reporter.median_seconds(mesh_sqlite);
  // The ratio is left out when there is no reference time to divide by.
  if (pr > 0) std::printf("picture levels 11..0 of 2048 x 2048: %.2f\n", po / pr);
  if (mr > 0) std::printf("10,000 containers of 20 KiB:         %.2f (SQLite %s)\n", mo / mr, sqlite3_libversion());
  if (mr > 0)
    std::printf("  medians of %zu alternated runs:     ours %.1f ms, SQLite %.1f ms (of %zu)\n",
                reporter.run_count(mesh_ours), mo * 1e3, mr * 1e3, reporter.run_count(mesh_sqlite));
  double cpo = reporter.cpu_seconds("picture_levels/2048/ours"), cpr = reporter.cpu_seconds("picture_levels/2048/magick_libpng");
  double cmo = reporter.median_cpu_seconds(mesh_ours), cmr = reporter.median_cpu_seconds(mesh_sqlite);
  double cmp = reporter.cpu_seconds("mesh_rows/10000x20KiB/ours_over_placeholders");
  std::printf("Processor time ours / reference:\n");
  if (cpr > 0) std::printf("picture levels 11..0 of 2048 x 2048: %.2f\n", cpo / cpr);
  if (cmr > 0) std::printf("10,000 containers of 20 KiB:         %.2f\n", cmo / cmr);
  if (cmr > 0)
    std::printf("  medians of %zu alternated runs:     ours %.1f ms, SQLite %.1f ms (of %zu)\n",
                reporter.run_count(mesh_ours), cmo * 1e3, cmr * 1e3, reporter.run_count(mesh_sqlite));
  // Compares the placeholder runs with the same SQLite median as the plain rows, so the two ratios
  // can be read side by side.
  if (cmr > 0 && cmp > 0) std::printf("  the same over placeholders:        %.2f\n", cmp / cmr);
  MagickCoreTerminus();
  benchmark::Shutdown();
  return 0;
}
