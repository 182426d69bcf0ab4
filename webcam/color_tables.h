// webcam/color_tables.h: per-byte tables of the YCbCr conversion with 16
// fraction bits, built once for the life of the process (the first caller
// builds them; C++ static initialisation makes a concurrent caller wait).
#pragma once
#include <cstdint>

namespace tavrin {

// FIX(x) = trunc(x * 65536 + 0.5).
constexpr int32_t fix16(double x) { return int32_t(x * 65536.0 + 0.5); }

struct rgb_to_ycc_tables {
  // Summed and shifted right by 16: Y - 128, Cr and Cb, all centred on 0.
  int32_t y_r[256], y_g[256], y_b[256];
  int32_t cr_r[256], cr_g[256], cr_b[256];
  int32_t cb_r[256], cb_g[256], cb_b[256];
};

struct ycc_to_rgb_tables {
  int32_t r_cr[256];  // added to Y
  int32_t b_cb[256];  // added to Y
  int32_t g_cr[256];  // (g_cr + g_cb) >> 16 added to Y
  int32_t g_cb[256];
};

const rgb_to_ycc_tables& make_rgb_to_ycc_tables();
const ycc_to_rgb_tables& make_ycc_to_rgb_tables();

}  // namespace tavrin
