/*
 * Keeps the received chat lines and the text shown for each. store_chat_line decodes a record,
 * names its speaker, formats the line and appends it, dropping the oldest when the store is full.
 * A speaker not yet known gets a placeholder and a request for its data; refresh_chat_lines later
 * rebuilds that session's lines from their stored text. The selection refers to lines by index, so
 * whatever removes lines from the front must also shift or reset it.
 */
#include "chat/chat_store.h"

#include <algorithm>
#include <cstdio>

#include "chat/anonymous_names.h"
#include "chat/block_list.h"
#include "chat/chat_facts.h"
#include "chat/text/chat_text.h"
#include "server/core/avatar_name.h"
#include "ui/text_triple.h"

namespace tavrin {

namespace {

constexpr std::u16string_view unknown_speaker = u"?????";

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

std::u16string_view time_text_of(const chat_line& line) {
  // Seven units are exactly "[hh:mm]".
  return {line.time_text.data(), std::min<size_t>(7, line.time_text.size())};
}

void stamp_time(chat_line& line, const chat_clock& now) {
  char text[16];
  // The remainders hold each number to two digits, so non-negative values always fill the seven
  // units, as in "[09:05]".
  std::snprintf(text, sizeof text, "[%02d:%02d]", now.hour % 100, now.minute % 100);
  line.time_text = {};
  for (size_t i = 0; i < 7 && text[i]; ++i) line.time_text[i] = static_cast<char16_t>(text[i]);
}

// The 8-bit sender name widened unit by unit, up to its first zero byte.
std::u16string widened_sender_name(const std::array<uint8_t, 32>& name) {
  std::u16string out;
  // The bytes are unsigned, so those from 0x80 up widen to the same value. A name that fills all
  // 32 bytes needs no zero at its end.
  for (uint8_t byte : name) {
    if (byte == 0) break;
    out += static_cast<char16_t>(byte);
  }
  return out;
}

// The shown name of a known speaker: the full name of its two records, or
// its anonymous name where names of others are hidden.
std::u16string speaker_full_name(uint16_t session, const std::array<uint8_t, 104>& names) {
  const chat_facts& facts = current_chat_facts();
  // The own name is shown in full even while the names of others are hidden.
  if ((facts.rights_and_powers() & hide_names_bit) != 0 && session != facts.own_session()) {
    return std::u16string(anonymous_name(session));
  }
  // The 104 bytes hold two name records of 52 bytes each.
  avatar_full_name pair{avatar_name_record::read(names.data()), avatar_name_record::read(names.data() + 52)};
  avatar_full_name_text text;
  format_avatar_full_name(pair, text);
  return std::u16string(text_of(text));
}

void learn_speaker(chat_line& line, const avatar_basic_info& info) {
  line.avatar_key = info.key;
  line.avatar_names = info.names;
  // The block state is a snapshot; a later change to the block list reaches the line only when it
  // is learned again through refresh_chat_lines.
  line.blocked = is_avatar_blocked(info.key) ? 1 : 0;
}

// Names the speaker of a freshly stored line and returns the shown name.
std::u16string name_new_line(chat_line& line) {
  if (line.kind == line_from_object) return widened_sender_name(line.sender_name);
  const chat_facts& facts = current_chat_facts();
  std::optional<avatar_basic_info> info = facts.avatar_info(line.session);
  if (line.kind == line_from_attachment) {
    // The sent name is shown either way, but learning the speaker lets a blocked avatar's
    // attachment lines be hidden too. No data is requested if the speaker is unknown.
    if (info) learn_speaker(line, *info);
    return widened_sender_name(line.sender_name);
  }
  if (!info) {
    facts.request_avatar_info(line.session, info_asker::conversation);
    return std::u16string(unknown_speaker);
  }
  learn_speaker(line, *info);
  return speaker_full_name(line.session, info->names);
}

// Drops the oldest line; a selection moves with its lines and goes when it
// touched the dropped one.
void drop_oldest_line(chat_store& store) {
  store.lines.erase(store.lines.begin());
  chat_selection& selection = store.selection;
  if (selection.anchored) {
    // An anchor on the dropped line has nothing left to refer to, so the whole selection goes,
    // including its active range.
    if (selection.anchor_line == 0 || selection.anchor_end_line == 0) {
      selection = {};
      return;
    }
    --selection.anchor_line;
    --selection.anchor_end_line;
  }
  if (!selection.active) return;
  if (selection.first_line == 0 || selection.last_line == 0) {
    selection = {};
    return;
  }
  --selection.first_line;
  --selection.last_line;
}

// How a line reads as an action: `skipped` units are left off the front of its text, and `word`,
// if not empty, is put between the name and the text.
struct action_form {
  bool action = false;
  size_t skipped = 0;
  std::u16string_view word;
};

action_form action_form_of(const chat_line& line) {
  const std::u16string& t = line.text;
  // The typed forms come before the volume, so a shouted ":waves" reads as an action without the
  // shout word. The letter test keeps texts such as ":)" out.
  if (t.size() >= 2 && t[0] == u':' && is_ascii_letter(t[1])) return {true, 1, {}};
  if (t.size() >= 4 && std::u16string_view(t).substr(0, 4) == u"/me ") return {true, 4, {}};
  if (line.volume == 0) return {true, 0, whisper_word()};
  if (line.volume == 3) return {true, 0, shout_word()};
  return {};
}

}  // namespace

std::u16string_view whisper_word() { return user_text({u"chuchote", u"whispers", u"flüstert"}); }
std::u16string_view shout_word() { return user_text({u"crie", u"shouts", u"ruft"}); }

void format_chat_line(chat_line& line, std::u16string_view speaker_name) {
  std::u16string out(time_text_of(line));
  // Blocking is tested first, so nothing of a blocked line's text gets into the formatted text,
  // whatever its kind or volume.
  if (line.blocked) {
    out.append(u" ").append(speaker_name).append(u" : [blocked]");
  } else if (line.kind == line_flood_notice) {
    out.append(u" Administrator : ").append(speaker_name).append(u", no flooding !! [mute 10 secs]");
  } else if (action_form form = action_form_of(line); form.action) {
    std::u16string head{char16_t(marker_style), static_cast<char16_t>(line.flags | 2)};
    // The style marker goes in front of the time, so the whole line takes the italic flag. In
    // English, a shouted "hi" from Ann reads "[09:05] Ann shouts hi" after the marker.
    out = head + out;
    out.append(u" ").append(speaker_name).append(u" ");
    if (!form.word.empty()) out.append(form.word).append(u" ");
    out.append(std::u16string_view(line.text).substr(form.skipped));
  } else {
    out.append(u" ").append(speaker_name).append(u" : ").append(line.text);
  }
  // The cut may fall inside a marker; append_plain_text stops at such a remnant when copying.
  if (out.size() > chat_formatted_capacity) out.resize(chat_formatted_capacity);
  line.formatted = std::move(out);
}

void store_chat_line(chat_store& store, chat_event_record record, const chat_clock& now) {
  // Room is made before the line is added, so the store doesn't grow past its capacity.
  if (store.lines.size() >= chat_store_capacity) drop_oldest_line(store);
  chat_line line;
  line.kind = record.line_kind;
  line.session = record.session;
  line.object_id = record.object_id;
  line.sender_name = record.sender_name;
  line.text = encode_chat_text(record.text, chat_links::on);
  record.text.clear();
  stamp_time(line, now);
  line.received_tick = now.tick;
  // The top byte of the colour carries the style: 0x43 gives font 3 and flag 2 (italic). Bit 5 is
  // not read here.
  uint8_t style = static_cast<uint8_t>(record.color >> 24);
  line.font = style & 0x1F;
  line.flags = ((style & 0x40) ? 2 : 0) | ((style & 0x80) ? 4 : 0);
  line.color = 0xFF000000u | (record.color & 0x00FFFFFFu);
  line.volume = record.volume;
  // Naming must come before formatting, because it also sets the blocked state that
  // format_chat_line tests.
  std::u16string name = name_new_line(line);
  format_chat_line(line, name);
  store.lines.push_back(std::move(line));
}

bool refresh_chat_lines(chat_store& store, uint16_t session) {
  std::optional<avatar_basic_info> info = current_chat_facts().avatar_info(session);
  // While the speaker is still unknown the lines keep their placeholder, and false tells the
  // caller that nothing changed.
  if (!info) return false;
  std::u16string full_name = speaker_full_name(session, info->names);
  bool changed = false;
  for (chat_line& line : store.lines) {
    if (line.session != session) continue;
    learn_speaker(line, *info);
    // Object and attachment lines keep the name they were sent with.
    bool own_name = line.kind == line_from_object || line.kind == line_from_attachment;
    format_chat_line(line, own_name ? widened_sender_name(line.sender_name) : full_name);
    changed = true;
  }
  return changed;
}

void clear_chat_text(chat_store& store, uint32_t now_tick) {
  uint16_t own = current_chat_facts().own_session();
  size_t keep_from = 0;
  for (size_t i = store.lines.size(); i-- > 0;) {
    const chat_line& line = store.lines[i];
    if (now_tick - line.received_tick > chat_clear_keep_ms || line.session == own) {
      keep_from = i + 1;
      break;
    }
  }
  store.lines.erase(store.lines.begin(), store.lines.begin() + static_cast<ptrdiff_t>(keep_from));
  // The remaining lines have new indices, so the old selection would point at the wrong text.
  store.selection = {};
  store.follow_end = true;
}

void release_chat_store(chat_store& store) { store = chat_store{}; }

}  // namespace tavrin
