/*
 * Reads the key texts from the settings file and installs them for the frame headers and the page
 * cipher. The two installations are independent, so a malformed text in one does not stop the
 * other.
 */
#include "app/cipher_settings.h"

#include <algorithm>

#include "database/page_cipher.h"
#include "foundation/hex_text.h"
#include "foundation/settings.h"
#include "foundation/trace.h"
#include "transport/frame_header.h"

namespace tavrin {

static std::string setting(str_desc file, str_desc key) {
  return read_ini_text(file, "settings", key, "", 80).value;
}

static bool install_frame_key(str_desc file) {
  std::string text = setting(file, "frame_key");
  return text.empty() || set_frame_header_key_text(text) == 0;
}

// Key and addend stand or fall together: if either is malformed, both defaults are installed and
// the pair counts as one failure.
static bool install_page_cipher(str_desc file) {
  std::string key_text = setting(file, "db_page_key");
  std::string addend_text = setting(file, "db_page_addend");
  uint8_t key[16];
  uint8_t addend[4];
  bool key_ok = key_text.empty() || parse_hex_bytes(key_text, key, sizeof key);
  bool addend_ok = addend_text.empty() || parse_hex_bytes(addend_text, addend, sizeof addend);
  if (!key_ok || !addend_ok) {
    install_default_db_page_cipher();
    return false;
  }
  // A missing key takes the default, so an addend given alone works with the default key.
  if (key_text.empty()) std::copy(db_default_page_key, db_default_page_key + 16, key);
  uint32_t value = db_default_page_addend;
  // The first digit pair is the highest byte: 01020304 gives 0x01020304.
  if (!addend_text.empty())
    value = uint32_t(addend[0]) << 24 | uint32_t(addend[1]) << 16 | uint32_t(addend[2]) << 8 | addend[3];
  install_db_page_cipher(key, value);
  return true;
}

int install_cipher_settings(str_desc settings_file) {
  return int(!install_frame_key(settings_file)) + int(!install_page_cipher(settings_file));
}

void trace_malformed_cipher_settings(int count) {
  if (count > 0)
    write_trace("warning: %d malformed key setting(s) among frame_key, db_page_key, db_page_addend: "
                "built-in defaults kept\n", count);
}

}  // namespace tavrin
