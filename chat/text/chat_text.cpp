#include "chat/text/chat_text.h"

#include <array>

#include "chat/text/emoticon_table.h"

namespace tavrin {

namespace {

constexpr std::array<std::u16string_view, 3> link_prefixes{u"http://", u"https://", u"tavrin://"};

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool starts_with_at(std::u16string_view text, size_t at, std::u16string_view prefix) {
  return text.size() - at >= prefix.size() && text.substr(at, prefix.size()) == prefix;
}

// The length of the link run at `at` (up to the first unit at or below a
// blank), or 0 when no link prefix starts there.
size_t link_run_at(std::u16string_view text, size_t at) {
  for (std::u16string_view prefix : link_prefixes) {
    if (!starts_with_at(text, at, prefix)) continue;
    size_t end = at;
    while (end < text.size() && text[end] > 0x20) ++end;
    return end - at;
  }
  return 0;
}

// A code of the form ':' and a letter is not taken inside a word: it must
// not be followed by another letter.
bool code_matches_at(std::u16string_view text, size_t at, std::u16string_view code) {
  if (!starts_with_at(text, at, code)) return false;
  bool colon_word = code.size() >= 2 && code[0] == u':' && is_ascii_letter(code[1]);
  size_t after = at + code.size();
  return !(colon_word && after < text.size() && is_ascii_letter(text[after]));
}

const emoticon_code* emoticon_at(std::u16string_view text, size_t at) {
  for (const emoticon_code& row : emoticon_codes()) {
    if (code_matches_at(text, at, row.code)) return &row;
  }
  return nullptr;
}

class chat_text_writer {
 public:
  // false when the units do not fit: the text ends there.
  bool put(std::u16string_view units) {
    if (out_.size() + units.size() > chat_text_capacity) return false;
    out_.append(units);
    return true;
  }
  bool put(char16_t unit) { return put(std::u16string_view(&unit, 1)); }
  std::u16string take() { return std::move(out_); }

 private:
  std::u16string out_;
};

}  // namespace

size_t chat_marker_units(char16_t marker) {
  if (marker < marker_colour) return 2;
  if (marker < marker_picture) return 3;
  if (marker < first_invalid_marker) return 9;
  return 0;
}

std::u16string encode_chat_text(std::u16string_view text, chat_links links) {
  chat_text_writer out;
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c < 0x20) {
      size_t units = chat_marker_units(c);
      if (units == 0 || units > text.size() - i) {
        out.put(u'?');
        break;
      }
      if (!out.put(text.substr(i, units))) break;
      i += units;
      continue;
    }
    if (links == chat_links::on) {
      if (size_t run = link_run_at(text, i); run > 0) {
        std::u16string link{marker_link, static_cast<char16_t>(run)};
        link.append(text.substr(i, run));
        if (!out.put(link)) break;
        i += run;
        continue;
      }
    }
    if (const emoticon_code* row = emoticon_at(text, i)) {
      char16_t marker[2] = {marker_emoticon, static_cast<char16_t>(row->cell)};
      if (!out.put(std::u16string_view(marker, 2))) break;
      i += row->code.size();
      continue;
    }
    if (!out.put(c)) break;
    ++i;
  }
  return out.take();
}

}  // namespace tavrin
