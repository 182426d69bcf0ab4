/*
 * Checks loading from memory, the byte stream under it and the output stream that collects a
 * written file. One whole load gives the reference pixels; a handle opened on the same bytes must
 * then hand out the same ones in small reads until it is closed, after which reads on it are
 * refused. The stream tests need no picture: they move the position to and past the ends and check
 * what each call returns and what the closed output holds.
 */
#include <gtest/gtest.h>

#include <random>

#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/output_stream.h"
#include "tests/images/png_builder.h"
#include "tests/images/png_oracle.h"

namespace tavrin {
namespace {

using test::bytes;

// Each pixel tells its place: pixel (1, 1) is 40, 50, 7, 201, so swapped rows, columns or channels
// show. The values wrap in larger pictures, red from x = 7 on.
bytes small_png(uint32_t w, uint32_t h) {
  test::libpng_picture p;
  p.width = w;
  p.height = h;
  for (uint32_t y = 0; y < h; ++y) {
    bytes row;
    for (uint32_t x = 0; x < w; ++x) row.insert(row.end(), {uint8_t(x * 40), uint8_t(y * 50), 7, uint8_t(200 + x)});
    p.rows.push_back(row);
  }
  return test::libpng_write(p);
}

TEST(ImageReading, TooShortOrUnknownInput) {
  const uint8_t two[2] = {0x89, 0x50};
  rgba_image image;
  // A leftover width, so that the 0 below can only come from the failed load clearing it.
  image.width = 5;
  EXPECT_EQ(load_image_from_memory(two, 2, image), image_unknown_format);
  EXPECT_EQ(image.width, 0u);
  EXPECT_TRUE(image.pixels.empty());
  const uint8_t text[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(load_image_from_memory(text, 4, image), image_unknown_format);
  // "B" without the bitmap signature goes to the BMP reader, which refuses it;
  // "I" and "M" go to the TIFF reader, which finds its 8-byte header short.
  struct first_byte_case {
    uint8_t first;
    int32_t code;
  } firsts[] = {{'B', image_unknown_format}, {'I', image_short_read}, {'M', image_short_read}};
  for (const first_byte_case& c : firsts) {
    const uint8_t other[4] = {c.first, 0, 0, 0};
    EXPECT_EQ(load_image_from_memory(other, 4, image), c.code) << c.first;
    EXPECT_EQ(image.width, 0u);
  }
}

TEST(ImageReading, PiecewiseRequestsMatchOneRequest) {
  bytes file = small_png(2, 2);
  rgba_image whole;
  ASSERT_EQ(load_image_from_memory(file.data(), file.size(), whole), 0);
  image_handle record;
  ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
  uint32_t w = 0, h = 0;
  get_image_info(record, w, h);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  image_details details;
  get_image_file_info(record, details);
  EXPECT_EQ(details.alpha_kind, alpha_channel);
  uint8_t six[6] = {9, 9, 9, 9, 9, 9};
  // Six bytes are one and a half pixels. The call is refused and the buffer zeroed, but no pixel
  // is used up: the four reads below still start at the first one.
  EXPECT_EQ(read_image(record, six, 6), image_not_whole_pixels);
  EXPECT_EQ(bytes(six, six + 6), bytes(6, 0));
  bytes pieces;
  for (int i = 0; i < 4; ++i) {
    uint8_t pixel[4];
    ASSERT_EQ(read_image(record, pixel, 4), 0);
    pieces.insert(pieces.end(), pixel, pixel + 4);
  }
  EXPECT_EQ(pieces, whole.pixels);
  uint8_t fifth[4];
  EXPECT_EQ(read_image(record, fifth, 4), image_past_end);
  EXPECT_EQ(next_image_frame(record), 1);
  EXPECT_EQ(close_image(record), 0);
  EXPECT_FALSE(record.codec);
  EXPECT_FALSE(byte_stream_is_open(record.input));
  EXPECT_EQ(next_image_frame(record), image_not_open);
  EXPECT_EQ(read_image(record, fifth, 4), image_not_open);
}

TEST(ImageReading, CloseAfterAFailedReadStillCloses) {
  bytes file = small_png(3, 3);
  file.back() ^= 1;  // the CRC of IEND, read only while decoding
  image_handle record;
  ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0);
  bytes pixels(36);
  EXPECT_LT(read_image(record, pixels.data(), 36), 0);
  EXPECT_EQ(pixels, bytes(36, 0));  // nothing of a failed decoding is handed out
  EXPECT_EQ(close_image(record), 0);
  EXPECT_FALSE(record.codec);
  EXPECT_FALSE(byte_stream_is_open(record.input));
}

TEST(ByteStream, SeekBounds) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  byte_stream stream;
  open_image_stream(stream, data, 5);
  // The last argument is the origin: 0 the start, 1 the current position, 2 the end.
  EXPECT_EQ(stream_seek(stream, 2, 0), 2);
  // Position 5, the end, can be reached but 6 cannot; a refused seek leaves the position alone.
  EXPECT_EQ(stream_seek(stream, 6, 0), -1);
  EXPECT_EQ(stream.position, 2u);
  EXPECT_EQ(stream_seek(stream, -3, 1), -1);
  EXPECT_EQ(stream_seek(stream, 0, 2), 5);
  uint8_t b;
  EXPECT_EQ(stream_read(stream, 1, &b), 0);
  EXPECT_EQ(stream_seek(stream, -5, 2), 0);
  uint8_t buffer[8];
  EXPECT_EQ(stream_read(stream, 8, buffer), 5);
}

TEST(OutputStream, GrowthSeeksAndResult) {
  output_stream stream;
  open_memory_output(stream);
  EXPECT_EQ(stream.buffer->size(), 1024u);
  bytes data(1500, 0xAB);
  EXPECT_EQ(stream_write(stream, 1500, data.data()), 1500);
  EXPECT_EQ(stream.buffer->size(), 8192u);
  EXPECT_EQ(stream_seek_output(stream, -1, 0), -1);
  EXPECT_EQ(stream.position, 1500u);
  // The end is that of the 1500 bytes written, not of the 8192 in the buffer, so the target is
  // 1600. Unlike the input stream, this one may go past its end.
  EXPECT_EQ(stream_seek_output(stream, 100, 2), 1600);
  EXPECT_EQ(stream.size, 1500u);  // seeking alone does not lengthen the result
  // Written at 1600, this byte makes the length 1601, and the gap from 1500 to 1599 reads as
  // zeros.
  EXPECT_EQ(stream_write_u8(0x11, stream), 0);
  EXPECT_EQ(stream_seek_output(stream, 0, 0), 0);
  EXPECT_EQ(stream_write_u32_le(0x04030201, stream), 0);
  int32_t status = 0;
  auto result = close_output_stream(stream, status);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 1601u);
  EXPECT_EQ((*result)[0], 1);
  EXPECT_EQ((*result)[3], 4);
  EXPECT_EQ((*result)[4], 0xAB);
  EXPECT_EQ((*result)[1550], 0);
  EXPECT_EQ((*result)[1600], 0x11);
  EXPECT_FALSE(output_stream_is_open(stream));

  open_memory_output(stream);
  stream_write(stream, 3, data.data());
  // A negative status passed to the close drops the three bytes and gives no result.
  status = -3;
  EXPECT_FALSE(close_output_stream(stream, status));
}

}  // namespace
}  // namespace tavrin
