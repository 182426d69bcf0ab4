#include "app/client_test_hooks_input.h"

#ifdef TAVRIN_TEST_HOOKS

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/client_start.h"
#include "app/client_test_hooks_frame.h"
#include "app/client_test_hooks_script.h"
#include "chat/people_list.h"
#include "client/core/main_window.h"
#include "client/core/own_position.h"
#include "foundation/trace.h"
#include "graphics/mesh_statistics.h"
#include "gui/controls.h"
#include "gui/dialog_registry.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "gui/popup_menu.h"
#include "images/image_writer.h"
#include "images/rgba_image.h"
#include "platform/system_info.h"
#include "platform/file.h"
#include "platform/window/null_host.h"

namespace tavrin {

namespace {

// The main window's command that runs the script's window-thread job.
constexpr uint32_t script_job_command = 0xFE01;
// The longest a script step waits for what it waits on.
constexpr auto step_ceiling = std::chrono::minutes(5);
constexpr auto poll_period = std::chrono::milliseconds(20);

struct dump_request {
  int32_t dialog_id = 0;
  std::string path;
};

struct script_state {
  null_host* host = nullptr;
  std::vector<script_step> steps;
  std::optional<dump_request> dump;
  main_event_handler inner = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  bool started = false;  // window thread
  // The window-thread job and whether it ran.
  std::mutex mutex;
  std::condition_variable ran;
  std::function<void()> job;  // guarded by mutex
  bool job_done = false;      // guarded by mutex
  size_t trace_mark = 0;      // script thread: where the next trace wait looks
};

script_state& script() {
  static script_state state;
  return state;
}

std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls `seen` until it holds, the ceiling passes or the script is stopped.
template <class Condition>
bool wait_until(Condition seen) {
  auto end = std::chrono::steady_clock::now() + step_ceiling;
  while (!script().stop.load()) {
    if (seen()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll_period);
  }
  return false;
}

// Runs `job` on the window thread; false when the window went first.
bool on_window_thread(std::function<void()> job) {
  script_state& s = script();
  std::unique_lock lock(s.mutex);
  s.job = std::move(job);
  s.job_done = false;
  notify_main_window(script_job_command);
  while (!s.job_done && !s.stop.load()) s.ran.wait_for(lock, std::chrono::milliseconds(100));
  return s.job_done;
}

void run_window_job() {
  script_state& s = script();
  std::function<void()> job;
  {
    std::lock_guard lock(s.mutex);
    job = std::move(s.job);
    s.job = nullptr;
  }
  if (job) job();
  std::lock_guard lock(s.mutex);
  s.job_done = true;
  s.ran.notify_all();
}

void press_key(uint8_t virtual_key) {
  input_record record;
  record.kind = input_kind::key_down;
  record.virtual_key = virtual_key;
  script().host->push_input(record);
  record.kind = input_kind::key_up;
  script().host->push_input(record);
}

void type_text(const std::string& text) {
  input_record record;
  record.kind = input_kind::text;
  record.text = text;
  script().host->push_input(record);
}

// Window thread: the control's rectangle in the main window's client area;
// nothing when the dialog or the control is not there.
std::optional<rect> control_client_rect(int32_t dialog_id, int32_t control_id) {
  dialog_record* dialog = dialog_record_of(get_dialog_window(dialog_id));
  if (!dialog) return std::nullopt;
  std::optional<rect> found;
  for_each_control(*dialog, [&](const control_record& control) {
    if (control.id != control_id || control.hidden) return true;
    rect r = control_window_rect(*dialog, control);
    found = rect{dialog->rect.left + r.left, dialog->rect.top + r.top, dialog->rect.left + r.right,
                 dialog->rect.top + r.bottom};
    return false;
  });
  return found;
}

// Window thread: the middle of the control; false when it is not there.
bool control_middle(int32_t dialog_id, int32_t control_id, int32_t& x, int32_t& y) {
  std::optional<rect> r = control_client_rect(dialog_id, control_id);
  if (!r) return false;
  x = (r->left + r->right) / 2;
  y = (r->top + r->bottom) / 2;
  return true;
}

// The pointer moved to (x, y), then a left click there.
void click_at(int32_t x, int32_t y) {
  input_record record;
  record.kind = input_kind::motion;
  record.x = x;
  record.y = y;
  script().host->push_input(record);
  record.button = button_left;
  record.kind = input_kind::button_down;
  script().host->push_input(record);
  record.kind = input_kind::button_up;
  script().host->push_input(record);
}

bool click_control(int32_t dialog_id, int32_t control_id) {
  int32_t x = 0, y = 0;
  bool found = false;
  if (!on_window_thread([&] { found = control_middle(dialog_id, control_id, x, y); }) || !found) return false;
  click_at(x, y);
  return true;
}

// Window thread: the middle of the enabled entry labelled `label` in the
// deepest open level of the popup menu that holds one, in the main
// window's client area; false when no open level holds it.
bool popup_entry_middle(const std::u16string& label, int32_t& x, int32_t& y) {
  for (int32_t level = 2; level >= 0; --level) {
    const popup_level& shown = popup_levels[level];
    if (!shown.items) continue;
    for (size_t index = 0; index < shown.items->size(); ++index) {
      const menu_item& item = (*shown.items)[index];
      if (!item.enabled || item.text != label) continue;
      std::optional<rect> area = control_client_rect(popup_menu_base + level, popup_control_id);
      if (!area) break;
      x = (area->left + area->right) / 2;
      y = area->top + gui_scale(popup_item_height * int32_t(index) + popup_item_height / 2);
      return true;
    }
  }
  return false;
}

// Waits for the popup menu's entry, then clicks it.
std::string pick_popup_entry(const std::string& label) {
  const std::u16string wanted = utf8_to_utf16(label);
  int32_t x = 0, y = 0;
  bool found = false;
  bool shown = wait_until([&] {
    return on_window_thread([&] { found = popup_entry_middle(wanted, x, y); }) && found;
  });
  if (!shown) return "no open menu showed the entry";
  click_at(x, y);
  return "";
}

bool trace_holds(const std::string& text) {
  script_state& s = script();
  std::string trace = file_text(std::string(client_trace_file).c_str());
  size_t at = trace.find(text, s.trace_mark);
  if (at == std::string::npos) return false;
  s.trace_mark = at + text.size();
  return true;
}

// Whether the people list holds a person whose name starts with `name`,
// gone or not as asked.
bool person_listed(const std::string& name, bool gone) {
  for (const person_entry& entry : people_entries())
    if (entry.gone == gone && utf16_to_utf8(entry.name).rfind(name, 0) == 0) return true;
  return false;
}

std::string dump_dialog(const dump_request& dump);

// The key held down for the milliseconds, then let go.
void hold_key(uint8_t virtual_key, int32_t milliseconds) {
  input_record record;
  record.kind = input_kind::key_down;
  record.virtual_key = virtual_key;
  script().host->push_input(record);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  record.kind = input_kind::key_up;
  script().host->push_input(record);
}

void close_window() {
  input_record record;
  record.kind = input_kind::close;
  script().host->push_input(record);
}

void trace_gpu_holdings() {
  write_trace("info: gpu holds %u scene resources, %u texture pixels and %u mesh vertices\n", test_scene_resources(),
              mesh_statistics().texture_pixels.load(), mesh_statistics().mesh_vertices.load());
}

void trace_own_place() {
  const own_position_record place = copy_own_position().current;
  write_trace("info: own place %d %d %d area %u %u\n", int32_t(std::lround(place.x)), int32_t(std::lround(place.y)),
              int32_t(std::lround(place.z)), unsigned(place.area_x), unsigned(place.area_z));
}

// The settled view and three more frames.
constexpr uint32_t settled_frames_wanted = 4;

// Runs one step; an empty text when it went well, else why not.
std::string run_step(const script_step& step) {
  switch (step.action) {
    case script_action::wait_trace:
      return wait_until([&] { return trace_holds(step.text); }) ? "" : "the trace never showed it";
    case script_action::wait_chat:
      return wait_until([&] { return test_chat_text().find(step.text) != std::string::npos; })
                 ? ""
                 : "the chat never showed it";
    case script_action::wait_dialog:
      return wait_until([&] { return the_dialog_registry().window_of(step.dialog_id) != 0; }) ? ""
                                                                                        : "the dialog never opened";
    case script_action::wait_file:
      return wait_until([&] { return std::filesystem::exists(step.text); }) ? "" : "the file never came";
    case script_action::wait_person:
      return wait_until([&] { return person_listed(step.text, false); }) ? "" : "the person was never listed";
    case script_action::wait_gone:
      return wait_until([&] { return person_listed(step.text, true); }) ? "" : "the person never left";
    case script_action::dump: return dump_dialog({step.dialog_id, step.text});
    case script_action::type: type_text(step.text); return "";
    case script_action::key: press_key(step.virtual_key); return "";
    case script_action::click: return click_control(step.dialog_id, step.control_id) ? "" : "no such control";
    case script_action::pick: return pick_popup_entry(step.text);
    case script_action::wait_settled:
      return wait_until([] { return test_settled_frames() >= settled_frames_wanted; }) ? ""
                                                                                     : "the view never settled";
    case script_action::dump_frame: return dump_test_frame(step.text);
    case script_action::gpu_report: trace_gpu_holdings(); return "";
    case script_action::own_place: trace_own_place(); return "";
    case script_action::click_at: click_at(step.x, step.y); return "";
    case script_action::hold: hold_key(step.virtual_key, step.y); return "";
    case script_action::close: close_window(); return "";
  }
  return "unknown step";
}

// Window thread: the dialog's own pixels as an opaque picture.
std::optional<rgba_image> dialog_picture(int32_t dialog_id) {
  window_handle window = get_dialog_window(dialog_id);
  window_system* system = main_window_system();
  bgra_surface* surface = window && system ? system->surface(window) : nullptr;
  if (!surface) return std::nullopt;
  rgba_image picture;
  picture.width = uint32_t(surface->width);
  picture.height = uint32_t(surface->height);
  picture.pixels.reserve(surface->pixels.size() * 4);
  for (uint32_t pixel : surface->pixels) {
    picture.pixels.push_back(uint8_t(pixel >> 16));
    picture.pixels.push_back(uint8_t(pixel >> 8));
    picture.pixels.push_back(uint8_t(pixel));
    picture.pixels.push_back(255);
  }
  return picture;
}

// Writes the PNG beside its final name first, so a reader never sees half a file.
bool write_png(const rgba_image& picture, const std::string& path) {
  image_save_options options;
  options.format = image_format_png;
  std::optional<std::vector<uint8_t>> bytes;
  if (save_image(picture, options, bytes) < 0 || !bytes) return false;
  std::string partial = path + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

// Window thread: whether the dialog has drawn everything it was asked to
// (its window has no update region left); `open` says whether it exists.
bool dialog_painted(int32_t dialog_id, bool& open) {
  window_handle window = get_dialog_window(dialog_id);
  window_system* system = main_window_system();
  open = window && system;
  return open && system->update_rect(window).empty();
}

// The dialog's picture once it has painted what is pending (paints come
// after every other message of the window thread).
std::string dump_dialog(const dump_request& dump) {
  std::optional<rgba_image> picture;
  bool open = true, window_went = false;
  bool done = wait_until([&] {
    bool painted = false;
    window_went = !on_window_thread([&] {
      painted = dialog_painted(dump.dialog_id, open);
      if (painted) picture = dialog_picture(dump.dialog_id);
    });
    return window_went || !open || painted;
  });
  if (window_went) return "the window went";
  if (!open || !picture) return "dialog " + std::to_string(dump.dialog_id) + " is not open";
  if (!done) return "dialog " + std::to_string(dump.dialog_id) + " was never painted";
  return write_png(*picture, dump.path) ? "" : "cannot write " + dump.path;
}

void run_script() {
  script_state& s = script();
  for (const script_step& step : s.steps) {
    std::string failure = run_step(step);
    if (!failure.empty()) {
      write_trace("warning: test script stopped at line %d: %s\n", step.line, failure.c_str());
      return;
    }
    write_trace("info: test script line %d done\n", step.line);
  }
  if (s.dump) {
    std::string failure = dump_dialog(*s.dump);
    if (!failure.empty()) {
      write_trace("warning: test script stopped at the window dump: %s\n", failure.c_str());
      return;
    }
  }
  write_trace("info: test script ended\n");
}

void script_handler(const window_event& event) {
  script_state& s = script();
  if (event.kind == event_command && event.code == script_job_command) {
    run_window_job();
    return;
  }
  s.inner(event);
  if (event.kind == event_start && !s.started) {
    s.started = true;
    s.thread = std::thread(run_script);
  }
}

// "<id> <path>"; nothing for anything else.
std::optional<dump_request> parse_dump_request(const std::string& text) {
  std::istringstream in(text);
  dump_request dump;
  if (!(in >> dump.dialog_id) || dump.dialog_id <= 0) return std::nullopt;
  std::getline(in >> std::ws, dump.path);
  if (dump.path.empty()) return std::nullopt;
  return dump;
}

}  // namespace

void prepare_test_input(window_host& host) {
  script_state& s = script();
  std::string path = environment_value("TAVRIN_TEST_INPUT");
  std::string dump = environment_value("TAVRIN_TEST_DUMP_WINDOW");
  if (path.empty() && dump.empty()) return;
  s.host = dynamic_cast<null_host*>(&host);
  if (!s.host) {
    write_trace("warning: TAVRIN_TEST_INPUT needs the null host\n");
    return;
  }
  if (!dump.empty()) {
    s.dump = parse_dump_request(dump);
    if (!s.dump) write_trace("warning: TAVRIN_TEST_DUMP_WINDOW \"%s\" is not \"<id> <path>\"\n", dump.c_str());
  }
  if (path.empty()) return;
  parsed_script parsed = parse_test_script(file_text(path.c_str()));
  if (!parsed.error.empty()) {
    write_trace("warning: TAVRIN_TEST_INPUT %s: %s\n", path.c_str(), parsed.error.c_str());
    s.host = nullptr;
    return;
  }
  s.steps = std::move(parsed.steps);
}

main_event_handler test_input_handler(main_event_handler inner) {
  script_state& s = script();
  if (!s.host) return inner;
  s.inner = inner;
  return script_handler;
}

void end_test_input() {
  script_state& s = script();
  s.stop = true;
  if (s.thread.joinable()) s.thread.join();
}

}  // namespace tavrin

#else

namespace tavrin {

void prepare_test_input(window_host&) {}
main_event_handler test_input_handler(main_event_handler inner) { return inner; }
void end_test_input() {}
std::string test_chat_text() { return {}; }

}  // namespace tavrin

#endif
