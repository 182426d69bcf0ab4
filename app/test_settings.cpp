#include "app/test_settings.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/settings.h"
#include "server/services/executable_distribution.h"
#include "transport/net_thread.h"

namespace tavrin {

void apply_test_settings([[maybe_unused]] str_desc settings_file) {
#ifdef TAVRIN_TEST_HOOKS
  std::string value = read_ini_text(settings_file, "test", "silence_limit_ms", "", 16).value;
  uint32_t ms = 0;
  if (std::sscanf(value.c_str(), "%u", &ms) == 1 && ms >= 1000) set_connection_silence_limit(ms);
  std::string executable = read_ini_text(settings_file, "test", "distributed_executable", "", 1024).value;
  if (!executable.empty()) set_distributed_executable(executable);
#endif
}

}  // namespace tavrin
