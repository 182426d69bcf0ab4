/*
 * Keeps the chat's pictures by signature, decoded and resampled, and fetches the ones that are
 * missing. chat_picture_for drives it: the first call for a signature looks in the local cache
 * and, if nothing is there, sends one request and returns nothing. picture_container_arrived then
 * marks the waiting entry and notifies the conversation window, and the next chat_picture_for does
 * the loading. Entries and source are shared under cache_lock, which stays held during lookup,
 * decoding and request.
 */
#include "chat/picture_cache.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "chat/chat_queue.h"
#include "chat/chat_render.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "gui/dialogs.h"
#include "images/container_blob.h"
#include "images/container_picture.h"
#include "images/rgba_image.h"
#include "scene/resources/picture_frames.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t world_channel = 6;

// An entry starts as waiting, becomes arrived when its container comes in, and ends as loaded or
// unreadable. The last two are final until clear_chat_pictures; an unreadable picture is not
// fetched again.
enum class picture_state { waiting, arrived, loaded, unreadable };

struct picture_entry {
  picture_state state = picture_state::waiting;
  std::vector<rgba_image> frames;      // one for a still picture
  std::vector<int32_t> durations_ms;   // per frame, animated pictures only
  int32_t shown_scale = 0;
  std::vector<chat_picture> shown;     // per frame at shown_scale, made when first shown
};

std::mutex cache_lock;
std::map<picture_signature, picture_entry> entries;
// Its functions run while cache_lock is held, so they must not call back into the functions here
// that take it.
chat_picture_source source;

std::optional<std::vector<uint8_t>> cached_picture_container(const picture_signature& signature) {
  // A transaction that cannot start counts as a miss, so the picture is then requested from the
  // server.
  if (db_begin_transaction(cache_tables.database) != 0) return std::nullopt;
  std::optional<container_bytes> bytes = lookup_cached_container(cached_picture_kind, signature.data(), best_picture_level);
  db_end_transaction(cache_tables.database);
  return bytes;
}

void request_picture(const picture_signature& signature) {
  std::array<uint8_t, 23> job = picture_request_job(signature);
  put_server_job(world_channel, job.data(), uint32_t(job.size()));
}

// The frames of an animated picture container, composited over the chat
// background; false when the payload is no animation (or no picture file).
// Each frame must stay within the header's size, the budget a still
// picture of the container has too.
bool read_animated_frames(const std::vector<uint8_t>& blob, picture_entry& entry, bool& unreadable) {
  // The size test comes first because the header bytes are read right after it. False sends the
  // caller on to the still picture decoder.
  if (blob.size() <= container_blob_header_size || blob[blob_encoded] == 0) return false;
  if (blob_format_of(blob.data()) != blob_picture_format) return false;
  timed_picture_frames frames;
  int32_t result = decode_picture_frames(blob.data() + container_blob_header_size,
                                         blob.size() - container_blob_header_size, 0xFF000000u | chat_background, frames);
  // A result of 1 means no animation, which is not an error; other nonzero results make the entry
  // unreadable below.
  if (result == 1) return false;
  uint32_t width_budget = get_u16le(blob.data() + blob_width), height_budget = get_u16le(blob.data() + blob_height);
  for (const timed_picture_frame& frame : frames) {
    // One frame that is empty or larger than the header announced rejects the whole animation. The
    // resampling later divides by the fitted size and reads source pixels, so it needs frames with
    // real dimensions.
    if (frame.picture.width == 0 || frame.picture.height == 0 || frame.picture.width > width_budget ||
        frame.picture.height > height_budget)
      result = -1;
  }
  if (result != 0 || frames.empty()) {
    unreadable = true;
    return true;
  }
  for (timed_picture_frame& frame : frames) {
    entry.frames.push_back(std::move(frame.picture));
    entry.durations_ms.push_back(frame.delay_ms);
  }
  return true;
}

// The entry's picture from the cache, when it is there.
void load_entry(const picture_signature& signature, picture_entry& entry) {
  auto lookup = source.cached_container ? source.cached_container : cached_picture_container;
  std::optional<std::vector<uint8_t>> bytes = lookup(signature);
  // The state is left as it was: a new entry stays waiting and gets requested, an arrived one
  // stays arrived and is looked up again at the next call.
  if (!bytes) return;
  entry.frames.clear();
  entry.durations_ms.clear();
  bool unreadable = false;
  if (read_animated_frames(*bytes, entry, unreadable)) {
    entry.state = unreadable ? picture_state::unreadable : picture_state::loaded;
    return;
  }
  // A still picture is stored as a single frame with no durations, which makes frame_at return its
  // default choice.
  rgba_image picture;
  entry.state = unpack_container_blob(bytes->data(), bytes->size(), picture) == 0 ? picture_state::loaded
                                                                                   : picture_state::unreadable;
  if (entry.state == picture_state::loaded) entry.frames.push_back(std::move(picture));
}

// The picture resampled (nearest pixel) to its shown size at `scale`.
chat_picture shown_picture(const rgba_image& picture, int32_t scale) {
  chat_picture shown;
  std::array<int32_t, 2> size = fitted_picture_size(int32_t(picture.width), int32_t(picture.height));
  shown.width = size[0];
  shown.height = size[1];
  // The returned size stays unscaled while the pixel buffer has the scaled size, so the two differ
  // by the factor scale.
  int32_t width = size[0] * scale, height = size[1] * scale;
  shown.pixels.resize(size_t(width) * size_t(height) * 4);
  for (int32_t y = 0; y < height; ++y) {
    // The 64-bit product cannot overflow, and y below height keeps the result inside the source:
    // shrinking 8 rows to 4 takes rows 0, 2, 4 and 6.
    uint32_t from_y = uint32_t(int64_t(y) * picture.height / height);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t from_x = uint32_t(int64_t(x) * picture.width / width);
      std::memcpy(&shown.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4],
                  &picture.pixels[(size_t(from_y) * picture.width + from_x) * 4], 4);
    }
  }
  return shown;
}

}  // namespace

std::array<int32_t, 2> fitted_picture_size(int32_t width, int32_t height) {
  width = std::max(1, width);
  height = std::max(1, height);
  // A picture that fits is not enlarged. Otherwise the longer side becomes chat_picture_side and
  // the other follows in proportion, so one twice as wide as tall ends half as tall as it is wide;
  // the floor of 1 keeps a very thin one from vanishing.
  if (width <= chat_picture_side && height <= chat_picture_side) return {width, height};
  if (width >= height) return {chat_picture_side, std::max(1, height * chat_picture_side / width)};
  return {std::max(1, width * chat_picture_side / height), chat_picture_side};
}

std::array<uint8_t, 23> picture_request_job(const picture_signature& signature) {
  // Type (4 bytes, little endian), tag, kind and level (1 each) and the signature (16) fill the 23
  // bytes.
  std::array<uint8_t, 23> job{};
  put_u32le(job.data(), REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER);
  job[4] = chat_picture_request_tag;
  job[5] = cached_picture_kind;
  job[6] = best_picture_level;
  std::memcpy(job.data() + 7, signature.data(), signature.size());
  return job;
}

frame_choice frame_at(const std::vector<int32_t>& durations_ms, uint32_t elapsed_ms) {
  uint64_t total = 0;
  // Durations below 1 count as 1 here and in the loop below; both places must agree, or the
  // remainder could run past the last frame.
  for (int32_t duration : durations_ms) total += uint32_t(std::max(duration, 1));
  if (durations_ms.size() < 2 || total == 0) return {};
  // With durations 100 and 200 the cycle is 300: at 450 the remainder is 150, which is 50 into
  // frame 1, with 150 left.
  uint64_t into = elapsed_ms % total;
  for (size_t i = 0; i < durations_ms.size(); ++i) {
    uint64_t duration = uint32_t(std::max(durations_ms[i], 1));
    if (into < duration) return {int32_t(i), uint32_t(duration - into)};
    into -= duration;
  }
  return {};
}

std::optional<chat_picture> chat_picture_for(const picture_signature& signature, int32_t scale, uint32_t now_ms) {
  std::lock_guard<std::mutex> hold(cache_lock);
  auto [at, is_new] = entries.try_emplace(signature);
  picture_entry& entry = at->second;
  if (is_new || entry.state == picture_state::arrived) {
    load_entry(signature, entry);
    // Sent only for a new entry, so repeated draws of a picture still on its way do not ask again.
    if (is_new && entry.state == picture_state::waiting)
      (source.request ? source.request : request_picture)(signature);
  }
  if (entry.state != picture_state::loaded || entry.frames.empty() || entry.frames[0].width == 0 ||
      entry.frames[0].height == 0)
    return std::nullopt;
  // Changing the scale drops the resampled frames and keeps the decoded ones. shown_scale starts
  // at 0, so the first call with a real scale gives shown one slot per frame.
  if (entry.shown_scale != scale) {
    entry.shown.assign(entry.frames.size(), chat_picture{});
    entry.shown_scale = scale;
  }
  // The phase comes from the clock, not from when the picture was loaded, so repeated uses of one
  // picture run in step.
  frame_choice choice = frame_at(entry.durations_ms, now_ms);
  chat_picture& shown = entry.shown[size_t(choice.frame)];
  // Resampled when a frame is first due, which spares the work for frames that are not reached.
  if (shown.pixels.empty()) shown = shown_picture(entry.frames[size_t(choice.frame)], scale);
  // A copy, since the entry may change or be cleared once the lock is released.
  chat_picture picture = shown;
  picture.frame = choice.frame;
  picture.frame_count = int32_t(entry.frames.size());
  picture.next_change_ms = now_ms + choice.remaining_ms;
  return picture;
}

void picture_container_arrived(const uint8_t signature[16]) {
  picture_signature key;
  std::memcpy(key.data(), signature, key.size());
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    auto at = entries.find(key);
    // A container nobody asked for here, or one for an entry already past waiting, changes nothing
    // and causes no redraw.
    if (at == entries.end() || at->second.state != picture_state::waiting) return;
    at->second.state = picture_state::arrived;
  }
  // Sent after the lock is released, because the redraw it leads to calls chat_picture_for, which
  // takes the same lock.
  notify_dialog(conversation_window_id, 200);
}

void set_chat_picture_source(chat_picture_source replacement) {
  std::lock_guard<std::mutex> hold(cache_lock);
  // Entries already loaded stay; the new source serves lookups from here on.
  source = std::move(replacement);
}

void clear_chat_pictures() {
  std::lock_guard<std::mutex> hold(cache_lock);
  // Forgets waiting entries too, so the next use of such a picture looks it up and requests it
  // afresh.
  entries.clear();
}

}  // namespace tavrin
