// Dialog painting: a full paint of a dialog of 40 simple controls at
// interface scale 2, and its shapes alone (each control's face and bevel
// lines, which at scale 2 are filled rectangles) beside Cairo filling the
// same rectangles, with the ratio printed at the end (target at most 1.5).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "gfx2d/bevel_pattern.h"
#include "gfx2d/paint_context.h"
#include "gui/control_paint.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "gui/simple_controls.h"

namespace {

using namespace tavrin;

// Times three ways of drawing into one shared static surface, then divides the times of the two
// shape benchmarks. forty_controls makes the dialog on first use and sets the interface scale on
// the way, and target calls it to learn the surface size, so a benchmark has to reach target
// before it calls gui_scale or shapes. shapes lists for Cairo what shapes_ours draws through
// fill_rect and draw_pattern, so the position formulas and the palette must stay the same in both
// or the ratio compares different work.
constexpr int32_t scale = 2;
constexpr int32_t columns = 4, rows = 10;
constexpr int32_t cell_w = 100, cell_h = 30;  // dialog units

// right and bottom are exclusive: shapes_cairo takes right minus left as the width and bottom
// minus top as the height.
struct filled {
  rect area;
  uint32_t color;
};

// A dialog record with 40 controls of the simple kinds, made without a window.
dialog_record& forty_controls() {
  // The scale is set before the record gets its defaults and before any size passes through
  // gui_scale.
  static dialog_record dialog = [] {
    set_gui_scale(scale);
    dialog_record made;
    set_dialog_record_defaults(made, 1, nullptr);
    return made;
  }();
  static bool built = false;
  if (!built) {
    built = true;
    // The create and set calls below take no dialog argument, so the record is made current for
    // them. The pointer is to the static record, which outlives this call.
    set_current_dialog(&dialog);
    const int32_t w = columns * cell_w + 10, h = rows * cell_h + 30;
    dialog.rect = {0, 0, gui_scale(w), gui_scale(h)};
    set_title("Forty controls");
    int32_t id = 1;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c, ++id) {
        const int32_t x = 2 + c * cell_w, y = 2 + r * cell_h;
        // Ids run from 1 to 40, so each of the five kinds comes up eight times. With four columns
        // the kinds shift from row to row: the first row holds ids 1 to 4, and the first text
        // control is id 5, at the start of the second row.
        switch (id % 5) {
          case 0:
            create_text(x, y, cell_w - 6, 16, id);
            set_text("Some text", id);
            break;
          case 1:
            create_button(x, y, cell_w - 6, 24, "&Button", id);
            break;
          case 2:
            create_checkbox(x, y, cell_w - 6, 20, 16, "Checkbox", id);
            set_checkbox(1, id);
            break;
          case 3:
            create_radiobutton(x, y, cell_w - 6, 20, 20, "Radio", 1, id);
            break;
          default:
            create_window(x, y, cell_w - 6, 24, id);
            set_draw_color(0x336699, id);
            // The far corner, 93 and 23, is one less than the 94 by 24 the window was created
            // with.
            fill_rectangle(0, 0, cell_w - 7, 23, id);
            break;
        }
      }
    }
    // Leaves no current dialog behind; from here on the record is passed by reference.
    set_current_dialog(nullptr);
  }
  return dialog;
}

// Made once, at the dialog's full scaled size, and drawn over by every benchmark without being
// cleared in between.
surface& target() {
  static surface s = [] {
    surface made;
    dialog_record& d = forty_controls();
    make_surface(made, d.rect.width(), d.rect.height());
    return made;
  }();
  return s;
}

// A pattern coordinate counts from the near edge when it is zero or more and from the far edge
// when negative. With an extent of 188, 3 gives 6 and -1 gives 188 - 2 = 186.
int32_t resolve(int32_t value, int32_t extent) { return value >= 0 ? value * scale : extent + value * scale; }

// Every control's face and its button-up bevel, as filled rectangles.
std::vector<filled> shapes() {
  std::vector<filled> list;
  const palette colors{{0x000000, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0xFFFFFF}};
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      // The same 94 by 24 box is used for all forty, whatever the kind of the real control. The
      // last one ends at 398 across and 318 down before scaling, inside the dialog's 410 by 330.
      const int32_t x = gui_scale(4 + c * cell_w), y = gui_scale(24 + r * cell_h);
      const int32_t w = gui_scale(cell_w - 6), h = gui_scale(24);
      list.push_back({{x + 1, y + 1, x + w - 2, y + h - 2}, colors.colors[2]});
      for (int32_t i = 0; i < button_up_pattern.count; ++i) {
        const pattern_line& line = button_up_pattern.lines[i];
        // Both ends of a pattern line are part of it and each point is a block of scale pixels, so
        // scale is added to the far end. A line from 0 to -1 across a width of 188 runs from x to
        // x + 186 + 2, the whole width, and a vertical line with equal x ends comes out 2 pixels
        // wide.
        list.push_back({{x + resolve(line.x1, w), y + resolve(line.y1, h), x + resolve(line.x2, w) + scale,
                         y + resolve(line.y2, h) + scale},
                        pattern_color(colors, line.index)});
      }
    }
  }
  return list;
}

void full_paint(benchmark::State& state) {
  dialog_record& dialog = forty_controls();
  const rect all{0, 0, dialog.rect.width(), dialog.rect.height()};
  for (auto _ : state) {
    paint_dialog(dialog, target(), all);
    benchmark::DoNotOptimize(target().pixels.data());
  }
}

// The positions are worked out inside the timed loop here, while Cairo gets a list made
// beforehand, so that small cost counts against our side.
void shapes_ours(benchmark::State& state) {
  paint_context context = make_paint_context(target());
  const palette colors{{0x000000, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0xFFFFFF}};
  for (auto _ : state) {
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        const int32_t x = gui_scale(4 + c * cell_w), y = gui_scale(24 + r * cell_h);
        const int32_t w = gui_scale(cell_w - 6), h = gui_scale(24);
        fill_rect(context, {x + 1, y + 1, x + w - 2, y + h - 2}, colors.colors[2]);
        draw_pattern(context, x, y, w, h, button_up_pattern, colors, scale);
      }
    }
    benchmark::DoNotOptimize(target().pixels.data());
  }
}

void shapes_cairo(benchmark::State& state) {
  // Cairo draws straight into these pixels without owning them, with rows of width times 4 bytes
  // and no padding. The surface is static, so the memory outlives the Cairo objects.
  surface& s = target();
  cairo_surface_t* cs = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(s.pixels.data()),
                                                            CAIRO_FORMAT_RGB24, s.width, s.height, s.width * 4);
  cairo_t* cr = cairo_create(cs);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  const std::vector<filled> list = shapes();
  for (auto _ : state) {
    for (const filled& f : list) {
      // Colors keep red in the low byte, so 0x336699 would be red 0x99, green 0x66, blue 0x33.
      // Cairo wants each part from 0 to 1.
      cairo_set_source_rgb(cr, (f.color & 0xFF) / 255.0, ((f.color >> 8) & 0xFF) / 255.0, ((f.color >> 16) & 0xFF) / 255.0);
      cairo_rectangle(cr, f.area.left, f.area.top, f.area.right - f.area.left, f.area.bottom - f.area.top);
      // Filling also clears the path, so the next rectangle starts a new one and earlier ones are
      // not filled again.
      cairo_fill(cr);
    }
    cairo_surface_flush(cs);
    benchmark::DoNotOptimize(s.pixels.data());
  }
  cairo_destroy(cr);
  cairo_surface_destroy(cs);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("dialog_paint_40_controls_scale2", full_paint)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("dialog_shapes/ours", shapes_ours)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("dialog_shapes/cairo", shapes_cairo)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must match the registered ones exactly, since the reporter is asked by name.
  const double ours = reporter.seconds("dialog_shapes/ours");
  const double cairo = reporter.seconds("dialog_shapes/cairo");
  std::printf("\nRatio (time ours / Cairo, target at most 1.5):\n");
  // Both times must be above zero, so a run filtered down to one side prints no ratio.
  if (ours > 0 && cairo > 0) std::printf("%-14s %.2f\n", "dialog_shapes", ours / cairo);
  benchmark::Shutdown();
  return 0;
}
