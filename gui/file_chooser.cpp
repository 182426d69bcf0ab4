/*
 * Runs a modal dialog for picking a path and converts file names between bytes and UTF-16.
 * choose_file fills the one chooser state, opens the dialog and dispatches messages until finish
 * marks the state done; meanwhile the handler turns list picks into a new folder or name, and
 * accept checks the name before recording the choice. Names are kept as bytes beside the list
 * rows, and the text shown is decoded from them.
 */
#include "gui/file_chooser.h"

#include <algorithm>
#include <vector>

#include "foundation/program_error.h"
#include "foundation/wildcard_match.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/list_control.h"
#include "gui/simple_controls.h"
#include "platform/file.h"
#include "platform/folder_list.h"
#include "platform/utf8.h"

namespace tavrin {

namespace {

enum chooser_control : int32_t {
  folder_text = 1,
  folder_list = 2,
  file_list = 3,
  name_label = 4,
  name_edit = 5,
  status_text = 6,
  accept_button = 7,
  cancel_button = 8,
};

// The one chooser shown at a time.
struct chooser_state {
  // Set for as long as choose_file runs: a message dispatched in its loop could ask for a second
  // chooser, which would overwrite this state.
  bool running = false;
  bool done = false;
  int32_t result = -1;
  std::u16string title;
  std::vector<std::u16string> patterns;
  bool save = false;
  std::u16string initial_name;
  std::string folder;                    // bytes
  // Must grow in step with the rows of the folder list, as a pick is looked up by its index.
  std::vector<std::string> folder_names;  // bytes, by list index - 1
  std::vector<std::string> file_names;
  std::string confirm;                   // the path a second Save replaces
  std::u16string chosen;
};
chooser_state chooser;

// The chooser's loop waits for a posted message: sent ones run inside the wait.
void finish(int32_t result) {
  chooser.result = result;
  chooser.done = true;
  if (window_system* system = dialog_window_system()) system->post(dialog_main_window(), msg_null, 0, 0);
}

// Bytes to UTF-16, every byte of an invalid sequence as 0xDC00 + byte, or
// as U+FFFD when `shown`.
std::u16string decode_name(std::string_view bytes, bool shown) {
  // Reads one UTF-8 sequence at a time. The lead byte gives the length and the first bits, each
  // following byte adds six more: C3 A9 starts with 3 and ends as (3 << 6) | 0x29 = 0xE9.
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = uint8_t(bytes[i]);
    // 0 marks a byte that cannot start a sequence, such as a lone continuation byte.
    int32_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t code = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = n > 0 && i + size_t(n) <= bytes.size();
    for (int32_t k = 1; valid && k < n; ++k) {
      const uint8_t c = uint8_t(bytes[i + size_t(k)]);
      valid = (c & 0xC0) == 0x80;
      code = (code << 6) | (c & 0x3F);
    }
    const char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 would give 0, below 0x80) and encoded surrogates. The latter
    // keeps the units 0xDC80 to 0xDCFF free to stand for single bytes.
    valid = valid && code >= smallest[n] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out.push_back(shown ? u'\uFFFD' : char16_t(0xDC00 + b));
      // Passes over one byte only, so good text after a broken lead byte survives: E2 41 gives one
      // substitute and then "A".
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // Splits the code into a surrogate pair: U+1F600 becomes D83D DE00.
      out.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(code));
    }
    i += size_t(n);
  }
  return out;
}

// Folds A to Z only; other letters must match a pattern exactly.
std::u16string lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return out;
}

bool matches_patterns(const std::u16string& name) {
  const std::u16string low = lower(name);
  for (const std::u16string& pattern : chooser.patterns)
    if (wildcard_match(low, lower(pattern), u'*', u'?')) return true;
  return false;
}

std::vector<std::u16string> first_entry_patterns(const char16_t* system_filter) {
  std::u16string_view name(system_filter);
  // The patterns start right after the zero that ends the entry's name. From "Text", zero,
  // "*.txt;*.log" come two patterns; empty pieces between semicolons are dropped. An empty filter
  // yields no patterns, and then no file is listed.
  std::u16string_view list(system_filter + name.size() + 1);
  std::vector<std::u16string> patterns;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(u';', start), list.size());
    if (end > start) patterns.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return patterns;
}

std::string joined(const std::string& folder, const std::string& name) {
  // A full path typed as the name replaces the folder.
  if (!name.empty() && name[0] == '/') return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_of(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  // A folder directly under the root, and the root itself, have "/" as parent.
  if (slash == std::string::npos || slash == 0) return "/";
  return folder.substr(0, slash);
}

void show_status(std::u16string_view text) { set_text_w(text, status_text); }

// Rebuilds both lists for the current folder. Each inserted row has its push to the matching name
// vector, since a pick of item n reads element n - 1; a name that is skipped must be left out of
// both.
void fill_lists() {
  std::vector<folder_entry> entries;
  list_folder(chooser.folder, entries);
  std::sort(entries.begin(), entries.end(),
            [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
  while (get_item_count(folder_list) > 0) delete_item(1, folder_list);
  while (get_item_count(file_list) > 0) delete_item(1, file_list);
  chooser.folder_names.clear();
  chooser.file_names.clear();
  // The root has no parent to go to.
  if (chooser.folder != "/") {
    insert_item_w(0, u"..", folder_list, {});
    chooser.folder_names.push_back("..");
  }
  for (const folder_entry& e : entries) {
    std::u16string shown = decode_name(e.name, true);
    if (int32_t(shown.size()) >= chooser_path_capacity) continue;  // longer than any list line
    if (e.is_folder) {
      insert_item_w(0, shown, folder_list, {});
      chooser.folder_names.push_back(e.name);
    } else if (matches_patterns(shown)) {
      insert_item_w(0, shown, file_list, {});
      chooser.file_names.push_back(e.name);
    }
  }
  set_text_w(decode_name(chooser.folder, true), folder_text);
  // Clears an old message, so a caller that wants to show one must do it after this.
  show_status(u"");
}

// The name typed, as bytes: a name picked from the list keeps its own bytes.
std::string typed_name() {
  char16_t buffer[chooser_path_capacity];
  edit_get_text(buffer, chooser_path_capacity, name_edit);
  const std::u16string typed(buffer);
  // Compares the shown forms to get back the real bytes: a name with an invalid byte shows U+FFFD,
  // and encoding that text would name another file.
  for (size_t i = 0; i < chooser.file_names.size(); ++i)
    if (decode_name(chooser.file_names[i], true) == typed) return chooser.file_names[i];
  return utf16_to_utf8(typed);
}

// Checks the name step by step and returns at the first obstacle, leaving the dialog open. Only a
// path that passes them all reaches finish.
void accept() {
  const std::string name = typed_name();
  if (name.empty()) return;
  const std::string path = joined(chooser.folder, name);
  // A name that is a folder is entered rather than chosen, when saving as well.
  if (folder_exists(path)) {
    chooser.folder = path;
    set_edit_text(u"", name_edit);
    fill_lists();
    return;
  }
  const std::u16string returned = decode_name(path, false);
  // Measured in the form the caller gets: at most 259 units, which leaves room for the zero.
  if (int32_t(returned.size()) >= chooser_path_capacity) {
    show_status(u"The path is too long.");
    return;
  }
  if (!folder_exists(parent_of(path))) {
    show_status(u"The folder does not exist.");
    return;
  }
  if (!chooser.save && !file_exists(path)) {
    show_status(u"The file does not exist.");
    return;
  }
  // Remembers the whole path, so a confirmation given for one file does not count for another.
  if (chooser.save && file_exists(path) && chooser.confirm != path) {
    chooser.confirm = path;
    show_status(u"The file already exists. Press Save again to replace it.");
    return;
  }
  chooser.chosen = returned;
  finish(0);
}

void chooser_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: {
      set_dialog_size(380, 320);
      dialog_record& dialog = require_current_dialog();
      dialog.title = chooser.title;
      set_close_box(1);
      create_text(8, 4, 360, 16, folder_text);
      create_listbox(8, 24, 170, 190, 14, 10, chooser_path_capacity - 1, folder_list);
      create_listbox(186, 24, 182, 190, 14, 10, chooser_path_capacity - 1, file_list);
      create_text(8, 226, 48, 16, name_label);
      set_text("Name:", name_label);
      create_edit(60, 222, 308, 22, chooser_path_capacity - 1, name_edit);
      set_edit_text(chooser.initial_name, name_edit);
      create_text(8, 250, 360, 16, status_text);
      create_button(212, 270, 74, 24, chooser.save ? "&Save" : "&Open", accept_button);
      create_button(294, 270, 74, 24, "Cancel", cancel_button);
      fill_lists();
      set_focus(name_edit);
      break;
    }
    case dialog_event_list_choice:
    case dialog_event_list_deselect: {
      const int32_t item = event->data[2];
      // Items count from 1; anything lower names no row.
      if (item < 1) break;
      if (event->control_id == folder_list) {
        const std::string& name = chooser.folder_names[size_t(item - 1)];
        // The folder is set before fill_lists runs, because `name` refers into the vector that
        // fill_lists clears.
        chooser.folder = name == ".." ? parent_of(chooser.folder) : joined(chooser.folder, name);
        fill_lists();
      } else if (event->control_id == file_list) {
        set_edit_text(decode_name(chooser.file_names[size_t(item - 1)], true), name_edit);
        // Picking a file withdraws a pending confirmation, so replacing it takes two presses
        // again.
        chooser.confirm.clear();
      }
      break;
    }
    case dialog_event_edit_input:
      break;
    case dialog_event_button:
      if (event->control_id == accept_button) accept();
      if (event->control_id == cancel_button) finish(-1);
      break;
    case dialog_event_close:
      // A close that follows a choice must not turn its result into a cancel.
      if (!chooser.done) finish(-1);
      break;
    default:
      break;
  }
}

}  // namespace

void get_current_directory_w(char16_t* path) {
  std::fill(path, path + chooser_path_capacity, u'\0');
  // Decoded without U+FFFD, so file_chooser_path_bytes can restore invalid bytes.
  const std::u16string folder = decode_name(current_folder(), false);
  std::copy_n(folder.begin(), std::min<size_t>(folder.size(), chooser_path_capacity - 1), path);
}

window_handle file_dialog_owner(int32_t dialog_id) { return get_dialog_window(dialog_id); }

void build_file_filter(std::u16string_view filter, int32_t capacity, char16_t* out) {
  std::fill(out, out + capacity, u'\0');
  int32_t at = 0;
  auto put = [&](std::u16string_view part) {
    // The extra unit is the zero after each part, already there from the fill; `at` only steps
    // over it.
    if (at + int32_t(part.size()) + 1 > capacity) program_error("file filter longer than its system form allows");
    std::copy(part.begin(), part.end(), out + at);
    at += int32_t(part.size()) + 1;
  };
  size_t start = 0;
  while (start < filter.size() && filter[start] != 0) {
    const size_t line_end = filter.find(u'\n', start);
    if (line_end == std::u16string_view::npos) program_error("file filter line without its line feed");
    const std::u16string_view line = filter.substr(start, line_end - start);
    // Splits at the first equals sign; later ones belong to the patterns.
    const size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) program_error("file filter line without '='");
    put(line.substr(0, equals));
    put(line.substr(equals + 1));
    start = line_end + 1;
  }
  // Room for the second closing zero: "A=*.a" with its line feed takes 2 + 4 units and needs a
  // capacity of 7.
  if (at + 1 > capacity) program_error("file filter longer than its system form allows");
}

int32_t choose_file(std::u16string_view title, std::u16string_view filter, uint8_t save, char16_t* path,
                    std::u16string_view initial_name, window_handle owner, std::string_view start_folder) {
  char16_t system_filter[file_filter_capacity];
  // Built before anything else, so a malformed filter is a program error even where no chooser can
  // be shown.
  build_file_filter(filter, file_filter_capacity, system_filter);
  std::fill(path, path + chooser_path_capacity, u'\0');
  const std::u16string_view initial = initial_name.substr(0, std::min<size_t>(initial_name.size(), 259));
  std::copy(initial.begin(), initial.end(), path);
  window_system* system = dialog_window_system();
  // The path already holds the initial name here, as it does after a cancel.
  if (!system || chooser.running) return -1;
  chooser = chooser_state{};
  chooser.running = true;
  chooser.title = std::u16string(title.substr(0, std::min<size_t>(title.size(), 259)));
  chooser.patterns = first_entry_patterns(system_filter);
  chooser.save = save != 0;
  chooser.initial_name = std::u16string(initial);
  chooser.folder = !start_folder.empty() && folder_exists(std::string(start_folder)) ? std::string(start_folder)
                                                                                  : current_folder();
  // Opening the chooser changes the current dialog, so the caller's is kept and set again after
  // the loop.
  dialog_record* caller = current_dialog();
  open_dialog(file_chooser_dialog_id, chooser_handler);
  queued_message message;
  bool quit = false;
  // Also ends when the dialog's window has gone without a choice; the result is then still -1.
  while (!chooser.done && get_dialog_window(file_chooser_dialog_id)) {
    // The quit request is consumed here, so it is posted again below for the loop that called us.
    if (!system->get_message(message)) {
      quit = true;
      break;
    }
    system->dispatch(message);
  }
  close_dialog(file_chooser_dialog_id);
  set_current_dialog(caller);
  // The owner may have been destroyed while messages were dispatched.
  if (owner && system->is_window(owner)) system->set_active_window(owner);
  if (quit) system->post_quit(0);
  // Read before the reset below, which also ends `running` and lets the next chooser open.
  const int32_t result = chooser.result;
  if (result == 0) std::copy(chooser.chosen.begin(), chooser.chosen.end(), path);
  chooser = chooser_state{};
  return result;
}

std::string file_chooser_path_bytes(std::u16string_view path) {
  std::string bytes;
  for (size_t i = 0; i < path.size() && path[i] != 0; ++i) {
    const char16_t unit = path[i];
    // A unit in this range stands for a single byte unless it is the second half of a surrogate
    // pair: a lone 0xDCE9 gives back the byte E9.
    if (unit >= 0xDC80 && unit <= 0xDCFF && !(i > 0 && path[i - 1] >= 0xD800 && path[i - 1] <= 0xDBFF)) {
      bytes.push_back(char(unit - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
               path[i + 1] <= 0xDFFF) {
      // Joins a pair into one code before encoding, D83D DE00 into U+1F600, and the extra step
      // skips its second half.
      append_utf8(bytes, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (path[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(bytes, unit);
    }
  }
  return bytes;
}

}  // namespace tavrin
