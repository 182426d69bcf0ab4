// Teleport invite codes on a fake tick: an hour of life, the expired head
// dropped by the next adding or taking, the dropping stopping at the first
// live entry, and the tick count wrapping.
#include "server/services/teleport_invites.h"

#include <gtest/gtest.h>

#include "tests/server/core/fake_server_io.h"

namespace tavrin {
namespace {

TEST(TeleportInvites, CodesLiveAnHourAndTheExpiredHeadGoes) {
  struct step {
    const char* what;
    uint32_t at;             // ms after the first code
    char action;             // 'a' add a code, 't' take one
    uint32_t code;
    bool taken;              // for 't'
    uint32_t count;          // entries kept afterwards
  };
  const uint32_t hour = teleport_invite_lifetime_ms;
  const step steps[] = {
      {"first code", 0, 'a', 1, false, 1},
      {"second code", 1000, 'a', 2, false, 2},
      {"third code", 2000, 'a', 3, false, 3},
      {"the first is live at its expiry", hour, 't', 1, true, 3},
      {"past two expiries: both go, the live third stays", hour + 1001, 't', 1, false, 1},
      {"the third is still taken", hour + 2000, 't', 3, true, 1},
      {"an adding drops the expired head too", hour + 2001, 'a', 4, false, 1},
      {"the new code is taken", hour + 2001, 't', 4, true, 1},
  };
  for (uint32_t start : {1000u, 0xFFFFFFFFu - 1500}) {  // also across the wrap
    SCOPED_TRACE(start);
    test::fake_server_io io;
    clear_teleport_invites();
    for (const step& s : steps) {
      SCOPED_TRACE(s.what);
      io.now = start + s.at;
      if (s.action == 'a') {
        add_teleport_invite(s.code, {s.code, 2, 3, 4});
      } else {
        invitation_place place;
        uint32_t uses = 0;
        EXPECT_EQ(take_teleport_invite(s.code, place, uses), s.taken);
        if (s.taken) EXPECT_EQ(place.x, s.code);
      }
      EXPECT_EQ(count_teleport_invites(), s.count);
    }
    clear_teleport_invites();
  }
}

}  // namespace
}  // namespace tavrin
