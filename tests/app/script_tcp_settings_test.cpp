// The script_tcp_allow key of the server's [settings]: what scripts'
// connections may reach besides the outside world.
#include "app/script_tcp_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/settings.h"
#include "platform/name_resolver.h"
#include "script/machine/tcp_slots.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The answer depends on the policy in force at the moment of the call, so the settings must be
// installed before asking. An address that does not parse fails the test but does not stop it.
bool allowed(const char* address) {
  net_address a{};
  EXPECT_TRUE(parse_numeric_address(address, a)) << address;
  return script_address_allowed(current_tcp_address_policy(), a);
}

TEST(ScriptTcpSettings, TheAllowListOpensInsideAddresses) {
  struct row {
    std::string file;
    bool loopback, private_net, public_net;
  };
  const row rows[] = {
      {"[settings]\n", false, false, true},
      {"[settings]\nscript_tcp_allow =\n", false, false, true},
      {"[settings]\nscript_tcp_allow = 127.0.0.1, 10.0.0.0/8\n", true, true, true},
      {"[settings]\nscript_tcp_allow = 127.0.0.1 10.1.2.0/24\n", true, true, true},
      // A bad entry leaves it and what follows out.
      {"[settings]\nscript_tcp_allow = 127.0.0.1, ten.0.0.0/8, 10.0.0.0/8\n", true, false, true},
      {"[settings]\nscript_tcp_allow = 10.0.0.0/33 127.0.0.1\n", false, false, true},
  };
  const std::string path = (fs::temp_directory_path() / ("tavrin-tcp-" + std::to_string(getpid()) + ".ini")).string();
  for (const row& r : rows) {
    // Each row rewrites the same path, so cached text of the row before must go first. The
    // temporary stream closes at the end of its statement, which puts the whole text on disk
    // before the install reads it.
    flush_ini_cache();
    std::ofstream(path) << r.file;
    install_script_tcp_settings(path);
    EXPECT_EQ(allowed("127.0.0.1"), r.loopback) << r.file;
    EXPECT_EQ(allowed("10.1.2.3"), r.private_net) << r.file;
    EXPECT_EQ(allowed("93.184.216.34"), r.public_net) << r.file;
  }
  fs::remove(path);
  flush_ini_cache();
  // The policy outlives this test, so it goes back to the default one.
  set_tcp_address_policy({});
}

}  // namespace
}  // namespace tavrin
