// platform/message_box.h: a modal message to the user.
//
// The program shows its few start-up messages through show_message_box.
// Until a windowing layer installs its own presenter, the message goes to
// standard error as "caption: text". Any thread may call; the presenter is
// swapped atomically.
#pragma once
#include <string_view>

namespace tavrin {

class message_box_presenter {
 public:
  virtual ~message_box_presenter() = default;
  virtual void show(std::string_view caption, std::string_view text) = 0;
};

// Installs the presenter (nullptr restores standard error); returns the previous one.
message_box_presenter* set_message_box_presenter(message_box_presenter* presenter);

void show_message_box(std::string_view caption, std::string_view text);

}  // namespace tavrin
