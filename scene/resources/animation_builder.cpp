/*
 * Expands an animation container into a built_animation and adjusts the finished result.
 * build_animation reads through a single cursor in container order, and the order matters: the
 * header gives the frame count and the joint list the track count, which together size the key
 * arrays. Counts are checked against the remaining bytes or the key limit before anything is
 * allocated for them. The other two public functions run afterwards and change only header bytes:
 * one shortens a loop, the other clears a flag.
 */
#include "scene/resources/animation_builder.h"

#include <cstring>

#include "foundation/bytes.h"
#include "scene/resources/byte_cursor.h"
#include "scene/resources/rotation_packing.h"

namespace tavrin {

namespace {

constexpr uint32_t position_key_size = 12;
constexpr uint32_t rotation_run_size = 12;

// The two animations whose player flag is cleared. Their signatures belong
// to the world's content and are not known here: the zero signature, which
// no acquisition ever asks for, stands for both.
constexpr resource_signature special_animations[2] = {};

int32_t header_i32(const built_animation& a, uint32_t at) { return get_i32le(a.header.data() + at); }

// Version 1 stores the fields in another order: bytes 8..25 come first, then duration and frame
// count, which go to 0 and 4. It has no byte 26, which stays 0 from the reset in build_animation.
bool read_header(byte_cursor& cursor, uint32_t version, built_animation& a) {
  if (version >= 2) return cursor.copy(a.header.data(), animation_header_at::size);
  if (!cursor.skip(2) || !cursor.copy(a.header.data() + 8, 18)) return false;
  return cursor.copy(a.header.data(), 4) && cursor.copy(a.header.data() + 4, 4);
}

bool frame_time_legal(const built_animation& a) {
  const int32_t frames = header_i32(a, animation_header_at::frame_count);
  const uint32_t duration = get_u32le(a.header.data() + animation_header_at::duration);
  // The frame count is known to be positive before the cast. At least one millisecond per frame is
  // required: 10 frames with a duration of 9 are refused.
  return frames > 0 && duration >= uint32_t(frames);
}

bool read_joints(byte_cursor& cursor, built_animation& a) {
  uint32_t n = 0;
  // Each joint takes one byte, so a count above the remaining bytes is refused before the resize.
  if (!cursor.u32(n) || n > cursor.left()) return false;
  a.joints.resize(n);
  if (!cursor.copy(a.joints.data(), n)) return false;
  for (uint8_t joint : a.joints)
    if (joint >= mesh_joint_limit) return false;
  return true;
}

// Writes keys track by track into the frame-major array.
class run_writer {
 public:
  // The vector must already have its final size; the writer fills it and never grows it.
  run_writer(std::vector<uint32_t>& keys, uint64_t tracks) : keys_(keys), tracks_(tracks) {}
  bool write(uint32_t key) {
    if (written_ >= keys_.size()) return false;
    keys_[size_t(cursor_)] = key;
    ++written_;
    cursor_ += tracks_;
    // Past the last frame the cursor returns to the top of the next track. With 2 tracks and 3
    // frames the indices run 0, 2, 4, then 1, 3, 5.
    if (cursor_ >= keys_.size()) cursor_ = ++column_;
    return true;
  }

 private:
  std::vector<uint32_t>& keys_;
  uint64_t tracks_;
  uint64_t written_ = 0, cursor_ = 0, column_ = 0;
};

bool expand_rotation_runs(byte_cursor& cursor, built_animation& a) {
  uint32_t m = 0;
  // This check covers all the runs, so the reads in the loop cannot fail and their results are not
  // tested.
  if (!cursor.u32(m) || uint64_t(m) * rotation_run_size > cursor.left()) return false;
  run_writer writer(a.rotation_keys, a.joints.size());
  quat previous;
  uint32_t between = 0;
  for (uint32_t i = 0; i < m; ++i) {
    uint64_t packed = 0;
    uint32_t count = 0;
    cursor.u64(packed);
    cursor.u32(count);
    quat q;
    unpack_rotation(packed, q);
    // A run's count applies to the gap before the next run. A count of 3 gives a step of 0.25:
    // keys at 0.25, 0.5 and 0.75, then the next run's own rotation. The sum is 64-bit so that the
    // largest count does not wrap to zero. The first run has no gap, so previous is not used
    // before it is set.
    const float step = 1.0f / float(uint64_t(between) + 1);
    for (uint32_t j = 1; j <= between; ++j) {
      quat in_between;
      quat_slerp(previous, q, float(j) * step, in_between);
      // A huge count ends here as soon as the array is full, which bounds the loop.
      if (!writer.write(pack_rotation32(in_between))) return false;
    }
    if (!writer.write(pack_rotation32(q))) return false;
    previous = q;
    between = count;
  }
  return true;
}

bool read_rotations(byte_cursor& cursor, uint32_t version, built_animation& a) {
  const uint64_t keys = uint64_t(a.joints.size()) * uint64_t(header_i32(a, animation_header_at::frame_count));
  if (keys > animation_key_limit) return false;
  // Versions below 4 store each key in 4 bytes, so the size is checked up front and the reads
  // below cannot fail. Version 4 runs expand, and the writer checks them instead.
  if (version < 4 && keys * 4 > cursor.left()) return false;
  a.rotation_keys.assign(size_t(keys), 0);
  if (version == 4) return expand_rotation_runs(cursor, a);
  for (uint32_t& key : a.rotation_keys) cursor.u32(key);
  return true;
}

// The keys are frame-major, so a frame's rotations lie together from index f x n and one
// comparison covers all tracks.
bool rotation_rows_equal(const built_animation& a, int32_t f, int32_t g) {
  const size_t n = a.joints.size();
  return n == 0 || std::memcmp(a.rotation_keys.data() + size_t(f) * n, a.rotation_keys.data() + size_t(g) * n, n * 4) == 0;
}

}  // namespace

// On false the animation may be partly filled and must not be used.
bool build_animation(built_animation& a, const uint8_t* data, size_t size) {
  a = built_animation{};
  byte_cursor cursor(data, size);
  uint32_t version = 0;
  if (!cursor.u32(version) || version < 1 || version > 4) return false;
  if (!read_header(cursor, version, a)) return false;
  // Versions 1 and 2 loop to the last frame: the frame count replaces whatever the header held as
  // loop end.
  if (version < 3) std::memcpy(a.header.data() + animation_header_at::loop_end, a.header.data() + animation_header_at::frame_count, 4);
  if (!frame_time_legal(a)) return false;
  if (!read_joints(cursor, a)) return false;
  const uint64_t frames = uint64_t(header_i32(a, animation_header_at::frame_count));
  if (frames * position_key_size > cursor.left()) return false;
  a.position_keys.resize(size_t(frames) * position_key_size);
  cursor.copy(a.position_keys.data(), a.position_keys.size());
  if (!read_rotations(cursor, version, a)) return false;
  return cursor.at_end();
}

// The loop end is exclusive. A loop from 0 to 30 whose frame 29 equals frame 0 becomes 0 to 29, so
// the same pose is not shown twice at the wrap. The keys themselves stay.
void drop_repeated_loop_frame(built_animation& a) {
  const int32_t first = header_i32(a, animation_header_at::loop_start);
  const int32_t end = header_i32(a, animation_header_at::loop_end);
  const int32_t frames = header_i32(a, animation_header_at::frame_count);
  // A loop of one frame is left alone: its first and last frame are the same, and shortening it
  // would leave it empty.
  if (first < 0 || first >= end || end > frames || first + 1 == end) return;
  if (size_t(frames) * position_key_size > a.position_keys.size()) return;
  if (size_t(frames) * a.joints.size() > a.rotation_keys.size()) return;
  const int32_t last = end - 1;
  if (std::memcmp(&a.position_keys[size_t(first) * position_key_size], &a.position_keys[size_t(last) * position_key_size],
                  position_key_size) != 0)
    return;
  if (!rotation_rows_equal(a, first, last)) return;
  put_i32le(a.header.data() + animation_header_at::loop_end, last);
}

void clear_flag_of_special_animations(const resource_signature& signature, built_animation& a) {
  for (const resource_signature& special : special_animations)
    if (signature == special) a.header[animation_header_at::special_flag] = 0;
}

}  // namespace tavrin
