/*
 * Completes, formats and orders the rows of the Active Sounds window. A row passes through
 * fill_active_sounds_rows, possibly several times: a name that is not known yet is asked for
 * through a hook, and a later pass picks up the answer. Each hook is tested before its call, so an
 * unbound one just leaves its field as it was. format_active_sound_row then makes the text line,
 * and sort_active_sounds returns row numbers without moving the rows. The hooks and the sort state
 * are function statics without a lock.
 */
#include "audio/active_sounds/active_sound_rows.h"

#include <cmath>
#include <cstdio>

#include "protocol/jobs_domains.h"

namespace tavrin {

namespace {

active_sounds_hooks& hooks() {
  static active_sounds_hooks h;
  return h;
}

list_sort_state& sounds_state() {
  static list_sort_state state;
  return state;
}

constexpr uint8_t domains_channel = 4;
constexpr uint32_t domain_short_info_tag = 3;

// Appends the value low byte first, whatever the machine's own byte order: 3 becomes 03 00 00 00.
void put_u32(std::vector<uint8_t>& job, uint32_t v) {
  for (int i = 0; i < 4; ++i) job.push_back(uint8_t(v >> (8 * i)));
}

void ask_domain_name(uint32_t domain_id) {
  std::vector<uint8_t> job;
  put_u32(job, request_get_domains_short_info::code);
  put_u32(job, domain_short_info_tag);
  put_u32(job, 1);
  // Without the hook the identity is eight zero bytes, so the domain id that follows keeps its
  // place in the job.
  const std::array<uint8_t, 8> server = hooks().server_identity ? hooks().server_identity() : std::array<uint8_t, 8>{};
  job.insert(job.end(), server.begin(), server.end());
  put_u32(job, domain_id);
  if (hooks().put_job) hooks().put_job(domains_channel, job);
}

void fill_domain(active_sound_row& row) {
  if (!hooks().domain_of_area) return;
  const std::optional<uint32_t> domain = hooks().domain_of_area(row.area_x, row.area_y);
  if (!domain) return;
  domain_name_entry entry;
  // An entry without a name means the question is already out, so the row stays nameless for now
  // and nothing is sent.
  if (find_domain_name(entry, *domain)) {
    if (entry.name_present) row.domain_name = entry.name.substr(0, active_sound_name_length);
    return;
  }
  // The nameless entry goes in before the question. It stops other rows of the same domain from
  // asking again, and in the other order a quick reply on the channel-4 thread could be
  // overwritten by it.
  add_domain_name({*domain, false, {}});
  ask_domain_name(*domain);
}

void fill_object_names(active_sound_row& row) {
  const active_sounds_hooks& h = hooks();
  const std::optional<cached_object_names> cached =
      h.cached_object ? h.cached_object(row.area_x, row.area_y, row.object_number) : std::nullopt;
  // An object that is cached but nameless is treated like an unknown one: asked for once per row,
  // and its owner is not looked up.
  if (!cached || cached->name.empty()) {
    if (!row.object_requested && h.ask_object) h.ask_object(row.area_x, row.area_y, row.object_number);
    row.object_requested = 1;
    return;
  }
  row.object_name = cached->name.substr(0, active_sound_name_length);
  // The object's name is already stored here, so a missing owner leaves a half-filled row that the
  // next pass comes back to.
  const std::optional<std::u16string> owner = h.owner_full_name ? h.owner_full_name(cached->owner) : std::nullopt;
  if (owner) {
    row.owner_name = owner->substr(0, active_sound_name_length);
  } else if (!row.owner_requested) {
    if (h.ask_owner) h.ask_owner(cached->owner);
    row.owner_requested = 1;
  }
}

// Works on UTF-16 units, so a character outside the basic plane turns into two question marks.
std::string narrow_latin1(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x100 ? char(c) : '?');
  return out;
}

void fill_attachment_names(active_sound_row& row) {
  const active_sounds_hooks& h = hooks();
  // An attachment's id has the top bit set, the session from bit 8 up and the slot in the low five
  // bits. 0x80000503 gives session 5 and slot 3, shown as ",att 4".
  const uint32_t session = (uint32_t(row.object_id) - 0x80000000u) >> 8;
  const std::optional<std::u16string> name = h.avatar_name ? h.avatar_name(session) : std::nullopt;
  const std::optional<std::u16string> full = h.avatar_full_name ? h.avatar_full_name(session) : std::nullopt;
  // Both names are needed before either is stored, so the row never shows an attachment with only
  // one of them.
  if (!name || !full) {
    if (h.ask_avatar) h.ask_avatar(session);
    return;
  }
  row.owner_name = full->substr(0, active_sound_name_length);
  char slot[16];
  std::snprintf(slot, sizeof slot, ",att %d", int(row.object_id & 31) + 1);
  // The avatar's name is cut to 20 units first so that the suffix, at most 7 characters (",att
  // 32"), survives the cut to 32.
  row.object_name = (narrow_latin1(name->substr(0, 20)) + slot).substr(0, active_sound_name_length);
}

// The text cut to `width` units and padded with spaces on the right.
std::u16string padded(const std::u16string& text, size_t width) {
  std::u16string out = text.substr(0, width);
  out.resize(width, u' ');
  return out;
}

std::u16string widened(const std::string& text) {
  std::u16string out;
  // The step through uint8_t prevents sign extension: byte 0xE9 becomes U+00E9 and not U+FFE9
  // where char is signed.
  for (char c : text) out.push_back(char16_t(uint8_t(c)));
  return out;
}

int32_t sign_of(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

template <class T>
int32_t compare_values(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

void set_active_sounds_hooks(active_sounds_hooks h) { hooks() = std::move(h); }

void fill_active_sounds_rows(active_sound_row& row) {
  fill_domain(row);
  // The domain is looked up on every pass, but the other two names are left alone once both are
  // there.
  if (!row.object_name.empty() && !row.owner_name.empty()) return;
  if (row.object_id == 0) {
    row.object_name = "intern sound";
  } else if (row.object_id > 0) {
    fill_object_names(row);
  } else {
    fill_attachment_names(row);
  }
}

std::u16string format_active_sound_row(const active_sound_row& row) {
  char head[64], area[32], numbers[64];
  std::snprintf(area, sizeof area, "%3u,%3u", unsigned(row.area_x), unsigned(row.area_y));
  // Millimetres to metres, cut and not rounded: 12999 shows as 12m. A distance that is infinite or
  // not a number shows as 0m, since converting it to int would be undefined.
  const double metres = std::isfinite(row.distance) ? std::trunc(double(row.distance)) / 1000.0 : 0.0;
  std::snprintf(head, sizeof head, "%4dm  %7s ", int(metres), area);
  std::snprintf(numbers, sizeof numbers, "  %10u  %6u   ", unsigned(row.object_id), unsigned(row.radius));
  std::string object = row.object_name.substr(0, 32);
  object.resize(32, ' ');
  // The columns take 15, 24, 1, 24, 23 and 32 units, 119 in all while the numbers fit their
  // fields. Names are held with up to 32 units, but domain and owner show only 24.
  std::u16string line = widened(head) + padded(row.domain_name, 24) + u" " + padded(row.owner_name, 24) +
                        widened(numbers) + widened(object);
  return line.substr(0, 299);
}

int32_t compare_active_sound_column(const std::vector<active_sound_row>& rows, int32_t column, uint32_t a,
                                    uint32_t b) {
  // Both row numbers must be below rows.size(); nothing checks them here.
  const active_sound_row &x = rows[a], &y = rows[b];
  switch (column) {
    case 0: return sign_of(x.distance, y.distance);
    // The area's x decides and y breaks ties: (3,200) gives 968 and comes before (4,0) with 1024.
    case 1: return compare_values(uint32_t(x.area_x) << 8 | x.area_y, uint32_t(y.area_x) << 8 | y.area_y);
    case 2: return compare_values(x.domain_name, y.domain_name);
    case 3: return compare_values(x.owner_name, y.owner_name);
    // Compared unsigned, as the id is printed, so attachments with their negative ids come after
    // all objects.
    case 4: return compare_values(uint32_t(x.object_id), uint32_t(y.object_id));
    case 5: return compare_values(x.radius, y.radius);
    case 6: return compare_values(x.object_name, y.object_name);
    default: return 0;
  }
}

list_sort_state& active_sounds_sort_state() { return sounds_state(); }

std::optional<std::vector<uint32_t>> sort_active_sounds(const std::vector<active_sound_row>& rows,
                                                        uint32_t list_lines, int32_t column) {
  // Tested before the sort state is touched, so a click on a list that is out of step with the
  // rows does not flip the direction.
  if (list_lines != rows.size()) return std::nullopt;
  list_sort_state& state = sounds_state();
  choose_sort_column(state, column);
  const column_comparison compare = [&rows](int32_t c, uint32_t a, uint32_t b) {
    return compare_active_sound_column(rows, c, a, b);
  };
  return heap_sorted_order(uint32_t(rows.size()),
                           [&](uint32_t a, uint32_t b) { return compare_by_sort_state(state, compare, a, b); });
}

}  // namespace tavrin
