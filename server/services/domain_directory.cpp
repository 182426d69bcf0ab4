/*
 * Keeps the domain directory as two parallel arrays, one of entries and one of their words, and
 * changes them in place. An entry stores only its word count, so its words are found by adding the
 * counts of the entries before it; a change to one array must therefore be matched in the other.
 * The build sorts scratch records and fills both arrays; later calls remove, insert or move single
 * entries. Those that convert a row's traffic first call rebase_directory_traffic, so that the
 * reference time does not lie before the row's stamp.
 */
#include "server/services/domain_directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "database/search_mode.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/running_server.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/domain_words.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_ext2_dom.h"

namespace tavrin {

namespace {

constexpr uint32_t units_per_day = 288;

struct directory_state {
  uint32_t reference_time = 0;
  std::vector<directory_entry> entries;  // falling traffic
  std::vector<uint16_t> words;           // the entries' word lists, in entry order
};

directory_state directory;

// Where an entry stands: its index and the offset of its words.
struct entry_place {
  size_t index;
  size_t offset;
};

// Adds up word counts while it searches, because no entry stores its offset: with counts 3, 5 and
// 2 the third entry's words begin at 8. When nothing matches, place is left unset and must not be
// read.
bool find_entry(const uint8_t* server, uint32_t domain_id, entry_place& place) {
  size_t offset = 0;
  for (size_t i = 0; i < directory.entries.size(); ++i) {
    const directory_entry& e = directory.entries[i];
    if (e.domain_id == domain_id && std::memcmp(e.server_id, server, sizeof e.server_id) == 0) {
      place = {i, offset};
      return true;
    }
    offset += e.word_count;
  }
  return false;
}

// Moves the entry at `from` (words at from_offset) to index `to`, whose words
// then begin at to_offset; the entries and word blocks in between shift by
// one entry and by its word count.
void move_entry(size_t from, size_t from_offset, size_t to, size_t to_offset) {
  directory_entry* entries = directory.entries.data();
  uint16_t* words = directory.words.data();
  directory_entry moving = entries[from];
  uint32_t count = moving.word_count;
  uint16_t saved[domain_word_capacity];
  std::copy(words + from_offset, words + from_offset + count, saved);
  if (to < from) {
    // The blocks in between shift towards the end over their own source, so they are copied from
    // the back; a forward copy would overwrite units not yet read.
    std::copy_backward(words + to_offset, words + from_offset, words + from_offset + count);
    std::copy_backward(entries + to, entries + from, entries + from + 1);
  } else {
    // Here the shift is towards the front, which needs a forward copy. With word counts 2, 3 and
    // 4, moving the first entry to index 2 gives to_offset 7: units 2..8 move to 0..6 and the
    // saved pair goes to 7..8.
    std::copy(words + from_offset + count, words + to_offset + count, words + from_offset);
    std::copy(entries + from + 1, entries + to + 1, entries + from);
  }
  entries[to] = moving;
  std::copy(saved, saved + count, words + to_offset);
}

// After its traffic changed, the entry moves towards the front past every
// entry of smaller traffic, or else towards the end past every entry of
// greater traffic.
void restore_entry_order(entry_place place) {
  const std::vector<directory_entry>& entries = directory.entries;
  float traffic = entries[place.index].traffic;
  size_t to = place.index, to_offset = place.offset;
  while (to > 0 && entries[to - 1].traffic < traffic) {
    --to;
    to_offset -= entries[to].word_count;
  }
  // The other entries are still in order, so a move forward rules out a move back.
  if (to == place.index) {
    // end marks where the words of the last entry passed finish. The moving entry's words will
    // finish there too, so they start at end less their own count: with counts 2, 3 and 4, end
    // grows 2, 5, 9 and to_offset is 9 - 2 = 7.
    size_t end = place.offset + entries[to].word_count;
    while (to + 1 < entries.size() && entries[to + 1].traffic > traffic) {
      ++to;
      end += entries[to].word_count;
    }
    to_offset = end - entries[place.index].word_count;
  }
  if (to != place.index) move_entry(place.index, place.offset, to, to_offset);
}

float refer_to_reference_time(float traffic, uint32_t stamp) {
  return decay_traffic(traffic, stamp, directory.reference_time);
}

directory_entry entry_of(const uint8_t* server, uint32_t domain_id, float traffic, uint8_t flag) {
  directory_entry e{};
  std::memcpy(e.server_id, server, sizeof e.server_id);
  e.domain_id = domain_id;
  e.traffic = traffic;
  e.flag = flag;
  return e;
}

// Removes the own domain's entry and, when it is exported, inserts it again
// with the row's words and traffic.
void insert_own_domain(const uint8_t* row) {
  // Nothing is removed here: refresh_listed_domain has taken the old entry out before the call.
  // insert_directory_entry does not look for an existing entry, so a call without that removal
  // could list the domain twice.
  uint32_t stamp = get_u32le(row + domain_traffic_stamp);
  rebase_directory_traffic(stamp);
  uint16_t words[domain_word_capacity];
  uint32_t count = 0;
  extract_domain_words(row + domain_name, row + domain_description, domain_word_capacity, words,
                       count);
  directory_entry e = entry_of(server_id.data(), get_u32le(row + domain_row_id),
                               refer_to_reference_time(get_f32le(row + domain_traffic), stamp),
                               row[domain_card_byte]);
  insert_directory_entry(e, words, count);
}

bool imports_domains(uint16_t port) { return port >= 13000 && port <= 14999; }

// The build's entries before they are ordered, each with its words in one
// scratch array.
class directory_builder {
 public:
  // Room for about as many domains as the directory held before (a rebuild
  // then grows no buffer).
  explicit directory_builder(const directory_state& previous) {
    found_.reserve(previous.entries.size() + previous.entries.size() / 8);
    scratch_.reserve(previous.words.size() + previous.words.size() / 8);
  }

  void add(const directory_entry& entry, const uint8_t* name, const uint8_t* description) {
    uint16_t words[domain_word_capacity];
    uint32_t count = 0;
    extract_domain_words(name, description, domain_word_capacity, words, count);
    // The scratch length before the append is where these words will begin. An offset, unlike a
    // pointer, stays valid when scratch_ grows.
    found_.push_back({entry, uint32_t(scratch_.size())});
    found_.back().entry.word_count = count;
    scratch_.insert(scratch_.end(), words, words + count);
  }

  // Falling traffic; equal traffic keeps the order of reading (own domains
  // first).
  void finish(directory_state& out) {
    // Only the pending records are sorted; the scratch words stay where they were read, and the
    // loop below copies each list out by its words_at, which brings the words into entry order.
    std::stable_sort(found_.begin(), found_.end(), [](const pending& a, const pending& b) {
      return a.entry.traffic > b.entry.traffic;
    });
    out.entries.clear();
    out.words.clear();
    out.entries.reserve(found_.size());
    out.words.reserve(scratch_.size());
    for (const pending& p : found_) {
      out.entries.push_back(p.entry);
      out.words.insert(out.words.end(), scratch_.begin() + p.words_at,
                       scratch_.begin() + p.words_at + p.entry.word_count);
    }
  }

 private:
  struct pending {
    directory_entry entry;
    uint32_t words_at;
  };
  std::vector<pending> found_;
  std::vector<uint16_t> scratch_;
};

void add_own_domains(directory_builder& builder, uint32_t reference_time) {
  uint8_t row[domain_row_size] = {};
  uint16_t mode = search_first;
  while (find_row(server_tables[table_domain5], row, sizeof row, mode, "primary")) {
    // Set before the export test: a skipped row must also advance the search, or the first row
    // would be read again without end. The row buffer doubles as the key from which the next
    // search goes on.
    mode = search_greater;
    if (!is_domain_exported(row)) continue;
    float traffic = decay_traffic(get_f32le(row + domain_traffic),
                                  get_u32le(row + domain_traffic_stamp), reference_time);
    builder.add(
        entry_of(server_id.data(), get_u32le(row + domain_row_id), traffic, row[domain_card_byte]),
        row + domain_name, row + domain_description);
  }
}

void add_imported_domains(directory_builder& builder, uint32_t reference_time, uint32_t now) {
  uint8_t row[ext2_dom_row_size] = {};
  uint16_t mode = search_first;
  while (find_row(server_tables[table_ext2_dom], row, sizeof row, mode, "PRIMARY")) {
    mode = search_greater;
    // No stamp is read from an imported row; its traffic counts as current at the time of the
    // build.
    float traffic = decay_traffic(get_f32le(row + ext2_dom_traffic), now, reference_time);
    builder.add(entry_of(row + ext2_dom_server_id, get_u32le(row + ext2_dom_domain_id), traffic,
                         row[ext2_dom_flag_c]),
                row + ext2_dom_name, row + ext2_dom_description);
  }
}

}  // namespace

std::span<const directory_entry> directory_entries() { return directory.entries; }
std::span<const uint16_t> directory_words() { return directory.words; }
uint32_t directory_reference_time() { return directory.reference_time; }

bool is_domain_exported(const uint8_t* domain_row) {
  return (domain_row[domain_listed] & 1) != 0 && (domain_row[domain_arrival_flag] & 1) != 0 &&
         domain_row[domain_blocked] == 0;
}

void build_domain_directory() {
  server_transaction transaction;
  uint32_t now = get_server_time(units_per_day);
  // Lies a day ahead, so that most calls need no rebasing: built at 1000, the reference is 1288,
  // and a later stamp of 1289 moves it to 1577.
  uint32_t reference_time = now + units_per_day;
  directory_builder builder(directory);
  add_own_domains(builder, reference_time);
  if (imports_domains(running_server_settings().port))
    add_imported_domains(builder, reference_time, now);
  directory.reference_time = reference_time;
  builder.finish(directory);
}

void reset_domain_directory(uint32_t reference_time) {
  directory.reference_time = reference_time;
  directory.entries.clear();
  directory.words.clear();
}

void rebase_directory_traffic(uint32_t now) {
  if (now <= directory.reference_time) return;
  uint32_t next = now + units_per_day;
  // All traffics take the same decay step from one common time to another, which is why their
  // order survives. The old reference time is needed throughout the loop and is replaced only
  // afterwards.
  for (directory_entry& e : directory.entries)
    e.traffic = decay_traffic(e.traffic, directory.reference_time, next);
  directory.reference_time = next;
}

void insert_directory_entry(const directory_entry& entry, const uint16_t* words, uint32_t count) {
  // move_entry saves one list in a buffer of this capacity, so a longer one must not get in.
  if (count == 0 || count > domain_word_capacity)
    program_error("insert_directory_entry: a word list of 1..165 units is required");
  std::vector<directory_entry>& entries = directory.entries;
  // Walks from the end, taking each passed entry's count off the offset. With traffics 9, 5, 2 and
  // word counts 4, 3, 2, a new entry of traffic 5 starts at index 3, offset 9, passes the last one
  // and lands at index 2, offset 7, behind its equal.
  size_t index = entries.size(), offset = directory.words.size();
  while (index > 0 && entries[index - 1].traffic < entry.traffic) {
    --index;
    offset -= entries[index].word_count;
  }
  directory_entry placed = entry;
  placed.word_count = count;
  entries.insert(entries.begin() + index, placed);
  // words must not point into directory.words, since a vector cannot insert a range of itself.
  directory.words.insert(directory.words.begin() + offset, words, words + count);
}

void remove_directory_entry(const uint8_t* row, uint32_t domain_id) {
  entry_place place;
  if (!find_entry(row, domain_id, place)) return;
  auto first_word = directory.words.begin() + place.offset;
  // The words go first, while the entry that holds their count is still there.
  directory.words.erase(first_word, first_word + directory.entries[place.index].word_count);
  directory.entries.erase(directory.entries.begin() + place.index);
}

// Changes the traffic and the place but not the word list, so a new name or description needs
// refresh_listed_domain. An exported domain without an entry is not added here.
void reposition_own_domain(const uint8_t* domain_row) {
  uint32_t stamp = get_u32le(domain_row + domain_traffic_stamp);
  rebase_directory_traffic(stamp);
  if (!is_domain_exported(domain_row)) return;
  entry_place place;
  if (!find_entry(server_id.data(), get_u32le(domain_row + domain_row_id), place)) return;
  directory.entries[place.index].traffic =
      refer_to_reference_time(get_f32le(domain_row + domain_traffic), stamp);
  restore_entry_order(place);
}

// The removal comes before the export test, so a domain no longer exported drops out as well.
void refresh_listed_domain(const uint8_t* domain_row) {
  remove_directory_entry(server_id.data(), get_u32le(domain_row + domain_row_id));
  if (is_domain_exported(domain_row)) insert_own_domain(domain_row);
}

void index_imported_domain(const uint8_t* ext2_row) {
  uint32_t domain_id = get_u32le(ext2_row + ext2_dom_domain_id);
  remove_directory_entry(ext2_row, domain_id);
  uint32_t now = get_server_time(units_per_day);
  rebase_directory_traffic(now);
  uint16_t words[domain_word_capacity];
  uint32_t count = 0;
  extract_domain_words(ext2_row + ext2_dom_name, ext2_row + ext2_dom_description,
                       domain_word_capacity, words, count);
  directory_entry e = entry_of(ext2_row + ext2_dom_server_id, domain_id,
                               refer_to_reference_time(get_f32le(ext2_row + ext2_dom_traffic), now),
                               ext2_row[ext2_dom_flag_c]);
  insert_directory_entry(e, words, count);
}

void forget_imported_domain(const uint8_t* ext2_row, uint32_t domain_id) {
  remove_directory_entry(ext2_row, domain_id);
}

bool first_directory_domain_of_server(const uint8_t server[8], bool include_flagged,
                                      uint32_t& domain_id) {
  domain_id = 0;
  // The first match is the busiest. With a flagged entry of traffic 9 and a plain one of 4, the
  // plain one is returned unless include_flagged is set.
  for (const directory_entry& e : directory.entries) {
    if (std::memcmp(e.server_id, server, sizeof e.server_id) != 0) continue;
    if (e.flag != 0 && !include_flagged) continue;
    domain_id = e.domain_id;
    return true;
  }
  return false;
}

}  // namespace tavrin
