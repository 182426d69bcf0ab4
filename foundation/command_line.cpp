#include "foundation/command_line.h"

namespace tavrin {

static bool is_separator(char c) { return uint8_t(c) <= 0x20; }

argument_list split_command_line(str_desc line) {
  argument_list list;
  list.buffer.reserve(line.size());
  std::vector<std::pair<size_t, size_t>> spans;  // offset, length into buffer
  size_t i = 0;
  while (true) {
    while (i < line.size() && is_separator(line[i])) ++i;
    if (i >= line.size()) break;
    size_t start = list.buffer.size();
    bool quoted = false;
    while (i < line.size() && (quoted || !is_separator(line[i]))) {
      char c = line[i];
      if (c == '"') {
        if (!quoted && i + 1 < line.size() && line[i + 1] == '"') {
          list.buffer += '"';  // an empty pair stands for one quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      list.buffer += c;
      ++i;
    }
    spans.emplace_back(start, list.buffer.size() - start);
  }
  for (auto [offset, length] : spans)
    list.arguments.push_back(str_desc(list.buffer.data() + offset, length));
  return list;
}

// Writes one argument so that split_command_line reads it back unchanged. A
// quote becomes an empty quote pair outside quotes; a stretch with separators
// goes inside quotes. An empty argument can only be written as the last one.
static void append_argument(std::string& line, str_desc argument, bool last) {
  if (argument.empty()) {
    if (last) line += '"';
    return;
  }
  bool quoted = false;
  for (char c : argument) {
    if (c == '"') {
      if (quoted) { line += '"'; quoted = false; }
      line += "\"\"";
    } else {
      if (is_separator(c) && !quoted) { line += '"'; quoted = true; }
      line += c;
    }
  }
  if (quoted) line += '"';
}

std::string join_command_line(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    append_argument(line, argv[i], i == argc - 1);
  }
  return line;
}

}  // namespace tavrin
