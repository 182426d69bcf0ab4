// gui/message_box_window.h: the program's message boxes once the main
// window exists: a modal window of the window manager, owned by the main
// window, with the caption in its title bar, the text (one line per '\n')
// and an OK button. Enter, Escape, Space or a click on OK closes it; the
// other windows keep receiving their messages meanwhile.
//
// Installed as the platform/message_box presenter by the main window. A box
// asked from another thread than the window thread, or while no main window
// exists, goes to the presenter that was installed before (the host's
// simple box, or standard error).
#pragma once
#include <string_view>
#include <thread>

#include "gfx2d/surface.h"
#include "platform/message_box.h"
#include "winsys/window_system.h"

namespace tavrin {

class message_box_window final : public message_box_presenter {
 public:
  // Made on the window thread. `fallback` shows the boxes this one cannot
  // (may be nullptr: standard error).
  message_box_window(window_system& system, message_box_presenter* fallback);
  void show(std::string_view caption, std::string_view text) override;

 private:
  window_system& system_;
  message_box_presenter* fallback_;
  std::thread::id window_thread_;
};

// The box's size and picture for a caption and a text.
struct message_box_size {
  int32_t width = 0, height = 0;
};
message_box_size measure_message_box(std::string_view caption, std::string_view text);
void draw_message_box(surface& target, std::string_view caption, std::string_view text);

}  // namespace tavrin
