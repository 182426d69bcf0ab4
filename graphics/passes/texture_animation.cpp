/*
 * Converts an animation record and the frame clock into six uv values and brackets a draw with
 * setting and clearing them. The phase is computed in integers from the clock alone, so only a
 * play-once strip keeps progress, in its own mode bits. The scale factors are stored less one,
 * which makes six zeros the identity. A single applied_mode remembers the last apply, so each
 * apply needs its reset before the next one.
 */
#include "graphics/passes/texture_animation.h"

#include <cmath>

#include "graphics/passes/pass_calls.h"

namespace tavrin {

namespace {

constexpr uint32_t phase_range = 1u << 27;
constexpr float two_to_minus_22 = 1.0f / 4194304.0f;
constexpr float two_to_minus_27 = 1.0f / 134217728.0f;
constexpr double degree_per_phase = 1.300371626015253e-10;  // 2 pi / 360 / 2^27

enum uv_index { fact_u_min_1, fact_v_min_1, fact_u, fact_v, ofs_u, ofs_v };

uint8_t applied_mode = 0;  // the mode of the last apply, until its reset

float finite_or_zero(float p) { return std::isfinite(p) ? p : 0.0f; }

// integer(p x 1048), held within 32 bits.
int32_t phase_step(float p) {
  // Held at the limits because converting an out-of-range double to an integer is undefined. A p
  // of 1 gives 1048 phase units per millisecond.
  const double s = double(finite_or_zero(p)) * 1048.0;
  if (s >= 2147483647.0) return 2147483647;
  if (s <= -2147483648.0) return -2147483647 - 1;
  return int32_t(s);
}

void strip_frames(texture_animation& a, uint32_t t, float values[6]) {
  const float frames_value = finite_or_zero(a.p0);
  const int32_t n = frames_value >= 2147483647.0f ? 2147483647 : int32_t(frames_value);
  if (n <= 0) return;
  const bool ping_pong = (a.mode & animation_ping_pong) != 0;
  int32_t frame = int32_t(double(animation_phase(a.p1, t, ping_pong)) * n * two_to_minus_27);
  // A ping-pong phase can reach 2^27 itself, which would give frame 4 of a 4-frame strip; the last
  // frame is 3.
  if (frame >= n) frame = n - 1;
  if (a.mode & animation_play_once) {
    if (frame == 0) {
      if (a.mode & animation_left_frame_0) {
        a.mode = 0;  // back at frame 0 after playing: the strip stops
        a.p1 = 0;
      } else {
        a.mode |= animation_passed_frame_0;
      }
    } else if (!(a.mode & animation_passed_frame_0)) {
      frame = 0;  // not started yet: frame 0 until the clock passes it
    } else {
      a.mode |= animation_left_frame_0;
    }
  }
  // With 4 frames at half phase, frame 2 shows: the v scale is 1/4, stored as -0.75, and the
  // offset 0.5.
  values[fact_v_min_1] = 1.0f / float(n) - 1.0f;
  values[ofs_v] = float(frame) / float(n);
}

}  // namespace

uint32_t animation_phase(float p, uint32_t t, bool ping_pong) {
  // A negative step wraps to a large unsigned value and so runs the phase backwards.
  const uint32_t product = uint32_t(phase_step(p)) * t;  // modulo 2^32, a multiple of both ranges
  if (!ping_pong) return product % phase_range;
  const uint32_t folded = product % (2 * phase_range);
  return folded >= phase_range ? 2 * phase_range - folded : folded;
}

uv_transform texture_animation_values(texture_animation& a, uint32_t t) {
  uv_transform out;
  float* v = out.values;
  const bool ping_pong = (a.mode & animation_ping_pong) != 0;
  const float p0 = finite_or_zero(a.p0);
  switch (a.mode & animation_kind_bits) {
    case 1:
      v[ofs_u] = p0;
      v[ofs_v] = finite_or_zero(a.p1);
      break;
    case 2:
      // The phase spans 32 whole texture widths, so its wrap lands on an integer offset and does
      // not show on a repeating texture. A p of 1 scrolls about a quarter width per second.
      v[ofs_u] = float(animation_phase(a.p0, t, false)) * two_to_minus_22;
      v[ofs_v] = float(animation_phase(a.p1, t, false)) * two_to_minus_22;
      break;
    case 3:
      strip_frames(a, t, v);
      break;
    case 4: {
      // A full phase turns by p0 degrees: p0 = 90 at half phase gives 45 degrees.
      const double angle = double(animation_phase(a.p1, t, ping_pong)) * p0 * degree_per_phase;
      v[fact_u] = float(-std::sin(angle));
      v[fact_v] = float(std::sin(angle));
      v[fact_u_min_1] = v[fact_v_min_1] = float(std::cos(angle) - 1.0);
      break;
    }
    case 5:
      // The scale is 2^(p0 x phase fraction), so p0 = 1 grows from 1 to 2.
      v[fact_u_min_1] = v[fact_v_min_1] =
          float(std::exp2(double(animation_phase(a.p1, t, ping_pong)) * p0 * two_to_minus_27) - 1.0);
      break;
    default:
      break;
  }
  return out;
}

void apply_texture_animation(texture_animation& animation) {
  // Copied first, because computing the values may clear the record's mode while this draw still
  // needs its transform.
  const uint8_t mode = animation.mode;
  if (mode == 0) return;
  const uv_transform uv = texture_animation_values(animation, gpu().frame_clock());
  if (mode & animation_kind_bits) gpu().set_uv_transform(uv.values);
  if (mode & animation_clock) gpu().set_texture_animation(true, 1.0f, 1.0f);
  applied_mode = mode;
}

void reset_texture_animation(const texture_animation& animation) {
  // A strip that stopped while applied has cleared its mode: reset what was applied.
  const uint8_t mode = animation.mode | applied_mode;
  applied_mode = 0;
  if (mode & animation_kind_bits) {
    const float zeros[6] = {};
    gpu().set_uv_transform(zeros);
  }
  if (mode & animation_clock) gpu().set_texture_animation(false, 1.0f, 1.0f);
}

}  // namespace tavrin
