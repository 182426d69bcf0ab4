// Distances between avatars and to places with seats resolved on their
// carriers, and who hears a chat line when avatars sit on objects.
#include "server/world/relay_queries.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/nearby_avatars.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/services/chat_relay.h"
#include "server/world/object_pages.h"
#include "server/world/relay_records.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

// Carriers of one part at the object's origin, unrotated, in area (0, 0)
// on level 0, so a seat at seat_x mm is seat_x mm east of the object.
constexpr uint32_t near_carrier = 10;  // 5 m east of the origin
constexpr uint32_t far_carrier = 11;   // 45 m east
constexpr uint32_t missing_carrier = 99;
constexpr uint8_t never_resolved = 0x02;

// An avatar reported `metres` east of the origin, seated when carrier is
// not 0.
struct avatar {
  uint32_t metres = 0;
  uint32_t carrier = 0;
  int16_t seat_x = 0;
  uint8_t flags = 0;
};

struct distance {
  float metres, extra;
};

class RelayQueriesTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    put_carrier(near_carrier, 0, 5000);
    put_carrier(far_carrier, 1, 45000);
  }

  static void put_carrier(uint32_t id, uint16_t nr, uint16_t x_mm) {
    std::vector<uint8_t> record = object_record(make_area(0, 0), nr, id, true, 0);
    put_object(record);
    server_transaction t;
    record[object_mesh_part_count] = 1;
    put_u16le(record.data() + object_x_mm, x_mm);
    std::vector<uint8_t> parts(object_parts_size, 0);
    ASSERT_EQ(write_object_and_meshes(parts.data(), record.data()), 0);
  }

  // The slot's avatar enters the relay at its reported place, then sits.
  static void place(uint32_t slot, const avatar& a) {
    session_of(slot).set_login_state(login_done);
    uint8_t at[16] = {};
    put_u32le(at, (a.metres * 1000) << 8);
    start_session_relay(slot, at);
    section_guard guard(session_lock());
    uint8_t* move = relay_record(slot).move;
    put_u16le(move + move_seat_x, uint16_t(a.seat_x));
    put_u32le(move + move_carrier_id, a.carrier);
    move[move_carrier_flags] = a.flags;
  }

  // The slots that hear a line said by slot 1 at the origin within range.
  static std::vector<uint32_t> hearers(uint32_t range, uint32_t capacity = session_count) {
    std::vector<uint32_t> list(capacity);
    uint32_t count = 0;
    const uint8_t origin[12] = {};
    relay_chat_line_to_nearby(1, origin, range, capacity, list.data(), count, false);
    list.resize(count);
    return list;
  }
};

void expect_distance(const relay_distance& got, const distance& want, const char* what) {
  EXPECT_NEAR(got.distance, want.metres, 0.001) << what;
  EXPECT_EQ(got.extra, want.extra) << what;
}

TEST_F(RelayQueriesTest, DistancesResolveSeatsOnlyWhenAsked) {
  struct row {
    const char* what;
    avatar a, b;
    distance voice_resolved, voice_reported;
    distance b_resolved, b_reported;  // from the origin to b
  };
  const row rows[] = {
      {"both standing", {0}, {30}, {30, 0}, {30, 0}, {30, 0}, {30, 114}},
      {"one carrier: the seat offsets count, not the places",
       {0, near_carrier, 1000},
       {50, near_carrier, -2000},
       {3, 0},
       {3, 0},
       {3, 0},
       {50, 114}},
      {"two carriers: the seats' places",
       {0, near_carrier},
       {0, far_carrier},
       {40, 0},
       {0, 0},
       {45, 0},
       {0, 114}},
      {"one seated, one standing",
       {6},
       {0, far_carrier, 1000},
       {40, 0},
       {6, 0},
       {46, 0},
       {0, 114}},
      {"seats that cannot be resolved keep their places with 114 each",
       {0, near_carrier, 0, never_resolved},
       {20, missing_carrier},
       {20, 228},
       {20, 114},
       {20, 114},
       {20, 114}},
  };
  const uint32_t origin[3] = {};
  for (const row& r : rows) {
    place(1, r.a);
    place(2, r.b);
    expect_distance(voice_distance(1, 2, true), r.voice_resolved, r.what);
    expect_distance(voice_distance(1, 2, false), r.voice_reported, r.what);
    expect_distance(get_relay_position(2, origin, true), r.b_resolved, r.what);
    expect_distance(get_relay_position(2, origin, false), r.b_reported, r.what);
    end_session_relays();
  }
}

TEST_F(RelayQueriesTest, SeatedAvatarsHearFromTheirSeats) {
  struct row {
    const char* what;
    avatar sender, listener;
    bool hears;
  };
  const avatar at_origin{0};
  const row rows[] = {
      {"standing within range", at_origin, {25}, true},
      {"standing beyond range", at_origin, {45}, false},
      {"reported far, seated near", at_origin, {45, near_carrier}, true},
      {"reported near, seated far", at_origin, {5, far_carrier}, false},
      {"a seat that cannot be resolved counts 114 m nearer", at_origin, {45, missing_carrier}, true},
      {"the sender seated next to the listener", {0, far_carrier}, {50}, true},
  };
  for (const row& r : rows) {
    place(1, r.sender);
    place(2, r.listener);
    EXPECT_EQ(hearers(30), r.hears ? std::vector<uint32_t>{2} : std::vector<uint32_t>{}) << r.what;
    end_session_relays();
  }
}

TEST_F(RelayQueriesTest, HearersKeepTheirOrderAndTheCapacityCountsOnlyHearers) {
  place(1, {0});
  place(2, {10});
  place(3, {20, far_carrier});  // seated 45 m away: not heard
  place(4, {25});
  place(5, {28});
  EXPECT_EQ(hearers(30), (std::vector<uint32_t>{2, 4, 5}));
  EXPECT_EQ(hearers(30, 2), (std::vector<uint32_t>{2, 4}));
}

// Lets through the world's answers and checks, on each distance, that a
// thread holding a transaction could take the session lock at that moment.
class lock_probe : public nearby_avatars {
 public:
  explicit lock_probe(nearby_avatars& world) : world_(world) {}
  bool is_relayed(uint32_t s) override { return world_.is_relayed(s); }
  const neighbour_set* neighbours_of(uint32_t s) override { return world_.neighbours_of(s); }
  std::vector<uint32_t> nearby_sessions(uint32_t s, uint32_t max) override {
    return world_.nearby_sessions(s, max);
  }
  double distance_between_avatars(uint32_t a, uint32_t b) override {
    probe();
    return world_.distance_between_avatars(a, b);
  }
  double distance_to_avatar(const uint8_t position[12], uint32_t b) override {
    probe();
    return world_.distance_to_avatar(position, b);
  }
  int probes = 0, blocked = 0;

 private:
  void probe() {
    ++probes;
    bool free = false;
    std::thread other([&] {
      server_transaction t;
      free = session_lock().try_lock();
      if (free) session_lock().unlock();
    });
    other.join();
    if (!free) ++blocked;
  }
  nearby_avatars& world_;
};

TEST_F(RelayQueriesTest, DistancesAreMeasuredOutsideTheSessionLock) {
  place(1, {0});
  place(2, {45, near_carrier});
  place(3, {5, far_carrier});
  nearby_avatars& world = nearby_avatar_view();
  lock_probe probe(world);
  set_nearby_avatars(&probe);
  std::vector<uint32_t> heard = hearers(30);
  set_nearby_avatars(&world);
  EXPECT_EQ(heard, std::vector<uint32_t>{2});
  EXPECT_GE(probe.probes, 3);
  EXPECT_EQ(probe.blocked, 0);
}

}  // namespace
}  // namespace tavrin::test
