#include "app/test_settings.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/crypto/executable_signature.h"
#include "foundation/crypto/public_key.h"
#include "foundation/settings.h"
#include "platform/file.h"
#include "server/services/executable_distribution.h"
#include "transport/net_thread.h"

namespace tavrin {

#ifdef TAVRIN_TEST_HOOKS
namespace {

// Executables signed with the key in the file (a 260-byte public key) pass
// the signature check in place of those signed with the built-in key.
void trust_executable_key_file(const std::string& path) {
  std::string bytes;
  if (path.empty() || read_whole_file(path, bytes, 4096) != 0 || bytes.size() != public_key_size) return;
  static public_key key;
  public_key_from_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), key);
  trust_test_executable_key(&key);
}

}  // namespace
#endif

void apply_test_settings([[maybe_unused]] str_desc settings_file) {
#ifdef TAVRIN_TEST_HOOKS
  std::string value = read_ini_text(settings_file, "test", "silence_limit_ms", "", 16).value;
  uint32_t ms = 0;
  if (std::sscanf(value.c_str(), "%u", &ms) == 1 && ms >= 1000) set_connection_silence_limit(ms);
  std::string executable = read_ini_text(settings_file, "test", "distributed_executable", "", 1024).value;
  if (!executable.empty()) set_distributed_executable(executable);
  trust_executable_key_file(read_ini_text(settings_file, "test", "executable_key", "", 1024).value);
#endif
}

}  // namespace tavrin
