/*
 * Turns the text of a test script into a list of steps and runs none of them. parse_test_script
 * cuts the text into lines and splits each at its first blank; parse_step chooses the action and
 * stores the arguments in the step's fields, with small helpers for numbers and pairs. A helper
 * that returns false may have filled part of the step already, which does no harm because the
 * caller drops that step and stops there.
 */
#include "app/client_test_hooks_script.h"

#include <charconv>

#ifdef TAVRIN_TEST_HOOKS

namespace tavrin {

namespace {

struct named_key {
  std::string_view name;
  uint8_t virtual_key;
};

// Names match exactly, case included. F1 to F12 are worked out in virtual_key_of_name instead, and
// no entry may have the value 0, which there means an unknown name.
constexpr named_key named_keys[] = {
    {"Enter", 0x0D}, {"Escape", 0x1B}, {"Tab", 0x09},    {"Backspace", 0x08}, {"Delete", 0x2E},
    {"Space", 0x20}, {"Up", 0x26},     {"Down", 0x28},   {"Left", 0x25},      {"Right", 0x27},
    {"Home", 0x24},  {"End", 0x23},    {"PageUp", 0x21}, {"PageDown", 0x22},
};

// A whole decimal number (no sign, no blanks).
bool whole_number(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each test refuses something else: the error a number too large for int32_t, the end pointer a
  // tail as in "12x", the last one a value such as "-5".
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// "<dialog> <path>": the path is the rest of the line.
bool parse_dump(std::string_view arguments, script_step& step) {
  size_t blank = arguments.find(' ');
  // The second test refuses a blank with no path after it. Only the first blank splits, so "12
  // out/a b.png" gives dialog 12 and the path "out/a b.png".
  if (blank == std::string_view::npos || blank + 1 == arguments.size()) return false;
  step.text = std::string(arguments.substr(blank + 1));
  return whole_number(arguments.substr(0, blank), step.dialog_id) && step.dialog_id > 0;
}

struct text_command {
  std::string_view name;
  script_action action;
};

// The commands whose argument is one text, never empty.
constexpr text_command text_commands[] = {
    {"wait", script_action::wait_trace},         {"wait_chat", script_action::wait_chat},
    {"wait_file", script_action::wait_file},     {"wait_person", script_action::wait_person},
    {"wait_gone", script_action::wait_gone},     {"type", script_action::type},
    {"pick", script_action::pick},
};

// "<a> <b>", two whole numbers.
bool parse_pair(std::string_view arguments, int32_t& a, int32_t& b) {
  size_t blank = arguments.find(' ');
  if (blank == std::string_view::npos) return false;
  // A further blank stays in the second part and fails there: "10 20 5" leaves "20 5", which is no
  // whole number.
  return whole_number(arguments.substr(0, blank), a) && whole_number(arguments.substr(blank + 1), b);
}

// "<key name> <milliseconds>".
bool parse_hold(std::string_view arguments, script_step& step) {
  size_t blank = arguments.find(' ');
  if (blank == std::string_view::npos) return false;
  step.virtual_key = virtual_key_of_name(arguments.substr(0, blank));
  // "Left 500" gives the virtual key 0x25 and 500 in y.
  return step.virtual_key != 0 && whole_number(arguments.substr(blank + 1), step.y);
}

bool parse_ids(std::string_view arguments, script_step& step) {
  size_t blank = arguments.find(' ');
  if (blank == std::string_view::npos) return false;
  return whole_number(arguments.substr(0, blank), step.dialog_id) &&
         whole_number(arguments.substr(blank + 1), step.control_id);
}

// One command line into `step`; false when it is not understood.
bool parse_step(std::string_view command, std::string_view arguments, script_step& step) {
  // Must come before the table, where "wait" would take "settled" as a text to find in the trace.
  // Longer texts such as "settled now" still go there.
  if (command == "wait" && arguments == "settled") {
    step.action = script_action::wait_settled;
    return true;
  }
  for (const text_command& text_command : text_commands) {
    if (command != text_command.name) continue;
    step.action = text_command.action;
    step.text = std::string(arguments);
    // A matching name settles the result here, so an empty argument fails the line without trying
    // the commands below.
    return !arguments.empty();
  }
  if (command == "wait_dialog") {
    step.action = script_action::wait_dialog;
    return whole_number(arguments, step.dialog_id);
  }
  if (command == "key") {
    step.action = script_action::key;
    step.virtual_key = virtual_key_of_name(arguments);
    return step.virtual_key != 0;
  }
  if (command == "click") {
    step.action = script_action::click;
    return parse_ids(arguments, step);
  }
  if (command == "dump") {
    step.action = script_action::dump;
    return parse_dump(arguments, step);
  }
  if (command == "click_at") {
    step.action = script_action::click_at;
    return parse_pair(arguments, step.x, step.y);
  }
  if (command == "hold") {
    step.action = script_action::hold;
    return parse_hold(arguments, step);
  }
  if (command == "dump_frame") {
    step.action = script_action::dump_frame;
    // Unlike dump, an empty path is accepted and kept as an empty text.
    step.text = std::string(arguments);
    return true;
  }
  if (command == "close" || command == "gpu_report" || command == "own_place") {
    // The last arm has no test of its own: a name added to the condition above needs its own arm
    // here, or it would become own_place.
    step.action = command == "close"        ? script_action::close
                  : command == "gpu_report" ? script_action::gpu_report
                                            : script_action::own_place;
    return arguments.empty();
  }
  return false;
}

}  // namespace

uint8_t virtual_key_of_name(std::string_view name) {
  for (const named_key& key : named_keys)
    if (key.name == name) return key.virtual_key;
  int32_t number = 0;
  // "F5" gives 0x70 + 5 - 1 = 0x74; "F13" is out of range and gives 0.
  if (name.size() >= 2 && name[0] == 'F' && whole_number(name.substr(1), number) && number >= 1 && number <= 12)
    return uint8_t(0x70 + number - 1);
  return 0;
}

parsed_script parse_test_script(std::string_view text) {
  parsed_script script;
  int32_t line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // After a last line without a newline the text becomes empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank lines and '#' lines are skipped, so the number matches the line in the
    // script.
    ++line_number;
    // Done before the empty test, so that a blank line ending in CR and LF is skipped too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find(' ');
    std::string_view command = line.substr(0, blank);
    std::string_view arguments = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    script_step step;
    step.line = line_number;
    if (!parse_step(command, arguments, step)) {
      script.error = "line " + std::to_string(line_number) + " is not understood: " + std::string(line);
      return script;
    }
    script.steps.push_back(std::move(step));
  }
  return script;
}

}  // namespace tavrin

#endif
