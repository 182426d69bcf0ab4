/*
 * Sends each message through one atomic presenter pointer, which starts at a static default. The
 * pointer is never null, so show_message_box calls through it unchecked; an installed presenter is
 * not owned here and must outlive its use.
 */
#include "platform/message_box.h"

#include <atomic>
#include <string>
#include <unistd.h>

namespace tavrin {

namespace {

class standard_error_presenter : public message_box_presenter {
 public:
  void show(std::string_view caption, std::string_view text) override {
    std::string line;
    line.append(caption).append(": ").append(text).append("\n");
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line, so the loop continues with the rest.
    while (left > 0) {
      ssize_t n = ::write(2, p, left);
      if (n <= 0) break;
      p += n;
      left -= size_t(n);
    }
  }
};

standard_error_presenter default_presenter;
std::atomic<message_box_presenter*> current_presenter{&default_presenter};

}  // namespace

message_box_presenter* set_message_box_presenter(message_box_presenter* presenter) {
  message_box_presenter* previous =
      current_presenter.exchange(presenter ? presenter : &default_presenter);
  return previous == &default_presenter ? nullptr : previous;
}

void show_message_box(std::string_view caption, std::string_view text) {
  current_presenter.load()->show(caption, text);
}

}  // namespace tavrin
