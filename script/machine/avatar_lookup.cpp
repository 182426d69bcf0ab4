/*
 * Walks the accounts from the latest login down and keeps the one whose name scores nearest to a
 * given text. A score adds the edit distance of the names as written to that of their folded
 * forms, so a difference in case or accent alone costs less than a different letter. The best
 * score so far serves as the bound of each distance, which lets poor candidates drop out early. A
 * walk may stop after a number of rows; the caller's scan record then carries its place and best
 * account to the next call.
 */
#include "script/machine/avatar_lookup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/avatar_name.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_signature2.h"

namespace tavrin::script {

namespace {

// The letter an accented unit of Latin-1 folds to, or the unit itself.
char16_t without_accent(char16_t c) {
  switch (c) {
    case u'à': case u'á': case u'â': case u'ä': case u'å': return u'a';
    case u'À': case u'Ä': case u'Å': return u'A';
    case u'ç': return u'c';
    case u'Ç': return u'C';
    case u'è': case u'é': case u'ê': case u'ë': return u'e';
    case u'É': return u'E';
    case u'ì': case u'í': case u'î': case u'ï': return u'i';
    case u'ñ': return u'n';
    case u'Ñ': return u'N';
    case u'ò': case u'ó': case u'ô': case u'ö': return u'o';
    case u'Ö': return u'O';
    case u'ß': return u's';
    case u'ù': case u'ú': case u'û': case u'ü': return u'u';
    case u'Ü': return u'U';
    case u'ÿ': return u'y';
    default: return c;
  }
}

uint32_t counted_length(const char16_t* text, uint32_t count) {
  // The count is tested before the unit is read, so a text that fills its buffer without a zero is
  // not read past the end.
  uint32_t n = 0;
  while (n < count && text[n] != 0) n++;
  return n;
}

// The row of day numbers walks the index from the latest login down.
void first_account_key(uint8_t row[account_record_size]) {
  std::memset(row, 0, account_record_size);
  // No day number exceeds this one, and the 0xFF signature settles a tie on the day, so the first
  // search_less starts at the top of the index.
  put_u32le(row + account_server_day_last_login, UINT32_MAX);
  std::memset(row + account_signature, 0xFF, 16);
}

// Whether the best account found so far is still stored; always true within
// one part (the walk and the answer share the caller's transaction).
bool best_account_remains(const uint8_t scan[avatar_key_scan_size]) {
  static const uint8_t none[16] = {};
  // The mark is still 0 in the first part, because find_avatar_key_part sets it only when the
  // budget stops it; a walk that ends in one call therefore skips this lookup.
  if (get_u32le(scan + scan_under_way) == 0 || std::memcmp(scan + scan_best_signature, none, 16) == 0)
    return true;
  uint8_t row[account_record_size] = {};
  std::memcpy(row + account_signature, scan + scan_best_signature, 16);
  return find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature");
}

}  // namespace

void fold_name(char16_t* text, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    // The accent must go first: é becomes e here and E on the next line. Zero units pass
    // unchanged, so the text keeps its length.
    const char16_t c = without_accent(text[i]);
    text[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  }
}

// Turning "ana" into "anna" at unit costs starts from the row 0 1 2 3 4 and ends with the row 3 2
// 1 1 1, whose last cell is the answer 1.
uint32_t edit_distance(const char16_t* a, uint32_t a_count, const char16_t* b, uint32_t b_count,
                       uint32_t insert_cost, uint32_t delete_cost, uint32_t substitute_cost, uint32_t bound) {
  const uint32_t n = counted_length(a, a_count);
  const uint32_t m = counted_length(b, b_count);
  // Two rows of cells over b; row i holds the cost of turning a[0..i) into
  // each prefix of b. Cells are wide enough for any cost the callers pass.
  std::vector<uint32_t> previous(m + 1), current(m + 1);
  for (uint32_t j = 0; j <= m; j++) previous[j] = j * insert_cost;
  for (uint32_t i = 1; i <= n; i++) {
    current[0] = i * delete_cost;
    uint32_t row_least = current[0];
    for (uint32_t j = 1; j <= m; j++) {
      const uint32_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : substitute_cost);
      // The cell above plus a deletion drops a's unit, the cell to the left plus an insertion adds
      // b's unit, and the diagonal keeps or replaces it.
      const uint32_t cell = std::min({substitute, previous[j] + delete_cost, current[j - 1] + insert_cost});
      current[j] = cell;
      row_least = std::min(row_least, cell);
    }
    // Costs never fall from one row to the next: past the bound, they stay.
    if (row_least > bound) return bound + 1;
    std::swap(previous, current);
  }
  return previous[m] > bound ? bound + 1 : previous[m];
}

void narrow_text(std::span<uint8_t> out, const char16_t* text, uint32_t count) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  // A text that fills out completely has no zero after it.
  const uint32_t n = std::min<uint32_t>(counted_length(text, count), static_cast<uint32_t>(out.size()));
  for (uint32_t i = 0; i < n; i++) out[i] = text[i] > 255 ? uint8_t{'?'} : static_cast<uint8_t>(text[i]);
}

bool find_avatar_key_part(const char16_t* name, uint32_t count, uint8_t scan[avatar_key_scan_size],
                          uint32_t row_budget, uint8_t out[16], uint32_t& visited) {
  std::memset(out, 0, 16);
  visited = 0;
  const uint32_t length = counted_length(name, count);
  // A refused name reports an ended walk with a zero answer, so the caller does not call again.
  // The limit also keeps the copy below within folded.
  if (length == 0 || length > avatar_key_name_limit) {
    std::memset(scan, 0, avatar_key_scan_size);
    return true;
  }
  char16_t folded[folded_name_units] = {};
  std::copy(name, name + length, folded);
  fold_name(folded, length);

  uint8_t row[account_record_size];
  if (get_u32le(scan + scan_under_way) == 0) {
    first_account_key(row);
    // This start value is also the worst score accepted. For a name of 5 units, an empty shown
    // name has plain distance 5, the folded distance answers 1 over its bound of 0, and the sum of
    // 6 is refused.
    put_u32le(scan + scan_best_score, length);
    std::memset(scan + scan_best_signature, 0, 16);
  } else {
    std::memset(row, 0, sizeof row);
    put_u32le(row + account_server_day_last_login, get_u32le(scan + scan_day));
    std::memcpy(row + account_signature, scan + scan_signature, 16);
  }
  uint32_t best = get_u32le(scan + scan_best_score);
  bool ended = true;
  while (find_row(server_tables[table_signature2], row, sizeof row, search_less, "day_number_last_login")) {
    // Testing after the search lets a walk whose accounts run out exactly at the budget count as
    // ended. The row found here is not scored and the saved place has not moved, so the next part
    // finds it again.
    if (visited == row_budget) {
      ended = false;
      break;
    }
    visited++;
    // The place is saved before scoring, so that the continue statements below cannot skip it.
    put_u32le(scan + scan_day, get_u32le(row + account_server_day_last_login));
    std::memcpy(scan + scan_signature, row + account_signature, 16);
    avatar_name_text shown;
    format_avatar_name(avatar_name_record::read(row + account_current_name), shown);
    const uint32_t plain = edit_distance(name, length, shown.data(), avatar_name_text_units, 1, 1, 1, best);
    // This also keeps best - plain below from wrapping under zero.
    if (plain > best) continue;
    fold_name(shown.data(), avatar_name_text_units);
    // Typed "Jose" scores 2 against "josé" (plain 2, folded 0) but 4 against "Rosa" (plain 2,
    // folded 2).
    const uint32_t score = plain + edit_distance(folded, length, shown.data(), avatar_name_text_units, 1, 1, 1, best - plain);
    if (score > best) continue;
    std::memcpy(scan + scan_best_signature, row + account_signature, 16);
    best = score;
    // Nothing can beat 0, and ended is still true, so the walk finishes here.
    if (score == 0) break;
  }
  put_u32le(scan + scan_best_score, best);
  if (!ended) {
    put_u32le(scan + scan_under_way, 1);
    return false;
  }
  if (!best_account_remains(scan)) {
    // Clearing the record also clears the under-way mark, so the next call starts from
    // first_account_key again.
    std::memset(scan, 0, avatar_key_scan_size);
    return false;
  }
  std::memcpy(out, scan + scan_best_signature, 16);
  std::memset(scan, 0, avatar_key_scan_size);
  return true;
}

void find_avatar_key(const char16_t* name, uint32_t count, uint8_t out[16], uint32_t& visited) {
  uint8_t scan[avatar_key_scan_size] = {};
  find_avatar_key_part(name, count, scan, UINT32_MAX, out, visited);
}

}  // namespace tavrin::script
