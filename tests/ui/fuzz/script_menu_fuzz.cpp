// libFuzzer target: the script menu text reader on hostile text.
//
// The bytes are taken as UTF-16 units (an odd last byte is left out) in a
// buffer of exactly that length, so that a read past the text trips the
// address sanitizer. The menu must stay within three levels and twenty
// entries a level, and the position must end within the text.
//
// Built with clang by the test build (target script_menu_fuzz) and run by
// ctest for 20 seconds. A longer run by hand, from the build folder:
//   ./tests/ui/script_menu_fuzzer -max_total_time=300 -max_len=20480
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/script_menu_text.h"

namespace {

void chosen(int64_t, int32_t) {}

void check_menu(const tavrin::menu_items& items, int32_t level) {
  if (level > tavrin::script_menu_levels || items.size() > size_t(tavrin::script_menu_entries)) std::abort();
  for (const tavrin::menu_item& item : items) {
    if (item.text.size() > tavrin::menu_label_limit + 2) std::abort();
    if (item.submenu) check_menu(*item.submenu, level + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t units = size / 2;
  std::unique_ptr<char16_t[]> text(new char16_t[units ? units : 1]);
  if (units) std::memcpy(text.get(), data, units * 2);
  bool error = false;
  size_t position = 0;
  const tavrin::menu_items items =
      tavrin::parse_script_menu(error, position, std::u16string_view(text.get(), units), 1, chosen);
  if (position > units) std::abort();
  check_menu(items, 1);
  return 0;
}
