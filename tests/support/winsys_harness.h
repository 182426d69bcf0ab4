// tests/support/winsys_harness.h: the window manager on the null host, with
// a message log per window. Windows are opened by name; press, click, type
// and wheel go through the host's input records, so they take the real hit
// test and message path; drain() dispatches what is ready. Dialog windows
// answer the hit test with a caption band of `caption_height` pixels at
// their top and client below; the main window is client everywhere.
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "images/image_writer.h"
#include "platform/window/null_host.h"
#include "tests/support/surface_picture.h"
#include "winsys/window_system.h"

namespace tavrin {

// Runs a window system over a null host and turns the messages its windows get into lines of text
// that a test can compare. The input helpers only push records to the built-in host, and windows
// react to them once drain() runs. Each window's procedure logs the message first, then offers it
// to the reaction stored under the window's name, then answers the dialog hit test, and leaves the
// rest to the default procedure. These procedures keep a pointer to the harness and share its
// names, reactions and log, so the harness must stay at one address while its windows live.
class winsys_harness {
 public:
  // fill_window in winsys_scene.h paints a band of this same height, so the picture and the hit
  // test change together.
  static constexpr int32_t caption_height = 20;

  // Extra behaviour of a window's procedure: return a result to stop the
  // default handling, or nothing to go on.
  using reaction = std::function<std::optional<int64_t>(window_handle, uint32_t, uint64_t, int64_t)>;

  // The null pointer selects the built-in host and the clock read from clock_ms.
  explicit winsys_harness(int32_t width = 640, int32_t height = 480) : winsys_harness(nullptr, width, height) {}

  // On another host (a real window): input then comes from that host, and
  // the clock is the real one.
  winsys_harness(window_host* other_host, int32_t width, int32_t height)
      : system(other_host ? *other_host : host, other_host ? clock_source{} : clock_source([this] { return clock_ms; })) {
    system.host().create_window(width, height);
    main = system.create_main_window(procedure_for("main"), class_double_clicks);
    system.set_active_window(main);
    system.drain();
    // Drops what creating and activating the main window logged, so a test starts with an empty
    // log.
    log.clear();
  }

  // Windows opened under one name share a single reaction, the latest one given, even when that is
  // empty, and log_of returns their lines mixed together.
  window_handle open(const std::string& name, window_rect rect, reaction extra = nullptr) {
    window_spec spec;
    spec.procedure = procedure_for(name);
    spec.class_flags = class_double_clicks;
    spec.rect = rect;
    spec.visible = true;
    // Stored before the window is created, so that the reaction already sees messages sent during
    // creation.
    reactions[name] = std::move(extra);
    window_handle window = system.create_window(spec);
    names[window] = name;
    return window;
  }

  // Input through the host.
  void move(int32_t x, int32_t y) { host.push_input(at(input_kind::motion, x, y)); }
  void press(int32_t x, int32_t y, uint8_t button = button_left) {
    input_record r = at(input_kind::button_down, x, y);
    r.button = button;
    host.push_input(r);
  }
  void release(int32_t x, int32_t y, uint8_t button = button_left) {
    input_record r = at(input_kind::button_up, x, y);
    r.button = button;
    host.push_input(r);
  }
  void click(int32_t x, int32_t y) {
    press(x, y);
    release(x, y);
  }
  // The rectangle is read at the time of the call, so a move still waiting in the queue is not
  // counted. With a dialog at left 100, top 100, offsets 10 and 5 click at 110,105, which is in
  // its caption band; dy 20 is the first client row.
  void click_on(window_handle window, int32_t dx, int32_t dy) {
    window_rect r = system.rect(window);
    click(r.left + dx, r.top + dy);
  }
  void key(uint8_t virtual_key, uint8_t modifiers = 0, uint16_t repeat = 1, uint8_t scan_code = 0) {
    input_record r = at(input_kind::key_down, 0, 0);
    r.scan_code = scan_code;
    r.virtual_key = virtual_key;
    r.modifiers = modifiers;
    r.repeat_count = repeat;
    host.push_input(r);
  }
  void key_up(uint8_t virtual_key, uint8_t modifiers = 0, uint8_t scan_code = 0) {
    input_record r = at(input_kind::key_up, 0, 0);
    r.scan_code = scan_code;
    r.virtual_key = virtual_key;
    r.modifiers = modifiers;
    host.push_input(r);
  }
  // The whole string travels in one text record, and no key records go with it.
  void type(const std::string& text) {
    input_record r = at(input_kind::text, 0, 0);
    r.text = text;
    host.push_input(r);
  }
  void wheel(int32_t delta, int32_t x, int32_t y) {
    // The delta takes the place of y in the record; the pointer position has fields of its own.
    input_record r = at(input_kind::wheel, 0, delta);
    r.pointer_x = x;
    r.pointer_y = y;
    host.push_input(r);
  }
  void focus(bool gained) { host.push_input(at(gained ? input_kind::focus_in : input_kind::focus_out, 0, 0)); }
  void drain() { system.drain(); }

  // Names are not removed when a window is destroyed, so late messages that refer to it still show
  // its name. Handle 0 gives "0" and an unknown handle "?".
  std::string name_of(window_handle window) const {
    if (window == 0) return "0";
    auto found = names.find(window);
    return found == names.end() ? "?" : found->second;
  }

  // Every logged message of every window, in order.
  std::vector<std::string> log;
  // The log lines of one window, its name left out.
  std::vector<std::string> log_of(const std::string& name) const {
    std::vector<std::string> lines;
    // The space after the name keeps "a" from matching the lines of a window called "ab". For "a",
    // the line "a size 200,150" becomes "size 200,150".
    for (const std::string& line : log)
      if (line.rfind(name + " ", 0) == 0) lines.push_back(line.substr(name.size() + 1));
    return lines;
  }

  // The pixels as a PNG file (through the images/ writer); false on failure.
  static bool write_png(const bgra_surface& surface, const std::string& path) {
    rgba_image image = opaque_picture_of(surface);
    image_save_options options;
    options.format = image_format_png;
    std::optional<std::vector<uint8_t>> bytes;
    if (save_image(image, options, bytes) != 0 || !bytes) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool whole = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
    // The file is closed even after a short write, and a failing close counts as failure because
    // buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && whole;
  }

  // Host and clock_ms stand before system because members are built in this order and system's
  // initializer refers to both; system is also destroyed before the host.
  null_host host;
  // Nothing in the harness advances this, so time stands still until the test changes it.
  uint32_t clock_ms = 1000;
  window_system system;
  window_handle main = 0;
  std::map<window_handle, std::string> names;
  std::map<std::string, reaction> reactions;

 private:
  static input_record at(input_kind kind, int32_t x, int32_t y) {
    input_record r;
    r.kind = kind;
    r.x = x;
    r.y = y;
    return r;
  }

  // Gives the part of a log line after the window's name. Tests see this text through log and
  // log_of, so a changed format changes what they compare.
  std::string describe(uint32_t message, uint64_t wparam, int64_t lparam) const {
    auto point = [&] { return std::to_string(lparam_x(lparam)) + "," + std::to_string(lparam_y(lparam)); };
    auto other = [&](uint64_t handle) { return name_of(window_handle(handle)); };
    char hex[16];
    switch (message) {
      case msg_create: return "create";
      case msg_destroy: return "destroy";
      case msg_nc_destroy: return "nc_destroy";
      case msg_size: return "size " + point();
      case msg_activate: return "activate " + std::to_string(wparam) + " " + other(uint64_t(lparam));
      case msg_nc_activate: return "nc_activate " + std::to_string(wparam) + " " + other(uint64_t(lparam));
      case msg_set_focus: return "set_focus " + other(wparam);
      case msg_kill_focus: return "kill_focus " + other(wparam);
      case msg_paint: return "paint";
      case msg_close: return "close";
      case msg_set_cursor: return "set_cursor " + std::to_string(lparam & 0xFFFF);
      case msg_nc_hit_test: return "nc_hit_test " + point();
      case msg_window_pos_changing: {
        // Here lparam is a pointer, read at once because the log keeps only text. Logging precedes
        // the reaction, so the line shows the placement before a reaction alters it.
        auto* p = reinterpret_cast<const window_placement*>(lparam);
        return "pos_changing " + std::to_string(p->x) + "," + std::to_string(p->y) + " " + std::to_string(p->width) +
               "x" + std::to_string(p->height);
      }
      case msg_window_pos_changed: return "pos_changed";
      case msg_nc_lbutton_down: return "nc_lbutton_down " + std::to_string(wparam) + " " + point();
      case msg_nc_lbutton_up: return "nc_lbutton_up " + std::to_string(wparam) + " " + point();
      case msg_key_down:
      case msg_sys_key_down:
      case msg_key_up:
      case msg_sys_key_up: {
        // The key is in hexadecimal, the repeat count (low 16 bits) and scan code (next 8) in
        // decimal: wparam 0x0D with lparam 0x001C0001 on a key down gives "key_down 0D r1 s28".
        std::snprintf(hex, sizeof hex, "%02X", unsigned(wparam));
        const char* kind = message == msg_key_down ? "key_down" : message == msg_key_up ? "key_up"
                           : message == msg_sys_key_down ? "sys_key_down" : "sys_key_up";
        return std::string(kind) + " " + hex + " r" + std::to_string(lparam & 0xFFFF) + " s" +
               std::to_string((lparam >> 16) & 0xFF);
      }
      case msg_char: return "char " + std::to_string(wparam) + " r" + std::to_string(lparam & 0xFFFF);
      case msg_timer: return "timer " + std::to_string(wparam);
      case msg_mouse_move: return "mouse_move " + point();
      case msg_lbutton_down: return "lbutton_down " + point();
      case msg_lbutton_up: return "lbutton_up " + point();
      case msg_lbutton_double_click: return "lbutton_double_click " + point();
      case msg_rbutton_down: return "rbutton_down " + point();
      case msg_rbutton_up: return "rbutton_up " + point();
      // The delta is the signed upper half of the low 32 bits: 0xFF880000 gives 0xFF88, which is
      // -120.
      case msg_mouse_wheel: return "mouse_wheel " + std::to_string(int16_t(uint16_t(wparam >> 16)));
      case msg_mouse_leave: return "mouse_leave";
      case msg_device_change: return "device_change " + std::to_string(wparam);
      case msg_sys_command: return "sys_command " + std::to_string(wparam);
      case msg_input: return "input " + std::to_string(int64_t(wparam)) + "," + std::to_string(lparam);
      case msg_drop_files: return "drop_files " + point();
      default:
        // Only lparam is shown here: msg_user + 5 with lparam 7 gives "user+5 7".
        if (message >= msg_user) return "user+" + std::to_string(message - msg_user) + " " + std::to_string(lparam);
        return "message " + std::to_string(message);
    }
  }

  window_procedure procedure_for(const std::string& name) {
    return [this, name](window_system& ws, window_handle window, uint32_t message, uint64_t wparam,
                        int64_t lparam) -> int64_t {
      // Creation messages arrive before open() has the handle, so the name is recorded here for
      // lines that mention this window.
      if (message == msg_create) names[window] = name;
      log.push_back(name + " " + describe(message, wparam, lparam));
      // Looked up anew for each message, so a test can replace a reaction after opening the
      // window.
      auto found = reactions.find(name);
      if (found != reactions.end() && found->second)
        if (std::optional<int64_t> result = found->second(window, message, wparam, lparam)) return *result;
      if (message == msg_nc_hit_test && window != main) {
        window_rect r = ws.rect(window);
        int32_t y = lparam_y(lparam);
        if (!r.contains(lparam_x(lparam), y)) return hit_nowhere;
        // With the top at 100, rows 100 to 119 are caption and row 120 is client.
        return y < r.top + caption_height ? hit_caption : hit_client;
      }
      return ws.default_procedure(window, message, wparam, lparam);
    };
  }
};

}  // namespace tavrin
