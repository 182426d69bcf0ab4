/*
 * Pins the bone name table by its number of distinct names and a few fixed indices, then checks
 * that the lookup returns those same indices, or -1 for a name not in the table.
 */
#include "avatars/bone_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavrin {
namespace {

TEST(BoneNames, TableHoldsDistinctNamesInJointOrder) {
  std::set<std::string_view> seen(bone_name_table.begin(), bone_name_table.end());
  // A name entered twice would collapse in the set and lower this count.
  EXPECT_EQ(seen.size(), 159u);
  EXPECT_EQ(bone_name_table[0], "mPelvis");
  EXPECT_EQ(bone_name_table[19], "mHead");
  EXPECT_EQ(bone_name_table[70], "mCollarLeft");
  EXPECT_EQ(bone_name_table[127], "mHipRight");
  EXPECT_EQ(bone_name_table[158], "mHindLimb4Right");
}

TEST(BoneNames, LookupIgnoresCaseOfLettersOnly) {
  struct row { std::u16string name; int32_t bone; };
  // "mPelvis" and "pelvis" are separate entries, so the leading m counts. A trailing space or a
  // missing last letter gives -1, as the whole name has to match.
  const row rows[] = {{u"mPelvis", 0},        {u"MPELVIS", 0},   {u"mpelvis", 0}, {u"pelvis", 1},
                      {u"mHindLimb4Right", 158}, {u"l_hand", 77}, {u"mPelvis ", -1}, {u"", -1},
                      {u"mPelvi", -1},        {u"mTail7", -1}};
  for (const row& r : rows) EXPECT_EQ(find_bone_ignoring_case(r.name), r.bone);
}

}  // namespace
}  // namespace tavrin
