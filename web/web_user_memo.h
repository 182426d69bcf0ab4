// web/web_user_memo.h: the web users a page names, each read once.
//
// A forum page names the same few people again and again (a hundred
// messages by twenty authors): their GROUPUSER2 rows and their membership
// of the page's domain are read at the first mention and kept for the rest
// of the page. Rows do not change inside the page's transaction, so what
// the page shows is the same as when every mention reads the row.
//
// One memo belongs to one page, inside that page's transaction.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "server/core/tables/layout_groupuser2.h"

namespace tavrin {

class web_user_memo {
 public:
  // The user's row, as read_web_user reads it; nullptr when there is none.
  const uint8_t* row(int64_t user);
  // is_domain_member of the account tied to the user's row; the row must
  // exist.
  int8_t membership(int64_t user, uint32_t domain_id);
  // The page text of the user's name, shown as a guest or not, kept with
  // the row: empty until the page stores it.
  std::string& shown_name(int64_t user, bool as_guest);

 private:
  struct entry {
    bool found = false;
    bool has_membership = false;
    uint32_t membership_domain = 0;
    int8_t membership = 0;
    std::array<uint8_t, web_user_row_size> row{};
    std::string shown[2];  // the name as the page shows it; [1]: as a guest
  };
  entry& lookup(int64_t user);

  std::unordered_map<int64_t, entry> entries_;
};

#ifdef TAVRIN_TEST_HOOKS
// Tests: when false, every mention reads its rows again and the discussion
// page searches each message by its number, as the pages did before they
// remembered rows; the bytes of a page must be the same either way.
void set_forum_rows_remembered(bool remembered);
bool forum_rows_remembered();
#endif

}  // namespace tavrin
