// foundation/command_line.h: the argument list of the process.
//
// The program sees its arguments as the split of one 8-bit command line:
// blanks and control bytes separate arguments outside quotes, a double
// quote opens and closes a quoted stretch, and a quote pair that opens and
// closes at once stands for one literal quote. On Linux the argv the
// system hands us is joined into such a line first (join_command_line), so
// that the split gives the same list.
#pragma once
#include <string>
#include <vector>

#include "foundation/str_desc.h"

namespace tavrin {

struct argument_list {
  std::string buffer;              // every argument's bytes, back to back
  std::vector<str_desc> arguments;  // entries point into buffer
  uint32_t count() const { return uint32_t(arguments.size()); }
};

argument_list split_command_line(str_desc line);
std::string join_command_line(int argc, const char* const* argv);

}  // namespace tavrin
