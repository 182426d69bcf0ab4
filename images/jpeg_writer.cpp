/*
 * Compresses RGBA pixels into a JPEG file on an output stream. Opening creates the compressor,
 * makes the stream its destination, chooses the component layout and starts compression. Writing
 * converts pixels into a one-row buffer and hands each full row to the library; the last row also
 * finishes the file, which flushes the remaining compressed bytes. Closing releases the compressor
 * and reports a picture that lacks rows.
 */
#include "images/jpeg_writer.h"

#include <cstring>
#include <vector>

#include "images/jpeg_library.h"

namespace tavrin {

namespace {

struct stream_destination {
  jpeg_destination_mgr library;  // first, so the library's dest pointer finds it
  output_stream* stream;
  JOCTET* buffer;
};

struct jpeg_writer_state : image_codec_state {
  jpeg_writer_state() : image_codec_state(codec_jpeg_encoder) {}
  ~jpeg_writer_state() override {
    if (created) jpeg_destroy_compress(&cinfo);
  }

  jpeg_compress_struct cinfo{};
  jpeg_failure_trap trap{};
  bool created = false;
  std::vector<uint8_t> row;
  uint32_t row_stride = 0;
  uint32_t row_fill = 0;
};

jpeg_writer_state& as_writer(image_codec_state& state) { return static_cast<jpeg_writer_state&>(state); }

stream_destination& destination_of(j_compress_ptr cinfo) {
  return *reinterpret_cast<stream_destination*>(cinfo->dest);
}

void destination_init(j_compress_ptr cinfo) {
  auto& d = destination_of(cinfo);
  d.buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, jpeg_stream_buffer_size));
  d.library.next_output_byte = d.buffer;
  d.library.free_in_buffer = jpeg_stream_buffer_size;
}

boolean destination_full(j_compress_ptr cinfo) {
  auto& d = destination_of(cinfo);
  // The whole buffer is written whatever free_in_buffer says, because the entropy coder works on
  // its own copy of the position. FALSE makes the library suspend: jpeg_write_scanlines then takes
  // no row, and compress_row reports the failure.
  if (stream_write(*d.stream, jpeg_stream_buffer_size, d.buffer) != int32_t(jpeg_stream_buffer_size)) return FALSE;
  d.library.next_output_byte = d.buffer;
  d.library.free_in_buffer = jpeg_stream_buffer_size;
  return TRUE;
}

void destination_term(j_compress_ptr cinfo) {
  auto& d = destination_of(cinfo);
  // Only the filled part goes out: with 1000 bytes free, 3096 of 4096. The routine has no result,
  // so a failed write leaves through error_exit and its jump to jpeg_guarded.
  uint32_t used = uint32_t(jpeg_stream_buffer_size - d.library.free_in_buffer);
  if (stream_write(*d.stream, used, d.buffer) != int32_t(used))
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

// Called under jpeg_guarded: the pool allocation may fail.
void jpeg_set_output_stream(j_compress_ptr cinfo, output_stream& stream) {
  if (cinfo->dest == nullptr)
    cinfo->dest = &static_cast<stream_destination*>((*cinfo->mem->alloc_small)(
                       reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(stream_destination)))
                       ->library;
  auto& d = destination_of(cinfo);
  d.library.init_destination = destination_init;
  d.library.empty_output_buffer = destination_full;
  d.library.term_destination = destination_term;
  d.stream = &stream;
}

// Four components: Y, Cb, Cr and alpha, laid out as the alpha layout needs.
void set_alpha_layout(jpeg_compress_struct& cinfo) {
  // is_colour_with_alpha in jpeg_reader.cpp recognises such files by these ids and sampling
  // factors and by the absent Adobe marker, so both sides have to change together.
  static constexpr int sampling[4] = {2, 1, 1, 2};
  static constexpr int table[4] = {0, 1, 1, 0};
  for (int c = 0; c < 4; ++c) {
    jpeg_component_info& component = cinfo.comp_info[c];
    component.component_id = c + 1;
    component.h_samp_factor = component.v_samp_factor = sampling[c];
    component.quant_tbl_no = component.dc_tbl_no = component.ac_tbl_no = table[c];
  }
  cinfo.write_JFIF_header = FALSE;
  cinfo.write_Adobe_marker = FALSE;
}

void configure(jpeg_writer_state& s, output_stream& stream, uint16_t width, uint16_t height,
               const image_save_options& options) {
  jpeg_set_output_stream(&s.cinfo, stream);
  s.cinfo.image_width = width;
  s.cinfo.image_height = height;
  if (options.with_alpha) {
    s.cinfo.input_components = 4;
    // With an unknown colour space the library passes the components through unconverted, so
    // place_pixel has to deliver Y, Cb, Cr and alpha itself.
    s.cinfo.in_color_space = JCS_UNKNOWN;
  } else if (options.grayscale) {
    s.cinfo.input_components = 1;
    s.cinfo.in_color_space = JCS_GRAYSCALE;
  } else {
    s.cinfo.input_components = 3;
    s.cinfo.in_color_space = JCS_RGB;
  }
  // This derives the component settings from the colour space and count set above and resets the
  // density, so the alpha layout and the resolution have to come after it.
  jpeg_set_defaults(&s.cinfo);
  jpeg_set_quality(&s.cinfo, options.quality, TRUE);
  if (options.with_alpha) set_alpha_layout(s.cinfo);
  if (options.x_resolution != 0 || options.y_resolution != 0) {
    s.cinfo.density_unit = 1;
    s.cinfo.X_density = uint16_t(options.x_resolution);
    s.cinfo.Y_density = uint16_t(options.y_resolution);
  }
}

// The JFIF conversion of R, G, B to Y, Cb, Cr in 16-bit fixed point.
void to_ycc(const uint8_t* rgba, uint8_t* out) {
  int32_t r = rgba[0], g = rgba[1], b = rgba[2];
  out[0] = uint8_t((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  // Adding 32767, not 32768, keeps the largest result within a byte: pure blue gives 32768 * 255 +
  // 8388608 + 32767 = 16777215, which shifts down to 255. One more would give 256 and wrap to 0.
  out[1] = uint8_t((-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32767) >> 16);
  out[2] = uint8_t((32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32767) >> 16);
  out[3] = rgba[3];
}

void place_pixel(jpeg_writer_state& s, const uint8_t* pixel) {
  uint8_t* out = s.row.data() + s.row_fill;
  switch (s.cinfo.input_components) {
    case 1:
      // The weights add up to 100, so white stays 255; (200, 100, 50) gives 12450 / 100 = 124,
      // rounded down.
      out[0] = uint8_t((30 * pixel[0] + 59 * pixel[1] + 11 * pixel[2]) / 100);
      break;
    case 3:
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      break;
    default:
      to_ycc(pixel, out);
      break;
  }
  s.row_fill += uint32_t(s.cinfo.input_components);
}

int32_t compress_row(jpeg_writer_state& s) {
  s.row_fill = 0;
  if (s.cinfo.next_scanline >= s.cinfo.image_height) return jpeg_too_many_pixels;
  JSAMPROW row = s.row.data();
  JDIMENSION lines = 0;
  if (!jpeg_guarded(s.trap, [&] { lines = jpeg_write_scanlines(&s.cinfo, &row, 1); }) || lines != 1)
    return jpeg_compressor_failed;
  // Finishing runs destination_term, so a failure to write the last bytes shows up here.
  // next_scanline keeps its value afterwards, which lets jpeg_write_rows refuse further pixels and
  // the close see a complete picture.
  if (s.cinfo.next_scanline == s.cinfo.image_height &&
      !jpeg_guarded(s.trap, [&] { jpeg_finish_compress(&s.cinfo); }))
    return jpeg_compressor_failed;
  return 0;
}

}  // namespace

std::unique_ptr<image_codec_state> make_jpeg_writer() { return std::make_unique<jpeg_writer_state>(); }

int32_t jpeg_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                         const image_save_options& options) {
  auto& s = as_writer(state);
  if (options.quality > 100) return jpeg_bad_quality;
  s.cinfo.err = install_failure_trap(s.trap);
  if (!jpeg_guarded(s.trap, [&] { jpeg_CreateCompress(&s.cinfo, jpeg_library_version, sizeof s.cinfo); }))
    return jpeg_compressor_failed;
  s.created = true;
  bool ok = jpeg_guarded(s.trap, [&] {
    configure(s, stream, width, height, options);
    jpeg_start_compress(&s.cinfo, TRUE);
  });
  if (!ok) {
    jpeg_close_writer(state);
    return jpeg_compressor_failed;
  }
  s.row_stride = uint32_t(width) * uint32_t(s.cinfo.input_components);
  s.row.assign(s.row_stride, 0);
  return 0;
}

int32_t jpeg_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels) {
  auto& s = as_writer(state);
  if (count % 4 != 0) return jpeg_rows_not_whole_pixels;
  // A row may straddle calls: at a width of 100, a call with 150 pixels compresses one row and
  // leaves 50 pixels in the buffer for the next call.
  for (uint32_t offset = 0; offset < count; offset += 4) {
    if (s.cinfo.next_scanline >= s.cinfo.image_height) return jpeg_too_many_pixels;
    place_pixel(s, pixels + offset);
    if (s.row_fill < s.row_stride) continue;
    int32_t rc = compress_row(s);
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t jpeg_close_writer(image_codec_state& state) {
  auto& s = as_writer(state);
  // A partly filled row counts as missing: nine and a half rows out of 10 leave next_scanline at 9
  // and give jpeg_incomplete.
  int32_t rc = s.created && s.cinfo.next_scanline < s.cinfo.image_height ? jpeg_incomplete : 0;
  if (s.created) jpeg_destroy_compress(&s.cinfo);
  s.created = false;
  s.row = {};
  return rc;
}

}  // namespace tavrin
