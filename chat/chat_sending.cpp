/*
 * Builds the public chat job from the edit text and helps edit that text. On sending, the text is
 * cut to capacity, a leading volume word is taken off, picture markers are replaced by signatures,
 * and the result is written behind a fixed head. Position, style and rights are gathered at the
 * moment of sending, while chat_line_job works from the sender it is given.
 */
#include "chat/chat_sending.h"

#include <algorithm>
#include <cstdio>

#include "chat/chat_facts.h"
#include "client/core/own_position.h"
#include "client/core/picture_drops.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "geometry/world_position.h"
#include "protocol/jobs_chat.h"
#include "chat/text/chat_text.h"

namespace tavrin {

namespace {

constexpr uint8_t chat_channel = 3;
constexpr int32_t enter_key = 13;

struct volume_keyword {
  std::u16string_view word;
  int32_t volume;
};

constexpr std::array<volume_keyword, 6> chat_volume_keywords{{
    {u"chuchote", 0},
    {u"whispers", 0},
    {u"flüstert", 0},
    {u"crie", 3},
    {u"shout", 3},
    {u"ruft", 3},
}};

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The picture number of a "{IMAGEnn}" marker at `at`, or -1.
int32_t picture_marker_at(std::u16string_view text, size_t at) {
  // The caller keeps `at` within the text, as substr throws beyond its end. Both digits are
  // required: "{IMAGE07}" gives 7, "{IMAGE7}" gives -1.
  std::u16string_view unit = text.substr(at, 9);
  if (unit.size() < 9 || unit.substr(0, 6) != u"{IMAGE" || !is_digit(unit[6]) || !is_digit(unit[7]) ||
      unit[8] != u'}') {
    return -1;
  }
  return (unit[6] - u'0') * 10 + (unit[7] - u'0');
}

std::array<uint32_t, 3> own_world_position() {
  own_position_record own = copy_own_position().current;
  local_position local{own.x, own.y, own.z, own.area_x, own.area_z, 0};
  std::array<uint32_t, 3> out{};
  // If the wrap fails, the position stays at three zeros and the line is still sent.
  if (wrap_world_position_from_origin(local)) encode_world_position(local, out.data());
  return out;
}

}  // namespace

int32_t volume_of_key(int32_t key, bool shift, bool ctrl, bool names_hidden_around) {
  if (key != enter_key) return -1;
  // Ctrl is tested before Shift, so Ctrl+Shift+Enter doesn't whisper.
  if (ctrl) return names_hidden_around ? 2 : 3;
  return shift ? 0 : 2;
}

int32_t take_volume_keyword(std::u16string& text, int32_t volume) {
  if (text.size() < 2 || (text[0] != u'/' && text[0] != u':')) return volume;
  size_t end = text.find(u' ', 1);
  if (end == std::u16string::npos) end = text.size();
  std::u16string_view word = std::u16string_view(text).substr(1, end - 1);
  // One letter is too little to choose by, while two are enough because no two rows share their
  // first two letters. "/sh  hi" gives volume 3 and leaves "hi"; "/shouts hi" is longer than its
  // row, matches nothing and stays as typed.
  if (word.size() < 2) return volume;
  for (const volume_keyword& row : chat_volume_keywords) {
    if (row.word.size() < word.size() || row.word.substr(0, word.size()) != word) continue;
    size_t rest = end;
    while (rest < text.size() && text[rest] == u' ') ++rest;
    text.erase(0, rest);
    return row.volume;
  }
  return volume;
}

std::u16string picture_marker_text(int32_t number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", number % 100);
  std::u16string out = u"{IMAGE";
  for (const char* c = digits; *c; ++c) out += char16_t(*c);
  return out + u"}";
}

void code_picture_markers(std::u16string& text) {
  for (size_t i = 0; i + 9 <= text.size(); ++i) {
    int32_t number = picture_marker_at(text, i);
    if (number < 0) continue;
    chat_picture_slot slot = copy_chat_picture_slot(uint32_t(number));
    // The slot's counter must equal the number asked for; otherwise the marker stays as readable
    // text.
    if (slot.counter != number) continue;
    std::u16string coded(1, char16_t(marker_picture));
    // The 16 signature bytes are packed low byte first into 8 units. With the marker unit that
    // makes 9, the length of "{IMAGEnn}", so the text keeps its size.
    for (size_t k = 0; k < 16; k += 2) coded += char16_t(slot.signature[k] | (slot.signature[k + 1] << 8));
    text.replace(i, 9, coded);
    // Steps over the coded units, so that signature data is not searched for markers.
    i += coded.size() - 1;
  }
}

std::vector<uint8_t> chat_line_job(std::u16string_view text, int32_t volume, const chat_sender& sender) {
  std::u16string words(text.substr(0, chat_edit_capacity));
  // The keyword goes first, as it must stand at the very front, and the job is sized only after
  // both steps have settled the text. A volume word typed by the user overrides the volume passed
  // in.
  volume = take_volume_keyword(words, volume);
  code_picture_markers(words);
  if (words.size() > chat_edit_capacity) words.resize(chat_edit_capacity);
  std::vector<uint8_t> job(request_send_public_chat_line::head_size + 2 * words.size());
  put_u32le(job.data(), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  for (size_t i = 0; i < 3; ++i) put_u32le(&job[4 + 4 * i], sender.position[i]);
  job[16] = uint8_t(sender.style.color);
  job[17] = uint8_t(sender.style.color >> 8);
  job[18] = uint8_t(sender.style.color >> 16);
  // The font takes the low five bits and the flags 2 and 4 move to bits 6 and 7: font 3 with flag
  // 4 gives 0x83. store_chat_line unpacks the same bits from a received line.
  uint8_t style = sender.style.font & 0x1F;
  if (sender.rights_and_powers & marked_speaker_bit) style |= 0x20;
  if (sender.style.flags & 2) style |= 0x40;
  if (sender.style.flags & 4) style |= 0x80;
  job[19] = style;
  put_u32le(&job[20], uint32_t(volume));
  for (size_t i = 0; i < words.size(); ++i) put_u16le(&job[24 + 2 * i], words[i]);
  return job;
}

void send_chat_line(std::u16string_view text, int32_t volume) {
  if (text.empty()) return;
  chat_sender sender{own_world_position(), stored_chat_style(), current_chat_facts().rights_and_powers()};
  std::vector<uint8_t> job = chat_line_job(text, volume, sender);
  put_server_job(chat_channel, job.data(), uint32_t(job.size()));
}

std::optional<std::u16string> insert_into_edit(std::u16string_view text, int32_t cursor,
                                               std::u16string_view insertion) {
  std::u16string out(text);
  while (int64_t(out.size()) < int64_t(cursor) - 1) out += u' ';
  // The padding counts towards the limit, and the longest result is 511 units.
  if (out.size() + insertion.size() >= chat_edit_capacity) return std::nullopt;
  size_t at = std::min<size_t>(size_t(std::max(cursor - 1, 0)), out.size());
  out.insert(at, insertion);
  return out;
}

}  // namespace tavrin
