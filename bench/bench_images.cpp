// PNG coding, ours beside libpng on the same pixels with the same choices
// (8-bit RGB or RGBA, adaptive filters, deflate at zlib's default level for
// libpng), in one run, with the ratios printed at the end; BMP decoding of a
// 4096 x 4096 24-bit file and of an RLE8 one, ours beside ImageMagick's
// library reading the same bytes from memory (into RGBA, one thread); fax
// TIFF coding of an A4 page at 300 dpi (2480 x 3508, text-like) with CCITT
// Group 4, ours beside libtiff from and to memory (decoding: both sides from
// the same file into one RGBA buffer kept between runs; libtiff's time is its
// strip decode plus the expansion of its bits to RGBA; ours also through
// load_image_from_memory, a new picture each time); and the making of every
// level of detail of a 2048 x 2048 photograph-like
// picture (levels 10 down to 0, each made from the previous one).
#include <magick/MagickCore.h>
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/container_blob.h"
#include "images/picture_levels.h"
#include "tests/images/png_oracle.h"

namespace {

using namespace tavrin;
using bytes = std::vector<uint8_t>;

// Smooth colour fields with sensor-like noise; alpha optional.
rgba_image photo_like(uint32_t width, uint32_t height, bool with_alpha) {
  std::mt19937 rng(2048);
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.reserve(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double u = double(x) / width, v = double(y) / height;
      int noise = int(rng() % 7) - 3;
      // With these constants the colours stay in range without it: red, for one, spans 128 - 100 -
      // 20 - 3 = 5 to 251. The clamp keeps the cast to a byte defined if the constants change.
      auto clamp = [](double value) { return uint8_t(std::max(0.0, std::min(255.0, value))); };
      image.pixels.push_back(clamp(128 + 100 * std::sin(9 * u + 4 * v) + 20 * std::sin(60 * u * v) + noise));
      image.pixels.push_back(clamp(120 + 90 * std::cos(7 * v - 3 * u) + noise));
      image.pixels.push_back(clamp(40 + 170 * u * v + 15 * std::cos(40 * v) + noise));
      image.pixels.push_back(with_alpha ? clamp(255 * (0.5 + 0.5 * std::sin(5 * u + 6 * v))) : 255);
    }
  return image;
}

struct sample {
  std::string name;
  rgba_image picture;
  bool alpha;
  // Both decoders read libpng_file, so they get the same input; ours_file serves only the size
  // ratio printed at the end.
  bytes ours_file, libpng_file;
};

// Splits the RGBA pixels into one byte row per line for libpng, dropping each fourth byte when the
// sample has no alpha: pixel 2 then comes from bytes 8 to 10 of its row.
test::libpng_picture as_libpng(const sample& s) {
  test::libpng_picture p;
  p.width = s.picture.width;
  p.height = s.picture.height;
  p.colour_type = s.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
  p.filters = PNG_ALL_FILTERS;
  p.compression_level = 6;
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = &s.picture.pixels[size_t(y) * p.width * 4];
    bytes out;
    for (uint32_t x = 0; x < p.width; ++x) out.insert(out.end(), row + x * 4, row + x * 4 + (s.alpha ? 4 : 3));
    p.rows.push_back(std::move(out));
  }
  return p;
}

bytes encode_ours(const sample& s) {
  image_save_options options;
  options.format = image_format_png;
  options.transparency = s.alpha ? 2 : 0;
  std::optional<std::vector<uint8_t>> out;
  if (save_image(s.picture, options, out) != 0) std::abort();
  return *out;
}

// Built on the first call, which main makes while registering, so no benchmark times it. The files
// are filled in after the pictures are in place because both encoders take a whole sample.
std::vector<sample>& samples() {
  static std::vector<sample> all = [] {
    std::vector<sample> made;
    made.push_back({"photo_rgb_1024", photo_like(1024, 1024, false), false, {}, {}});
    made.push_back({"photo_rgba_1024", photo_like(1024, 1024, true), true, {}, {}});
    for (auto& s : made) {
      s.ours_file = encode_ours(s);
      s.libpng_file = test::libpng_write(as_libpng(s));
    }
    return made;
  }();
  return all;
}

void encode_png(benchmark::State& state, size_t index, bool ours) {
  const sample& s = samples()[index];
  // The rows for libpng are made before the loop, so only its encoding is timed. Our side reads s
  // directly and leaves p empty.
  test::libpng_picture p = ours ? test::libpng_picture{} : as_libpng(s);
  size_t size = 0;
  for (auto _ : state) {
    bytes file = ours ? encode_ours(s) : test::libpng_write(p);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  // Counts RGBA bytes for both sides, and also for the sample without alpha, so the rates share
  // one measure.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.picture.pixels.size()));
  state.counters["file_bytes"] = double(size);
}

void decode_png(benchmark::State& state, size_t index, bool ours) {
  const sample& s = samples()[index];
  for (auto _ : state) {
    if (ours) {
      rgba_image image;
      if (load_image_from_memory(s.libpng_file.data(), s.libpng_file.size(), image) != 0) std::abort();
      benchmark::DoNotOptimize(image.pixels.data());
    } else {
      test::libpng_decoded image;
      if (!test::libpng_read(s.libpng_file, image)) std::abort();
      benchmark::DoNotOptimize(image.rgba.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.picture.pixels.size()));
}

void derive_all_levels(benchmark::State& state) {
  rgba_image photo = photo_like(2048, 2048, false);
  bytes source(container_blob_header_size, 0);
  source[blob_format_and_class] = blob_picture_format;
  // 2048 = 2^11, so the source blob is marked as level 11 and the loop starts one below it.
  source[blob_level] = source[blob_full_level] = 11;
  size_t stored = 0;
  for (auto _ : state) {
    // make_texture_level works on this picture, which carries the result from one level to the
    // next, so the levels must go downwards and each pass needs a fresh copy of photo. That copy
    // is part of the measured time.
    rgba_image working = photo;
    stored = 0;
    for (int level = 10; level >= 0; --level) {
      bytes blob;
      if (make_texture_level(uint8_t(level), working, source.data(), source.size(), blob) != 0) std::abort();
      stored += blob.size();
    }
  }
  state.counters["stored_bytes"] = double(stored);
}

// --- BMP ------------------------------------------------------------------

// An 8-bit RLE8 file: runs of 1..40 pixels of random palette entries, each
// row closed by an end-of-line code, the last by the end-of-bitmap code.
bytes rle8_file(uint32_t width, uint32_t height) {
  std::mt19937 rng(8);
  bytes data;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width;) {
      // A run is cut at the row's end: at x = 4090 of 4096 a drawn 40 becomes 6. It is at least 1,
      // since a count of 0 starts an escape code.
      uint32_t run = std::min<uint32_t>(1 + rng() % 40, width - x);
      data.push_back(uint8_t(run));
      data.push_back(uint8_t(rng()));
      x += run;
    }
    data.push_back(0);
    data.push_back(y + 1 == height ? 1 : 0);
  }
  // 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes. Fields not set
  // below stay 0; for the colour count that means all 256.
  bytes file(54 + 1024, 0);
  file[0] = 'B';
  file[1] = 'M';
  put_u32le(&file[2], uint32_t(file.size() + data.size()));
  // data is appended only at the end, so file.size() is still 1078 here, the offset at which the
  // pixel data starts.
  put_u32le(&file[10], uint32_t(file.size()));
  put_u32le(&file[14], 40);
  put_u32le(&file[18], width);
  put_u32le(&file[22], height);
  put_u16le(&file[26], 1);
  put_u16le(&file[28], 8);
  // Compression 1 is RLE8, which goes with the 8 bits per pixel above.
  put_u32le(&file[30], 1);
  // Entries are blue, green, red and a zero byte: entry 100 becomes 100, 155 and 700 mod 256 =
  // 188.
  for (int i = 0; i < 256; ++i) file[54 + 4 * i] = uint8_t(i), file[55 + 4 * i] = uint8_t(255 - i), file[56 + 4 * i] = uint8_t(i * 7);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

struct bmp_sample {
  std::string name;
  bytes file;
};

std::vector<bmp_sample>& bmp_samples() {
  static std::vector<bmp_sample> all = [] {
    std::vector<bmp_sample> made;
    image_save_options options;
    options.format = image_format_bmp;
    std::optional<std::vector<uint8_t>> file;
    if (save_image(photo_like(4096, 4096, false), options, file) != 0) std::abort();
    made.push_back({"rgb24_4096", std::move(*file)});
    made.push_back({"rle8_4096", rle8_file(4096, 4096)});
    return made;
  }();
  return all;
}

void decode_bmp_ours(benchmark::State& state, size_t index) {
  const bytes& file = bmp_samples()[index].file;
  for (auto _ : state) {
    rgba_image image;
    if (load_image_from_memory(file.data(), file.size(), image) != 0) std::abort();
    benchmark::DoNotOptimize(image.pixels.data());
  }
  // Counts the RGBA output, not the file, so both sample files are measured on the same scale.
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096 * 4096 * 4);
}

void decode_bmp_magick(benchmark::State& state, size_t index) {
  const bytes& file = bmp_samples()[index].file;
  for (auto _ : state) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    ImageInfo* info = AcquireImageInfo();
    std::snprintf(info->magick, sizeof info->magick, "BMP");
    Image* image = BlobToImage(info, file.data(), file.size(), exception);
    if (image == nullptr) std::abort();
    bytes pixels(size_t(image->columns) * image->rows * 4);
    // Turns the library's own pixel layout into 8-bit RGBA, the form our loader returns; without
    // it the library's side would do less work.
    ExportImagePixels(image, 0, 0, image->columns, image->rows, "RGBA", CharPixel, pixels.data(), exception);
    benchmark::DoNotOptimize(pixels.data());
    // The caller owns the image, the info and the exception record, so each pass must destroy them
    // or memory grows with the iterations.
    DestroyImage(image);
    DestroyImageInfo(info);
    DestroyExceptionInfo(exception);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096 * 4096 * 4);
}

// --- Fax TIFF -------------------------------------------------------------

constexpr uint32_t page_width = 2480, page_height = 3508;

// Lines of "words": black blocks of letter height with gaps, on white.
rgba_image text_page() {
  std::mt19937 rng(300);
  rgba_image page;
  page.width = page_width;
  page.height = page_height;
  page.pixels.assign(size_t(page_width) * page_height * 4, 255);
  // Tops run from 150 to 3270 in steps of 60, which gives 53 lines; a line's marks end at top +
  // 35, clear of the bottom margin.
  for (uint32_t top = 150; top + 40 < page_height - 150; top += 60) {
    // A letter starts at x = 2279 at the latest and is at most 29 wide, so it ends by 2307, inside
    // the 2480 columns.
    for (uint32_t x = 150; x < page_width - 200;) {
      // Letters are 12 to 29 wide. On average one gap in five is 25, a word space; the others are
      // 4 to 7.
      uint32_t letter = 12 + rng() % 18, gap = rng() % 5 == 0 ? 25 : 4 + rng() % 4;
      uint32_t ascent = rng() % 3 == 0 ? 0 : 10;
      // Along a row, 7 * i passes through all remainders of 11, so the test blackens 6 of every 11
      // neighbouring pixels. memset covers three bytes and leaves alpha at 255.
      for (uint32_t y = top + ascent; y < top + 36; ++y)
        for (uint32_t i = 0; i < letter; ++i)
          if ((i * 7 + y * 3) % 11 < 6) std::memset(&page.pixels[(size_t(y) * page_width + x + i) * 4], 0, 3);
      x += letter + gap;
    }
  }
  return page;
}

// The page as libtiff takes it: one bit per pixel, 1 black (min-is-white).
bytes packed_page(const rgba_image& page) {
  const size_t row_bytes = (page.width + 7) / 8;
  bytes packed(row_bytes * page.height, 0);
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x) {
      const uint8_t* p = &page.pixels[(size_t(y) * page.width + x) * 4];
      // The weighted sum reaches 7 * 255 = 1785, so 892 splits it in half. The leftmost pixel is
      // the top bit: x = 10 sets 0x20 in byte 1.
      if (2u * p[0] + 4u * p[1] + p[2] <= 892) packed[y * row_bytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  return packed;
}

struct memory_file {
  bytes data;
  toff_t position = 0;
};

tmsize_t memory_read(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<memory_file*>(h);
  // The types are signed, so a position beyond the end gives a negative n and a read of 0 bytes
  // instead of a huge count.
  tmsize_t n = std::min<tmsize_t>(size, tmsize_t(f->data.size()) - tmsize_t(f->position));
  if (n <= 0) return 0;
  std::memcpy(buffer, f->data.data() + f->position, size_t(n));
  f->position += toff_t(n);
  return n;
}
tmsize_t memory_write(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<memory_file*>(h);
  // Grows the file only when the write passes its end; writes further back, as when libtiff fills
  // in the directory offset, overwrite in place.
  if (f->position + toff_t(size) > f->data.size()) f->data.resize(size_t(f->position + toff_t(size)));
  std::memcpy(f->data.data() + f->position, buffer, size_t(size));
  f->position += toff_t(size);
  return size;
}
toff_t memory_seek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<memory_file*>(h);
  // toff_t is unsigned, so a negative offset arrives wrapped round and the addition brings it
  // back: 100 plus a wrapped -4 gives 96.
  f->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->position + offset : f->data.size() + offset;
  return f->position;
}
// The memory_file belongs to the caller, who may read data after the close, so nothing is released
// here.
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t h) { return static_cast<memory_file*>(h)->data.size(); }
// Returning 0 tells libtiff that the file cannot be mapped, so it reads through memory_read.
int memory_map(thandle_t, void**, toff_t*) { return 0; }
void memory_unmap(thandle_t, void*, toff_t) {}

// The handle keeps a pointer to file, so file must stay in place until TIFFClose.
TIFF* open_memory_tiff(memory_file& file, const char* mode) {
  return TIFFClientOpen("page", mode, &file, memory_read, memory_write, memory_seek, memory_close, memory_size,
                        memory_map, memory_unmap);
}

bytes libtiff_encode(const bytes& packed) {
  memory_file file;
  TIFF* tif = open_memory_tiff(file, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page_width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page_height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip holds the whole page, so strip 0 is all there is to write here and to read in
  // libtiff_decode_rgba.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page_height);
  if (TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(packed.data()), tmsize_t(packed.size())) < 0) std::abort();
  // Closing writes the directory; file.data is a complete TIFF only after this.
  TIFFClose(tif);
  return file.data;
}

struct fax_sample {
  rgba_image page;
  // packed feeds libtiff's encoder, libtiff_file feeds both decoders, and ours_file is used only
  // for its size.
  bytes packed, ours_file, libtiff_file;
};

fax_sample& fax() {
  static fax_sample sample = [] {
    fax_sample made;
    made.page = text_page();
    made.packed = packed_page(made.page);
    image_save_options options;
    options.format = image_format_tiff;
    std::optional<std::vector<uint8_t>> file;
    if (save_image(made.page, options, file) != 0) std::abort();
    made.ours_file = std::move(*file);
    made.libtiff_file = libtiff_encode(made.packed);
    return made;
  }();
  return sample;
}

// Our side starts from RGBA, so its time includes reducing the pixels to black and white, while
// libtiff gets bits that were packed before timing.
void fax_encode(benchmark::State& state, bool ours) {
  const fax_sample& s = fax();
  image_save_options options;
  options.format = image_format_tiff;
  for (auto _ : state) {
    if (ours) {
      std::optional<std::vector<uint8_t>> file;
      if (save_image(s.page, options, file) != 0) std::abort();
      benchmark::DoNotOptimize(file->data());
    } else {
      bytes file = libtiff_encode(s.packed);
      benchmark::DoNotOptimize(file.data());
    }
  }
  state.counters["file_bytes"] = double(ours ? s.ours_file.size() : s.libtiff_file.size());
}

// RGBA of the eight pixels of each packed byte (min-is-white: 1 is black).
std::vector<uint32_t> expansion_table() {
  // Eight RGBA pixels per byte value, highest bit first: entries 1024 to 1031, for 0x80, are one
  // black and seven white. Copying bytes keeps the RGBA order whatever the machine's byte order.
  std::vector<uint32_t> table(256 * 8);
  const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
  for (uint32_t byte = 0; byte < 256; ++byte)
    for (uint32_t bit = 0; bit < 8; ++bit)
      std::memcpy(&table[byte * 8 + bit], (byte & (0x80u >> bit)) ? black : white, 4);
  return table;
}

// libtiff's decode of the page's strip, then its bits to RGBA rows.
void libtiff_decode_rgba(const bytes& file_bytes, const std::vector<uint32_t>& table, bytes& packed, bytes& rgba) {
  // memory_file owns its data, so this copies the compressed file, and the copy counts in
  // libtiff's time.
  memory_file file{file_bytes, 0};
  TIFF* tif = open_memory_tiff(file, "r");
  // 310 * 3508 = 1087480 bytes for the single strip. On later calls the size is the same and
  // resize allocates nothing.
  packed.resize(size_t(TIFFStripSize(tif)));
  if (TIFFReadEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size())) < 0) std::abort();
  TIFFClose(tif);
  const size_t row_bytes = (page_width + 7) / 8;
  rgba.resize(size_t(page_width) * page_height * 4);
  for (uint32_t y = 0; y < page_height; ++y) {
    uint8_t* out = &rgba[size_t(y) * page_width * 4];
    const uint8_t* in = &packed[y * row_bytes];
    uint32_t x = 0;
    // Copies 8 pixels, 32 bytes, at a time. 2480 is a multiple of 8, so for this page the loop
    // after it has nothing left to do.
    for (; x + 8 <= page_width; x += 8) std::memcpy(out + size_t(x) * 4, &table[size_t(in[x / 8]) * 8], 32);
    for (; x < page_width; ++x) std::memcpy(out + size_t(x) * 4, &table[size_t(in[x / 8]) * 8 + x % 8], 4);
  }
}

// Ours through the reader interface: open, all rows in one read, close.
void ours_decode_rgba(const bytes& file_bytes, bytes& rgba) {
  image_handle record;
  if (open_image_file(record, file_bytes.data(), uint32_t(file_bytes.size())) != 0) std::abort();
  uint32_t width = 0, height = 0;
  // The size comes from the file, and the buffer must hold the full picture before read_image
  // fills it.
  get_image_info(record, width, height);
  rgba.resize(size_t(width) * height * 4);
  if (read_image(record, rgba.data(), uint32_t(rgba.size())) != 0) std::abort();
  if (close_image(record) != 0) std::abort();
}

void fax_decode(benchmark::State& state, bool ours) {
  const fax_sample& s = fax();
  const std::vector<uint32_t> table = expansion_table();
  bytes packed, rgba, other;
  // Both sides must hand out the same picture.
  ours_decode_rgba(s.libtiff_file, rgba);
  libtiff_decode_rgba(s.libtiff_file, table, packed, other);
  // A mismatch stops the program before anything is timed. The two calls above also size packed
  // and rgba, so the timed passes reuse their memory.
  if (rgba != other) std::abort();
  for (auto _ : state) {
    if (ours)
      ours_decode_rgba(s.libtiff_file, rgba);
    else
      libtiff_decode_rgba(s.libtiff_file, table, packed, rgba);
    benchmark::DoNotOptimize(rgba.data());
  }
}

// Ours as the rest of the system calls it: a new picture each time.
void fax_load(benchmark::State& state) {
  const fax_sample& s = fax();
  for (auto _ : state) {
    // This includes the allocation that fax_decode avoids by keeping its buffer.
    rgba_image image;
    if (load_image_from_memory(s.libtiff_file.data(), s.libtiff_file.size(), image) != 0) std::abort();
    benchmark::DoNotOptimize(image.pixels.data());
  }
}

// Keeps each run's time so that the ratios can be printed at the end.

}  // namespace

int main(int argc, char** argv) {
  // The first samples() call builds the pictures and files here, even for benchmarks that a filter
  // later leaves out. The index passed on picks the same sample inside the benchmark.
  for (size_t i = 0; i < samples().size(); ++i) {
    const std::string& name = samples()[i].name;
    benchmark::RegisterBenchmark(("png_encode/" + name + "/ours").c_str(), encode_png, i, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("png_encode/" + name + "/libpng").c_str(), encode_png, i, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("png_decode/" + name + "/ours").c_str(), decode_png, i, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("png_decode/" + name + "/libpng").c_str(), decode_png, i, false)->Unit(benchmark::kMillisecond);
  }
  for (size_t i = 0; i < bmp_samples().size(); ++i) {
    const std::string& name = bmp_samples()[i].name;
    benchmark::RegisterBenchmark(("bmp_decode/" + name + "/ours").c_str(), decode_bmp_ours, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("bmp_decode/" + name + "/magick").c_str(), decode_bmp_magick, i)->Unit(benchmark::kMillisecond);
  }
  for (bool ours : {true, false}) {
    const std::string who = ours ? "ours" : "libtiff";
    benchmark::RegisterBenchmark(("fax_encode/a4_300dpi/" + who).c_str(), fax_encode, ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("fax_decode/a4_300dpi/" + who).c_str(), fax_decode, ours)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("fax_load/a4_300dpi/ours", fax_load)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("texture_levels/photo_2048/10_to_0", derive_all_levels)->Unit(benchmark::kMillisecond);
  // Must come before the library is used in the BMP benchmarks; MagickFalse leaves the program's
  // signal handlers alone.
  MagickCoreGenesis(argv[0], MagickFalse);
  SetMagickResourceLimit(ThreadResource, 1);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (time ours / libpng; below 1 means ours is faster; target at most 2):\n");
  for (const auto& s : samples()) {
    // These names must match the registered ones letter for letter, or the times are not found.
    double eo = reporter.seconds("png_encode/" + s.name + "/ours"), el = reporter.seconds("png_encode/" + s.name + "/libpng");
    double dq = reporter.seconds("png_decode/" + s.name + "/ours"), dl = reporter.seconds("png_decode/" + s.name + "/libpng");
    // Without libpng's times, as when a filter drops them, there is nothing to divide by.
    if (el == 0 || dl == 0) continue;
    std::printf("%-16s encode %.2f (file size %.3f of libpng's), decode %.2f\n", s.name.c_str(), eo / el,
                double(s.ours_file.size()) / double(s.libpng_file.size()), dq / dl);
  }
  std::printf("\nBMP decoding (time ours / ImageMagick; target at most 1.0):\n");
  for (const auto& s : bmp_samples()) {
    double ours = reporter.seconds("bmp_decode/" + s.name + "/ours"), magick = reporter.seconds("bmp_decode/" + s.name + "/magick");
    if (magick > 0) std::printf("%-16s %.2f\n", s.name.c_str(), ours / magick);
  }
  double fe = reporter.seconds("fax_encode/a4_300dpi/ours"), fl = reporter.seconds("fax_encode/a4_300dpi/libtiff");
  double de = reporter.seconds("fax_decode/a4_300dpi/ours"), dl = reporter.seconds("fax_decode/a4_300dpi/libtiff");
  // Both of libtiff's times are needed, since one call prints the encode and decode ratios
  // together.
  if (fl > 0 && dl > 0)
    std::printf("\nFax TIFF, A4 at 300 dpi (ours / libtiff; target at most 1.5, file at most 1.05):\n"
                "encode %.2f, decode %.2f, file size %.3f\n",
                fe / fl, de / dl, double(fax().ours_file.size()) / double(fax().libtiff_file.size()));
  MagickCoreTerminus();
  benchmark::Shutdown();
  return 0;
}
