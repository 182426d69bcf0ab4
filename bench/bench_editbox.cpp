// bench_editbox: the time of one key on a 100,000-line editbox, the undo
// step included: typing a character, Enter, pasting 100 lines, and undo
// (alternating with redo). The reference does the same edits on a
// std::vector<std::u16string> and keeps a full copy of it per step, as a
// plain 64-step history would. The ratio is printed (target at most 0.5),
// and the memory that 64 steps hold beside the text's own size (bound 4x).
// The editbox lives in a dialog record without a window; the clipboard is
// the null host's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "gui/clipboard.h"
#include "gui/dialogs.h"
#include "gui/editbox.h"
#include "gui/editbox_keys.h"
#include "gui/editbox_undo.h"
#include "gui/editbox_view.h"
#include "platform/window/null_host.h"
#include "winsys/key_code.h"
#include "winsys/window_system.h"

namespace tavrin {
namespace {

constexpr int32_t line_total = 100000;
constexpr int32_t paste_lines = 100;
// A fixed count makes the text grow alike on both sides: 200 Enters add 200 lines and 200 pastes
// 20,000.
constexpr int32_t steps = 200;  // iterations of every run
constexpr uint32_t key_enter = key_bit_key + 0x0D, key_undo = 26, key_redo = 25, key_paste = 22;

std::u16string line_number(int32_t i) {
  std::u16string line(size_t(2 * (i % 4)), u' ');
  const std::string text = "value_" + std::to_string(i) + " := compute(" + std::to_string(i % 97) + ");";
  for (char c : text) line.push_back(char16_t(c));
  return line;
}

const std::u16string& whole_text() {
  static const std::u16string text = [] {
    std::u16string t;
    for (int32_t i = 0; i < line_total; ++i) {
      t += line_number(i);
      t += u"\r\n";
    }
    return t;
  }();
  return text;
}

std::u16string pasted_text() {
  std::u16string t;
  for (int32_t i = 0; i < paste_lines; ++i) t += u"pasted " + line_number(i) + u"\r\n";
  return t;
}

size_t text_bytes() {
  size_t characters = 0;
  for (int32_t i = 0; i < line_total; ++i) characters += line_number(i).size();
  return characters * sizeof(char16_t);
}

// The window system of the clipboard, and a dialog record with one editbox.
struct editbox_setup {
  // The window system is built on the host, so the host is declared first and destroyed last.
  null_host host;
  std::unique_ptr<window_system> system;
  dialog_record dialog;

  editbox_setup() {
    host.create_window(640, 480);
    system = std::make_unique<window_system>(host);
    const window_handle main = system->create_main_window(
        [](window_system& ws, window_handle w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
          return ws.default_procedure(w, m, wp, lp);
        });
    attach_dialog_windows(system.get(), main);
    set_dialog_record_defaults(dialog, 1, nullptr);
    dialog.rect = {0, 0, 500, 400};
    // The editbox calls below name a control but no dialog, so the record must be the current one
    // before them. Its address is handed over here, and the destructor takes it back.
    set_current_dialog(&dialog);
    create_editbox(5, 5, 480, 300, 200, 10 * line_total, 1);
    set_editbox_text(whole_text(), 1);
    set_editbox_cursor(10, line_total / 2, line_total / 2 - 5, 1);
    editbox_send_key(u'a', 1);  // the first step
  }
  // Runs before the members are destroyed, so the controls are released and the windows detached
  // while the window system still exists.
  ~editbox_setup() {
    set_current_dialog(nullptr);
    release_controls(dialog.controls);
    attach_dialog_windows(nullptr, 0);
  }
  editbox_record& box() { return editbox_of(editbox_control(1)); }
};

enum class edit { type, enter, paste, undo };

void ours(benchmark::State& state, edit what) {
  editbox_setup setup;
  // Must follow the setup, which attaches the window system that the clipboard uses.
  copy_text_to_clipboard(pasted_text());
  for (int i = 0; i < 40; ++i) editbox_send_key(u'x', 1);
  int64_t n = 0;
  for (auto _ : state) {
    switch (what) {
      case edit::type: editbox_send_key(u'x', 1); break;
      case edit::enter: editbox_send_key(key_enter, 1); break;
      case edit::paste: editbox_send_key(key_paste, 1); break;
      // Even steps undo and odd ones redo, so the text swaps between two states and 200 steps
      // cannot use up the history.
      case edit::undo: editbox_send_key(n % 2 ? key_redo : key_undo, 1); break;
    }
    ++n;
  }
  benchmark::DoNotOptimize(setup.box().text.line_count);
}

// The plain form: the lines in a vector and a full copy per step.
struct plain_editor {
  std::vector<std::u16string> lines;
  // Each element is the whole text after an edit, and the current one is history[position - 1].
  // Elements from `position` on are those that redo can still reach.
  std::deque<std::vector<std::u16string>> history;
  size_t position = 0;
  size_t line = line_total / 2;
  size_t column = 9;

  // Called after an edit. A full history loses its oldest state, and `position` moves down with it
  // to keep naming the same one; resize then drops the states that were undone, since a new edit
  // ends their redo.
  void push() {
    if (history.size() >= size_t(editbox_undo_limit)) {
      history.pop_front();
      --position;
    }
    history.resize(position);
    history.push_back(lines);
    ++position;
  }
  void type(char16_t c) {
    std::u16string& l = lines[line];
    if (l.size() < column) l.resize(column, u' ');
    l.insert(l.begin() + std::ptrdiff_t(column), c);
    ++column;
    push();
  }
  void enter() {
    std::u16string& l = lines[line];
    // The tail is copied before the line is cut. The insert may move the lines in memory, so `l`
    // must not be used after it.
    std::u16string tail = column < l.size() ? l.substr(column) : std::u16string();
    if (column < l.size()) l.resize(column);
    lines.insert(lines.begin() + std::ptrdiff_t(line + 1), std::move(tail));
    ++line;
    column = 0;
    push();
  }
  // Whole lines go in below the current one, and the cursor's line becomes the last of them.
  void paste(const std::vector<std::u16string>& pieces) {
    lines.insert(lines.begin() + std::ptrdiff_t(line + 1), pieces.begin(), pieces.end());
    line += pieces.size();
    push();
  }
  // The state at position 1 is the starting text, so undo stops there. With nothing left to undo
  // or redo the call changes nothing; otherwise it copies a whole text back.
  void undo_or_redo(bool redo) {
    if (redo && position < history.size()) {
      ++position;
    } else if (!redo && position > 1) {
      --position;
    } else {
      return;
    }
    lines = history[position - 1];
  }
};

void reference(benchmark::State& state, edit what) {
  plain_editor editor;
  for (int32_t i = 0; i < line_total; ++i) editor.lines.push_back(line_number(i));
  // Stores the unedited text as the first state, without which the first edit could not be undone.
  editor.push();
  for (int i = 0; i < 40; ++i) editor.type(u'x');
  std::vector<std::u16string> pieces;
  for (int32_t i = 0; i < paste_lines; ++i) pieces.push_back(u"pasted " + line_number(i));
  int64_t n = 0;
  for (auto _ : state) {
    switch (what) {
      case edit::type: editor.type(u'x'); break;
      case edit::enter: editor.enter(); break;
      case edit::paste: editor.paste(pieces); break;
      case edit::undo: editor.undo_or_redo(n % 2 != 0); break;
    }
    ++n;
  }
  benchmark::DoNotOptimize(editor.lines.size());
}

// The bytes that 64 steps of typing and Enter hold, ours and the plain form.
void report_memory() {
  editbox_setup setup;
  for (int i = 0; i < editbox_undo_limit; ++i) editbox_send_key(i % 8 == 7 ? key_enter : u'x', 1);
  const size_t ours_bytes = editbox_history_bytes(setup.box());
  size_t plain_bytes = 0;
  for (int32_t i = 0; i < line_total; ++i) {
    const size_t length = line_number(i).size();
    plain_bytes += sizeof(std::u16string) + (length > 7 ? (length + 1) * sizeof(char16_t) : 0);
  }
  plain_bytes *= size_t(editbox_undo_limit);
  const double text = double(text_bytes());
  std::printf("memory of 64 steps   text %.1f MB   ours %.1f MB (%.2fx the text, bound 4)"
              "   plain copies %.1f MB (%.1fx)\n",
              text / 1e6, double(ours_bytes) / 1e6, double(ours_bytes) / text, double(plain_bytes) / 1e6,
              double(plain_bytes) / text);
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  using tavrin::edit;
  const struct {
    const char* name;
    edit what;
  } runs[] = {{"type", edit::type}, {"enter", edit::enter}, {"paste_100_lines", edit::paste}, {"undo", edit::undo}};
  for (const auto& run : runs) {
    // The library passes run.what on to the function, and the table gives the same name here and
    // in the lookup below.
    benchmark::RegisterBenchmark((std::string(run.name) + "/ours").c_str(), tavrin::ours, run.what)
        ->Iterations(tavrin::steps)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(run.name) + "/reference").c_str(), tavrin::reference, run.what)
        ->Iterations(tavrin::steps)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmicroseconds per key on %d lines (the undo step included)\n", tavrin::line_total);
  double ours_total = 0, reference_total = 0;
  for (const auto& run : runs) {
    const double o = reporter.seconds(std::string(run.name) + "/ours") * 1e6;
    const double r = reporter.seconds(std::string(run.name) + "/reference") * 1e6;
    ours_total += o;
    reference_total += r;
    std::printf("  %-16s ours %10.1f   vector copies %10.1f   ours/reference %.3f\n", run.name, o, r,
                r > 0 ? o / r : 0.0);
  }
  // A ratio of summed times, not a mean of the four ratios, so the slowest keys weigh most.
  std::printf("  %-16s ours %10.1f   vector copies %10.1f   ours/reference %.3f (target 0.5)\n", "all four",
              ours_total, reference_total, reference_total > 0 ? ours_total / reference_total : 0.0);
  tavrin::report_memory();
}
