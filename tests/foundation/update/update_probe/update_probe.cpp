// A small program that goes through the self-update steps, for the tests:
//   update_probe                         the start-up step, then a line in starts.log
//   update_probe install <file> <key>    the same, then installs <file> as its
//                                        new version, trusting the 260-byte public key <key>
// Trace lines go to probe.tra and start lines to starts.log, next to the program.
#include <cstdio>
#include <string>

#include "foundation/crypto/executable_signature.h"
#include "foundation/trace.h"
#include "foundation/update/self_update.h"
#include "platform/system_info.h"

namespace {

void log_line(const std::string& folder, const std::string& line) {
  FILE* f = std::fopen((folder + "/starts.log").c_str(), "a");
  if (!f) return;
  std::fputs(line.c_str(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = tavrin::folder_of(tavrin::own_executable_path());
  tavrin::open_trace(folder + "/probe.tra", tavrin::trace_size_limit, false, false, false);
  bool upgraded = tavrin::run_self_update_step(tavrin::update_role::server);
  log_line(folder, "start " + tavrin::own_executable_path() + " upgraded=" + std::to_string(upgraded) + "\n");
  if (argc == 4 && std::string(argv[1]) == "install") {
    std::string key_bytes, bytes;
    if (tavrin::read_whole_file(argv[3], key_bytes, 4096) != 0 || key_bytes.size() != 260) return 2;
    tavrin::public_key key;
    tavrin::public_key_from_bytes(reinterpret_cast<const uint8_t*>(key_bytes.data()), key);
    tavrin::trust_test_executable_key(&key);
    bytes = tavrin::read_whole_file(std::string(argv[2]));
    int32_t rc = tavrin::install_new_executable(bytes);
    log_line(folder, "install rc=" + std::to_string(rc) + "\n");
    return 1;
  }
  return 0;
}
