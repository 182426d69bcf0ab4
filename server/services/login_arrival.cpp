/*
 * Turns the address path of a login into a 16-byte arrival place. parse_arrival_path sorts the
 * text into a kind and a number; apply_arrival_path looks up the domain, membership or invitation
 * behind it and overwrites the caller's place only when each check passes, so the caller must fill
 * in a default beforehand. Domain rows are read into caller-owned buffers, and the row helpers
 * also serve login steps outside this path.
 */
#include "server/services/login_arrival.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/session_rows.h"
#include "server/core/sessions.h"
#include "server/services/domain_lookup.h"
#include "server/services/member_roles.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_members2.h"

namespace tavrin {

namespace {

// Digits after the prefix, as a %u or %d scan of the rest reads them.
std::optional<int64_t> number_after(std::string_view text, std::string_view prefix,
                                    bool is_signed) {
  // Returns nothing unless a digit follows the optional blanks and sign; text after the digits is
  // ignored. The value wraps at 32 bits: "4294967297" gives 1, and "-1" gives 4294967295 unsigned
  // but -1 signed.
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = (v * 10 + uint64_t(text[i] - '0')) & 0xFFFFFFFFu;
  uint32_t value = negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
  return is_signed ? int64_t(int32_t(value)) : int64_t(value);
}

void place_from_point(const uint8_t point[14], uint8_t out[16]) {
  std::memcpy(out, point, 14);
  put_u16le(out + 14, 0);
}

void apply_role(uint32_t domain_id, uint32_t session, uint8_t place[16]) {
  uint8_t domain[domain_row_size];
  if (!read_domain_row(domain_id, domain) || avatar_has_blocking_flags(session)) return;
  uint8_t member[member_row_size];
  if (!read_member_row(domain_id, session_of(session).at(session_signature), member)) return;
  // The rank is a signed byte: 0xFF reads as -1 and gives no arrival point.
  if (int8_t(member[member_rank]) < 0) return;
  // A domain without any area leaves the place as it is.
  uint8_t point[14];
  if (member_arrival_point(domain, member, point)) place_from_point(point, place);
}

}  // namespace

arrival_path parse_arrival_path(const uint8_t field[16]) {
  // The field needs no terminator when all 16 bytes are used.
  size_t n = 0;
  while (n < 16 && field[n] != 0) ++n;
  std::string_view text(reinterpret_cast<const char*>(field), n);
  if (text == "/") return {arrival_kind::root, 0};
  if (auto v = number_after(text, "/domain", false)) return {arrival_kind::domain, *v};
  if (auto v = number_after(text, "/role", false)) return {arrival_kind::role, *v};
  if (auto v = number_after(text, "/invite", true)) return {arrival_kind::invite, *v};
  return {};
}

void invitation_arrival(const invitation_place& p, uint32_t uses, uint8_t out[16]) {
  constexpr double pi = 3.1415926;
  auto r = [](int32_t degrees) { return degrees * pi / 180.0; };
  // Heading units to whole degrees: 0x4000 gives 16384 * 180 / 32768 = 90, and 0x8000 and above
  // become negative angles.
  int32_t a = int32_t(int16_t(p.heading)) * 180 / 32768;
  // The two low bits of the use count pick one of four spots, so successive guests do not land on
  // each other until the fifth. Bit 0 chooses the side, 128000 units or 500 mm off the axis; bit 1
  // chooses 4 or 6 such steps ahead, 2 m or 3 m. For heading 0 and uses 3, dx is about 128000 and
  // dy about 768000.
  double s1 = (uses & 1) ? 1.0 : -1.0;
  double s2 = (uses & 2) ? 1.0 : -1.0;
  auto part = [](double v) { return int32_t(std::trunc(v)); };
  int32_t dx = part(std::sin(r(a + 90)) * s1 * 128000) + part(std::sin(r(a)) * (s2 + 5) * 128000);
  int32_t dy = part(std::cos(r(a + 90)) * s1 * 128000) + part(std::cos(r(a)) * (s2 + 5) * 128000);
  // Unsigned addition lets an offset carry into or borrow from the top byte, so a spot across an
  // area's edge falls in the neighbouring area.
  put_u32le(out, p.x + uint32_t(dx));
  put_u32le(out + 4, p.y + uint32_t(dy));
  put_u32le(out + 8, p.z + 128000u);
  // Half a turn added, so the guest faces the inviter; the cast wraps it to 16 bits.
  put_u16le(out + 12, uint16_t(p.heading + 0x8000));
  put_u16le(out + 14, 0);
}

bool read_domain_row(uint32_t domain_id, uint8_t row[domain_row_size]) {
  // The zeroed row with only the id set is the search key, and the found row replaces it in the
  // same buffer.
  std::memset(row, 0, domain_row_size);
  put_u32le(row + domain_row_id, domain_id);
  return find_row(server_tables[table_domain5], row, domain_row_size, search_equal, "primary");
}

bool domain_has_arrival(const uint8_t row[domain_row_size]) {
  return row[domain_listed] != 0 && row[domain_arrival_flag] != 0;
}

void domain_arrival_place(const uint8_t row[domain_row_size], uint8_t out[16]) {
  place_from_point(row + domain_arrival_point, out);
}

void apply_arrival_path(const arrival_path& path, uint32_t session, uint8_t place[16]) {
  switch (path.kind) {
    case arrival_kind::domain: {
      uint8_t domain[domain_row_size];
      if (read_domain_row(uint32_t(path.number), domain) && domain_has_arrival(domain) &&
          !avatar_has_blocking_flags(session))
        domain_arrival_place(domain, place);
      return;
    }
    case arrival_kind::role:
      apply_role(uint32_t(path.number), session, place);
      return;
    case arrival_kind::invite: {
      invitation_place inviter;
      uint32_t uses = 0;
      if (take_teleport_invite(uint32_t(path.number), inviter, uses))
        invitation_arrival(inviter, uses, place);
      return;
    }
    // A bare "/" moves nobody; it stays a kind of its own because callers can tell it from an
    // unreadable path.
    case arrival_kind::root:
    case arrival_kind::none:
      return;
  }
}

}  // namespace tavrin
