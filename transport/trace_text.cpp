#include "transport/trace_text.h"

#include "foundation/trace.h"

namespace tavrin {

void write_trace_text(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      write_trace("%s", text);  // an unfinished line: the next call continues it
      return;
    }
    write_trace("%s\n", text.substr(0, end));
    text.remove_prefix(end + 1);
  }
}

}  // namespace tavrin
