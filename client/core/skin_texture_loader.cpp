/*
 * Answers queued skin requests with pictures made on one detached thread. A put appends under the
 * mutex and then releases the semaphore; the loader empties the queue, finds each texture in the
 * cache database, unpacks it and scales it to its slot. The result leaves as a client event, whose
 * bytes the two read functions take apart in the order the answer functions wrote them. The module
 * reset has to run before requests are served, since it starts the thread.
 */
#include "client/core/skin_texture_loader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_events.h"
#include "client/core/resample_steps.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "images/container_picture.h"

namespace tavrin {

namespace {

std::mutex queue_mutex;
std::deque<skin_request> requests;  // guarded by queue_mutex
std::counting_semaphore<> wake_up{0};
// True from just before the loader blocks on the semaphore until it wakes; the reset polls it.
std::atomic<bool> waiting{false};
std::once_flag started;

void must_transact(int32_t rc, const char* what) {
  if (rc == 0) return;
  check_cache_db_result(rc);
  write_trace("error: %s : database result %d\n", what, rc);
  program_error(what);
}

// The lookup and the touch share one transaction, and only a hit is touched.
std::optional<container_bytes> lookup_texture(const uint8_t signature[16], uint32_t level) {
  must_transact(db_begin_transaction(cache_tables.database), "skin_texture_loader_thread() : begin");
  std::optional<container_bytes> content = lookup_cached_container(cached_picture_kind, signature, uint8_t(level));
  if (content) touch_cached_container(cached_picture_kind, signature);
  must_transact(db_end_transaction(cache_tables.database), "skin_texture_loader_thread() : end");
  return content;
}

// No pixel length is stored: read_picture derives it from the sides, so `pixels` must hold width *
// height * 4 bytes. A 2 x 1 picture appends 8 + 8 = 16 bytes.
void put_picture(std::vector<uint8_t>& data, const rgba_image& picture) {
  const size_t at = data.size();
  data.resize(at + 8 + picture.pixels.size());
  put_u32le(data.data() + at, picture.width);
  put_u32le(data.data() + at + 4, picture.height);
  if (!picture.pixels.empty()) std::memcpy(data.data() + at + 8, picture.pixels.data(), picture.pixels.size());
}

void put_u32(std::vector<uint8_t>& data, uint32_t value) {
  const size_t at = data.size();
  data.resize(at + 4);
  put_u32le(data.data() + at, value);
}

// Reads a picture at `at`; `at` moves past it.
rgba_image read_picture(const std::vector<uint8_t>& data, size_t& at) {
  rgba_image picture;
  picture.width = get_u32le(data.data() + at);
  picture.height = get_u32le(data.data() + at + 4);
  // Widened before multiplying, so the product is not cut to 32 bits.
  const size_t bytes = size_t(picture.width) * picture.height * 4;
  picture.pixels.assign(data.begin() + ptrdiff_t(at + 8), data.begin() + ptrdiff_t(at + 8 + bytes));
  at += 8 + bytes;
  return picture;
}

bool is_zero(const skin_signature& signature) { return is_null_container_signature(signature.data()); }

void answer_one_slot(const skin_request& request) {
  const skin_signature& signature = request.signatures[0];
  if (is_zero(signature) || request.slot >= skin_slot_count) return;
  // Slot 3 at reduction 2 gives level 9 - 2 = 7, a picture 128 pixels square.
  const uint32_t level = skin_slots[request.slot].level - request.reduction;
  client_event event{client_event_skin_slot, request.avatar, {}};
  put_u32(event.data, request.slot);
  event.data.insert(event.data.end(), signature.begin(), signature.end());
  // A texture that is not cached still gets an answer, with an empty picture.
  put_picture(event.data, load_skin_slot_picture(signature.data(), level));
  put_u32(event.data, request.reduction);
  push_client_event(std::move(event));
}

// The picture must fit at (x, y), as nothing is clipped. At reduction 3 the atlas is 256 wide and
// slot 4 starts at (64, 128), so its first row lands at byte (128 * 256 + 64) * 4 = 131328.
void copy_into_atlas(rgba_image& atlas, const rgba_image& picture, uint32_t x, uint32_t y) {
  const size_t row_bytes = size_t(picture.width) * 4;
  for (uint32_t row = 0; row < picture.height; ++row)
    std::memcpy(atlas.pixels.data() + ((size_t(y) + row) * atlas.width + x) * 4,
                picture.pixels.data() + row * row_bytes, row_bytes);
}

void answer_whole_skin(const skin_request& request) {
  const uint32_t r = request.reduction;
  rgba_image atlas;
  atlas.width = atlas.height = skin_atlas_side >> r;
  // Filled with white first, so a slot skipped below or left without a picture stays white.
  atlas.pixels.assign(size_t(atlas.width) * atlas.height * 4, 0xFF);
  for (uint32_t k = 0; k < skin_slot_count; ++k) {
    if (is_zero(request.signatures[k])) continue;
    const rgba_image picture = load_skin_slot_picture(request.signatures[k].data(), skin_slots[k].level - r);
    if (!picture.pixels.empty()) copy_into_atlas(atlas, picture, skin_slots[k].x >> r, skin_slots[k].y >> r);
  }
  client_event event{client_event_skin_atlas, request.avatar, {}};
  put_picture(event.data, atlas);
  put_u32(event.data, r);
  push_client_event(std::move(event));
}

}  // namespace

rgba_image load_skin_slot_picture(const uint8_t signature[16], uint32_t level) {
  rgba_image picture;
  std::optional<container_bytes> content = lookup_texture(signature, level);
  if (!content) return picture;
  const uint32_t side = 1u << level;
  // Scaling runs only after a successful unpack, because || stops at the first failure.
  if (unpack_container_blob(content->data(), content->size(), picture) != 0 ||
      resample_in_steps(picture, side, side, true, true) != 0) {
    write_trace("warning: skin_texture_loader_thread() : skin texture cannot be unpacked or scaled\n");
    // A fresh image is returned because `picture` may already hold unpacked pixels.
    return rgba_image{};
  }
  return picture;
}

void treat_skin_request(const skin_request& request) {
  // The level subtractions and atlas shifts rely on this limit; a larger reduction is dropped
  // without an answer.
  if (request.reduction > 3) return;
  if (request.kind == skin_request_kind::one_slot) answer_one_slot(request);
  else answer_whole_skin(request);
}

void put_skin_request(const skin_request& request) {
  {
    std::lock_guard hold(queue_mutex);
    requests.push_back(request);
  }
  // Released after the lock is gone, so the woken loader does not run straight into a held mutex.
  wake_up.release();
}

skin_slot_answer read_skin_slot_event(const std::vector<uint8_t>& data) {
  skin_slot_answer answer;
  answer.slot = get_u32le(data.data());
  std::memcpy(answer.signature.data(), data.data() + 4, 16);
  // The picture starts after the slot (4 bytes) and the signature (16 bytes).
  size_t at = 20;
  answer.picture = read_picture(data, at);
  answer.reduction = get_u32le(data.data() + at);
  return answer;
}

skin_atlas_answer read_skin_atlas_event(const std::vector<uint8_t>& data) {
  skin_atlas_answer answer;
  size_t at = 0;
  answer.atlas = read_picture(data, at);
  answer.reduction = get_u32le(data.data() + at);
  return answer;
}

void skin_texture_loader_thread() {
  for (;;) {
    waiting = true;
    wake_up.acquire();
    // Cleared before the queue is touched: a reset that has emptied the queue and then reads true
    // knows that no earlier request is still being answered.
    waiting = false;
    // One wake drains the whole queue, so releases left over from several puts cause later wakes
    // that find it empty and go back to waiting.
    for (;;) {
      std::optional<skin_request> next;
      {
        std::lock_guard hold(queue_mutex);
        if (requests.empty()) break;
        next = std::move(requests.front());
        requests.pop_front();
      }
      // Runs outside the lock, so requesters are not held up by the database and the scaling.
      treat_skin_request(*next);
    }
  }
}

void reset_skin_texture_loader() {
  std::call_once(started, [] { std::thread(skin_texture_loader_thread).detach(); });
  {
    std::lock_guard hold(queue_mutex);
    requests.clear();
  }
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Dropped only after the wait, so that the answer to a request the loader had already taken goes
  // too.
  drop_client_events(client_event_skin_slot);
  drop_client_events(client_event_skin_atlas);
}

bool skin_loader_waiting() { return waiting; }

}  // namespace tavrin
