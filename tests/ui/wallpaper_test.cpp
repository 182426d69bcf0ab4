/*
 * Checks that a wallpaper event changes the stored key only when it is complete and names the
 * current domain, and that a picture must have the byte count its size demands.
 */
#include "ui/wallpaper.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/bytes.h"

namespace tavrin {
namespace {

// Lays out the event as a four-byte number, the domain at byte 4 and sixteen key bytes from 8 to
// 23. The size must be at least 4; a smaller one than 24 cuts the key short.
std::vector<uint8_t> wallpaper_event(uint32_t domain, uint8_t key_byte, size_t size = 24) {
  std::vector<uint8_t> job(size, 0);
  put_u32le(job.data(), 4000710);
  if (size >= 8) put_u32le(job.data() + 4, domain);
  for (size_t i = 8; i < size && i < 24; ++i) job[i] = key_byte;
  return job;
}

TEST(Wallpaper, OnlyTheCurrentDomainsEventChangesTheKey) {
  struct change_case {
    uint32_t domain;
    uint8_t key_byte;
    size_t size;
    bool taken;
    uint8_t key_after;
  };
  // The rows share the stored key, so their order counts: the refused second and third must still
  // show the 0x11 of the first.
  const change_case cases[] = {
      {7, 0x11, 24, true, 0x11},   // the current domain
      {8, 0x22, 24, false, 0x11},  // another domain changes nothing
      {7, 0x33, 23, false, 0x11},  // a short event is not read
      {7, 0x00, 24, true, 0x00},   // a cleared wallpaper
  };
  for (const change_case& c : cases) {
    std::vector<uint8_t> job = wallpaper_event(c.domain, c.key_byte, c.size);
    EXPECT_EQ(wallpaper_changed(job.data(), job.size(), 7), c.taken) << c.domain << " " << c.size;
    EXPECT_EQ(wallpaper_key()[0], c.key_after);
    EXPECT_EQ(wallpaper_key()[15], c.key_after);
  }
}

TEST(Wallpaper, APictureOfTheWrongByteCountStopsTheProgram) {
  const uint8_t pixels[12] = {};
  // 2 x 2 x 4 is 16, not 12, so the call must abort; gtest runs it in a child process. The same 12
  // bytes fit 3 x 1 x 4 and are accepted below.
  EXPECT_DEATH(set_main_window_wallpaper(pixels, sizeof pixels, 2, 2), "width x height x 4");
  set_main_window_wallpaper(pixels, sizeof pixels, 3, 1);
  set_default_wallpaper();
}

}  // namespace
}  // namespace tavrin
