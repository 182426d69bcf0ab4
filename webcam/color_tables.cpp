// webcam/color_tables.cpp: the colour conversion tables.
#include "webcam/color_tables.h"

namespace tavrin {

namespace {

rgb_to_ycc_tables build_rgb_to_ycc() {
  rgb_to_ycc_tables t{};
  for (int32_t i = 0; i < 256; ++i) {
    t.y_r[i] = fix16(0.299) * i;
    t.y_g[i] = fix16(0.587) * i;
    // The terms that do not depend on the colour are folded into the blue table: 32768 rounds and
    // 128 * 65536 centres the result. White sums to 65536 * 255 + 32768 - 8388608 = 8355840, and
    // >> 16 gives 127.
    t.y_b[i] = fix16(0.114) * i + 32768 - 128 * 65536;
    // One less than a half, to keep the top value in range: pure red gives 32768 * 255 + 32767 =
    // 8388607, which >> 16 is 127, where a full half would give 128.
    t.cr_r[i] = fix16(0.5) * i + 32767;
    t.cr_g[i] = -fix16(0.41869) * i;
    t.cr_b[i] = -fix16(0.08131) * i;
    t.cb_r[i] = -fix16(0.16874) * i;
    t.cb_g[i] = -fix16(0.33126) * i;
    t.cb_b[i] = fix16(0.5) * i + 32767;
  }
  return t;
}

ycc_to_rgb_tables build_ycc_to_rgb() {
  ycc_to_rgb_tables t{};
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v = i - 128;
    t.r_cr[i] = (fix16(1.402) * v + 32768) >> 16;
    t.b_cb[i] = (fix16(1.772) * v + 32768) >> 16;
    // The green parts keep their fraction bits because they are summed before the shift; the
    // rounding half is therefore in only one of them.
    t.g_cr[i] = -fix16(0.71414) * v;
    t.g_cb[i] = -fix16(0.34414) * v + 32768;
  }
  return t;
}

}  // namespace

const rgb_to_ycc_tables& make_rgb_to_ycc_tables() {
  static const rgb_to_ycc_tables tables = build_rgb_to_ycc();
  return tables;
}

const ycc_to_rgb_tables& make_ycc_to_rgb_tables() {
  static const ycc_to_rgb_tables tables = build_ycc_to_rgb();
  return tables;
}

}  // namespace tavrin
