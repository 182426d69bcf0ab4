/*
 * Decodes JPEG data from a record's input stream into RGBA pixels, one scanline at a time as the
 * caller asks for them. Opening creates the decompressor, attaches the stream, checks the size,
 * picks a scale and starts decompression. Reading hands out the buffered scanline and decodes the
 * next when it runs out; the state object holds the decompressor, that scanline and the position
 * in it. Size, details and pixels have meaning only after a successful open.
 */
#include "images/jpeg_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "images/jpeg_library.h"
#include "images/rgba_image.h"

namespace tavrin {

namespace {

// The library's whole-picture buffers (progressive and multi-scan pictures)
// may take at most this much; beyond it the picture is refused.
constexpr long jpeg_library_memory_limit = 1L << 30;

struct stream_source {
  jpeg_source_mgr library;  // first, so the library's src pointer finds it
  image_handle* stream;
  JOCTET* buffer;
  boolean start_of_file;
};

// cinfo.err points at the trap inside the same object, so the state has to stay at one address
// while the decompressor exists. `created` tells whether there is a decompressor to destroy.
struct jpeg_reader_state : image_codec_state {
  jpeg_reader_state() : image_codec_state(codec_jpeg_decoder) {}
  ~jpeg_reader_state() override {
    if (created) jpeg_destroy_decompress(&cinfo);
  }

  jpeg_decompress_struct cinfo{};
  jpeg_failure_trap trap{};
  bool created = false;
  std::vector<uint8_t> scanline;
  uint32_t scanline_bytes = 0;
  uint32_t scanline_pos = 0;
  uint32_t pending = 0;
  uint32_t x_density = 0, y_density = 0;
  bool colour_with_alpha = false;  // Y, Cb, Cr and alpha: converted back to R, G, B here
};

jpeg_reader_state& as_reader(image_codec_state& state) { return static_cast<jpeg_reader_state&>(state); }
const jpeg_reader_state& as_reader(const image_codec_state& state) {
  return static_cast<const jpeg_reader_state&>(state);
}

void jpeg_src_init(j_decompress_ptr cinfo) {
  reinterpret_cast<stream_source*>(cinfo->src)->start_of_file = TRUE;
}

// Refills the buffer; at the end of the data it supplies an end-of-image
// marker instead, so the library always sees a proper end.
boolean jpeg_src_fill(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<stream_source*>(cinfo->src);
  // A failed read is handled as the end of the data too. The result is TRUE either way, so the
  // library does not suspend for lack of input.
  int32_t got = stream_read(source->stream->input, jpeg_stream_buffer_size, source->buffer);
  if (got <= 0) {
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->library.next_input_byte = source->buffer;
  source->library.bytes_in_buffer = size_t(got);
  source->start_of_file = FALSE;
  return TRUE;
}

void jpeg_src_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  size_t left = size_t(count);
  // Each refill supplies at least the two marker bytes, so the loop ends even when the skip runs
  // past the data. Skipping 5000 bytes with 1000 buffered leaves 4000; a full refill of 4096 then
  // keeps its last 96.
  while (left > source->bytes_in_buffer) {
    left -= source->bytes_in_buffer;
    jpeg_src_fill(cinfo);
  }
  source->next_input_byte += left;
  source->bytes_in_buffer -= left;
}

void jpeg_src_term(j_decompress_ptr) {}

// Called under jpeg_guarded: the pool allocations may fail.
void jpeg_set_input_stream(image_handle& record, j_decompress_ptr cinfo) {
  if (cinfo->src == nullptr) {
    auto* made = static_cast<stream_source*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(stream_source)));
    made->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                   JPOOL_PERMANENT, jpeg_stream_buffer_size));
    cinfo->src = &made->library;
  }
  auto* source = reinterpret_cast<stream_source*>(cinfo->src);
  source->library.init_source = jpeg_src_init;
  source->library.fill_input_buffer = jpeg_src_fill;
  source->library.skip_input_data = jpeg_src_skip;
  source->library.resync_to_restart = jpeg_resync_to_restart;
  source->library.term_source = jpeg_src_term;
  source->library.bytes_in_buffer = 0;
  source->library.next_input_byte = nullptr;
  source->stream = &record;
}

#ifdef TAVRIN_TEST_HOOKS
void (*row_probe)() = nullptr;
void row_decoded() {
  if (row_probe) row_probe();
}
#else
void row_decoded() {}
#endif

uint32_t scaled_side(uint32_t side, uint32_t eighths) {
  // Rounds up, as the library does for its output size: 1001 at 4/8 gives (4004 + 7) / 8 = 501.
  // The 64-bit product cannot overflow.
  return uint32_t((uint64_t(side) * eighths + 7) / 8);
}

bool side_fits(uint32_t side, uint32_t bound) { return bound == 0 || side <= bound; }

// The largest scale n/8 (n = 8 .. 1) at which the library's output fits the
// bounds; 0 when even 1/8 does not.
uint32_t fitting_eighths(const jpeg_decompress_struct& cinfo, const decode_bounds& bounds) {
  for (uint32_t n = 8; n >= 1; --n)
    if (side_fits(scaled_side(cinfo.image_width, n), bounds.max_width) &&
        side_fits(scaled_side(cinfo.image_height, n), bounds.max_height))
      return n;
  return 0;
}

// The layout of the system's own colour-with-alpha files: four components
// with ids 1..4 sampled 2x2, 1x1, 1x1, 2x2 and no colour-transform marker.
// The library takes such a file as CMYK and hands its samples out unchanged,
// so Y, Cb and Cr are turned back into R, G and B here.
bool is_colour_with_alpha(const jpeg_decompress_struct& cinfo) {
  static constexpr int sampling[4] = {2, 1, 1, 2};
  if (cinfo.num_components != 4 || cinfo.saw_Adobe_marker) return false;
  for (int c = 0; c < 4; ++c) {
    const jpeg_component_info& component = cinfo.comp_info[c];
    if (component.component_id != c + 1 || component.h_samp_factor != sampling[c] ||
        component.v_samp_factor != sampling[c])
      return false;
  }
  return true;
}

uint8_t clamp_sample(int32_t value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

// The JFIF conversion of Y, Cb, Cr back to R, G, B, in 16-bit fixed point.
void ycc_to_rgb(const uint8_t* ycca, uint8_t* out) {
  constexpr int32_t one = 1 << 16, half = 1 << 15;
  // Adding half before the shift rounds to the nearest value. Y = 255 with Cr = 255 gives 433 for
  // R, which clamp_sample brings down to 255.
  int32_t y = int32_t(ycca[0]) * one + half;
  int32_t cb = int32_t(ycca[1]) - 128, cr = int32_t(ycca[2]) - 128;
  out[0] = clamp_sample((y + 91881 * cr) >> 16);                // 1.402
  out[1] = clamp_sample((y - 22554 * cb - 46802 * cr) >> 16);   // 0.344136, 0.714136
  out[2] = clamp_sample((y + 116130 * cb) >> 16);               // 1.772
  out[3] = ycca[3];
}

bool picture_fits(const jpeg_decompress_struct& cinfo) {
  // Taken on the size stated in the file, before scaling, so tight bounds do not admit a picture
  // above the limit. The product needs 64 bits: 40000 x 40000 pixels are 6400000000 bytes.
  uint64_t bytes = uint64_t(cinfo.image_width) * 4 * cinfo.image_height;
  return cinfo.image_width > 0 && cinfo.image_height > 0 && bytes < image_pixel_bytes_limit;
}

int32_t open_decompressor(jpeg_reader_state& s, image_handle& record) {
  // The error manager has to be in place first, because jpeg_CreateDecompress reports its own
  // failures through it. `created` is set only once that call succeeds, so a decompressor that was
  // not set up is not destroyed.
  s.cinfo.err = install_failure_trap(s.trap);
  s.trap.strict = record.bounds.strict;
  if (!jpeg_guarded(s.trap, [&] { jpeg_CreateDecompress(&s.cinfo, jpeg_library_version, sizeof s.cinfo); }))
    return jpeg_create_failed;
  s.created = true;
  s.cinfo.mem->max_memory_to_use = jpeg_library_memory_limit;
  int header = 0;
  bool ok = jpeg_guarded(s.trap, [&] {
    jpeg_set_input_stream(record, &s.cinfo);
    header = jpeg_read_header(&s.cinfo, TRUE);
  });
  if (!ok || header != JPEG_HEADER_OK) return jpeg_header_failed;
  s.colour_with_alpha = is_colour_with_alpha(s.cinfo);
  if (!picture_fits(s.cinfo)) return image_bad_size;
  uint32_t eighths = fitting_eighths(s.cinfo, record.bounds);
  if (eighths == 0) return image_bad_size;
  // The scale belongs between the two library calls: jpeg_read_header sets the default, and
  // jpeg_start_decompress computes the output size from what it finds here.
  s.cinfo.scale_num = eighths;
  s.cinfo.scale_denom = 8;
  boolean started = FALSE;
  // A progressive or multi-scan file is read through all its scans in this call. The output width
  // and component count used below are valid only after it.
  if (!jpeg_guarded(s.trap, [&] { started = jpeg_start_decompress(&s.cinfo); }) || !started)
    return jpeg_header_failed;
  int components = s.cinfo.output_components;
  if (components != 1 && components != 3 && components != 4) return jpeg_bad_components;
  s.scanline_bytes = s.cinfo.output_width * uint32_t(components);
  s.scanline.assign(s.scanline_bytes, 0);
  s.pending = 0;
  // Unit 1 is dots per inch; with another unit both densities stay 0.
  if (s.cinfo.density_unit == 1) {
    s.x_density = s.cinfo.X_density;
    s.y_density = s.cinfo.Y_density;
  }
  return 0;
}

void convert_pixels(jpeg_reader_state& s, uint8_t* out, uint32_t count) {
  const uint8_t* in = s.scanline.data() + s.scanline_pos;
  switch (s.cinfo.output_components) {
    case 1:
      for (uint32_t i = 0; i < count; ++i, out += 4) {
        out[0] = out[1] = out[2] = in[i];
        out[3] = 255;
      }
      break;
    case 3:
      for (uint32_t i = 0; i < count; ++i, out += 4, in += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
      break;
    default:
      if (s.colour_with_alpha) {
        for (uint32_t i = 0; i < count; ++i, out += 4, in += 4) ycc_to_rgb(in, out);
      } else {
        std::memcpy(out, in, size_t(count) * 4);
      }
      break;
  }
  s.scanline_pos += count * uint32_t(s.cinfo.output_components);
}

}  // namespace

std::unique_ptr<image_codec_state> make_jpeg_reader() { return std::make_unique<jpeg_reader_state>(); }

int32_t jpeg_open_reader(image_codec_state& state, image_handle& record) {
  auto& s = as_reader(state);
  int32_t rc = open_decompressor(s, record);
  // A failure at any stage destroys the decompressor here, so the state is left closed.
  if (rc < 0) jpeg_close_reader(state);
  return rc;
}

void jpeg_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height) {
  // The size after scaling: a 4000 pixel wide file decoded at 4/8 reports 2000.
  width = as_reader(state).cinfo.output_width;
  height = as_reader(state).cinfo.output_height;
}

int32_t jpeg_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length) {
  auto& s = as_reader(state);
  if (length % 4 != 0) return image_not_whole_pixels;
  uint32_t wanted = length / 4;
  // Each pass hands out what is left of the current scanline, then decodes another if more is
  // wanted. With 100 pixels to a line, a first request for 150 converts nothing in the first pass,
  // decodes two lines and leaves `pending` at 50, where the next call continues.
  for (;;) {
    uint32_t k = std::min(wanted, s.pending);
    convert_pixels(s, pixels, k);
    pixels += size_t(k) * 4;
    wanted -= k;
    s.pending -= k;
    if (wanted == 0) return 0;
    if (s.cinfo.output_scanline >= s.cinfo.output_height) return image_past_end;
    JSAMPROW row = s.scanline.data();
    JDIMENSION lines = 0;
    // Under strict bounds a failure here counts as corrupt data; otherwise it is reported like
    // reading past the end.
    if (!jpeg_guarded(s.trap, [&] { lines = jpeg_read_scanlines(&s.cinfo, &row, 1); }))
      return s.trap.strict ? int32_t(jpeg_corrupt_data) : int32_t(image_past_end);
    if (lines != 1) return image_past_end;
    row_decoded();
    s.scanline_pos = 0;
    s.pending = s.cinfo.output_width;
  }
}

int32_t jpeg_close_reader(image_codec_state& state) {
  auto& s = as_reader(state);
  // This also frees the source and its buffer, which live in the decompressor's permanent pool.
  // Clearing `created` keeps a second close and the destructor from destroying it again.
  if (s.created) jpeg_destroy_decompress(&s.cinfo);
  s.created = false;
  s.scanline = {};
  s.pending = 0;
  return 0;
}

void jpeg_get_details(const image_codec_state& state, image_details& details) {
  details.x_resolution = as_reader(state).x_density;
  details.y_resolution = as_reader(state).y_density;
}

#ifdef TAVRIN_TEST_HOOKS
void set_jpeg_row_probe(void (*probe)()) { row_probe = probe; }
#endif

}  // namespace tavrin
