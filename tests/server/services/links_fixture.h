// tests/server/services/links_fixture.h: a fresh server database
// (core_db_fixture.h) for the server-to-server tests: this server's id is
// eight bytes of 0xAA, its links and imports start empty and its own host
// names are those of port 13000.
#pragma once
#include <cstring>

#include "server/core/dispatch_io.h"
#include "server/core/server_clock.h"
#include "server/core/sessions.h"
#include "server/services/domain_export.h"
#include "server/services/server_links.h"
#include "server/services/url_list.h"
#include "tests/server/core/core_db_fixture.h"

namespace tavrin::test {

class LinksDatabaseTest : public CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    std::memset(server_id.data(), 0xAA, 8);
    reset_server_links();
    reset_domain_export();
    load_own_host_names(13000);
  }
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    reset_server_links();
    std::memset(server_id.data(), 0, 8);
    CoreDatabaseTest::TearDown();
  }
};

}  // namespace tavrin::test
