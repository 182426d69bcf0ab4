// Picture uploads through the action: size limits, pictures that do not
// decode or declare a huge size, fitting and recompression, small PNGs kept,
// one stored copy per content, the day-long upload link, and the hourly
// limit per address. Also the one-time filtering of texts stored before.
#include "web/picture_uploads.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "images/image_reader.h"
#include "tests/images/png_oracle.h"
#include "tests/web/forum_action_fixture.h"
#include "web/stored_text_refilter.h"

namespace tavrin::test {
namespace {

// Sends pictures straight to upload_picture as multipart requests, then reads the link and image
// tables back to see what was kept. Each test starts with cleared upload counts and one stored
// guest, so link numbers and counts can be predicted. noisy_png sets how well a picture compresses
// through its noise strength, and newest_picture joins the stored pages again. The tests move a
// clock of their own to reach the expiry and the hourly limit. The last test makes no upload: it
// plants unfiltered texts in message rows and runs the filter over them twice.
const visitor uploader{.user = 100, .active_periods = 0};

// An RGB PNG whose pixels are noise of the given strength over a gradient.
std::string noisy_png(uint32_t width, uint32_t height, int noise) {
  libpng_picture p;
  p.width = width;
  p.height = height;
  p.colour_type = PNG_COLOR_TYPE_RGB;
  p.compression_level = 1;
  // The fixed seed makes equal arguments give equal bytes, so a test can build the same content
  // again.
  std::mt19937 random(7);
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row(width * 3);
    // x / 3 is the pixel's column, so the three channels of a pixel share one gradient value and
    // differ by noise alone. Noise 0 skips the modulo, which would divide by zero. Noise 256 makes
    // each byte random, and the file hardly compresses.
    for (uint32_t x = 0; x < width * 3; ++x)
      row[x] = uint8_t((x / 3 + y) / 8 + (noise ? random() % noise : 0));
    p.rows.push_back(std::move(row));
  }
  std::vector<uint8_t> file = libpng_write(p);
  return std::string(file.begin(), file.end());
}

class PictureUploads : public ForumActionTest {
 protected:
  void SetUp() override {
    ForumActionTest::SetUp();
    // The counts are kept outside the test object, so they are cleared at both ends: no test
    // inherits uploads from another.
    reset_upload_counts();
    put_web_user(uploader);
    become(uploader);
  }
  void TearDown() override {
    reset_upload_counts();
    ForumActionTest::TearDown();
  }

  // Side "1" asks for the reply that sets the opener window's background; "0" asks for an IMG tag.
  // The return value is the text written by the action.
  std::string upload(const std::string& file, const std::string& side = "0") {
    built_request b;
    multipart(b, {{"side", side}, {"thefile", file}});
    return gathered([&](tcp_handler& c) { upload_picture(visitor_handler, c, b.request); });
  }
  // The stored bytes of the newest upload link.
  static std::string newest_picture(uint8_t* link = nullptr) {
    server_transaction t;
    uint8_t row[forum_link_row_size] = {};
    // The highest "seq" is the newest link. With no link at all the result is an empty string,
    // which differs from any stored picture.
    if (!find_row(server_tables[table_forum_link], row, sizeof row, search_last, "seq")) return "";
    if (link) std::memcpy(link, row, sizeof row);
    std::string bytes;
    uint8_t page[forum_image_row_size];
    // Pages are keyed by content signature and a number from 0, and the first missing number ends
    // the picture. The buffer carries the key in and the row out, so it is cleared and keyed again
    // for each page.
    for (uint32_t n = 0;; ++n) {
      std::memset(page, 0, sizeof page);
      std::memcpy(page + forum_image_sig, row + forum_link_sig, 16);
      put_u32le(page + forum_image_page, n);
      if (!find_row(server_tables[table_forum_image], page, sizeof page, search_equal, "PRIMARY"))
        break;
      // Each page row holds the size of the whole picture, not of its own part. With a page size
      // of P and a picture of 2P + 5 bytes, pages 0 and 1 give P bytes each and page 2 gives the
      // last 5.
      size_t size = get_u32le(page + forum_image_size);
      bytes.append(reinterpret_cast<char*>(page + forum_image_bytes),
                   std::min<size_t>(forum_image_page_bytes, size - n * forum_image_page_bytes));
    }
    return bytes;
  }
};

TEST_F(PictureUploads, RefusalsAndErrorPages) {
  const std::string error = "<html><head><title>ERROR</title></head><body><h1>";
  // These 20 MiB of 'x' are no picture either, so the answer "too large" also shows that size is
  // judged before the content is decoded.
  EXPECT_EQ(upload(std::string(20u << 20, 'x')), error + "too large</h1></body></html>");
  EXPECT_EQ(upload("This is a plain text file, not a picture.\n"),
            error + "illegal image</h1></body></html>");
  // A small PNG whose header declares 60000 x 60000 pixels.
  std::string huge = noisy_png(4, 4, 0);
  // In a PNG the width is at bytes 16 to 19 and the height at 20 to 23, high byte first: 0xEA60 is
  // 60000.
  huge[16] = 0, huge[17] = 0, huge[18] = char(0xEA), huge[19] = 0x60;
  huge[20] = 0, huge[21] = 0, huge[22] = char(0xEA), huge[23] = 0x60;
  // The header checksum covers 17 bytes from offset 12: the 4-byte chunk type and 13 bytes of
  // data. It is renewed so that the refusal comes from the declared size and not from a damaged
  // chunk.
  uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17));
  huge[29] = char(crc >> 24), huge[30] = char(crc >> 16), huge[31] = char(crc >> 8), huge[32] = char(crc);
  EXPECT_EQ(upload(huge), error + "illegal image</h1></body></html>");
  EXPECT_EQ(upload(""), "");  // an empty part: nothing
  server_transaction t;
  // None of the four uploads above may leave a link row or a temporary file behind.
  EXPECT_EQ(count_rows(table_forum_link, forum_link_row_size, "seq"), 0u);
  EXPECT_EQ(folder_here_.count_files_ending(".tmp"), 0);
}

TEST_F(PictureUploads, FittingRecompressionAndKeptFiles) {
  // The ratio is kept: 3000 x 1500 shrinks by 2500 / 3000 to 2500 x 1250, and 1000 x 4000 is
  // halved to 500 x 2000. For 100000 x 1 the scaled height would fall below one pixel, so it is
  // held at 1.
  uint32_t w = 3000, h = 1500;
  fit_size(w, h);
  EXPECT_EQ(w, 2500u);
  EXPECT_EQ(h, 1250u);
  w = 1000, h = 4000;
  fit_size(w, h);
  EXPECT_EQ(w, 500u);
  EXPECT_EQ(h, 2000u);
  w = 100000, h = 1;
  fit_size(w, h);
  EXPECT_EQ(h, 1u);

  std::string big = noisy_png(3000, 1500, 24);
  std::string reply = upload(big);
  std::string stored = newest_picture();
  rgba_image decoded;
  ASSERT_EQ(load_image_from_memory(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), decoded), 0);
  // Which file is smaller depends on the JPEG encoder, so both outcomes are accepted, each with
  // its own size check.
  if (stored == big) {
    EXPECT_EQ(decoded.width, 3000u);  // the JPEG would have been larger
  } else {
    EXPECT_EQ(uint8_t(stored[0]), 0xFF);  // JPEG
    EXPECT_EQ(decoded.width, 2500u);
    EXPECT_EQ(decoded.height, 1250u);
    EXPECT_LE(stored.size(), big.size());
  }
  // The tag must give the size of the stored picture, which may differ from the uploaded one.
  EXPECT_NE(reply.find("<IMG src=/img/1.jpg width=" + std::to_string(decoded.width) +
                       " height=" + std::to_string(decoded.height) + ">"),
            std::string::npos);

  // 370 x 360 x 3 is 399600 raw bytes, and full noise keeps the file near that. The two asserts
  // make sure it is large yet within the limit for PNGs kept as they are.
  std::string kept = noisy_png(370, 360, 256);
  ASSERT_GT(kept.size(), 380000u);
  ASSERT_LE(kept.size(), kept_png_limit);
  std::string side = upload(kept, "1");
  EXPECT_NE(side.find("opener.oCol.value = '2';  opener.oDiv.style.cssText = "
                      "'background-image:url(/img/2.jpg)'"),
            std::string::npos);
  // Kept means byte for byte, although the link above ends in .jpg.
  EXPECT_EQ(newest_picture(), kept);
}

TEST_F(PictureUploads, OneCopyPerContentLinksExpireAndHourlyLimit) {
  std::string picture = noisy_png(40, 30, 0);
  upload(picture);
  upload(picture);
  {
    server_transaction t;
    EXPECT_EQ(count_rows(table_forum_link, forum_link_row_size, "seq"), 2u);
    EXPECT_EQ(count_rows(table_forum_image, forum_image_row_size, "PRIMARY"), 1u);
    uint8_t page[forum_image_row_size] = {};
    ASSERT_TRUE(find_row(server_tables[table_forum_image], page, sizeof page, search_first, "PRIMARY"));
    EXPECT_EQ(get_u32le(page + forum_image_ref_count), 2u);
  }
  advance_days(1);
  // One tick of 100 ns past the full day puts the first upload beyond its age limit.
  test_filetime() += 1;
  upload(noisy_png(41, 30, 0));  // the oldest upload, a day old, goes
  {
    server_transaction t;
    // Two old links, less one removed, plus the new one: a single upload clears just one old link
    // here.
    EXPECT_EQ(count_rows(table_forum_link, forum_link_row_size, "seq"), 2u);
    uint8_t page[forum_image_row_size] = {};
    ASSERT_TRUE(find_row(server_tables[table_forum_image], page, sizeof page, search_first, "PRIMARY"));
  }
  // Clears the uploads made above, so that the next 30 fill the limit exactly and the 31st is
  // refused.
  reset_upload_counts();
  for (int n = 0; n < 30; ++n) ASSERT_NE(upload(picture).find("<IMG"), std::string::npos) << n;
  EXPECT_EQ(upload(picture),
            "<html><head><title>ERROR</title></head><body><h1>too many uploads</h1></body></html>");
  // 3600 seconds of 10,000,000 ticks each.
  test_filetime() += 36000000000ull;  // an hour later
  EXPECT_NE(upload(picture).find("<IMG"), std::string::npos);
}

TEST_F(PictureUploads, TextsStoredBeforeAreFilteredOnce) {
  put_panel(1, 1, 6, 6);
  put_discussion(1, 1, {100, 100});
  {
    server_transaction t;
    // Gives message 1 of discussion 1 a picture link of its own. It must get number 1, because the
    // first text names /img/1.jpg.
    uint8_t own[forum_link_row_size] = {};
    own[forum_link_typ] = forum_link_message;
    put_u32le(own + forum_link_link, forum_domain);
    put_u32le(own + forum_link_link + 4, 1);
    put_u32le(own + forum_link_link + 8, 1);
    std::vector<uint8_t> picture(10, 1);
    signature sig = store_forum_image(picture.size(), picture.data());
    std::memcpy(own + forum_link_sig, sig.bytes, 16);
    EXPECT_EQ(insert_forum_link(own), 1u);
    const std::string texts[2] = {"<b onclick=alert(1)>x</b><img src='/img/1.jpg'>",
                                  "<a href='javascript:alert(1)'>y</a>"};
    for (uint32_t n = 1; n <= 2; ++n) {
      uint8_t m[message_row_size];
      ASSERT_TRUE(read_message(1, n, m));
      // Writes the raw text and points the message row at it, going round the post action, so the
      // markup is still unfiltered.
      put_u64le(m + message_text_id, store_message_text(reinterpret_cast<const uint8_t*>(texts[n - 1].data()),
                                                        texts[n - 1].size()));
      update_row(server_tables[table_message], m, sizeof m, "msg");
    }
  }
  // The first run reports both texts, the second none.
  EXPECT_EQ(filter_stored_texts_once(), 2u);
  EXPECT_EQ(filter_stored_texts_once(), 0u);
  server_transaction t;
  uint8_t m[message_row_size];
  ASSERT_TRUE(read_message(1, 1, m));
  EXPECT_EQ(read_message_text(get_u64le(m + message_text_id)), "<b>x</b><img src='/img/1.jpg'>");
  ASSERT_TRUE(read_message(1, 2, m));
  EXPECT_EQ(read_message_text(get_u64le(m + message_text_id)), "<a>y</a>");
}

}  // namespace
}  // namespace tavrin::test
