// tests/inventory/wearing_fixture.h: an INVENTORY.DB with its default tree
// and a recording client behind the inventory's client calls, for the
// wearing code, the appearance senders and the received items (a client
// cache in a map; the tick count is the fake clock's). The senders' clock is a fake:
// its sleeps advance it by their length, and while the gate is shut each
// sleep waits at the gate first.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace tavrin::test {

struct recorded_client {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::u16string> messages;            // title + "|" + text
  std::vector<uint32_t> attached, detached;         // slots
  std::vector<std::pair<uint8_t, std::array<uint8_t, 16>>> cached;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> events;
  std::vector<std::vector<uint8_t>> jobs;           // channel 6
  std::vector<std::pair<int32_t, int32_t>> notes;
  uint32_t toggles = 0;
  // The client cache the received items read, and the info window's calls.
  std::map<std::pair<uint8_t, std::array<uint8_t, 16>>, std::vector<uint8_t>> cache;
  uint32_t info_windows = 0;
  // The fake clock.
  uint32_t now = 5000;
  bool gate_open = true;
  uint32_t sleeps = 0;
};

class WearingTest : public InventoryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An object row in Objects with its container (weight at byte 22) and the
  // first u32 of attachment_data = flags, then `data` over attachment_data.
  struct object_item {
    int64_t key;
    std::array<uint8_t, 16> sign;
  };
  object_item add_object(uint32_t n, uint16_t weight, const std::vector<uint8_t>& attachment = {});
  // Wears or takes off as the inventory commands do: the wearing code, then
  // the row's worn flag when it agreed.
  int32_t wear(const object_item& item, bool on);
  bool row_worn(int64_t key);

  // A texture item worn on a skin part, with raw pixels.
  int64_t add_worn_texture(int64_t parent, uint32_t n, uint8_t part, uint8_t layer, uint32_t side,
                           uint8_t seed, std::array<uint8_t, 3> tint = {255, 255, 255});
  void set_texture_tint(int64_t key, std::array<uint8_t, 3> tint);

  // The jobs of one type sent so far.
  std::vector<std::vector<uint8_t>> jobs_of(uint32_t type);
  void shut_gate();
  void open_gate();
  void wait_for_sleeps(uint32_t count);

  recorded_client client_;
};

}  // namespace tavrin::test
