/*
 * Runs the client's 3D sound as one pass per rendered frame over a table of slots: finished slots
 * are dropped, queued events become played slots, missing records are fetched, and the slots are
 * summed into a float stereo buffer that is clipped and handed to the speaker. The slots, the
 * world hooks, the mixing clock and the buffers share one mixer_state. Scene calls attach, detach
 * or move slots between passes, and the next pass picks up the change. start_positional_sounds
 * must come first, since the update does nothing until the buffers and the output exist.
 */
#include "audio/positional/positional_sound.h"

#include <algorithm>
#include <cmath>

#include "audio/positional/sound_event.h"
#include "audio/speaker_output.h"
#include "client/core/preferences.h"
#include "client/core/setting_events.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

constexpr uint32_t frames_per_chunk = 441;  // 10 ms at 44100 Hz
constexpr uint32_t attachment_max_distance = 64;
// Metres beyond the hearing distance at which events are still accepted and ambient records
// already fetched, so a sound is ready before the listener comes into range.
constexpr float distance_margin = 64.0f;
// Must hold the longest mix frames_due can ask for: 1000 ms is 100 chunks of 441 frames, exactly
// 44100.
constexpr uint32_t mix_room_frames = 44100;  // one second

struct mixer_state {
  positional_sound_world world;
  sound_slot_table slots;
  bool created = false;
  // Milliseconds on the caller's clock up to which audio has been mixed; it moves in whole 10 ms
  // chunks.
  uint32_t last_mix = 0;
  uint32_t active_at_last_mix = 0;
  // Set whenever a slot finishes, so that passes with nothing to remove skip the walk over the
  // table.
  bool cleanup = false;
  std::vector<float> mix;        // 2 x 44100
  std::vector<int16_t> output;   // 2 x 44100
  std::vector<int16_t> last_written;
  uint64_t frames_written = 0;
  speaker_output speaker;
};

mixer_state& mixer() {
  static mixer_state state;
  return state;
}

// The user's settings, read once per pass so that all slots are judged by the same values. The
// volumes are percentages; max_distance caps each sound's own distance.
struct sound_levels {
  uint32_t master, ambient, played, max_distance;
};

sound_levels read_sound_levels() {
  return {preference_u32(preference::master_volume), preference_u32(preference::ambient_volume),
          preference_u32(preference::played_volume), preference_u32(preference::sound_max_distance)};
}

sound_place listener_place() {
  const mixer_state& m = mixer();
  return m.world.listener ? m.world.listener() : sound_place{};
}

void post_marker(const sound_place& place) {
  if (mixer().world.post_event_marker) mixer().world.post_event_marker(place);
}

// ---- Cleanup ----------------------------------------------------------

void clean_finished_slots() {
  mixer_state& m = mixer();
  if (!m.cleanup) return;
  // Cleared first and set again only while some slot still lingers. A linger of 2 survives two
  // passes and is removed on the third.
  m.cleanup = false;
  for (uint32_t i = 0; i < m.slots.size();) {
    sound_slot& slot = m.slots[i];
    if (!slot.finished) {
      ++i;
    } else if (slot.linger > 0) {
      --slot.linger;
      m.cleanup = true;
      ++i;
    } else {
      m.slots.remove_sound_slot(i);  // the last slot moved here: look again
    }
  }
}

// ---- Events -----------------------------------------------------------

// The event's source place and maximum distance; none when it cannot be
// placed.
std::optional<sound_place> place_event(const sound_event& event, const sound_place& listener,
                                       uint16_t& max_distance) {
  max_distance = event.max_distance;
  if (event.object_id == 0) return listener;
  if (event.object_id < 0) {
    // Sounds attached to avatars carry at most 64 m, whatever the event asks for.
    max_distance = uint16_t(std::min<uint32_t>(max_distance, attachment_max_distance));
    if (!mixer().world.avatar_place) return std::nullopt;
    return mixer().world.avatar_place(attachment_session(event.object_id));
  }
  sound_place place;
  if (get_object_position(event.object_id, place) != 0) return std::nullopt;
  return place;
}

// Instance 0 belongs to the ambient sound, so the search starts at 1 and 0 is free to mean that
// every instance is taken.
uint32_t free_instance(int32_t object_id) {
  for (uint32_t n = 1; n <= played_sound_instances; ++n)
    if (mixer().slots.find_sound_slot(object_id, n) < 0) return n;
  return 0;
}

void start_played_sound(const sound_event& event, const sound_place& place, uint16_t max_distance,
                        uint32_t instance) {
  sound_slot& slot = mixer().slots.add_sound_slot(event.object_id, instance);
  // For a played sound refs counts the plays left; for an ambient one it counts the attachments.
  slot.refs = 1;
  slot.position = place;
  slot.object_index = 0;
  if (event.object_id >= 0) {
    // Stays in place when the hook is unbound or the object is not in view; avatar attachments
    // keep index 0 instead.
    slot.object_index = object_not_located;
    if (mixer().world.locate_object_in_view) {
      if (auto found = mixer().world.locate_object_in_view(event.object_id)) {
        slot.area_key = found->area_key;
        slot.object_index = found->object_index;
      }
    }
  }
  slot.signature = event.signature;
  slot.max_distance = max_distance;
  slot.volume = event.volume;
  slot.one_shot = 1;
  if (event.object_id > 0) mark_object_has_sound(event.object_id);
}

void treat_sound_event(const sound_event& event, const sound_place& listener, const sound_levels& levels) {
  sound_slot_table& slots = mixer().slots;
  // The stop request for the test sound. Its slot is removed at once, without the linger other
  // finished sounds get.
  if (event.object_id == 0 && is_zero_signature(event.signature)) {
    const int32_t test = slots.find_sound_slot(0, 1);
    if (test >= 0) slots.remove_sound_slot(uint32_t(test));
    return;
  }
  if (event.object_id != 0 && (levels.master == 0 || levels.played == 0)) return;
  uint16_t max_distance = 0;
  const std::optional<sound_place> place = place_event(event, listener, max_distance);
  if (!place) return;
  const float d = sound_place_distance(*place, listener);
  // With an event distance of 40 m and a setting of 100 m, the event is dropped beyond 40 + 64 =
  // 104 m.
  if (!(d <= float(std::min<uint32_t>(max_distance, levels.max_distance)) + distance_margin)) return;
  const uint32_t instance = free_instance(event.object_id);
  // Posted before the instance check, so an event still shows its marker when all of the object's
  // instances are busy.
  post_marker(*place);
  if (instance == 0) return;
  start_played_sound(event, *place, max_distance, instance);
}

void treat_sound_events(const sound_place& listener, const sound_levels& levels) {
  for (const auto& record : take_sound_records()) treat_sound_event(read_sound_event(record.data()), listener, levels);
}

// ---- Sound records ----------------------------------------------------

void fetch_sound_records(const sound_place& listener, const sound_levels& levels) {
  sound_slot_table& slots = mixer().slots;
  for (uint32_t i = 0; i < slots.size(); ++i) {
    sound_slot& slot = slots[i];
    // A slot keeps its record once it has one. A null result from the fetch below leaves the slot
    // to be asked for again on the next pass.
    if (slot.sound != nullptr) continue;
    // Played sounds passed their distance test when the event was treated, so only ambient ones
    // are tested here.
    if (!slot.one_shot) {
      const float d = sound_place_distance(slot.position, listener);
      if (d > float(std::min<uint32_t>(slot.max_distance, levels.max_distance)) + distance_margin) continue;
    }
    slot.sound = get_sound_record(slot.signature);
  }
}

// ---- Mixing -----------------------------------------------------------

struct ears {
  float left[3], right[3];
};

ears turned_ears() {
  std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (mixer().world.camera_orientation) m = mixer().world.camera_orientation();
  // Each ear points halfway between its side and straight ahead, in camera axes.
  const float l[3] = {-0.70710677f, 0, 0.70710677f}, r[3] = {0.70710677f, 0, 0.70710677f};
  ears e{};
  for (int c = 0; c < 3; ++c) {
    // Row vector times matrix: each ear is a weighted sum of the camera's rows, which turns it
    // into world axes. The identity matrix leaves the ears as they are.
    e.left[c] = l[0] * m[c] + l[1] * m[3 + c] + l[2] * m[6 + c];
    e.right[c] = r[0] * m[c] + r[1] * m[3 + c] + r[2] * m[6 + c];
  }
  return e;
}

// The end of one pass over the PCM: a played sound loses a play and, at
// none left, finishes. True when the slot stops mixing.
bool end_of_pass(sound_slot& slot) {
  // Rewinding comes first, so a looping sound or one with plays left goes on from the start.
  slot.play_offset = 0;
  if (!slot.one_shot) return false;
  if (--slot.refs > 0) return false;
  slot.finished = 1;
  slot.linger = finished_linger_frames;
  mixer().cleanup = true;
  return true;
}

// Moves an inaudible slot on as if it had been mixed, so a loop keeps its time and a played sound
// still ends. In 1000 bytes of PCM, a loop at offset 900 advancing 441 frames reaches 1782 and
// wraps to 782.
void advance_silently(sound_slot& slot, uint32_t frames) {
  const uint64_t length = slot.sound->sound.size() & ~size_t(1);
  const uint64_t next = uint64_t(slot.play_offset) + 2ull * frames;
  if (next < length) {
    slot.play_offset = uint32_t(next);
  } else if (!end_of_pass(slot)) {
    slot.play_offset = uint32_t(next % length);
  }
}

void mix_slot(sound_slot& slot, uint32_t frames, float gain_left, float gain_right) {
  const std::vector<uint8_t>& pcm = slot.sound->sound;
  // An odd last byte is left out, since a sample needs two. The caller has checked for at least 2
  // bytes, so the length is not zero.
  const uint32_t length = uint32_t(pcm.size() & ~size_t(1));
  float* out = mixer().mix.data();
  for (uint32_t f = 0; f < frames; ++f) {
    const float s = float(int16_t(uint16_t(pcm[slot.play_offset] | pcm[slot.play_offset + 1] << 8)));
    // Adds to what earlier slots left, which is why the buffer must be zeroed before each mix.
    out[2 * f] += s * gain_left;
    out[2 * f + 1] += s * gain_right;
    slot.play_offset += 2;
    // A loop wraps in mid-buffer without a gap; a played sound that ends here adds nothing to the
    // remaining frames.
    if (slot.play_offset >= length && end_of_pass(slot)) return;
  }
}

float slot_level(const sound_slot& slot, const sound_levels& levels) {
  if (slot.object_id == 0) return 1.0f;
  const uint32_t kind = slot.instance == 0 ? levels.ambient : levels.played;
  // Both percentages multiply: master 50 and ambient 80 give 0.4. The test sound above ignores
  // them and plays at full level.
  return float(levels.master) * 0.01f * (float(kind) * 0.01f);
}

// Mixes every playing slot into `frames` frames; gives the active count.
uint32_t mix_slots(uint32_t frames, const sound_place& listener, const sound_levels& levels) {
  const ears e = turned_ears();
  uint32_t active = 0;
  sound_slot_table& slots = mixer().slots;
  for (uint32_t i = 0; i < slots.size(); ++i) {
    sound_slot& slot = slots[i];
    // A fetched record may not have its PCM yet; such a slot waits without counting as active or
    // moving on.
    if (slot.finished || slot.sound == nullptr || !slot.sound->has_sound || slot.sound->sound.size() < 2) continue;
    ++active;
    const float d = sound_place_distance(slot.position, listener), big_d = float(slot.max_distance);
    const float v = slot_level(slot, levels);
    // The test sound skips the range and volume tests. Others must be strictly nearer than their
    // own maximum distance, where the gain would reach 0.
    const bool audible = slot.object_id == 0 ||
                         (d < big_d && d <= float(levels.max_distance) && slot.volume > 0 && v > 0);
    if (!audible) {
      advance_silently(slot, frames);
      continue;
    }
    // At 10 m of 40 m the fall is 0.75, and squared it gives a gain of 0.5625 before volume and
    // levels.
    const float fall = big_d > 0 ? 1.0f - d / big_d : 0.0f;
    float g = fall * fall * float(slot.volume) / 255.0f * v;
    // Height goes second to match the renderer's axis order, in which the ears are given.
    float dir[3] = {float(int64_t(slot.position.x) - int64_t(listener.x)),
                    float(int64_t(slot.position.z) - int64_t(listener.z)),
                    float(int64_t(slot.position.y) - int64_t(listener.y))};
    const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // With source and listener at practically the same place there is no direction, so both ears
    // get the full gain and the division by the length is avoided.
    if (length <= 0.01f) {
      dir[0] = dir[1] = dir[2] = 0;
    } else {
      for (float& c : dir) c /= length;
      // The ear factors below run from 0 to 2, so halving keeps the gain from exceeding its
      // unpanned value. With an unturned camera, a sound directly to the right gets about 0.15 of
      // it on the left and 0.85 on the right.
      g *= 0.5f;
    }
    const float gl = g * (1 + dir[0] * e.left[0] + dir[1] * e.left[1] + dir[2] * e.left[2]);
    const float gr = g * (1 + dir[0] * e.right[0] + dir[1] * e.right[1] + dir[2] * e.right[2]);
    mix_slot(slot, frames, gl, gr);
  }
  return active;
}

int16_t to_sample(float v) {
  // Written as a negated comparison so that a NaN also lands here and never reaches the integer
  // conversion.
  if (!(v > -32768.0f)) return -32768;
  if (v >= 32767.0f) return 32767;
  return int16_t(v);  // toward zero
}

void write_mix(uint32_t frames) {
  mixer_state& m = mixer();
  for (uint32_t i = 0; i < 2 * frames; ++i) m.output[i] = to_sample(m.mix[i]);
  m.last_written.assign(m.output.begin(), m.output.begin() + 2 * frames);
  m.frames_written += frames;
  // The length is in bytes: two channels of two bytes make 4 per frame, so 441 frames are 1764
  // bytes.
  speaker_put_buffer(m.speaker, 4 * frames, m.output.data());
}

// The frames due by the mixing clock, 0 when not mixing now.
uint32_t frames_due(uint32_t now) {
  mixer_state& m = mixer();
  // Unsigned subtraction gives the right span even when the millisecond clock wraps.
  uint32_t elapsed = now - m.last_mix;
  // After a gap of over a second the missed time is given up instead of mixed, which also keeps
  // the result within the buffers.
  if (elapsed > 1000) {
    m.last_mix = now;
    elapsed = 0;
  }
  // Less than 20 ms is left to build up; when the last mix had no active slot, 200 ms must pass.
  if (elapsed < 20 || (m.active_at_last_mix == 0 && elapsed < 200)) return 0;
  const uint32_t chunks = elapsed / 10;
  // Only whole chunks are taken off the clock: 37 ms gives 3 chunks, or 1323 frames, and the other
  // 7 ms count towards the next mix.
  m.last_mix += 10 * chunks;
  return frames_per_chunk * chunks;
}

}  // namespace

float sound_place_distance(const sound_place& a, const sound_place& b) {
  // Widened to 64 bits before subtracting so that the difference keeps its sign. Places hold
  // 256000 units per metre.
  const double dx = double(int64_t(a.x) - int64_t(b.x)), dy = double(int64_t(a.y) - int64_t(b.y)),
               dz = double(int64_t(a.z) - int64_t(b.z));
  return float(std::sqrt(dx * dx + dy * dy + dz * dz) / 256000.0);
}

void set_positional_sound_world(positional_sound_world world) { mixer().world = std::move(world); }

void start_positional_sounds(uint32_t now) {
  mixer_state& m = mixer();
  // Drops the events queued so far. A repeated start does this and resets the clock, but leaves
  // the slots and the output alone.
  take_sound_records();
  m.last_mix = now;
  if (m.created) return;
  m.created = true;
  m.mix.assign(2 * mix_room_frames, 0);
  m.output.assign(2 * mix_room_frames, 0);
  open_positional_output(m.speaker);
}

void update_3d_sounds(uint32_t now) {
  mixer_state& m = mixer();
  if (!m.created) return;
  const sound_place listener = listener_place();
  const sound_levels levels = read_sound_levels();
  // The order matters: cleaning frees instances for new events, and fetching after the events lets
  // a new sound be mixed in this same pass.
  clean_finished_slots();
  treat_sound_events(listener, levels);
  fetch_sound_records(listener, levels);
  const uint32_t frames = frames_due(now);
  if (frames == 0) return;
  std::fill(m.mix.begin(), m.mix.begin() + 2 * frames, 0.0f);
  const uint32_t active = mix_slots(frames, listener, levels);
  // Slots that only advance silently count as active, so silence is written while they run; with
  // none active nothing is written.
  if (active > 0) write_mix(frames);
  m.active_at_last_mix = active;
}

void stop_all_sounds(uint32_t now) {
  mixer_state& m = mixer();
  for (uint32_t i = 0; i < m.slots.size(); ++i) {
    sound_slot& slot = m.slots[i];
    if (slot.one_shot && slot.refs == 1) slot.refs = 0;
    if (!slot.one_shot && slot.refs > 0 && !slot.finished)
      write_trace("stop_all_sounds() : the ambient sound of object %d is still attached\n", slot.object_id);
    slot.finished = 1;
    // No linger, so the update below removes the slots in its cleaning step. That update also
    // treats events still queued, which can start new sounds.
    slot.linger = 0;
  }
  m.cleanup = true;
  update_3d_sounds(now);
}

void end_positional_sounds() {
  mixer_state& m = mixer();
  // Clearing gives the records back, so the sound record source must still be set here.
  m.slots.clear();
  if (m.created) close_speaker(m.speaker);
  m.created = false;
  m.cleanup = false;
  m.active_at_last_mix = 0;
  m.last_written.clear();
  m.frames_written = 0;
}

void attach_ambient_sound(int32_t object_id, const resource_signature& signature, uint16_t max_distance,
                          uint8_t volume, const sound_place& place, uint16_t area_key, uint16_t object_index) {
  sound_slot_table& slots = mixer().slots;
  const int32_t found = slots.find_sound_slot(object_id, 0);
  if (found >= 0) {
    sound_slot& slot = slots[uint32_t(found)];
    // Attaching again adds a reference, and clearing finished and linger below revives a slot that
    // was waiting for removal.
    ++slot.refs;
    slot.position = place;
    slot.area_key = area_key;
    slot.object_index = object_index;
    // The old record goes back before the signature changes; the same signature keeps its record
    // and its play position.
    if (slot.signature != signature) {
      release_sound_record(slot.sound);
      slot.signature = signature;
      slot.play_offset = 0;
    }
    slot.max_distance = max_distance;
    slot.volume = volume;
    slot.finished = 0;
    slot.linger = 0;
    return;
  }
  sound_slot& slot = slots.add_sound_slot(object_id, 0);
  slot.refs = 1;
  slot.position = place;
  slot.area_key = area_key;
  slot.object_index = object_index;
  slot.signature = signature;
  slot.max_distance = max_distance;
  slot.volume = volume;
}

void detach_ambient_sound(int32_t object_id) {
  sound_slot_table& slots = mixer().slots;
  const int32_t found = slots.find_sound_slot(object_id, 0);
  if (found < 0) return;
  sound_slot& slot = slots[uint32_t(found)];
  // Only the last detach finishes the slot. It then lingers for some passes, so a quick new
  // attachment can take it up again.
  if (--slot.refs > 0) return;
  slot.finished = 1;
  slot.linger = finished_linger_frames;
  mixer().cleanup = true;
}

void update_object_sound_positions(int32_t object_id, const sound_place& place, uint16_t area_key,
                                   uint16_t object_index) {
  sound_slot_table& slots = mixer().slots;
  for (uint32_t n = 1; n <= played_sound_instances; ++n) {
    const int32_t found = slots.find_sound_slot(object_id, n);
    if (found < 0) continue;
    sound_slot& slot = slots[uint32_t(found)];
    slot.position = place;
    slot.area_key = area_key;
    slot.object_index = object_index;
  }
}

void update_positional_sound(int32_t object_id, const sound_place& place, uint16_t area_key, uint16_t object_index) {
  sound_slot_table& slots = mixer().slots;
  const int32_t found = slots.find_sound_slot(object_id, 0);
  if (found < 0) return;
  sound_slot& slot = slots[uint32_t(found)];
  slot.position = place;
  slot.area_key = area_key;
  slot.object_index = object_index;
}

int32_t get_object_position(int32_t object_id, sound_place& place) {
  if (!mixer().world.locate_object_in_view) return -1;
  const std::optional<object_location> found = mixer().world.locate_object_in_view(object_id);
  if (!found) return -1;
  place = found->place;
  return 0;
}

void mark_object_has_sound(int32_t object_id) {
  if (mixer().world.mark_has_sound) mixer().world.mark_has_sound(object_id);
}

const sound_slot_table& positional_sound_slots() { return mixer().slots; }
const std::vector<int16_t>& last_positional_mix() { return mixer().last_written; }
uint64_t positional_frames_written() { return mixer().frames_written; }

}  // namespace tavrin
