/*
 * Checks which avatar names are accepted and how the profile block is kept in the database. The
 * names are judged with the flag of is_valid_avatar_name off and on. The store test begins without
 * a profile, saves a block, and reads it back both whole and through the single-field getters.
 */
#include "client/core/profile.h"

#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "tests/client/core/cache_fixture.h"

namespace tavrin {
namespace {

TEST(AvatarName, ValidNamesWithAndWithoutTrailingSeparators) {
  struct name_case {
    std::u16string name;
    bool without_flag, with_flag;
  };
  // The flag lets through separators at either end or doubled, and the empty name. Digits,
  // underscores and "administrator" anywhere in the name, in any case, are refused either way.
  const name_case cases[] = {
      {u"Anna", true, true},
      {u"Anna-Lena O'Hara", true, true},
      {u"Jos\u00e9 \u00c5ngstr\u00f6m", true, true},
      {u"Anna-", false, true},
      {u"-Anna", false, true},
      {u"Anna--Lena", false, true},
      {u"Anna  Lena", false, true},
      {u"Anna2", false, false},
      {u"Anna_Lena", false, false},
      {u"Anna\u00d7", false, false},  // the multiplication sign is no letter
      {u"Administrator", false, false},
      {u"SuperADMINistratorX", false, false},
      {u"", false, true},
  };
  for (const name_case& c : cases) {
    // Narrowed for the failure message only.
    std::string shown(c.name.begin(), c.name.end());
    EXPECT_EQ(is_valid_avatar_name(false, c.name), c.without_flag) << shown;
    EXPECT_EQ(is_valid_avatar_name(true, c.name), c.with_flag) << shown;
  }
}

using ProfileStore = CacheFolder;

TEST_F(ProfileStore, ProfileIsZerosUntilSavedThenRoundTrips) {
  EXPECT_EQ(read_profile_block(), profile_block{});
  EXPECT_EQ(get_profile_state(), 0u);
  EXPECT_FALSE(profile_has_valid_name());
  profile_block block{};
  const std::u16string name = u"Mira Stone";
  // Two bytes per character, low byte first; the zeros left behind the name end it.
  for (size_t i = 0; i < name.size(); ++i) put_u16le(&block[profile::avatar_name + 2 * i], name[i]);
  put_u32le(&block[profile::experience], 300);
  block[profile::gender] = 1;
  block[profile::login_flag] = 7;
  // A mark in the last byte shows that the block is stored to its full length.
  block[profile_block_size - 1] = 0x99;
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  save_profile(block);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
  EXPECT_EQ(read_profile_block(), block);
  EXPECT_EQ(get_profile_state(), 300u);
  EXPECT_EQ(get_profile_gender(), 1);
  EXPECT_EQ(get_profile_login_flag(), 7);
  EXPECT_EQ(get_profile_avatar_name(), name);
  EXPECT_TRUE(profile_has_valid_name());
  put_u32le(&block[profile::experience], 301);
  save_profile(block);  // an update this time
  EXPECT_EQ(get_profile_state(), 301u);
}

}  // namespace
}  // namespace tavrin
