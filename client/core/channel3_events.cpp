/*
 * Turns the chat channel's jobs into queue records and one shared earthquake record. The chat
 * handlers check the job's size before they read a field, fill a chat_event_record and hand it to
 * the chat intake queue; the lines that carry text pass a volume check on the way. A departed
 * avatar goes to the scene's queue and to the information cache's expiry. The earthquake state is
 * the one piece of data kept here, and its mutex covers the writer, the copy given to readers and
 * the reset.
 */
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
#include "protocol/jobs_chat.h"
#include "protocol/jobs_moves.h"

namespace tavrin {

namespace {

constexpr uint32_t avatar_line_head = event_receive_chat_line::head_size;
constexpr uint32_t object_line_head = event_receive_chat_line_from_object::head_size;
constexpr uint32_t attachment_line_head = event_receive_chat_line_from_attachment::head_size;
// Limits in UTF-16 units, not bytes: 512 units are 1024 bytes of text. Attachment lines share the
// object limit.
constexpr uint32_t avatar_line_units = 512, object_line_units = 1024;

std::mutex earthquake_mutex;
earthquake_state earthquake;  // guarded by earthquake_mutex

// A text of whole UTF-16 units after the head, at most `units` of them.
bool text_size_fits(uint32_t size, uint32_t head, uint32_t units) {
  // The head comparison must come first: the sizes are unsigned, so a job shorter than its head
  // would wrap to a huge text length.
  return size >= head && (size - head) % 2 == 0 && (size - head) / 2 <= units;
}

// Needs a size that text_size_fits has accepted. Units are read one by one as little-endian, so
// neither the host's byte order nor the alignment of the job matters, and zero units stay in the
// text.
std::u16string text_after(const uint8_t* job, uint32_t head, uint32_t size) {
  std::u16string text((size - head) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(get_u16le(job + head + 2 * i));
  return text;
}

// Lines whose volume is no hearing range never reach the window.
void queue_line(chat_event_record record, uint32_t type) {
  // A bad volume costs only this line: the handler still returns 0 and the connection stays up,
  // unlike a bad size.
  if (record.volume < 0 || record.volume > 3) {
    write_trace("warning: chat line of type %u with volume %d dropped\n", type, record.volume);
    return;
  }
  push_chat_event(std::move(record));
}

}  // namespace

// Returns a copy taken under the lock, so that the end time, strength and serial a reader sees
// belong to the same earthquake.
earthquake_state copy_earthquake() {
  std::lock_guard<std::mutex> hold(earthquake_mutex);
  return earthquake;
}

void reset_earthquake() {
  std::lock_guard<std::mutex> hold(earthquake_mutex);
  earthquake = earthquake_state{};
}

int32_t treat_event_avatar_disconnected(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  uint16_t session = get_u16le(job + event_avatar_disconnected::session_id);
  queue_avatar_gone(session);
  schedule_avatar_info_expiry(session);
  return 0;
}

int32_t treat_event_receive_chat_line(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (!text_size_fits(size, avatar_line_head, avatar_line_units)) return -1;
  chat_event_record record;
  record.line_kind = 0;
  record.session = get_u16le(job + event_receive_chat_line::session_id);
  record.color = get_u32le(job + event_receive_chat_line::colour_and_style);
  record.volume = get_i32le(job + event_receive_chat_line::volume);
  record.text = text_after(job, avatar_line_head, size);
  queue_line(std::move(record), get_u32le(job));
  return 0;
}

int32_t treat_event_receive_chat_line_from_object(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (!text_size_fits(size, object_line_head, object_line_units)) return -1;
  chat_event_record record;
  record.line_kind = 1;
  using line = event_receive_chat_line_from_object;
  record.object_id = get_i32le(job + line::object_id);
  std::memcpy(record.position.data(), job + line::position, 12);
  std::memcpy(record.sender_name.data(), job + line::name, 32);
  record.volume = get_i32le(job + line::volume);
  // No session is read from an object's job, so 0xFFFF fills the field; the object id and position
  // tell where the line came from.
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
  using line = event_receive_chat_line_from_attachment;
  record.session = get_u16le(job + line::session_id);
  std::memcpy(record.sender_name.data(), job + line::name, 32);
  record.volume = get_i32le(job + line::volume);
  record.color = object_chat_colour;
  record.text = text_after(job, attachment_line_head, size);
  queue_line(std::move(record), get_u32le(job));
  return 0;
}

int32_t treat_event_receive_chat_flooding_complaint(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (size != event_receive_chat_flooding_complaint::size) return -1;
  chat_event_record record;
  record.line_kind = 3;
  record.session = get_u16le(job + event_receive_chat_flooding_complaint::session_id);
  record.color = flooding_chat_colour;
  record.volume = flooding_chat_volume;
  // Pushed without queue_line, as the volume is the fixed 2 and not a value from the job.
  push_chat_event(std::move(record));
  return 0;
}

int32_t treat_event_start_earthquake(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  // Seconds become milliseconds, so 2.5 gives 2500. The cap keeps the conversion to uint32_t
  // defined, even for infinity; NaN passes through clamp unchanged and is set to 0 on the next
  // line.
  double ms = std::clamp(double(get_f32le(job + event_start_earthquake::duration)) * 1000.0, 0.0, 2147483647.0);
  if (!std::isfinite(ms)) ms = 0;
  std::lock_guard<std::mutex> hold(earthquake_mutex);
  // The sum wraps with the 32-bit tick count. As ms is below 2^31, a signed difference to the
  // clock still tells before from after.
  earthquake.end_ms = client_io().tick_count() + uint32_t(ms);
  earthquake.strength = float(get_i32le(job + event_start_earthquake::intensity));
  earthquake.active = true;
  // Lets a reader tell a new earthquake from the running one even when the other fields come out
  // equal.
  ++earthquake.serial;
  return 0;
}

}  // namespace tavrin
