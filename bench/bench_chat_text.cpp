// Chat text: 1000 stored lines of mixed faces (sans, serif, mono; plain,
// bold, italic) with emoticons, laid out and drawn page by page into a
// 600 x 400 text area at chat size 4, beside FreeType loading and rendering
// every glyph of the same lines itself (no glyph cache), with the ratio
// printed at the end (target at most 0.5).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdio>
#include <string>

#include "bench/run_time_reporter.h"
#include "chat/chat_render.h"
#include "chat/chat_store.h"
#include "chat/conversation_layout.h"
#include "chat/text/chat_text.h"
#include "chat/text/emoticon_sheet.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "gui/scroll_control.h"
#include "gui/simple_controls.h"

namespace {

using namespace tavrin;

// Compares the chat window's own text drawing with plain FreeType on the same stored lines.
// lines() builds the store once, and both benchmarks read it: chat_ours measures the lines and
// draws them page by page into a dialog made without a window, while chat_freetype loads and
// renders each character with no layout or drawing. Line i takes entry i % 6 of faces on both
// sides, which keeps the faces equal.
constexpr int32_t chat_size = 4;
constexpr int32_t area_width = 600, area_height = 400;
constexpr size_t line_count = 1000;

// The chat font of each line and the FreeType file of the same face.
struct face_choice {
  int32_t font;   // index into the 17 chat fonts
  int32_t flags;  // 2 italic, 4 bold
  const char* file;
};
constexpr std::array<face_choice, 6> faces{{
    {0, 0, "LiberationSans-Regular.ttf"},
    {1, 0, "LiberationSerif-Regular.ttf"},
    {5, 0, "LiberationMono-Regular.ttf"},
    {2, 4, "LiberationSans-Bold.ttf"},
    {1, 2, "LiberationSerif-Italic.ttf"},
    {14, 0, "LiberationSans-Regular.ttf"},
}};

const std::array<std::u16string, 4> sayings{
    u"hello there, how is the weather at the lake today",
    u"we met by the old tower and walked to the harbour",
    u"the fox jumps over the lazy dog and runs away",
    u"see you tomorrow at noon near the fountain",
};

std::u16string formatted_line(size_t i) {
  std::u16string text = u"[12:00] Avatar" + std::u16string(1, char16_t(u'0' + i % 10)) + u" : ";
  text += sayings[i % sayings.size()];
  text += char16_t(marker_emoticon);
  text += char16_t(i % 395);
  text += u" and more";
  if (i % 3 == 0) {
    text += char16_t(marker_emoticon);
    text += char16_t((i * 7) % 395);
  }
  return text;
}

chat_store& lines() {
  static chat_store store = [] {
    chat_store made;
    for (size_t i = 0; i < line_count; ++i) {
      chat_line line;
      const face_choice& face = faces[i % faces.size()];
      line.font = face.font;
      line.flags = face.flags;
      line.color = 0xC0C0C0;
      line.formatted = formatted_line(i);
      made.lines.push_back(std::move(line));
    }
    return made;
  }();
  return store;
}

// Asks for the layout of a window 100 larger each way, then sets the text area itself, so the
// drawn area is exactly 600 x 400 whatever margins the layout chose.
conversation_layout layout() {
  conversation_layout l = layout_for_chat_size(chat_size, area_width + 100, area_height + 100);
  l.text_width = area_width;
  l.text_height = area_height;
  return l;
}

// A dialog of the text area (control 200) and its scroll bar, without a window.
dialog_record& text_area_dialog() {
  static dialog_record dialog = [] {
    set_gui_scale(1);
    load_emoticon_sheet();
    dialog_record made;
    set_dialog_record_defaults(made, 1000, nullptr);
    return made;
  }();
  // The controls are made after the static record exists, because the current dialog is held by
  // pointer and must be the final object, not the one inside the initializer.
  static bool built = false;
  if (!built) {
    built = true;
    set_current_dialog(&dialog);
    dialog.rect = {0, 0, area_width + 40, area_height + 60};
    create_window(0, 0, area_width, area_height, chat_surface_id);
    // The bar begins where the text ends, at x 600, and with its width of 18 stays inside the
    // dialog's 640.
    create_scroll(area_width, 0, 18, area_height, 18, 300);
    set_current_dialog(nullptr);
  }
  return dialog;
}

void chat_ours(benchmark::State& state) {
  dialog_record& dialog = text_area_dialog();
  chat_store& store = lines();
  const conversation_layout l = layout();
  // The dialog is current for the whole loop and is cleared after it, so no pointer to it stays
  // set.
  set_current_dialog(&dialog);
  for (auto _ : state) {
    // Measuring is part of the timed work and comes first, since the total height below is taken
    // from the store.
    measure_all_chat_lines(store, l);
    store.follow_end = false;
    const int32_t total = total_chat_height(store);
    // Steps the lower edge of the view by one page until all the text was shown. With a total of
    // 1000 the edges are 400, 800 and 1200, so the last, partly filled page is drawn too.
    for (int32_t bottom = area_height; bottom < total + area_height; bottom += area_height) {
      store.scroll_position = bottom;
      draw_chat_lines(store, l);
    }
    benchmark::DoNotOptimize(store.lines.data());
  }
  set_current_dialog(nullptr);
}

void chat_freetype(benchmark::State& state) {
  FT_Library library;
  FT_Init_FreeType(&library);
  std::array<FT_Face, faces.size()> ft_faces{};
  for (size_t i = 0; i < faces.size(); ++i) {
    const std::string path = std::string(TAVRIN_SOURCE_DIR "/resources/fonts/") + faces[i].file;
    FT_New_Face(library, path.c_str(), 0, &ft_faces[i]);
    // A width of 0 means the same as the height, here 4 * 4 = 16 pixels.
    FT_Set_Pixel_Sizes(ft_faces[i], 0, 4 * chat_size);
  }
  chat_store& store = lines();
  for (auto _ : state) {
    for (size_t i = 0; i < store.lines.size(); ++i) {
      FT_Face face = ft_faces[i % faces.size()];
      const std::u16string& text = store.lines[i].formatted;
      for (size_t at = 0; at < text.size(); ++at) {
        // Skips the marker and, with the loop's own step, the emoticon number behind it, which
        // would otherwise be loaded as a character. formatted_line puts a number after each
        // marker, so the extra step stays inside the text.
        if (text[at] == marker_emoticon) {
          ++at;
          continue;
        }
        // Renders into the face's single glyph slot, which the next call overwrites, so each
        // occurrence of a character is rendered anew.
        FT_Load_Char(face, text[at], FT_LOAD_RENDER);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      }
    }
  }
  // The faces belong to the library and have to be released before it.
  for (FT_Face face : ft_faces) FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("chat_text_1000_lines/ours", chat_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chat_text_1000_lines/freetype", chat_freetype)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("chat_text_1000_lines/ours");
  const double freetype = reporter.seconds("chat_text_1000_lines/freetype");
  std::printf("\nRatio (time ours / FreeType, target at most 0.5):\n");
  // The ratio is printed only when both runs have a time.
  if (ours > 0 && freetype > 0) std::printf("%-22s %.2f\n", "chat_text_1000_lines", ours / freetype);
  benchmark::Shutdown();
  return 0;
}
