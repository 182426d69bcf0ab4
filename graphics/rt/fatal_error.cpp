/*
 * Ends the program over a failed result code: builds a text from the code, writes it to the crash
 * report, shows it in a message box and aborts.
 */
#include "graphics/rt/fatal_error.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/crash_report.h"
#include "graphics/rt/gpu_memory.h"
#include "platform/message_box.h"

namespace tavrin {

namespace {

// The literal is split after \xA9 because a hex escape would take the following d as another
// digit.
constexpr const char* out_of_memory_text =
    "Votre carte graphique manque de m\xC3\xA9moire VRAM : r\xC3\xA9" "duisez la distance de vue.\n\n"
    "Your graphic card is out of VRAM memory : reduce view distance.\n\n"
    "Ihre Grafikkarte weist nicht gen\xC3\xBCgend VRAM auf: Verringern Sie die Sichtweite.";

}  // namespace

std::string renderer_fatal_caption(uint32_t code) {
  char caption[80];
  std::snprintf(caption, sizeof caption, "DirectX 12 : Error %x", unsigned(code));
  return caption;
}

std::string renderer_fatal_text(uint32_t code) {
  if (code == out_of_memory_code || code == out_of_video_memory_code) return out_of_memory_text;
  char text[360];
  std::snprintf(text, sizeof text, "Error %x", unsigned(code));
  return text;
}

void renderer_check_result(uint32_t code) {
  // 0x887A000E has the top bit set and ends the program; 1 passes.
  if (code & 0x80000000u) renderer_fatal_error(code);
}

void renderer_fatal_error(uint32_t code) {
  std::string text = renderer_fatal_text(code);
  write_crash_report_text("DirectX Error %x : %s\n", code, text.c_str());
  show_message_box(renderer_fatal_caption(code), text);
  std::abort();
}

}  // namespace tavrin
