// tests/client/core/main_window_fixture.h: the client's main window on the
// null host, without the message loop: the test injects input through the
// host (or posts messages), drains, and reads what reached the handler.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/client_stand_ins.h"
#include "client/core/main_window.h"
#include "platform/window/null_host.h"
#include "winsys/window_system.h"

namespace tavrin {

// The events the handler received, oldest first.
inline std::vector<window_event> received_events;

inline void record_event(const window_event& event) { received_events.push_back(event); }

class main_window_on_null_host {
 public:
  explicit main_window_on_null_host(main_event_handler handler = record_event, int32_t width = 640,
                                    int32_t height = 480)
      : system(host, [this] { return clock_ms; }) {
    host.create_window(width, height);
    main = create_main_window(system, handler);
    show_main_window_cloaked();
    system.set_active_window(main);
    system.drain();
    received_events.clear();
    take_stand_in_calls();
  }
  ~main_window_on_null_host() {
    system.drain();
    for (window_handle window : system.z_order())
      if (window != main) system.destroy_window(window);
    end_main_window();
  }

  input_record input(input_kind kind, int32_t x = 0, int32_t y = 0) {
    input_record r;
    r.kind = kind;
    r.x = x;
    r.y = y;
    return r;
  }
  void push(const input_record& r) {
    host.push_input(r);
    system.drain();
  }
  void key(uint8_t virtual_key, uint16_t repeat = 1, uint8_t modifiers = 0, uint8_t scan_code = 0x1E) {
    input_record r = input(input_kind::key_down);
    r.virtual_key = virtual_key;
    r.repeat_count = repeat;
    r.modifiers = modifiers;
    r.scan_code = scan_code;
    push(r);
  }
  void post(uint32_t message, uint64_t wparam, int64_t lparam) {
    system.post(main, message, wparam, lparam);
    system.drain();
  }
  // Advances the window manager's clock and runs what became due.
  void advance(uint32_t ms) {
    clock_ms += ms;
    system.drain();
  }

  null_host host;
  uint32_t clock_ms = 1000;
  window_system system;
  window_handle main = 0;
};

}  // namespace tavrin
