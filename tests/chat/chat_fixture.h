// tests/chat/chat_fixture.h: fake client facts for the chat store and the
// people list: the own session, the rights and powers, a table of known
// avatars and the record of the information requests and dialog notes.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chat/block_list.h"
#include "chat/chat_facts.h"
#include "chat/chat_queue.h"
#include "chat/people_list.h"
#include "client/core/chat_intake.h"
#include "client/core/dialog_notes.h"
#include "foundation/bytes.h"
#include "server/core/avatar_name.h"

namespace tavrin {

// Two 52-byte records lie back to back, the current name first and the previous one at byte 52.
// Lengths are not checked here, so both names must fit the record's name array.
inline std::array<uint8_t, 104> name_records(std::u16string_view name, std::u16string_view alias = u"") {
  std::array<uint8_t, 104> bytes{};
  avatar_name_record current, previous;
  for (size_t i = 0; i < name.size(); ++i) current.name[i] = name[i];
  for (size_t i = 0; i < alias.size(); ++i) previous.name[i] = alias[i];
  current.write(bytes.data());
  previous.write(bytes.data() + 52);
  return bytes;
}

// All sixteen bytes are the same, so different values of n give different keys.
inline std::array<uint8_t, 16> key_of(uint8_t n) {
  std::array<uint8_t, 16> key{};
  key.fill(n);
  return key;
}

// A 24.8 world position (x, z, up) of whole metres inside area (ax, az).
inline std::array<uint32_t, 3> at_metres(uint8_t ax, uint8_t az, uint32_t x_m, uint32_t z_m) {
  // The top byte holds the area and the low 24 bits hold millimetres times 256. For area 10 and 19
  // m this is 0x0A000000 | 4864000 = 0x0A4A3800. An area spans 65.536 m, so metres above 65 would
  // spill into the area byte.
  return {(uint32_t(ax) << 24) | (x_m * 1000 << 8), (uint32_t(az) << 24) | (z_m * 1000 << 8), 0};
}

// The session takes bytes 0 and 1 and the three coordinates start at 2, 6 and 10, unaligned; the
// final two bytes stay zero.
inline std::vector<uint8_t> move_event(uint16_t session, const std::array<uint32_t, 3>& position) {
  std::vector<uint8_t> data(16);
  put_u16le(data.data(), session);
  for (int i = 0; i < 3; ++i) put_u32le(data.data() + 2 + 4 * i, position[size_t(i)]);
  return data;
}

// The installed callbacks hold `this` and read the members at call time. A test can therefore
// change `rights` or `range` after start(), but the object must not move or die before stop().
struct fake_chat_client {
  uint16_t own = 1;
  uint32_t rights = 0;
  std::map<uint16_t, avatar_basic_info> known;
  std::vector<uint16_t> requests;
  // Entry i tells who asked for the session in `requests[i]`.
  std::vector<info_asker> askers;  // beside requests
  std::vector<std::pair<int32_t, int32_t>> notes;
  std::function<int32_t(uint16_t area)> domain_state;  // none: 0, not known
  people_range_facts range;                            // its role_rights come from `rights`

  void start() {
    set_chat_facts({[this] { return own; }, [this] { return rights; },
                    [this](uint16_t session) -> std::optional<avatar_basic_info> {
                      auto at = known.find(session);
                      if (at == known.end()) return std::nullopt;
                      return at->second;
                    },
                    [this](uint16_t session, info_asker asker) {
                      requests.push_back(session);
                      askers.push_back(asker);
                    },
                    [this](uint16_t area) { return domain_state ? domain_state(area) : 0; },
                    [this] {
                      people_range_facts facts = range;
                      facts.role_rights = rights;
                      return facts;
                    }});
    set_dialog_note_probe([this](int32_t id, int32_t value) { notes.emplace_back(id, value); });
    // The block list, people list and queues are shared by the whole process, so leftovers of an
    // earlier test are removed before this one begins.
    clear_block_list();
    clear_people_list();
    drain_chat_queue();
    clear_chat_intake();
  }
  void stop() {
    // Replacing the facts and the probe drops the callbacks that point into this object.
    set_chat_facts({});
    set_dialog_note_probe({});
    clear_block_list();
    clear_people_list();
    drain_chat_queue();
  }

  // A key of 0 means the low byte of the session is used instead, so sessions 1 and 257 would
  // share a key unless one is given.
  void know(uint16_t session, std::u16string_view name, std::u16string_view alias = u"", uint8_t key = 0) {
    known[session] = {key_of(key ? key : uint8_t(session)), name_records(name, alias)};
  }
  // The own avatar's position travels as a different event kind from the others'. The event is
  // queued and applied at once, so the place holds when this returns.
  void place(uint16_t session, const std::array<uint32_t, 3>& position) {
    push_people_event(session == own ? people_own_position : people_moved, move_event(session, position));
    apply_people_events(25600);
  }
};

// Test bodies use the fake client's members directly, and each test gets a new object with empty
// tables.
struct chat_fixture : ::testing::Test, fake_chat_client {
  void SetUp() override { start(); }
  void TearDown() override { stop(); }
};

}  // namespace tavrin
