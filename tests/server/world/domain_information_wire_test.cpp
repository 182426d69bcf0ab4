// A member of a domain asks a server process about the domain's members,
// its own roles and the domain's information.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "world_wire_fixture.h"

namespace tavrin {
namespace {

// Both helpers treat a job as bytes with its little-endian type in the first four. Jobs of another
// type are dropped by await, not kept, so answers have to be awaited in the order in which they
// arrive.
class DomainInformationOverTheWire : public WorldOverTheWire {
 protected:
  // The next job of the type on channel 4, or empty.
  static std::vector<uint8_t> await(test::loopback_client& client, uint32_t type) {
    // The cap of 200 jobs ends the wait even when the server keeps sending other types; an empty
    // receive ends it earlier.
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> job = client.receive(4, wait_ceiling_ms);
      if (job.empty()) return job;
      if (job.size() >= 4 && get_u32le(job.data()) == type) return job;
    }
    return {};
  }
  static std::vector<uint8_t> job_of(uint32_t type, uint32_t size) {
    // The size must be at least 4, because the type is written without a check; fields a test
    // leaves alone are sent as zero.
    std::vector<uint8_t> job(size, 0);
    put_u32le(job.data(), type);
    return job;
  }
};

TEST_F(DomainInformationOverTheWire, MemberReadsMembersRolesAndDomainInformation) {
  start_with_domain(3);
  log_in(watcher, *watcher_account_);

  std::vector<uint8_t> ask_members = job_of(REQUEST_TYPE_GET_MEMBERS, 28);
  put_u32le(ask_members.data() + 4, domain_id);
  put_u32le(ask_members.data() + 24, 0x11);
  watcher.send(4, ask_members);
  std::vector<uint8_t> members = await(watcher, EVENT_TYPE_GET_MEMBERS);
  ASSERT_EQ(members.size(), 16u + 2u * 129u) << server_.trace_of_this_start();
  EXPECT_EQ(get_u32le(members.data() + 8), 0x11u);
  std::vector<std::vector<uint8_t>> expected = {
      std::vector<uint8_t>(builder_account_->sig, builder_account_->sig + 16),
      std::vector<uint8_t>(watcher_account_->sig, watcher_account_->sig + 16)};
  // The entries are expected in ascending order of signature, so the two accounts are sorted here,
  // and is_watcher below finds out which entry is which.
  std::sort(expected.begin(), expected.end());
  for (uint32_t i = 0; i < 2; ++i) {
    const uint8_t* entry = members.data() + 16 + 129 * i;
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + 16), expected[i]);
    bool is_watcher = std::equal(entry, entry + 16, watcher_account_->sig);
    EXPECT_EQ(int8_t(entry[120]), is_watcher ? 3 : 1);
    // The watcher logged in: its account has a name and a login day.
    if (is_watcher) {
      EXPECT_NE(get_u16le(entry + 16), 0u);
      EXPECT_NE(get_u32le(entry + 125), 0u);
    }
  }

  std::vector<uint8_t> ask_roles = job_of(REQUEST_TYPE_GET_MY_ROLES, 8);
  put_u32le(ask_roles.data() + 4, 0x22);
  watcher.send(4, ask_roles);
  std::vector<uint8_t> roles = await(watcher, EVENT_TYPE_GET_MY_ROLES);
  ASSERT_EQ(roles.size(), 20u + 370u);
  EXPECT_EQ(get_u32le(roles.data() + 4), 0x22u);
  EXPECT_EQ(get_u32le(roles.data() + 16), 1u);
  const uint8_t* role = roles.data() + 20;
  EXPECT_EQ(get_u32le(role + 8), domain_id);
  EXPECT_EQ(int8_t(role[12]), 3);
  EXPECT_EQ(get_u16le(role + 16), u'R');
  // No arrival point: the centre of the first area.
  EXPECT_EQ(get_u32le(role + 352), (uint32_t(first_x) << 24) + (32768u << 8));
  EXPECT_EQ(get_u32le(role + 356), (uint32_t(row_y) << 24) + (32768u << 8));

  std::vector<uint8_t> ask_info = job_of(REQUEST_TYPE_GET_DOMAIN_INFORMATION, 20);
  put_u32le(ask_info.data() + 4, 2);
  // These eight bytes come from the roles answer, so that request has to be answered before this
  // one can be built.
  std::copy(roles.data() + 8, roles.data() + 16, ask_info.data() + 8);  // this server
  put_u32le(ask_info.data() + 16, domain_id);
  watcher.send(4, ask_info);
  std::vector<uint8_t> info = await(watcher, EVENT_TYPE_GET_DOMAIN_INFORMATION);
  ASSERT_EQ(info.size(), 396u);
  EXPECT_EQ(get_u32le(info.data() + 4), 2u);
  EXPECT_EQ(get_u32le(info.data() + 8 + 8), domain_id);
  EXPECT_EQ(get_u16le(info.data() + 8 + 12), u'R');
  EXPECT_EQ(int8_t(info[8 + 332]), 3);
  EXPECT_EQ(info[8 + 333], 1);
  // The same 14 bytes appear in both answers, here at 334 to 347 and in the role at 352 to 365.
  EXPECT_EQ(std::vector<uint8_t>(info.begin() + 8 + 334, info.begin() + 8 + 348),
            std::vector<uint8_t>(role + 352, role + 366));
}

}  // namespace
}  // namespace tavrin
