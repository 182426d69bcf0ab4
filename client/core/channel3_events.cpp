#include "client/core/channel3_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "client/core/avatar_info_cache.h"
#include "client/core/chat_intake.h"
#include "client/core/scene_queues.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

constexpr uint32_t avatar_line_head = 14, object_line_head = 56, attachment_line_head = 42;
constexpr uint32_t avatar_line_units = 512, object_line_units = 1024;

std::mutex earthquake_mutex;
earthquake_state earthquake;  // guarded by earthquake_mutex

// A text of whole UTF-16 units after the head, at most `units` of them.
bool text_size_fits(uint32_t size, uint32_t head, uint32_t units) {
  return size >= head && (size - head) % 2 == 0 && (size - head) / 2 <= units;
}

std::u16string text_after(const uint8_t* job, uint32_t head, uint32_t size) {
  std::u16string text((size - head) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(get_u16le(job + head + 2 * i));
  return text;
}

// Lines whose volume is no hearing range never reach the window.
void queue_line(chat_event_record record, uint32_t type) {
  if (record.volume < 0 || record.volume > 3) {
    write_trace("warning: chat line of type %u with volume %d dropped\n", type, record.volume);
    return;
  }
  push_chat_event(std::move(record));
}

}  // namespace

earthquake_state copy_earthquake() {
  std::lock_guard<std::mutex> hold(earthquake_mutex);
  return earthquake;
}

void reset_earthquake() {
  std::lock_guard<std::mutex> hold(earthquake_mutex);
  earthquake = earthquake_state{};
}

int32_t treat_event_avatar_disconnected(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  uint16_t session = get_u16le(job + 4);
  queue_avatar_gone(session);
  schedule_avatar_info_expiry(session);
  return 0;
}

int32_t treat_event_receive_chat_line(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (!text_size_fits(size, avatar_line_head, avatar_line_units)) return -1;
  chat_event_record record;
  record.line_kind = 0;
  record.session = get_u16le(job + 4);
  record.color = get_u32le(job + 6);
  record.volume = get_i32le(job + 10);
  record.text = text_after(job, avatar_line_head, size);
  queue_line(std::move(record), get_u32le(job));
  return 0;
}

int32_t treat_event_receive_chat_line_from_object(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (!text_size_fits(size, object_line_head, object_line_units)) return -1;
  chat_event_record record;
  record.line_kind = 1;
  record.object_id = get_i32le(job + 4);
  std::memcpy(record.position.data(), job + 8, 12);
  std::memcpy(record.sender_name.data(), job + 20, 32);
  record.volume = get_i32le(job + 52);
  record.session = 0xFFFF;
  record.color = object_chat_colour;
  record.text = text_after(job, object_line_head, size);
  queue_line(std::move(record), get_u32le(job));
  return 0;
}

int32_t treat_event_receive_chat_line_from_attachment(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (!text_size_fits(size, attachment_line_head, object_line_units)) return -1;
  chat_event_record record;
  record.line_kind = 2;
  record.session = get_u16le(job + 4);
  std::memcpy(record.sender_name.data(), job + 6, 32);
  record.volume = get_i32le(job + 38);
  record.color = object_chat_colour;
  record.text = text_after(job, attachment_line_head, size);
  queue_line(std::move(record), get_u32le(job));
  return 0;
}

int32_t treat_event_receive_chat_flooding_complaint(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (size != 6) return -1;
  chat_event_record record;
  record.line_kind = 3;
  record.session = get_u16le(job + 4);
  record.color = flooding_chat_colour;
  record.volume = flooding_chat_volume;
  push_chat_event(std::move(record));
  return 0;
}

int32_t treat_event_start_earthquake(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  double ms = std::clamp(double(get_f32le(job + 8)) * 1000.0, 0.0, 2147483647.0);
  if (!std::isfinite(ms)) ms = 0;
  std::lock_guard<std::mutex> hold(earthquake_mutex);
  earthquake.end_ms = client_io().tick_count() + uint32_t(ms);
  earthquake.strength = float(get_i32le(job + 4));
  earthquake.active = true;
  return 0;
}

}  // namespace tavrin
